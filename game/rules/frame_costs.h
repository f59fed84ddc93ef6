// frame_costs.h - what the game's frames really cost, gathered over a run.
//
// Each game frame's whole time (from its clear to its messages pumped, the
// present and the wait included) and the device draw calls it issued are
// counted into histograms, so a run of any length keeps a fixed size; at the
// end the game writes their medians and worst values to the log, and the
// frames a second over the wall time from the first frame's start to the last
// one's end (a median hides a run of slow frames; the rate does not).
#pragma once

#include <cstdint>

struct FrameCosts {
    // Frame times by tenth of a millisecond; a frame of kTimeBuckets - 1 tenths or more counts in the
    // last bucket (its median then reads as "at least"), the worst is kept exactly.
    static constexpr int kTimeBuckets = 30000;
    // Draw calls a frame; a frame of kDrawBuckets - 1 calls or more counts in the last bucket.
    static constexpr int kDrawBuckets = 16384;

    uint32_t timeCounts[kTimeBuckets] = {};
    uint32_t drawCounts[kDrawBuckets] = {};
    uint64_t frames = 0;
    uint64_t worstMicroseconds = 0;
    uint64_t worstDrawCalls = 0;
    // The wall time the counted frames span, on the microsecond clock.
    bool spanStarted = false;
    uint64_t firstStartMicroseconds = 0;
    uint64_t lastEndMicroseconds = 0;
};

void AddFrameCost(FrameCosts& costs, uint64_t microseconds, uint64_t drawCalls);
// Where a counted frame started and ended on the microsecond clock: the first start and the
// last end bound the wall time.
void AddFrameSpan(FrameCosts& costs, uint64_t startMicroseconds, uint64_t endMicroseconds);
// Frames a second over the wall time spanned; 0 with no span.
double FramesPerWallSecond(const FrameCosts& costs);

// The bucket holding the middle frame (the lower middle of an even count); 0 with no frames.
int MedianTimeTenths(const FrameCosts& costs);
int MedianDrawCalls(const FrameCosts& costs);

// The two log lines, such as "frame time: median 52.3 ms, worst 310.0 ms over 1200 frames, 17.7 frames
// a second over 67.8 s (the whole frame: logic, drawing, wait, present, messages)" (the rate only when
// spans were added) and "draw calls a frame: median 67, worst 80 over
// 1200 frames"; a median in a histogram's last bucket reads "at least 2999.9 ms".
void DescribeFrameTimes(const FrameCosts& costs, char* text, int size);
void DescribeDrawCalls(const FrameCosts& costs, char* text, int size);
