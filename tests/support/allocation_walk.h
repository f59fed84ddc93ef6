// allocation_walk.h - runs an operation with its first engine allocation
// failing, then its second, and so on, until it needs fewer allocations than
// the one chosen to fail and so succeeds. Every failed run must return the
// operation's error value and leave the engine heap as it found it.
#pragma once

#include <doctest/doctest.h>

#include <functional>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"

using namespace pusher_engine;

// Whether a run in which an allocation failed may still succeed: only where the
// operation makes allocations whose failure changes nothing (the file layer probes every
// folder of a path for an archive; a probe of a folder without one fails either way), or
// drops by design a part that cannot be loaded (a model's motion or texture).
enum class Recovery { Never,
                      WhenHarmless };

// Walks n = 1, 2, 3, ... over `operation` (true on success, having checked what it got;
// it frees what a success made). Returns how many allocations the operation needed.
inline int WalkAllocationFailures(const std::function<bool()>& operation, Recovery recovery = Recovery::Never) {
    SetLogFileOutput(0);
    int failures = 0;
    for (int n = 1;; ++n) {
        CAPTURE(n);
        const int before = GetTrackedAllocCount();
        FailNthTrackedAllocForTest(n);
        const bool succeeded = operation();
        const bool failed = TrackedAllocFailureFiredForTest();
        FailNthTrackedAllocForTest(0);
        CHECK(GetTrackedAllocCount() == before);
        if (!failed) {
            CHECK(succeeded);
            if (recovery == Recovery::WhenHarmless) CHECK(failures > 0);  // some failure did reach the caller
            return n - 1;
        }
        if (recovery == Recovery::Never) CHECK_FALSE(succeeded);
        failures += succeeded ? 0 : 1;
        if (n > 100000) {
            FAIL("no end to the walk");
            return n;
        }
    }
}
