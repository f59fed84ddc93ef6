// text_input_native.cpp - Linux stand-ins for the editor, clipboard and Shift calls:
// no editor, an empty clipboard, no Shift key.
#include "engine/input/text_input.h"

namespace pusher_engine {

namespace {

// Each function here answers as if the platform had nothing to offer. The zero context is what the
// code in text_input.cpp tests before its editor steps, so those steps are skipped and no release
// follows.
intptr_t NoContext(intptr_t) { return 0; }
void NoRelease(intptr_t, intptr_t) {}
long NoString(intptr_t, uint32_t, void*, uint32_t) { return -1; }
int NoSetString(intptr_t, const char*, uint32_t) { return 0; }
uint32_t NoCandidates(intptr_t, void*, uint32_t) { return 0; }
int NoOpenStatus(intptr_t) { return 0; }
int NoSetOpenStatus(intptr_t, int) { return 0; }
int NoCancel(intptr_t) { return 0; }
int NoWindowIme(intptr_t, int) { return 0; }
intptr_t NoDefault(intptr_t, uint32_t, uintptr_t, intptr_t) { return 0; }
void NoPump(intptr_t, int) {}
int NoShift() { return 0; }
// A negative size makes PasteClipboard return before it allocates.
int NoClipboardRead(char*, size_t) { return -1; }
int NoClipboardWrite(const char*) { return 0; }

// Filled by position, so the order must follow TextInputPlatform's members; NoOpenStatus and
// NoCancel share a signature, and swapping them would still compile.
const TextInputPlatform kNative = {
    NoContext,
    NoRelease,
    NoString,
    NoSetString,
    NoCandidates,
    NoOpenStatus,
    NoSetOpenStatus,
    NoCancel,
    NoWindowIme,
    NoDefault,
    NoPump,
    NoShift,
    NoClipboardRead,
    NoClipboardWrite,
};

}  // namespace

const TextInputPlatform* DefaultTextInputPlatform() { return &kNative; }

}  // namespace pusher_engine
