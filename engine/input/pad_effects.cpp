// pad_effects.cpp - start and stop decisions of the joypad effects.
#include "engine/input/pad_effects.h"

namespace pusher_engine {

// Clears the running flags without telling the driver, so it fits a pad whose effects are not
// playing. The device flags and the timer fields keep their values.
void ResetPadEffectState(PadEffectState* pad) {
    pad->vibrationOn = 0;
    pad->power = kPadFullPower;
    pad->constantRunning = 0;
    pad->sineRunning = 0;
}

namespace {

// The flag is cleared even when the effect is absent, so a later refresh starts from "not
// running".
void StopIfRunning(int index, PadEffect effect, bool present, uint32_t* running, PadEffectDriver& driver) {
    if (present && *running) driver.Stop(index, effect);
    *running = 0;
}

void SetRunning(int index, PadEffect effect, bool present, uint32_t want, uint32_t* running,
                PadEffectDriver& driver) {
    // The driver is called only on a change; refreshing on every pump therefore does not restart a
    // playing effect.
    if (!present || want == *running) return;
    if (want) {
        driver.Start(index, effect);
    } else {
        driver.Stop(index, effect);
    }
    *running = want;
}

}  // namespace

void RefreshPadEffects(PadEffectState* pads, int count, bool windowActive, PadEffectDriver& driver) {
    for (int i = 0; i < count; ++i) {
        PadEffectState& pad = pads[i];
        if (!pad.hasDevice) continue;
        if (!windowActive) {
            StopIfRunning(i, PadEffect::ConstantForce, pad.hasConstantForce, &pad.constantRunning, driver);
            StopIfRunning(i, PadEffect::Sine, pad.hasSine, &pad.sineRunning, driver);
            continue;
        }
        uint32_t constantWanted = pad.vibrationOn ? 1 : 0;
        // Power 5000 runs the constant force alone, 5001 adds the sine.
        uint32_t sineWanted = (pad.vibrationOn && pad.power > kPadSinePowerLimit) ? 1 : 0;
        SetRunning(i, PadEffect::ConstantForce, pad.hasConstantForce, constantWanted, &pad.constantRunning, driver);
        SetRunning(i, PadEffect::Sine, pad.hasSine, sineWanted, &pad.sineRunning, driver);
    }
}

void AdvancePadEffects(PadEffectState* pads, int count, uint32_t now, bool windowActive, PadEffectDriver& driver) {
    for (int i = 0; i < count; ++i) {
        PadEffectState& pad = pads[i];
        if (!pad.hasDevice || !pad.vibrationOn || pad.duration < 0) continue;
        if (now != pad.lastUpdate) {
            // A clock that went back (wrapped) counts as no time passed.
            if (now > pad.lastUpdate) {
                uint32_t step = now - pad.lastUpdate;
                // Summed in 64 bits and capped, because an overflow to a negative value would keep
                // elapsed below the duration.
                int64_t total = static_cast<int64_t>(pad.elapsed) + step;
                pad.elapsed = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
            }
            // Moves even when the clock went back, so counting goes on from the new time.
            pad.lastUpdate = now;
        }
        // Pad numbers start at 1, hence i + 1.
        if (pad.elapsed >= pad.duration) StopPadVibration(pads, count, i + 1, windowActive, driver);
    }
    // Runs even when no timer expired: this is where a change of windowActive reaches the effects.
    RefreshPadEffects(pads, count, windowActive, driver);
}

int PadIndexFromNumber(int padNumber, int count) {
    // 0x1001 gives index 0; number 0 gives -1 and is refused below.
    int index = (padNumber & ~kPadNumberFlag) - 1;
    return (index >= 0 && index < count) ? index : -1;
}

int StopPadVibration(PadEffectState* pads, int count, int padNumber, bool windowActive, PadEffectDriver& driver) {
    int index = PadIndexFromNumber(padNumber, count);
    if (index < 0) return 0;
    PadEffectState& pad = pads[index];
    if (!pad.hasDevice || !pad.hasConstantForce || !pad.vibrationOn) return 0;
    pad.vibrationOn = 0;
    pad.power = kPadFullPower;
    RefreshPadEffects(pads, count, windowActive, driver);
    return 0;
}

}  // namespace pusher_engine
