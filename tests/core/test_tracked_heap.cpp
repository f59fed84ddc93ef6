// The tracked heap: dump lines, totals, realloc, damage check, refusals, threads.
#include <doctest/doctest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "support/engine_test_support.h"

using namespace pusher_engine;

namespace {

// Holds the log clock at 0, which gives each log line the fixed prefix "0:" that the byte-exact
// comparisons expect.
uint32_t ZeroClock() { return 0; }

std::string ReadLog() { return ReadFileText("Log.txt"); }

// Gives a case a log of its own in the current folder. The folder is set before the file is
// opened, and cases that compare the whole file rely on it being empty at this point.
void FreshLog() {
    SetLogClockForTest(ZeroClock);
    SetLogFileOutput(1);
    REQUIRE(SetLogFolder(".") == 0);
    OpenLogFile();
}

// The header lies directly in front of the memory handed out, so stepping back by
// kTrackedHeaderSize reaches it. The block must still be live: after TrackedFree or a moving
// realloc the old pointer leads to released memory.
TrackedBlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<TrackedBlockHeader*>(static_cast<char*>(block) - kTrackedHeaderSize);
}

// Lower-case hex padded to at least 8 digits, the form the dump uses; a longer 64-bit address is
// printed in full.
std::string Addr(const void* block) {
    char text[32];
    std::snprintf(text, sizeof text, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(block));
    return text;
}

// The number is read from the header instead of being written into the expected text, so the tests
// do not depend on how many blocks earlier cases allocated.
std::string Id(void* block) { return std::to_string(HeaderOf(block)->fields.number); }

}  // namespace

TEST_CASE("dump lines are byte-exact, newest first, with totals") {
    FreshLog();
    // A block left over from an earlier case would add a line to the dump and change the totals.
    REQUIRE(GetTrackedAllocCount() == 0);

    // 30 characters: only the last 15 are kept.
    auto* big = static_cast<unsigned char*>(TrackedAlloc(20, "engine/core/abcdefghijklmn.cpp", 812));
    auto* small = static_cast<unsigned char*>(TrackedAlloc(3, "s.cpp", -1));
    REQUIRE(big != nullptr);
    REQUIRE(small != nullptr);
    // The dump shows only the first 16 of these 20 bytes, so "wxyz" style tails never appear: the
    // last one shown is "H" (0x48). Bytes 0x1F, 0x80 and 0xFF become "." in the text part, while
    // 0x7F is kept as it is; the hex part gives the real values.
    const unsigned char bigData[20] = {'H', 'i', 0x1F, ' ', '~', 0x7F, 0x80, 0xFF, 'A', 'B',
                                       'C', 'D', 'E', 'F', 'G', 'H', 'x', 'y', 'z', 'w'};
    std::memcpy(big, bigData, 20);
    std::memcpy(small, "a\0c", 3);
    CHECK(GetTrackedAllocCount() == 2);
    // Only the requested bytes count, 20 + 3; the headers are not included.
    CHECK(GetTrackedAllocSize() == 23);

    // The kb figures divide by 1024 and keep three decimals: 23 / 1024 = 0.0225 is shown as 0.022,
    // and 20 / 1024 = 0.0195 as 0.020.
    DumpTrackedAllocs();
    std::string expected =
        "0:\r\n"
        "0:Alloc memory dump\r\n"
        "0:\tsize:3(0.003kb)  file:s.cpp  line:-1  ID:" +
        Id(small) + "  addr:" + Addr(small) +
        "  data:<a.c> [61 00 63]\r\n"
        "0:\tsize:20(0.020kb)  file:defghijklmn.cpp  line:812  ID:" +
        Id(big) + "  addr:" + Addr(big) +
        "  data:<Hi. ~\x7f..ABCDEFGH> [48 69 1f 20 7e 7f 80 ff 41 42 43 44 45 46 47 48]\r\n"
        "0:\tTotal size:23(0.022kb)  Alloc num:2\r\n"
        "0:\r\n";
    CHECK(ReadLog() == expected);

    TrackedFree(small);
    TrackedFree(big);
    CHECK(GetTrackedAllocCount() == 0);
    CHECK(GetTrackedAllocSize() == 0);
}

