// text_input.h - text input inside the engine: the public calls and what start-up, the
// window procedure and the pump use.
#pragma once

#include <cstdint>

#include "engine/api/text_input.h"

int InitTextInputBuffer();       // 0; -1
int ReleaseTextInputBuffers();   // 0; -1
int PutInputChar(int byte);      // a character byte from the window procedure; 0; -1
int GetImeEnabledFlag();         // 1 while the input method editor is in use
// The window procedure hands the editor's candidate messages here; the result is the message's.
intptr_t FetchImeCandidates(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
int ProcessTextInput();          // once per pump; 0; -1
