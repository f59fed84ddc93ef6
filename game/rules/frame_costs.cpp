// frame_costs.cpp - what the game's frames really cost, gathered over a run.
#include "game/rules/frame_costs.h"

#include <cstdio>

namespace {

// Adds up the counts from bucket 0 until they pass the middle frame's index. With counts 1, 2, 1
// and 4 frames the middle is 1; the sums run 1, 3, so bucket 1 is returned.
template <int N>
int MedianBucket(const uint32_t (&counts)[N], uint64_t frames) {
    // With no frames, frames - 1 would wrap to a huge unsigned value and the last bucket would be
    // returned.
    if (frames == 0) return 0;
    const uint64_t middle = (frames - 1) / 2;  // index of the middle frame, counted from 0
    uint64_t seen = 0;
    for (int bucket = 0; bucket < N; ++bucket) {
        seen += counts[bucket];
        if (seen > middle) return bucket;
    }
    return N - 1;
}

}  // namespace

void AddFrameCost(FrameCosts& costs, uint64_t microseconds, uint64_t drawCalls) {
    // Division drops the remainder: 52370 microseconds count as 523 tenths.
    const uint64_t tenths = microseconds / 100;
    costs.timeCounts[tenths < FrameCosts::kTimeBuckets - 1 ? tenths : FrameCosts::kTimeBuckets - 1] += 1;
    costs.drawCounts[drawCalls < FrameCosts::kDrawBuckets - 1 ? drawCalls : FrameCosts::kDrawBuckets - 1] += 1;
    // Goes up once with each histogram, because MedianBucket takes frames as the sum of the
    // counts.
    costs.frames += 1;
    if (microseconds > costs.worstMicroseconds) costs.worstMicroseconds = microseconds;
    if (drawCalls > costs.worstDrawCalls) costs.worstDrawCalls = drawCalls;
}

void AddFrameSpan(FrameCosts& costs, uint64_t startMicroseconds, uint64_t endMicroseconds) {
    // The first call fixes the start, even if a later call brings an earlier one; the end is the
    // largest seen.
    if (!costs.spanStarted) {
        costs.spanStarted = true;
        costs.firstStartMicroseconds = startMicroseconds;
    }
    if (endMicroseconds > costs.lastEndMicroseconds) costs.lastEndMicroseconds = endMicroseconds;
}

double FramesPerWallSecond(const FrameCosts& costs) {
    // An end at or before the start would make the unsigned difference zero or wrap.
    if (!costs.spanStarted || costs.lastEndMicroseconds <= costs.firstStartMicroseconds) return 0.0;
    // Frames come from AddFrameCost and the span from AddFrameSpan, so both must cover the same
    // frames: 600 over 10000000 microseconds give 60.
    return static_cast<double>(costs.frames) * 1e6 /
           static_cast<double>(costs.lastEndMicroseconds - costs.firstStartMicroseconds);
}

int MedianTimeTenths(const FrameCosts& costs) { return MedianBucket(costs.timeCounts, costs.frames); }

int MedianDrawCalls(const FrameCosts& costs) { return MedianBucket(costs.drawCounts, costs.frames); }

void DescribeFrameTimes(const FrameCosts& costs, char* text, int size) {
    const int median = MedianTimeTenths(costs);
    // Stays empty without a rate, so the line simply omits that part.
    char rate[64] = "";
    const double perSecond = FramesPerWallSecond(costs);
    if (perSecond > 0.0) {
        std::snprintf(rate, sizeof rate, ", %.1f frames a second over %.1f s", perSecond,
                      static_cast<double>(costs.lastEndMicroseconds - costs.firstStartMicroseconds) / 1e6);
    }
    // A median of 523 prints as 52.3; text longer than size is cut.
    std::snprintf(text, static_cast<size_t>(size),
                  "frame time: median %s%d.%d ms, worst %.1f ms over %llu frames%s (the whole frame: logic, drawing, "
                  "wait, present, messages)",
                  median == FrameCosts::kTimeBuckets - 1 ? "at least " : "", median / 10, median % 10,
                  static_cast<double>(costs.worstMicroseconds) / 1000.0, static_cast<unsigned long long>(costs.frames),
                  rate);
}

void DescribeDrawCalls(const FrameCosts& costs, char* text, int size) {
    const int median = MedianDrawCalls(costs);
    // The worst count is not capped by the histogram, so it can exceed 16383.
    std::snprintf(text, static_cast<size_t>(size), "draw calls a frame: median %s%d, worst %llu over %llu frames",
                  median == FrameCosts::kDrawBuckets - 1 ? "at least " : "", median,
                  static_cast<unsigned long long>(costs.worstDrawCalls),
                  static_cast<unsigned long long>(costs.frames));
}
