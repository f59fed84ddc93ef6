// text_input.h - typed characters, the input method editor and text-input lines.
//
// The window procedure puts typed characters and editing keys (as control
// codes) into a ring of 1024 bytes, and hands the input method editor's
// messages to FetchImeCandidates, which puts the editor's result text into
// the same ring. Once a frame ProcessTextInput steps the editor's switching
// and feeds the ring into the active text-input line, a one-line editor with
// a selection, the clipboard and limits. Shift-JIS double-byte characters are
// one unit everywhere (the lead-byte rule of the code-page mode).
//
// The platform calls (editor context, composition strings, candidate list,
// clipboard, Shift keys) go through TextInputPlatform: win/ fills it with the
// real calls, native/ with stand-ins, tests with fakes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/api/text_input.h"

namespace pusher_engine {

// ---------------------------------------------------------------- character ring
inline constexpr int kInputRingPositions = 1025;  // one position stays free: 1024 bytes fit

int PutInputChar(int byte);  // appends a byte; 0, -1 when full
int InputCharRingFull();     // 1 when no byte fits

// Control codes in the ring: editing keys, and the control characters the
// window keeps.
enum TextInputCode : int {
    kInputCodeCopy = 3,
    kInputCodeBackspace = 8,
    kInputCodeTab = 9,
    kInputCodeEnter = 13,
    kInputCodeDelete = 0x10,
    kInputCodePageDown = 0x15,
    kInputCodePageUp = 0x17,
    kInputCodeEnd = 0x19,
    kInputCodeHome = 0x1A,
    kInputCodeRight = 0x1C,
    kInputCodeLeft = 0x1D,
    kInputCodeUp = 0x1E,
    kInputCodeDown = 0x1F,
    kInputCodePaste = 22,
    kInputCodeCut = 24,
    kInputCodeEscape = 27,
};

// ---------------------------------------------------------------- lines and the editor
inline constexpr int kTextInputLineSlots = 256;
inline constexpr int32_t kTextInputHandleKind = 0x50000000;
inline constexpr int kImeTextBytes = 1024;

struct TextInputLine {
    int inUse;
    int check;
    int done;
    int cancelled;
    int length;          // bytes
    int maxLength;       // bytes
    int selectionStart;  // bytes; -1 = none
    int selectionEnd;    // bytes; -1 = none (the end that moves)
    int cursor;          // bytes
    char* text;          // maxLength + 1 bytes, zero-terminated
    int options;
};

int InitTextInputBuffer();                    // clears the ring and the editor; called by start-up; 0
int ReleaseTextInputBuffers();                // deletes every line, frees the candidate list; 0
TextInputLine* GetTextInputLine(int handle);  // null for a bad handle
bool TextInputLineEditing();                  // a line is active and not done: typed keys go to it
int ProcessTextInput();                       // once a frame; 0
// SetImeEnabled, GetImeEnabledFlag, the lines' making, activation, reading and
// drawing: engine/api/text_input.h.
// The editor's window messages (start, end, composition, set-context, notify).
intptr_t FetchImeCandidates(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The main window: created with the editor switched off unless text input has
// switched it on; closing puts the window's own editor context back.
int AttachTextInputWindow(intptr_t window);  // 0
int DetachTextInputWindow();                 // 0
// The window gained activation: an open editor is closed and reopened over
// the next frames, keeping its composition.
int RestartImeAfterActivation();  // 0

// What the editor shows while composing (for drawing a line).
struct ImeComposition {
    const char* text;      // the composition string
    int cursorCharacters;  // cursor within it, in characters
    int composing;
};
ImeComposition GetImeComposition();

// ---------------------------------------------------------------- the platform seam
struct TextInputPlatform {
    intptr_t (*getContext)(intptr_t window);  // 0 when the window has none
    void (*releaseContext)(intptr_t window, intptr_t context);
    // Bytes of the string or value named by index (GCS_*), copied into buffer
    // when it is not null; negative on failure.
    long (*getCompositionString)(intptr_t context, uint32_t index, void* buffer, uint32_t bytes);
    int (*setCompositionString)(intptr_t context, const char* text, uint32_t bytes);  // 1 done
    uint32_t (*getCandidateList)(intptr_t context, void* buffer, uint32_t bytes);     // size; 0 on failure
    int (*getOpenStatus)(intptr_t context);
    int (*setOpenStatus)(intptr_t context, int open);
    int (*cancelComposition)(intptr_t context);
    int (*enableWindowIme)(intptr_t window, int enable);  // associates or detaches the editor
    intptr_t (*defaultProc)(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
    void (*pumpWindow)(intptr_t window, int microseconds);  // handles the window's messages meanwhile
    int (*shiftHeld)();                                     // left or right Shift down
    int (*readClipboard)(char* buffer, size_t bytes);       // as ReadClipboardText
    int (*writeClipboard)(const char* text);
};
const TextInputPlatform* DefaultTextInputPlatform();  // win/ or native/

// Seams for what watches or steers text input from outside the production code (the test
// hooks of text_input_testing.h are built on these).
void SetTextInputPlatform(const TextInputPlatform* platform);  // null: the default one again
int GetImeSwitchStep();                                        // 0 idle, 1 to 4
struct ImeCandidateState {
    const void* list;  // the candidate list read from the editor, or null
    uint32_t bytes;
    int openStatus;
    int attributeBytes;
};
ImeCandidateState GetImeCandidates();
uint32_t GetTextInputColor(int index);  // 0 to 14; 0 for another index

}  // namespace pusher_engine
