// The frame costs' medians and worst values, as the log at the end reads them:
// a table of runs whose medians were worked out by hand.
#include <doctest/doctest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rules/frame_costs.h"

TEST_CASE("frame costs: the middle frame's time and draw calls, the worst kept exactly, the top bucket read as at least") {
    struct Case {
        std::vector<uint64_t> microseconds;
        std::vector<uint64_t> drawCalls;
        const char* times;
        const char* draws;
    };
    const Case cases[] = {
        {{}, {}, "median 0.0 ms, worst 0.0 ms over 0 frames", "median 0, worst 0 over 0 frames"},
        // Out of order: sorted 40.0, 52.3, 55.0, 60.0, 300.0 and 12, 66, 67, 67, 2000.
        {{60000, 40000, 300000, 55000, 52399},
         {67, 2000, 12, 66, 67},
         "median 55.0 ms, worst 300.0 ms over 5 frames",
         "median 67, worst 2000 over 5 frames"},
        // An even count: the lower of the two middle frames.
        {{20000, 10000}, {9, 3}, "median 10.0 ms, worst 20.0 ms over 2 frames", "median 3, worst 9 over 2 frames"},
        // Tenths are truncated: 49.99 ms counts as 49.9.
        {{49999}, {1}, "median 49.9 ms, worst 50.0 ms over 1 frames", "median 1, worst 1 over 1 frames"},
        // Past the histograms: 3 s and 5 s frames, 16383 and 20000 calls.
        {{5000000, 3000000, 100},
         {20000, 16383, 5},
         "median at least 2999.9 ms, worst 5000.0 ms over 3 frames",
         "median at least 16383, worst 20000 over 3 frames"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.times);
        auto costs = std::make_unique<FrameCosts>();
        for (size_t i = 0; i < c.microseconds.size(); ++i) AddFrameCost(*costs, c.microseconds[i], c.drawCalls[i]);
        char text[200];
        DescribeFrameTimes(*costs, text, sizeof text);
        CHECK(std::string(text).rfind(std::string("frame time: ") + c.times, 0) == 0);
        DescribeDrawCalls(*costs, text, sizeof text);
        CHECK(std::string(text) == std::string("draw calls a frame: ") + c.draws);
    }
}

TEST_CASE("frame costs: the frames a second over the wall time the frames span, which a median hides") {
    struct Case {
        std::vector<uint64_t> microseconds;  // frames back to back from t = 2 s
        const char* rate;
    };
    const Case cases[] = {
        // Nine frames of 50.5 ms and one of 110.5 ms: 564.0 ms in all, 10 / 0.564 = 17.7 a second, the
        // median still 50.5 ms.
        {{50500, 50500, 50500, 50500, 110500, 50500, 50500, 50500, 50500, 50500},
         "median 50.5 ms, worst 110.5 ms over 10 frames, 17.7 frames a second over 0.6 s ("},
        // Twenty frames of 50 ms: 20 a second over 1.0 s.
        {std::vector<uint64_t>(20, 50000), "median 50.0 ms, worst 50.0 ms over 20 frames, 20.0 frames a second over 1.0 s ("},
    };
    for (const Case& c : cases) {
        CAPTURE(c.rate);
        auto costs = std::make_unique<FrameCosts>();
        uint64_t at = 2000000;
        for (uint64_t us : c.microseconds) {
            AddFrameCost(*costs, us, 1);
            AddFrameSpan(*costs, at, at + us);
            at += us;
        }
        char text[256];
        DescribeFrameTimes(*costs, text, sizeof text);
        CHECK(std::string(text).rfind(std::string("frame time: ") + c.rate, 0) == 0);
    }
}
