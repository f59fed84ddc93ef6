// Joypad force-feedback decisions, driven against a fake device.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "engine/input/pad_effects.h"

using namespace pusher_engine;

namespace {

// Checks when vibration effects are started and stopped by replacing the device with a fake that
// records its commands as text, such as "start 0 sine". The functions under test compare what a
// pad should do with its running flags and send only the difference, so an empty list means the
// device already does what is wanted. The tests clear the list between steps to see the commands
// of one step alone. Pads appear in the commands by their index from 0.
struct FakeEffects final : PadEffectDriver {
    std::vector<std::string> calls;
    void Start(int pad, PadEffect effect) override { calls.push_back(Name("start", pad, effect)); }
    void Stop(int pad, PadEffect effect) override { calls.push_back(Name("stop", pad, effect)); }
    static std::string Name(const char* what, int pad, PadEffect effect) {
        return std::string(what) + " " + std::to_string(pad) + (effect == PadEffect::Sine ? " sine" : " constant");
    }
};

// The reset comes before the settings so that it cannot overwrite them. A duration of -1 keeps the
// vibration running until something else stops it.
PadEffectState Pad(uint32_t vibrationOn, uint32_t power) {
    PadEffectState pad{};
    pad.hasDevice = pad.hasConstantForce = pad.hasSine = true;
    ResetPadEffectState(&pad);
    pad.vibrationOn = vibrationOn;
    pad.power = power;
    pad.duration = -1;
    return pad;
}

using Calls = std::vector<std::string>;

}  // namespace

TEST_CASE("the sine runs only above half power") {
    struct Case {
        uint32_t power;
        Calls expected;
    };
    // The limit is exclusive: 5000 gives the constant force alone and 5001 adds the sine. Power 0
    // still starts the constant force, because vibrationOn decides that and not the power.
    const Case cases[] = {
        {6000, {"start 0 constant", "start 0 sine"}},
        {5001, {"start 0 constant", "start 0 sine"}},
        {5000, {"start 0 constant"}},
        {0, {"start 0 constant"}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.power);
        PadEffectState pad = Pad(1, c.power);
        FakeEffects fake;
        RefreshPadEffects(&pad, 1, true, fake);
        CHECK(fake.calls == c.expected);
        // Nothing changes on the next refresh.
        fake.calls.clear();
        RefreshPadEffects(&pad, 1, true, fake);
        CHECK(fake.calls.empty());
    }
}

TEST_CASE("an inactive window stops what runs, activation starts it again") {
    PadEffectState pad = Pad(1, 8000);
    FakeEffects fake;
    RefreshPadEffects(&pad, 1, true, fake);
    fake.calls.clear();
    RefreshPadEffects(&pad, 1, false, fake);
    CHECK(fake.calls == Calls{"stop 0 constant", "stop 0 sine"});
    CHECK(pad.constantRunning == 0);
    CHECK(pad.sineRunning == 0);
    fake.calls.clear();
    // The running flags were cleared with the stop, so a second refresh in an inactive window
    // sends nothing. The vibration itself stays on, which is why activation can start it again.
    RefreshPadEffects(&pad, 1, false, fake);
    CHECK(fake.calls.empty());
    RefreshPadEffects(&pad, 1, true, fake);
    CHECK(fake.calls == Calls{"start 0 constant", "start 0 sine"});
}

TEST_CASE("StopPadEffect numbers are 1-based with bit 0x1000 ignored") {
    // The index is the number without bit 0x1000, minus one: 0x1002 gives 1, while 0x1000 leaves 0
    // and is rejected like 0 itself.
    CHECK(PadIndexFromNumber(1, 2) == 0);
    CHECK(PadIndexFromNumber(0x1001, 2) == 0);
    CHECK(PadIndexFromNumber(0x1002, 2) == 1);
    CHECK(PadIndexFromNumber(3, 2) == -1);
    CHECK(PadIndexFromNumber(0, 2) == -1);
    CHECK(PadIndexFromNumber(0x1000, 2) == -1);

    PadEffectState pads[2] = {Pad(1, 8000), Pad(1, 8000)};
    FakeEffects fake;
    RefreshPadEffects(pads, 2, true, fake);
    fake.calls.clear();
    // The power is changed from the value it started with so that the return to full power after
    // the stop can be seen.
    pads[0].power = 7000;
    CHECK(StopPadVibration(pads, 2, 0x1001, true, fake) == 0);
    CHECK(fake.calls == Calls{"stop 0 constant", "stop 0 sine"});
    CHECK(pads[0].vibrationOn == 0);
    CHECK(pads[0].power == kPadFullPower);
    CHECK(pads[1].vibrationOn == 1);

    SUBCASE("a pad without a constant force, without vibration or out of range is left alone") {
        fake.calls.clear();
        // The sine of this pad is still running and its vibration is on, but without a constant
        // force the stop request does not touch it.
        pads[1].hasConstantForce = false;
        StopPadVibration(pads, 2, 2, true, fake);
        StopPadVibration(pads, 2, 1, true, fake);  // already off
        StopPadVibration(pads, 2, 5, true, fake);
        CHECK(fake.calls.empty());
        CHECK(pads[1].vibrationOn == 1);
    }
}

TEST_CASE("a vibration with a duration stops itself once the time has passed") {
    PadEffectState pad = Pad(1, 8000);
    pad.duration = 100;
    pad.lastUpdate = 1000;
    FakeEffects fake;
    // The time since lastUpdate, 60, is added to elapsed, and the same call also starts the
    // effects.
    AdvancePadEffects(&pad, 1, 1060, true, fake);
    CHECK(pad.elapsed == 60);
    CHECK(pad.vibrationOn == 1);
    CHECK(fake.calls == Calls{"start 0 constant", "start 0 sine"});
    fake.calls.clear();
    AdvancePadEffects(&pad, 1, 1060, true, fake);  // same millisecond: no time passes
    CHECK(pad.elapsed == 60);
    // The earlier time adds nothing but is remembered as the new starting point. The next call at
    // 90 therefore adds 40, and 60 + 40 reaches the duration of 100 exactly, which is enough to
    // stop.
    AdvancePadEffects(&pad, 1, 50, true, fake);  // the clock went back: counts 0
    CHECK(pad.elapsed == 60);
    CHECK(fake.calls.empty());
    AdvancePadEffects(&pad, 1, 90, true, fake);
    CHECK(pad.elapsed == 100);
    CHECK(pad.vibrationOn == 0);
    CHECK(fake.calls == Calls{"stop 0 constant", "stop 0 sine"});

    SUBCASE("a duration of -1 never ends") {
        PadEffectState endless = Pad(1, 1000);
        endless.lastUpdate = 0;
        FakeEffects other;
        // Even a huge step leaves elapsed at 0, as no time is counted for an endless vibration.
        AdvancePadEffects(&endless, 1, 0x7FFFFFFF, true, other);
        CHECK(endless.vibrationOn == 1);
        CHECK(endless.elapsed == 0);
    }
}

TEST_CASE("pads without a device or without effect objects are skipped") {
    // Pad 0 lacks the device and is passed over whole; pad 1 lacks only the sine and still gets
    // its constant force.
    PadEffectState pads[3] = {Pad(1, 8000), Pad(1, 8000), Pad(1, 8000)};
    pads[0].hasDevice = false;
    pads[1].hasSine = false;
    FakeEffects fake;
    RefreshPadEffects(pads, 3, true, fake);
    CHECK(fake.calls == Calls{"start 1 constant", "start 2 constant", "start 2 sine"});
}
