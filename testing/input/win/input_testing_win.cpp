// input_testing_win.cpp - the test hooks of the input devices (input_testing.h), over the
// Windows input state (input_state.h).
#include "testing/input/input_testing.h"

#include "engine/input/win/input_state.h"

using namespace pusher_engine;

// Reads and writes the engine's global input state and settings directly, so a setter here only
// stores a value and starts nothing itself.
int GetInputBackendForTest() {
    // Tested first, so before a start the other flags do not count; fallback likewise outranks
    // version8.
    if (!g_input.started) return kInputNotStarted;
    if (g_input.fallback) return kInputFallback;
    return g_input.version8 ? kInputDirectInput8 : kInputDirectInput7;
}

void SetInputSettingsForTest(int directInputOff, int keyboardForced) {
    g_inputSettings.directInputOff = directInputOff;
    g_inputSettings.keyboardForced = keyboardForced;
}

void SetSkipDirectInput7ForTest(int skip) { g_inputSettings.skipDirectInput7 = skip; }
void SetKeyboardEventFailureForTest(int fail) { g_inputSettings.failKeyboardEvent = fail; }
long long GetKeyboardReadCountForTest() { return g_inputSettings.keyboardReads; }
