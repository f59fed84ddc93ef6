// input_state.h - the input system's state on Windows (internal).
#pragma once

#include <windows.h>
#include <dinput.h>

#include <cstdint>

#include "engine/input/pad_effects.h"

namespace pusher_engine {

inline constexpr int kPadNameBytes = 260;

// One joypad. DirectInput 7 devices are held through the DirectInput 8 device
// interface: the methods used here sit at the same places in both.
struct JoypadDevice {
    IDirectInputDevice8A* device;
    IDirectInputEffect* constantForce;
    IDirectInputEffect* sine;
    HANDLE event;
    uint8_t inputState[sizeof(DIJOYSTATE)];
    uint32_t capabilities;  // fallback mode: 1 when the joystick has both a Z axis and a rudder
    char instanceName[kPadNameBytes];
    char productName[kPadNameBytes];
};

struct InputState {
    int started;        // 1 with DirectInput or in the fallback mode
    int fallback;       // 1: the platform's keyboard state, no DirectInput
    uint32_t version8;  // 1 for DirectInput 8, 0 for DirectInput 7
    IDirectInput7A* input7;
    IDirectInput8A* input8;
    IDirectInputDevice8A* mouse;
    IDirectInputDevice8A* keyboard;
    HANDLE keyboardEvent;
    uint32_t lastRefresh;
    uint8_t keys[256];
    // By virtual key: pressed (a fresh WM_KEYDOWN) since the program last read the key. A press
    // and its release can both land between two reads; the read still sees the key down once.
    uint8_t pressedSinceRead[256];
    int refreshing;
    int starting;
    uint32_t joypadCount;
    JoypadDevice pads[kMaxJoypads];
    PadEffectState effects[kMaxJoypads];
};

// Kept across starts.
struct InputSettings {
    int directInputOff;
    int keyboardForced;
    int skipDirectInput7;  // test hooks
    int failKeyboardEvent;
    long long keyboardReads;
    int messageFlags[2];
};

template <typename T>
void ReleaseCom(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

extern InputState g_input;
extern InputSettings g_inputSettings;

// Joypads (joypads.cpp).
BOOL CALLBACK EnumJoypadDeviceCallback(const DIDEVICEINSTANCEA* instance, void* context);

}  // namespace pusher_engine
