// text_input.h - text input and the input method editor: what a game calls.
//
// Characters typed into the main window (and the editor's results) are kept in
// a ring; once a frame ProcessEngineMessages feeds them into the active
// text-input line, a one-line editor with a cursor, a selection (Shift with the
// arrow, Home and End keys), the clipboard (copy, cut, paste) and a length
// limit. Enter finishes a line, Escape cancels it. Strings are Shift-JIS.
//
// Every call is made on the thread that called InitEngine, after it (lines and
// the ring are cleared when the engine ends); before it each fails with -1.
#pragma once

namespace pusher_engine {
// MakeTextInputLine's option bits.
enum TextInputOptions : int {
    kTextInputNumberOnly = 1,      // digits, a leading "-" and one "."
    kTextInputSingleByteOnly = 2,  // double-byte characters are dropped
};

// What CheckTextInputLine returns for a line.
enum TextInputLineState : int {
    kTextInputEditing = 0,
    kTextInputDone = 1,       // Enter was typed
    kTextInputCancelled = 2,  // Escape was typed
};
}  // namespace pusher_engine

int SetImeEnabled(int flag);                // 1 switches the input method editor on for the main window, 0 off; 0
int GetImeEnabledFlag();                    // 1 while it is switched on
int GetInputChar(char* pair, int advance);  // next typed character into pair: 0 none, 1 or 2 bytes; advance 0 peeks

// Text-input lines (at most 256 at once).
int MakeTextInputLine(int maxLength, int options);                     // an empty line of up to maxLength bytes: its handle; -1
int SetActiveTextInputLine(int handle);                                // typing goes to it (-1: to no line); editing starts again; 0; -1 for a bad handle
int GetActiveTextInputLine();                                          // the active line's handle, or -1
int CheckTextInputLine(int handle);                                    // a TextInputLineState; -1 for a bad handle
int GetTextInputLineString(int handle, char* buffer, int bufferSize);  // copies the text, cut to fit and zero-ended; its length in bytes; -1
int DrawTextInputLine(int x, int y, int handle, int fontHandle);       // text, selection, composition and (on the active line) a blinking cursor, top-left at (x, y); 0; -1
int DeleteTextInputHandle(int handle);                                 // frees a line; the last one switches the editor off; 0, -1
