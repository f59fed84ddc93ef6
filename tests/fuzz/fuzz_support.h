// Shared pieces of the fuzz targets: the abort that libFuzzer reports as a crash, the
// engine leak check, and a scratch folder for targets that must read real files.
//
// Every engine block stays linked in the tracked heap's list, so the leak sanitizer
// never sees one the engine forgot: each input compares the heap's live-block count
// before and after instead.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"

using namespace pusher_engine;

inline void FuzzCheck(bool ok) {
    if (!ok) std::abort();
}

class EngineLeakCheck {
public:
    EngineLeakCheck() : before_(GetTrackedAllocCount()) { SetLogFileOutput(0); }
    ~EngineLeakCheck() {
        if (GetTrackedAllocCount() != before_) {
            DumpTrackedAllocs();
            std::fprintf(stderr, "engine heap: %d blocks before the input, %d after\n", before_,
                         GetTrackedAllocCount());
            std::abort();
        }
    }
    EngineLeakCheck(const EngineLeakCheck&) = delete;
    EngineLeakCheck& operator=(const EngineLeakCheck&) = delete;

private:
    int before_;
};

// A folder of this process's own in memory-backed storage (files there cost no disk
// writes), with "/" at the end.
inline const std::string& FuzzScratchFolder() {
    // Never destroyed: the exit handler that removes the folder still needs its name.
    static const std::string* folder = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        auto* f = new std::string(base + "/pusher_fuzz_" + std::to_string(getpid()) + "/");
        std::string command = "mkdir -p '" + *f + "'";
        FuzzCheck(std::system(command.c_str()) == 0);
        std::atexit([] {
            std::string rm = "rm -rf '" + FuzzScratchFolder() + "'";
            (void)std::system(rm.c_str());
        });
        return f;
    }();
    return *folder;
}

// Makes the scratch folder the current one for its lifetime (the file layer reads names
// against the current folder), then goes back: libFuzzer reads its corpus by relative
// names and writes its findings to the folder it started in.
class InScratchFolder {
public:
    InScratchFolder() {
        FuzzCheck(getcwd(previous_, sizeof previous_) != nullptr);
        FuzzCheck(chdir(FuzzScratchFolder().c_str()) == 0);
    }
    ~InScratchFolder() { FuzzCheck(chdir(previous_) == 0); }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    char previous_[4096];
};

inline bool FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}
