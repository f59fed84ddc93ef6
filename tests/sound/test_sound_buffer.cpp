// Sound buffers on the software block and on a device.
#include <doctest/doctest.h>

#include <cstring>
#include <vector>

#include "engine/sound/sound_buffer.h"
#include "support/fake_sound_device.h"

using namespace pusher_engine;

namespace {

// A frame is 2 channels of 2 bytes, so 4 bytes, and 44100 frames a second make 176400 bytes. The
// 400-byte buffers below therefore hold 100 frames each.
const WaveFormat kStereo = {1, 2, 44100, 176400, 4, 16, 0};

struct Side {
    const char* name;
    int software;
};
const Side kSides[] = {{"software", 1}, {"device", 0}};

// Buffer mode and device are global state, so each test picks its side before creating a record.
// The reset comes first so that calls and live buffers counted later belong to this test alone.
void UseSide(const Side& side) {
    fakesound::Reset();
    SetSoundDevice(fakesound::Device());
    SetSoftwareSoundBufferMode(side.software);
}

}  // namespace

TEST_CASE("the software lock wraps past the end and stays inside the block") {
    UseSide(kSides[0]);
    SoundBuffer b{};
    const SoundBufferDesc desc = {0, 400, &kStereo};
    REQUIRE(SoundBufferCreate(&b, &desc) == 0);
    // The length counts frames, not bytes: 400 / 4 = 100.
    CHECK(b.length == 100);
    struct Case {
        uint32_t offset, bytes;
        int result;
        uint32_t at1, size1, size2;  // region 1's offset in the block; region 2 starts at 0
    } cases[] = {
        {360, 80, 0, 360, 40, 40},
        {0, 80, 0, 0, 80, 0},
        {320, 80, 0, 320, 80, 0},
        {360, 1000, 0, 360, 40, 360},  // more than the block: the whole block, wrapped
        {400, 4, -1, 0, 0, 0},         // outside
        {0xFFFFFFF0u, 80, -1, 0, 0, 0},
    };
    // At offset 360 only 40 of the 400 bytes are left, so a lock of 80 splits into 40 at the end
    // and 40 from the start. The offset 0xFFFFFFF0 plus 80 wraps to 64 in 32 bits, so a range
    // check on the sum alone would let it through.
    for (const Case& c : cases) {
        CAPTURE(c.offset);
        CAPTURE(c.bytes);
        void* r1 = nullptr;
        // The outputs start with values no correct answer has, so a null second region or a zero
        // size must have been written by the lock itself.
        void* r2 = reinterpret_cast<void*>(1);
        uint32_t n1 = 99, n2 = 99;
        REQUIRE(SoundBufferLock(&b, c.offset, c.bytes, &r1, &n1, &r2, &n2) == c.result);
        // A refused lock hands out no region, so there is nothing to compare or unlock.
        if (c.result != 0) continue;
        CHECK(r1 == b.softwareData + c.at1);
        CHECK(n1 == c.size1);
        CHECK(n2 == c.size2);
        CHECK(r2 == (c.size2 ? static_cast<void*>(b.softwareData) : nullptr));
        CHECK(SoundBufferUnlock(&b, r1, n1, r2, n2) == 0);
    }
    // A new block is silence, not whatever the heap held.
    CHECK(std::vector<uint8_t>(b.softwareData, b.softwareData + 400) == std::vector<uint8_t>(400, 0));
    SoundBufferRelease(&b);
}

TEST_CASE("a record that is not valid refuses all but create, duplicate and get-position") {
    for (const Side& side : kSides) {
        CAPTURE(side.name);
        UseSide(side);
        SoundBuffer zero{};
        void* p = nullptr;
        uint32_t n = 0, status = 0;
        CHECK(SoundBufferRelease(&zero) == -1);
        CHECK(SoundBufferPlay(&zero, 0) == -1);
        CHECK(SoundBufferStop(&zero) == -1);
        CHECK(SoundBufferGetStatus(&zero, &status) == -1);
        CHECK(SoundBufferLock(&zero, 0, 4, &p, &n, &p, &n) == -1);
        CHECK(SoundBufferUnlock(&zero, p, n, p, n) == -1);
        CHECK(SoundBufferSetCurrentPosition(&zero, 0) == -1);
        // The position query has no error value: a record that is not valid reads as 0, the same
        // as a buffer standing at its start.
        CHECK(SoundBufferGetCurrentPosition(&zero) == 0);
        CHECK(fakesound::g.calls.empty());  // nothing reached the device

        const SoundBufferDesc desc = {0, 400, &kStereo};
        REQUIRE(SoundBufferCreate(&zero, &desc) == 0);
        SoundBuffer copy{};
        REQUIRE(SoundBufferDuplicate(&copy, &zero) == 0);
        // Already valid: refused, and the existing buffer is untouched.
        void* before = zero.deviceBuffer;
        uint8_t* beforeData = zero.softwareData;
        // Overwriting a valid record would lose its pointers to the buffer it owns, so both ways
        // of filling one must refuse it.
        CHECK(SoundBufferCreate(&zero, &desc) == -1);
        CHECK(SoundBufferDuplicate(&copy, &zero) == -1);
        CHECK(zero.deviceBuffer == before);
        CHECK(zero.softwareData == beforeData);
        CHECK(SoundBufferRelease(&copy) == 0);
        CHECK(SoundBufferRelease(&zero) == 0);
        // The first release makes the record not valid, so a second one is refused instead of
        // freeing the same buffer twice.
        CHECK(SoundBufferRelease(&zero) == -1);
        CHECK(fakesound::g.live.empty());
    }
}

