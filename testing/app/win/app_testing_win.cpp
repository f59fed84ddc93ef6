// app_testing_win.cpp - the test hooks of start-up (app_testing.h), over the start-up seams of
// app_state.h.
#include "testing/app/app_testing.h"

#include "engine/app/win/app_state.h"

using namespace pusher_engine;

void SetStartupFailureForTest(StartupStage stage) { g_startupFailureStage = stage; }
void SetDesktopBitsForTest(int bits) { g_desktopBitsOverride = bits; }
