// text_input_testing.h - test hooks of text input (included only by tests).
#pragma once

#include <cstdint>

#include "engine/input/text_input.h"

// Nothing in the engine makes a line: tests make one and make it active.
int MakeTextInputLineForTest(int maxLength, int options);  // handle, or -1
int SetActiveTextInputLineForTest(int handle);             // -1 for none; 0, or -1 for a bad handle

// Replaces the platform calls (null: the default ones again).
void SetTextInputPlatformForTest(const TextInputPlatform* platform);

int GetImeSwitchStepForTest();  // 0 idle, 1 to 4
struct ImeCandidateState {
    const void* list;  // the candidate list read from the editor, or null
    uint32_t bytes;
    int openStatus;
    int attributeBytes;
};
ImeCandidateState GetImeCandidatesForTest();
uint32_t GetTextInputColorForTest(int index);  // 0 to 14
