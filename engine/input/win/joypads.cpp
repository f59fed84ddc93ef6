// joypads.cpp - joypad enumeration and their force-feedback effects.
//
// Each attached game controller gets the standard joystick data format, axes of
// -1000 to 1000 with a quarter dead zone, and two effects on X and Y: a constant
// force and a 1.5 s sine. Which effect runs is decided by pad_effects; this file
// only creates, starts, stops and releases the DirectInput objects.
#include <windows.h>
#include <dinput.h>
#include <mmsystem.h>

#include <cstring>

#include "engine/core/window_link.h"
#include "engine/core/log.h"
#include "engine/input/input_devices.h"
#include "engine/input/pad_effects.h"
#include "engine/input/win/input_state.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Fills g_input.pads and g_input.effects, which share one index per pad, and links them to the
// effect logic. InitializeJoypads has DirectInput call EnumJoypadDeviceCallback for each
// controller; the callback builds the pad in the slot at joypadCount and raises the count only
// when everything has succeeded, so a rejected controller's slot is reused. Afterwards the
// refresh, update and stop calls hand the effect states to pad_effects, which starts and stops the
// real effect objects through DirectInputEffectDriver. These entry points do nothing with pads
// outside the DirectInput modes.
constexpr LONG kAxisMin = -1000;
constexpr LONG kAxisMax = 1000;
// A stick pushed 20 percent of the way from its centre therefore still reads 0.
constexpr DWORD kDeadZone = 2500;  // a quarter of the 10000 scale
constexpr DWORD kSinePeriodMicroseconds = 1500000;
constexpr DWORD kSineAttackMicroseconds = 500000;
constexpr DWORD kSineFadeMicroseconds = 1000000;

class DirectInputEffectDriver final : public PadEffectDriver {
public:
    void Start(int pad, PadEffect effect) override {
        // One iteration is enough, because the effects have infinite duration and run until Stop.
        // A pad without the effect is skipped without an error.
        if (IDirectInputEffect* object = Find(pad, effect)) object->Start(1, 0);
    }
    void Stop(int pad, PadEffect effect) override {
        if (IDirectInputEffect* object = Find(pad, effect)) object->Stop();
    }

private:
    static IDirectInputEffect* Find(int pad, PadEffect effect) {
        if (pad < 0 || pad >= kMaxJoypads) return nullptr;
        // Null when creating the effect failed, so callers must test the result. Every value other
        // than Sine selects the constant force.
        return effect == PadEffect::Sine ? g_input.pads[pad].sine : g_input.pads[pad].constantForce;
    }
};

bool DirectInputRunning() { return g_input.started && !g_input.fallback; }

// Used as the array length for g_input.effects, so it is capped at the number of slots.
int PadCount() { return g_input.joypadCount < kMaxJoypads ? static_cast<int>(g_input.joypadCount) : kMaxJoypads; }

bool SetAxisRange(IDirectInputDevice8A* device, DWORD axis) {
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof range;
    range.diph.dwHeaderSize = sizeof range.diph;
    range.diph.dwObj = axis;
    // The axis is named by its offset in the joystick data format, so SetDataFormat has to succeed
    // before this is called.
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = kAxisMin;
    range.lMax = kAxisMax;
    return SUCCEEDED(device->SetProperty(DIPROP_RANGE, &range.diph));
}

bool SetDeadZone(IDirectInputDevice8A* device, DWORD axis) {
    DIPROPDWORD zone{};
    zone.diph.dwSize = sizeof zone;
    zone.diph.dwHeaderSize = sizeof zone.diph;
    zone.diph.dwObj = axis;
    zone.diph.dwHow = DIPH_BYOFFSET;
    zone.dwData = kDeadZone;
    return SUCCEEDED(device->SetProperty(DIPROP_DEADZONE, &zone.diph));
}

// Logs the reason and releases the device of a pad that cannot be used.
BOOL SkipPad(IDirectInputDevice8A*& device, const char* message) {
    // The pointer is a reference, so the caller's copy becomes null too and cannot be released
    // twice.
    ReleaseCom(device);
    LogAdd(message);
    // One unusable controller does not end the enumeration.
    return DIENUM_CONTINUE;
}

