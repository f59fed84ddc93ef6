// app_testing.h - test hooks of the application layer; only tests include this.
#pragma once

#include "engine/app/startup_stage.h"

using namespace pusher_engine;

// Makes start-up fail at one of its late stages as if that stage had failed
// (after it ran); kNone turns it off.
void SetStartupFailureForTest(StartupStage stage);
// Pretends the desktop has this many colour bits (0: the real value).
void SetDesktopBitsForTest(int bits);
