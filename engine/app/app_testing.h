// app_testing.h - test hooks of the application layer; only tests include this.
#pragma once

// The late stages of start-up, in their order.
enum class StartupStage { kNone,
                          kMainWindow,
                          kInput,
                          kSound,
                          kGraphics };

// Makes start-up fail at one of its late stages as if that stage had failed
// (after it ran); kNone turns it off.
void SetStartupFailureForTest(StartupStage stage);
// Pretends the desktop has this many colour bits (0: the real value).
void SetDesktopBitsForTest(int bits);