// Ranges and dead zones of X and Y are required; those of Z and RZ are tried.
bool ConfigureAxes(IDirectInputDevice8A*& device) {
    struct AxisStep {
        bool (*apply)(IDirectInputDevice8A* device, DWORD axis);
        DWORD axis;
        const char* failure;  // null: a failure is ignored
    };
    // Run in order, ranges before dead zones, stopping at the first failure that has a message. A
    // pad without Z or RZ therefore still passes.
    static const AxisStep kSteps[] = {
        {SetAxisRange, DIJOFS_X, "ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n"},
        {SetAxisRange, DIJOFS_Y, "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n"},
        {SetAxisRange, DIJOFS_Z, nullptr},
        {SetAxisRange, DIJOFS_RZ, nullptr},
        {SetDeadZone, DIJOFS_X, "ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n"},
        {SetDeadZone, DIJOFS_Y, "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n"},
        {SetDeadZone, DIJOFS_Z, nullptr},
        {SetDeadZone, DIJOFS_RZ, nullptr},
    };
    for (const AxisStep& step : kSteps) {
        if (!step.apply(device, step.axis) && step.failure) {
            // The device is already released when false is returned, so the caller must not touch
            // it again.
            SkipPad(device, step.failure);
            return false;
        }
    }
    return true;
}

// Both effects run on X and Y, without end, at full gain.
DIEFFECT EffectBase(DWORD* axes, LONG* directions, DWORD coordinates) {
    DIEFFECT effect{};
    effect.dwSize = sizeof effect;
    // Object offsets make the axis entries DIJOFS_ values, matching the data format set on the
    // device.
    effect.dwFlags = coordinates | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = INFINITE;
    effect.dwGain = DI_FFNOMINALMAX;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    // Only the pointers are stored, so both arrays must outlive the returned structure until
    // CreateEffect has been called.
    effect.rgdwAxes = axes;
    effect.rglDirection = directions;
    effect.dwStartDelay = 0;
    return effect;
}

void CreateEffects(JoypadDevice& pad) {
    // These arrays, like the parameter structures below, live only in this call; DirectInput needs
    // them just while the effect is being created.
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG directions[2] = {0, 0};

    // Full magnitude, no offset and no phase shift, with the period in microseconds.
    DIPERIODIC periodic{DI_FFNOMINALMAX, 0, 0, kSinePeriodMicroseconds};
    DIENVELOPE envelope{};
    envelope.dwSize = sizeof envelope;
    envelope.dwAttackLevel = 0;
    // The strength climbs from 0 to full during the first 500000 microseconds, which is a third of
    // one 1500000-microsecond period.
    envelope.dwAttackTime = kSineAttackMicroseconds;
    envelope.dwFadeLevel = 0;
    envelope.dwFadeTime = kSineFadeMicroseconds;
    DIEFFECT sine = EffectBase(axes, directions, DIEFF_POLAR);
    sine.lpEnvelope = &envelope;
    sine.cbTypeSpecificParams = sizeof periodic;
    sine.lpvTypeSpecificParams = &periodic;
    // A failure leaves a null pointer and the pad stays usable; the callback turns it into hasSine
    // = false.
    if (FAILED(pad.device->CreateEffect(GUID_Sine, &sine, &pad.sine, nullptr))) pad.sine = nullptr;

    DICONSTANTFORCE force{DI_FFNOMINALMAX};
    DIEFFECT constant = EffectBase(axes, directions, DIEFF_CARTESIAN);
    constant.cbTypeSpecificParams = sizeof force;
    constant.lpvTypeSpecificParams = &force;
    if (FAILED(pad.device->CreateEffect(GUID_ConstantForce, &constant, &pad.constantForce, nullptr))) {
        pad.constantForce = nullptr;
        LogAdd("周期的エフェクトの作成に失敗しました。\n");
    }
}

// Also works on an empty or half-built slot, since each member is tested before use; the final
// clearing makes a second call harmless.
void ReleasePad(JoypadDevice& pad) {
    if (pad.device) {
        pad.device->Unacquire();
        // Detached before CloseHandle below, so the device never refers to a closed event.
        pad.device->SetEventNotification(nullptr);
    }
    if (pad.constantForce) pad.constantForce->Stop();
    ReleaseCom(pad.constantForce);
    if (pad.sine) pad.sine->Stop();
    ReleaseCom(pad.sine);
    ReleaseCom(pad.device);
    if (pad.event) CloseHandle(pad.event);
    std::memset(&pad, 0, sizeof pad);
}

HRESULT CreatePadDevice(REFGUID guid, IDirectInputDevice8A** device) {
    *device = nullptr;
    if (g_input.version8) return g_input.input8->CreateDevice(guid, device, nullptr);
    return g_input.input7->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(device), nullptr);
}

}  // namespace

