// message_pump.h - the engine's once-per-frame housekeeping.
//
// A pump handles at most five window messages in a batch (a flood of messages
// cannot starve the frame) besides the keyboard messages, which it drains up to
// a bound (their repeats cannot pile up behind a key's release), keeps pumping with 1 ms sleeps while the window is
// inactive, and then runs the per-frame services once: streaming sounds, music,
// keyboard, joypad effects, network links and text input.
#pragma once

namespace pusher_engine {

int PumpWindowMessages();  // 0 to go on, -1 once the window has been closed or a quit message arrived
void WaitWhileInactive();  // returns once the window is active (or closing)

}  // namespace pusher_engine