TEST_CASE("blocks: zero size, calloc, free of null, alignment, list integrity") {
    FreshLog();
    TrackedFree(nullptr);
    CHECK(GetTrackedAllocCount() == 0);

    SUBCASE("zero bytes is a live block and leaves a trace") {
        void* empty = TrackedAlloc(0);
        REQUIRE(empty != nullptr);
        CHECK(GetTrackedAllocCount() == 1);
        // The line is built while the block is live, because Id reads its header. Allocating and
        // freeing log the same text behind different prefixes, and with no data bytes the end is
        // "<> ]".
        std::string expectedLine = "\tsize:0(0.000kb)  file:  line:0  ID:" + Id(empty) + "  addr:" + Addr(empty) +
                                   "  data:<> ]\r\n";
        TrackedFree(empty);
        CHECK(ReadLog() == "0:mem alloc  " + expectedLine + "0:mem free  " + expectedLine);
    }

    SUBCASE("calloc zeroes") {
        auto* block = static_cast<unsigned char*>(TrackedCalloc(4096));
        REQUIRE(block != nullptr);
        int nonzero = 0;
        for (int i = 0; i < 4096; i++) nonzero += block[i] != 0;
        CHECK(nonzero == 0);
        TrackedFree(block);
    }

    SUBCASE("alignment and unlinking keep every header intact") {
        std::vector<void*> blocks;
        for (int i = 0; i < 9; i++) {
            // The sizes run 1, 8, 15 up to 57, and none is a multiple of 16, so the alignment has
            // to come from the allocator and its header size.
            blocks.push_back(TrackedAlloc(static_cast<size_t>(i * 7 + 1)));
            if (sizeof(void*) == 8) CHECK(reinterpret_cast<uintptr_t>(blocks.back()) % 16 == 0);
        }
        TrackedFree(blocks[8]);  // newest: its predecessor becomes the tail
        TrackedFree(blocks[4]);  // middle
        TrackedFree(blocks[0]);  // oldest
        CHECK(CheckTrackedAllocs() == 0);
        // With block 8 gone, block 7 is the tail and may not point to released memory any more;
        // blocks 3 and 5 must point at each other across the gap left by block 4.
        CHECK(HeaderOf(blocks[7])->fields.next == nullptr);
        CHECK(HeaderOf(blocks[5])->fields.prev == HeaderOf(blocks[3]));
        CHECK(HeaderOf(blocks[3])->fields.next == HeaderOf(blocks[5]));
        void* again = TrackedAlloc(5);  // links behind the new tail
        CHECK(HeaderOf(again)->fields.prev == HeaderOf(blocks[7]));
        CHECK(CheckTrackedAllocs() == 0);
        TrackedFree(again);
        for (int i : {1, 2, 3, 5, 6, 7}) TrackedFree(blocks[static_cast<size_t>(i)]);
    }
    CHECK(GetTrackedAllocCount() == 0);
    CHECK(GetTrackedAllocSize() == 0);
}

TEST_CASE("realloc keeps contents and re-links the block") {
    FreshLog();
    auto* a = static_cast<unsigned char*>(TrackedAlloc(16));
    auto* b = static_cast<unsigned char*>(TrackedAlloc(10));
    auto* c = static_cast<unsigned char*>(TrackedAlloc(16));
    for (int i = 0; i < 10; i++) b[i] = static_cast<unsigned char>(i + 1);

    SUBCASE("grow, moved, added bytes zero") {
        // A large growth moves the block on every heap we run on.
        b = static_cast<unsigned char*>(TrackedRealloc(b, 1 << 20, "grow.cpp", 40000));
        REQUIRE(b != nullptr);
        for (int i = 0; i < 10; i++) CHECK(b[i] == i + 1);
        CHECK(b[10] == 0);
        CHECK(b[(1 << 20) - 1] == 0);
        CHECK(HeaderOf(b)->fields.line == 40000);  // a line above 32767 is kept whole
        // The total is the two untouched 16-byte blocks plus the new size of b; its old 10 bytes
        // must be taken off.
        CHECK(GetTrackedAllocSize() == 32 + (1 << 20));
    }
    SUBCASE("shrink") {
        b = static_cast<unsigned char*>(TrackedRealloc(b, 4));
        REQUIRE(b != nullptr);
        for (int i = 0; i < 4; i++) CHECK(b[i] == i + 1);
        CHECK(GetTrackedAllocSize() == 36);
    }
    SUBCASE("the newest block moves, and stays the tail") {
        c[0] = 0x5A;
        c = static_cast<unsigned char*>(TrackedRealloc(c, 1 << 20));
        REQUIRE(c != nullptr);
        CHECK(c[0] == 0x5A);
        // A new block is linked behind the stored tail. If the realloc had moved c without
        // updating that tail, d would be linked to the old, released address.
        void* d = TrackedAlloc(1);
        CHECK(HeaderOf(d)->fields.prev == HeaderOf(c));
        TrackedFree(d);
    }
    // Runs after each of the subcases: whichever block was resized, the count is unchanged and the
    // order a, b, c is kept, so a resized block stays in its place instead of moving to the end.
    CHECK(GetTrackedAllocCount() == 3);
    CHECK(HeaderOf(a)->fields.next == HeaderOf(b));
    CHECK(HeaderOf(c)->fields.prev == HeaderOf(b));
    CHECK(CheckTrackedAllocs() == 0);

    void* fresh = TrackedRealloc(nullptr, 8);  // a null block allocates
    REQUIRE(fresh != nullptr);
    CHECK(GetTrackedAllocCount() == 4);
    for (void* p : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(c), fresh}) TrackedFree(p);
    CHECK(GetTrackedAllocCount() == 0);
    CHECK(GetTrackedAllocSize() == 0);
}

