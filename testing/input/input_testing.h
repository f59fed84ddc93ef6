// input_testing.h - test hooks of input devices; only tests include this.
#pragma once

#include <cstdint>

// input_devices.cpp
// The input back end in use.
enum InputBackend : int {
    kInputNotStarted = 0,
    kInputDirectInput7 = 7,
    kInputDirectInput8 = 8,
    kInputFallback = -1,  // the platform's keyboard state, no joypad effects
};
int GetInputBackendForTest();
// The settings kept across starts: DirectInput off (use the fallback), and the
// DirectInput keyboard forced on Windows Vista and later.
void SetInputSettingsForTest(int directInputOff, int keyboardForced);
// Makes DirectInput 7 unavailable, so the start goes on to DirectInput 8.
void SetSkipDirectInput7ForTest(int skip);
// Makes the DirectInput keyboard's notification set-up fail, so the start returns -1.
void SetKeyboardEventFailureForTest(int fail);
// Reads of the DirectInput keyboard's state so far.
long long GetKeyboardReadCountForTest();