BOOL CALLBACK EnumJoypadDeviceCallback(const DIDEVICEINSTANCEA* instance, void* /*context*/) {
    // Checked before the slot is taken, because joypadCount equal to kMaxJoypads would index past
    // the array.
    if (g_input.joypadCount >= kMaxJoypads) return DIENUM_STOP;
    JoypadDevice& pad = g_input.pads[g_input.joypadCount];
    // A controller rejected earlier may have left its names in this slot.
    std::memset(&pad, 0, sizeof pad);

    LogAdd("入力装置を見つけました\n");
    // Kept in a local until the set-up has passed, so a controller rejected before that leaves
    // pad.device null and the slot owns nothing.
    IDirectInputDevice8A* device = nullptr;
    if (FAILED(CreatePadDevice(instance->guidInstance, &device))) {
        LogAdd("入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }

    DIDEVICEINSTANCEA info{};
    // DirectInput rejects the structure unless its size is filled in.
    info.dwSize = sizeof info;
    device->GetDeviceInfo(&info);
    // One byte less than the field is copied, and the slot was zeroed above, so the last byte
    // stays 0 and the name is terminated.
    std::memcpy(pad.instanceName, info.tszInstanceName, sizeof pad.instanceName - 1);
    std::memcpy(pad.productName, info.tszProductName, sizeof pad.productName - 1);
    IncreaseLogIndent();
    LogPrintf("デバイスの登録名:%s", pad.instanceName);
    LogPrintf("デバイスの製品登録名:%s", pad.productName);
    DecreaseLogIndent();

    if (FAILED(device->SetDataFormat(&c_dfDIJoystick)))
        return SkipPad(device, "ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
    // Failure is only logged and the pad is kept.
    if (FAILED(device->SetCooperativeLevel(reinterpret_cast<HWND>(GetWindowLink().windowHandle()), DISCL_EXCLUSIVE | DISCL_BACKGROUND)))
        LogAdd("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    if (!ConfigureAxes(device)) return DIENUM_CONTINUE;

    // From here on the slot owns the device, and CreateEffects relies on this pointer.
    pad.device = device;
    CreateEffects(pad);
    PadEffectState& effect = g_input.effects[g_input.joypadCount];
    std::memset(&effect, 0, sizeof effect);
    ResetPadEffectState(&effect);

    pad.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Must come before Acquire, as DirectInput does not accept a new notification on an acquired
    // device.
    HRESULT hr = device->SetEventNotification(pad.event);
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        LogAdd("ジョイパッドイベントのセットアップが失敗しました\n");
        // Releases the effects and the event as well as the device. The count has not been raised,
        // so the next controller takes this slot.
        ReleasePad(pad);
        return DIENUM_CONTINUE;
    }

    device->Acquire();
    std::memset(pad.inputState, 0, sizeof pad.inputState);
    // These flags tell pad_effects what the pad can do without it touching DirectInput objects.
    effect.hasDevice = true;
    effect.hasConstantForce = pad.constantForce != nullptr;
    effect.hasSine = pad.sine != nullptr;
    // Raised last, so the pad counts only when it is complete.
    ++g_input.joypadCount;
    LogAdd("ジョイパッドの追加は正常に終了しました\n");
    return g_input.joypadCount < kMaxJoypads ? DIENUM_CONTINUE : DIENUM_STOP;
}

int ReleaseJoypadDevices() {
    if (!DirectInputRunning()) return -1;
    // Goes through all slots and not just joypadCount of them; empty ones cost nothing.
    for (int i = 0; i < kMaxJoypads; ++i) {
        ReleasePad(g_input.pads[i]);
        std::memset(&g_input.effects[i], 0, sizeof g_input.effects[i]);
    }
    g_input.joypadCount = 0;
    return 0;
}

int RefreshJoypadEffects() {
    if (!DirectInputRunning()) return 0;
    DirectInputEffectDriver driver;
    // The driver holds no state of its own and finds the objects through g_input, so a temporary
    // one per call is enough.
    RefreshPadEffects(g_input.effects, PadCount(), GetWindowLink().windowActive() != 0, driver);
    return 0;
}

int UpdateJoypadEffects() {
    if (!DirectInputRunning()) return 0;
    DirectInputEffectDriver driver;
    // The current time in milliseconds is passed in, so pad_effects needs no clock of its own.
    AdvancePadEffects(g_input.effects, PadCount(), timeGetTime(), GetWindowLink().windowActive() != 0, driver);
    return 0;
}

}  // namespace pusher_engine

int StopPadEffect(int padNumber) {
    GetWindowLink().waitWhileInactive();
    // Before the first start no effect can be running, so the call only starts the system and
    // returns that result; once closing is posted it does not even do that.
    if (!g_input.started) return GetWindowLink().closePosted() ? 0 : InitializeInputSystem();
    // The fallback mode creates no effect objects, so there is nothing to stop.
    if (g_input.fallback) return 0;
    DirectInputEffectDriver driver;
    return StopPadVibration(g_input.effects, PadCount(), padNumber, GetWindowLink().windowActive() != 0, driver);
}