TEST_CASE("play, stop, status and positions") {
    for (const Side& side : kSides) {
        CAPTURE(side.name);
        UseSide(side);
        SoundBuffer b{};
        const SoundBufferDesc desc = {0, 400, &kStereo};
        REQUIRE(SoundBufferCreate(&b, &desc) == 0);
        // Starts at 99 so that the 0 expected for a stopped buffer has to come from the call.
        uint32_t status = 99;
        REQUIRE(SoundBufferGetStatus(&b, &status) == 0);
        CHECK(status == 0);
        CHECK(SoundBufferPlay(&b, 2) == 0);  // any nonzero flag loops
        REQUIRE(SoundBufferGetStatus(&b, &status) == 0);
        CHECK(status == kSoundStatusPlaying);
        // The software record keeps the flag value as it was given, while the device side shows
        // only whether the buffer loops.
        if (side.software)
            CHECK(b.playFlags == 2);
        else
            CHECK(fakesound::g.live[0]->looping);
        CHECK(SoundBufferStop(&b) == 0);
        REQUIRE(SoundBufferGetStatus(&b, &status) == 0);
        CHECK(status == 0);
        // 208 is a whole number of 4-byte frames (52), so both sides must give back exactly what
        // was set.
        CHECK(SoundBufferSetCurrentPosition(&b, 208) == 0);
        CHECK(SoundBufferGetCurrentPosition(&b) == 208);
        SoundBufferRelease(&b);
    }
    // The software block counts whole frames and never moves by itself.
    UseSide(kSides[0]);
    SoundBuffer b{};
    const SoundBufferDesc desc = {0, 400, &kStereo};
    REQUIRE(SoundBufferCreate(&b, &desc) == 0);
    // Byte 7 lies inside frame 1 (7 / 4 = 1), which reads back as byte 4.
    SoundBufferSetCurrentPosition(&b, 7);
    CHECK(SoundBufferGetCurrentPosition(&b) == 4);
    SoundBufferPlay(&b, 0);
    CHECK(SoundBufferGetCurrentPosition(&b) == 4);
    uint32_t* none = nullptr;
    CHECK(SoundBufferGetStatus(&b, none) == 0);
    SoundBufferRelease(&b);
}

TEST_CASE("a device duplicate shares the data; a software duplicate has its own") {
    for (const Side& side : kSides) {
        CAPTURE(side.name);
        UseSide(side);
        SoundBuffer a{}, d{};
        const SoundBufferDesc desc = {0, 400, &kStereo};
        REQUIRE(SoundBufferCreate(&a, &desc) == 0);
        // The duplicate is made before anything is written. If byte 123 later shows 0x5A through
        // the duplicate, the two records share storage; if it is still 0, each has its own block.
        REQUIRE(SoundBufferDuplicate(&d, &a) == 0);
        void *p1, *p2;
        uint32_t n1, n2;
        REQUIRE(SoundBufferLock(&a, 0, 400, &p1, &n1, &p2, &n2) == 0);
        std::memset(p1, 0x5A, n1);
        SoundBufferUnlock(&a, p1, n1, p2, n2);
        REQUIRE(SoundBufferLock(&d, 0, 400, &p1, &n1, &p2, &n2) == 0);
        CHECK(n1 == 400);
        CHECK(static_cast<uint8_t*>(p1)[123] == (side.software ? 0x00 : 0x5A));
        SoundBufferUnlock(&d, p1, n1, p2, n2);
        SoundBufferRelease(&d);
        SoundBufferRelease(&a);
    }
}

TEST_CASE("a device that refuses leaves the record not valid") {
    UseSide(kSides[1]);
    // Switched on after UseSide, because that call resets the fake device.
    fakesound::g.refuseBuffers = true;
    SoundBuffer b{};
    const SoundBufferDesc desc = {0, 400, &kStereo};
    CHECK(SoundBufferCreate(&b, &desc) == -1);
    // With valid left at 0, the record can be handed to the other calls and is refused like a
    // zeroed one.
    CHECK(b.valid == 0);
    CHECK(b.deviceBuffer == nullptr);
}
