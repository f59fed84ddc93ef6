// input_devices.h - keyboard, mouse and joypads.
//
// The keyboard is read through DirectInput (7, or 8 when 7 cannot be had) and
// queried by DirectInput key code; without DirectInput the state comes from the
// platform's keyboard state (key_table.h). Joypads with force feedback are
// enumerated once per start. The input system starts with the engine or lazily
// on the first key query; the message pump refreshes it every pass.
#pragma once

#include <cstdint>

#include "engine/api/input.h"

namespace pusher_engine {

int InitializeInputSystem();  // 0; -1 when the keyboard's notification cannot be set up
int TerminateInputSystem();   // 0
int InitializeJoypads();      // 0; -1 without DirectInput
int ReleaseJoypadDevices();   // 0; -1 without DirectInput
int GetJoypadCount();

int UpdateKeyboardState();  // 1 when the state was read again, else 0
// A fresh press of the virtual key arrived (not a repeat): the next read of the key shows it
// down, even when its release came before that read; not while a text-input line takes the
// keys.
void NoteKeyPressed(unsigned virtualKey);

int UnacquireInputDevices();  // the window's activation changed: acquire the devices again; 0
int RefreshJoypadEffects();   // 0
int UpdateJoypadEffects();    // once per pump: vibration timers; 0

// Flags set and cleared by the window's user messages 0x46F and 0x470.
void SetInputMessageFlag(int which, int on);  // which 0: flag A, 1: flag B
int GetInputMessageFlag(int which);

}  // namespace pusher_engine
