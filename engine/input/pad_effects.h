// pad_effects.h - when the joypads' force-feedback effects start and stop.
//
// Each pad has a constant-force effect and a sine effect. Vibration switches the
// constant force; the sine joins it only above half power. Effects run only
// while the window is active, and a vibration with a duration stops itself once
// that much time has passed. The decisions are made here; the effect objects
// are driven through a PadEffectDriver (DirectInput, or a fake in tests).
#pragma once

#include <cstdint>

namespace pusher_engine {

inline constexpr int kMaxJoypads = 16;
inline constexpr uint32_t kPadFullPower = 10000;      // power scale of an effect
inline constexpr uint32_t kPadSinePowerLimit = 5000;  // the sine runs only above this power
inline constexpr int kPadNumberFlag = 0x1000;         // ignored bit of a pad number

enum class PadEffect { ConstantForce,
                       Sine };

struct PadEffectState {
    bool hasDevice;
    bool hasConstantForce;  // effect objects may be missing on a pad without force feedback
    bool hasSine;
    uint32_t vibrationOn;  // 0 off, 1 on
    uint32_t power;        // 0 to 10000
    int32_t duration;      // milliseconds, -1 = until stopped
    int32_t elapsed;       // milliseconds
    uint32_t lastUpdate;   // millisecond time of the last timer update
    uint32_t constantRunning;
    uint32_t sineRunning;
};

class PadEffectDriver {
public:
    virtual void Start(int pad, PadEffect effect) = 0;  // one iteration
    virtual void Stop(int pad, PadEffect effect) = 0;

protected:
    ~PadEffectDriver() = default;
};

// A vibration off and at full power (a pad as it is added).
void ResetPadEffectState(PadEffectState* pad);

// Inactive window: stops every running effect. Active: starts or stops each effect
// whose running state differs from what the vibration asks for.
void RefreshPadEffects(PadEffectState* pads, int count, bool windowActive, PadEffectDriver& driver);

// Advances the vibration timers to `now` (milliseconds), stops the vibrations
// whose duration has passed, then refreshes the effects.
void AdvancePadEffects(PadEffectState* pads, int count, uint32_t now, bool windowActive, PadEffectDriver& driver);

// Pad index of a 1-based pad number (bit 0x1000 ignored), or -1 outside 0..count-1.
int PadIndexFromNumber(int padNumber, int count);

// Switches the vibration of a pad off (power back to full) and refreshes the
// effects, when the pad has a device, a constant-force effect and vibration on.
// Always 0.
int StopPadVibration(PadEffectState* pads, int count, int padNumber, bool windowActive, PadEffectDriver& driver);

}  // namespace pusher_engine
