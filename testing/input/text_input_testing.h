// text_input_testing.h - test hooks of text input (included only by tests).
#pragma once

#include <cstdint>

#include "engine/input/text_input.h"

using namespace pusher_engine;

// Replaces the platform calls (null: the default ones again).
void SetTextInputPlatformForTest(const TextInputPlatform* platform);

int GetImeSwitchStepForTest();  // 0 idle, 1 to 4
ImeCandidateState GetImeCandidatesForTest();
uint32_t GetTextInputColorForTest(int index);  // 0 to 14
