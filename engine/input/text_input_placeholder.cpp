// text_input_placeholder.cpp - text-input entries until text input is built: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/core/window_link.h"
#include "engine/input/text_input.h"

namespace {
constexpr char kTextInput[] = "text input";
}

int InitTextInputBuffer() { NOT_BUILT(kTextInput, -1); }
int ReleaseTextInputBuffers() { NOT_BUILT(kTextInput, -1); }
int PutInputChar(int) { NOT_BUILT(kTextInput, -1); }
int GetImeEnabledFlag() { NOT_BUILT(kTextInput, 0); }
// The editor's messages go to the default procedure meanwhile.
intptr_t FetchImeCandidates(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    LogNotBuilt(__func__, kTextInput);
    return GetWindowLink().defaultWindowProc(window, message, wparam, lparam);
}
int ProcessTextInput() { NOT_BUILT(kTextInput, -1); }