TEST_CASE("a damaged header is found and reported") {
    FreshLog();
    void* a = TrackedAlloc(8);
    void* b = TrackedAlloc(8);
    CHECK(CheckTrackedAllocs() == 0);
    TrackedBlockHeader* header = HeaderOf(a);
    uint32_t size = header->fields.size;
    header->fields.size = 99;  // a stray write over the header
    CHECK(CheckTrackedAllocs() == -1);
    std::string log = ReadLog();
    // The report prints the header as it now stands, so it shows the damaged size 99 and not the
    // requested 8.
    CHECK(log.find("以下のメモリ確保情報が破損しました\tsize:99(") != std::string::npos);
    // With the old value back the header must pass again, and both blocks are then freed with
    // intact headers.
    header->fields.size = size;
    CHECK(CheckTrackedAllocs() == 0);
    TrackedFree(b);
    TrackedFree(a);
}

TEST_CASE("sizes whose header would not fit are refused") {
    FreshLog();
    void* keep = TrackedAlloc(12);
    std::memcpy(keep, "still here!", 12);
    // The middle size plus the header is exactly 2^32, the smallest sum that no longer fits 32
    // bits. The last is the largest size_t, where adding the header would wrap around to a small
    // number and a careless allocation could succeed.
    const size_t huge[] = {0xFFFFFFFFu, 0xFFFFFFFFu - kTrackedHeaderSize + 1, static_cast<size_t>(-1)};
    for (size_t size : huge) {
        CAPTURE(size);
        CHECK(TrackedAlloc(size, "reader.cpp", 5) == nullptr);
        CHECK(TrackedCalloc(size) == nullptr);
        // A refused realloc must leave the old block live and unchanged; keep is used again in
        // each round and checked afterwards.
        CHECK(TrackedRealloc(keep, size) == nullptr);
    }
    CHECK(std::memcmp(keep, "still here!", 12) == 0);
    CHECK(GetTrackedAllocCount() == 1);
    CHECK(GetTrackedAllocSize() == 12);
    CHECK(ReadLog().find("TrackedAlloc : ") != std::string::npos);
    CHECK(ReadLog().find("TrackedRealloc : ") != std::string::npos);
    CHECK(CheckTrackedAllocs() == 0);
    TrackedFree(keep);
}

TEST_CASE("out of memory: null, dump, the old block kept") {
    FreshLog();
    void* keep = TrackedAlloc(5, "keep.cpp", 3);
    std::memcpy(keep, "abcde", 5);

    SUBCASE("alloc") {
        FailTrackedHeapForTest(1);
        CHECK(TrackedAlloc(64) == nullptr);
    }
    SUBCASE("realloc") {
        // Makes the next heap request fail, although 65536 bytes would normally be available. The
        // old block has to keep its contents, its size in the header and its place in the list.
        FailTrackedHeapForTest(1);
        CHECK(TrackedRealloc(keep, 1 << 16) == nullptr);
        CHECK(std::memcmp(keep, "abcde", 5) == 0);
        CHECK(HeaderOf(keep)->fields.size == 5);
    }
    // Turns the forced failure off again, so later allocations in this program are not affected.
    FailTrackedHeapForTest(0);
    std::string log = ReadLog();
    // The case never asks for a dump itself; the failed request writes it, listing the one block
    // still live.
    CHECK(log.find("0:Alloc memory dump\r\n0:\tsize:5(0.005kb)  file:keep.cpp  line:3  ID:") != std::string::npos);
    CHECK(log.find("Total size:5(0.005kb)  Alloc num:1\r\n") != std::string::npos);
    CHECK(GetTrackedAllocCount() == 1);
    CHECK(CheckTrackedAllocs() == 0);
    TrackedFree(keep);
}

TEST_CASE("threads allocating at once keep the list whole") {
    SetLogFileOutput(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            std::vector<void*> mine;
            for (int i = 0; i < 2000; i++) {
                mine.push_back(TrackedAlloc(static_cast<size_t>(1 + (i * 13 + t) % 200)));
                if (i % 3 == 0) mine.back() = TrackedRealloc(mine.back(), static_cast<size_t>(1 + i % 300));
                if (i % 2 == 1) {
                    // Frees from the middle of this thread's own blocks, so neighbours in the
                    // shared list may belong to other threads. Only the list is shared; no thread
                    // touches another's blocks. The index has to be the same in both lines, which
                    // holds because the vector is not changed between them.
                    TrackedFree(mine[mine.size() / 2]);
                    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2));
                }
            }
            for (void* p : mine) TrackedFree(p);
        });
    }
    // The totals are read only after each thread has ended and freed its blocks; before that, the
    // zeros expected below would not hold.
    for (auto& t : threads) t.join();
    SetLogFileOutput(1);
    CHECK(GetTrackedAllocCount() == 0);
    CHECK(GetTrackedAllocSize() == 0);
    CHECK(CheckTrackedAllocs() == 0);
}
