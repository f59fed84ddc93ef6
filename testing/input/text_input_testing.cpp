// text_input_testing.cpp - the test hooks of text input (text_input_testing.h).
#include "testing/input/text_input_testing.h"

using namespace pusher_engine;

// Passes each call straight on to the engine's text input and returns its answer unchanged,
// keeping no state or platform table of its own.
void SetTextInputPlatformForTest(const TextInputPlatform* platform) { SetTextInputPlatform(platform); }
int GetImeSwitchStepForTest() { return GetImeSwitchStep(); }
ImeCandidateState GetImeCandidatesForTest() { return GetImeCandidates(); }
uint32_t GetTextInputColorForTest(int index) { return GetTextInputColor(index); }
