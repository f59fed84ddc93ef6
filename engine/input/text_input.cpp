// text_input.cpp - the character ring, the editor's messages and the line editor.
#include "engine/input/text_input.h"

#include <cstring>
#include <string>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Editor messages, notification codes and composition-string indices: fixed
// values of the platform (win/ checks them against its headers).
constexpr uint32_t kMsgImeStartComposition = 0x10D;
constexpr uint32_t kMsgImeEndComposition = 0x10E;
constexpr uint32_t kMsgImeComposition = 0x10F;
constexpr uint32_t kMsgImeNotify = 0x282;
constexpr uintptr_t kNotifyChangeCandidate = 3;
constexpr uintptr_t kNotifyCloseCandidate = 4;
constexpr uintptr_t kNotifyOpenCandidate = 5;
constexpr uintptr_t kNotifySetOpenStatus = 8;
constexpr uintptr_t kNotifySetCandidatePos = 9;
constexpr intptr_t kCompositionString = 0x0008;
constexpr intptr_t kCompositionAttributes = 0x0010;
constexpr intptr_t kCompositionCursor = 0x0080;
constexpr intptr_t kResultString = 0x0800;

constexpr int kColorCount = 15;
// Length of one blink phase: the cursor is shown for 500 ms, then hidden for 500 ms.
constexpr int kBlinkPeriodMs = 500;
constexpr int kOpenStatusPumpMicroseconds = 2000;

// The state shared by the message handler, the per-frame step and the drawing. Messages fill the
// ring and the composition, ProcessTextInput moves the ring's bytes into the active line, and
// DrawTextInputLine only reads.
struct TextInputState {
    uint8_t ring[kInputRingPositions];
    // Equal positions mean an empty ring. One position always stays free, so the ring holds
    // kInputRingPositions - 1 bytes.
    int read, write;

    char composition[kImeTextBytes + 1];
    char result[kImeTextBytes + 1];
    // Keeps the unfinished composition from switch step 1, which cancels it, to step 4, which puts
    // it back.
    char savedComposition[kImeTextBytes + 1];
    uint8_t attributes[kImeTextBytes];
    int attributeBytes;
    int cursorCharacters;
    // Owned here: allocated by FetchCandidateList and released by FreeCandidates.
    void* candidates;
    uint32_t candidateBytes;
    int enabled;
    int openStatus;
    // 0 when idle, otherwise the step (1 to 4) that StepImeSwitching does next.
    int switchStep;
    int composing;

    // A full handle rather than a slot number, or -1 for none, so it stops matching once its line
    // is deleted.
    int activeLine;
    uint32_t colors[kColorCount];
    int blinkPeriod;
    uint32_t lastMessageTime;
    intptr_t window;

    TextInputLine lines[kTextInputLineSlots];
    // Number given to the next new line, 0 to 0x7FF. It goes into the handle, so an old handle
    // does not match a slot that was used again.
    int checkCounter;
    int started;  // between InitTextInputBuffer and ReleaseTextInputBuffers
};

// Which of the editor's colours a drawn line uses.
constexpr int kColorLineText = 0;      // white
constexpr int kColorComposition = 1;   // yellow, underlined
constexpr int kColorSelection = 3;     // cyan behind the selected text
constexpr int kColorSelectedText = 7;  // black
constexpr int kColorCursor = 0;        // white
constexpr int kColorEdge = 13;         // black, for fonts with an edge

TextInputState g_text{};
const TextInputPlatform* g_platform = nullptr;

const TextInputPlatform& Platform() {
    // Chosen on first use, and again after SetTextInputPlatform was given a null pointer.
    if (!g_platform) g_platform = DefaultTextInputPlatform();
    return *g_platform;
}

int NextPosition(int position) { return position + 1 == kInputRingPositions ? 0 : position + 1; }

// ---------------------------------------------------------------- the editor's context

// The window's editor context for the length of one step.
struct ImeContext {
    explicit ImeContext(intptr_t w) : window(w), context(Platform().getContext(w)) {}
    ~ImeContext() {
        if (context) Platform().releaseContext(window, context);
    }
    // A copy would release the same context a second time.
    ImeContext(const ImeContext&) = delete;
    ImeContext& operator=(const ImeContext&) = delete;
    intptr_t window;
    intptr_t context;
};

// Reads a composition string into buffer (kImeTextBytes + 1 bytes), terminated.
int ReadImeString(intptr_t context, uint32_t index, char* buffer) {
    // A negative answer is a failure and leaves an empty string. The length is capped so that the
    // closing zero stays inside the buffer.
    long got = Platform().getCompositionString(context, index, buffer, kImeTextBytes);
    int bytes = got < 0 ? 0 : got > kImeTextBytes ? kImeTextBytes
                                                  : static_cast<int>(got);
    buffer[bytes] = 0;
    return bytes;
}

// Pointer and size are reset together, so GetImeCandidates does not report a list that is gone.
void FreeCandidates() {
    TrackedFree(g_text.candidates);
    g_text.candidates = nullptr;
    g_text.candidateBytes = 0;
}

// Leaves the composing flag alone: after a finished text the editor may go on with the next
// composition. The callers that end composing clear the flag themselves.
void ClearComposition() {
    g_text.composition[0] = 0;
    g_text.cursorCharacters = 0;
    g_text.attributeBytes = 0;
}

// The cursor position of the editor comes in bytes; lines count characters.
int CharactersBefore(const char* text, int bytes) {
    int characters = 0;
    int mode = GetCodePageMode();
    // A two-byte character followed by "a" gives 2 characters for 3 bytes. The walk stops at the
    // terminating zero if the editor reports a position past the text.
    for (int i = 0; i < bytes && text[i];) {
        i += (IsMultiByteLead(text + i, mode) && text[i + 1]) ? 2 : 1;
        ++characters;
    }
    return characters;
}

void OnComposition(intptr_t window, intptr_t changes) {
    ImeContext ime(window);
    if (!ime.context) return;
    // The result first: a change may carry a finished text and the start of the next composition.
    if (changes & kResultString) {
        int bytes = ReadImeString(ime.context, kResultString, g_text.result);
        // Finished text enters the ring byte by byte like typed text; ProcessTextInput puts it
        // into the line.
        for (int i = 0; i < bytes; ++i) PutInputChar(static_cast<uint8_t>(g_text.result[i]));
        ClearComposition();
    }
    // Must be read before the cursor below, because CharactersBefore walks this new string.
    if (changes & kCompositionString) ReadImeString(ime.context, kCompositionString, g_text.composition);
    if (changes & kCompositionCursor) {
        long bytes = Platform().getCompositionString(ime.context, kCompositionCursor, nullptr, 0);
        g_text.cursorCharacters = bytes < 0 ? 0 : CharactersBefore(g_text.composition, static_cast<int>(bytes));
    }
    if (changes & kCompositionAttributes) {
        long got = Platform().getCompositionString(ime.context, kCompositionAttributes, g_text.attributes,
                                                   kImeTextBytes);
        g_text.attributeBytes = got < 0 ? 0 : got > kImeTextBytes ? kImeTextBytes
                                                                  : static_cast<int>(got);
    }
}

void FetchCandidateList(intptr_t window) {
    ImeContext ime(window);
    // A null buffer asks only for the size; the second call further down fetches the data.
    uint32_t size = ime.context ? Platform().getCandidateList(ime.context, nullptr, 0) : 0;
    if (size == 0) {
        LogPrintf("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x", static_cast<unsigned>(window),
                  static_cast<unsigned>(ime.context));
        return;
    }
    // The old list goes only once a new size is known, so an answer of 0 above keeps the previous
    // list.
    FreeCandidates();
    g_text.candidates = TrackedAlloc(size, __FILE__, __LINE__);
    if (!g_text.candidates) {
        // The list only decorates the composition: typing goes on without it.
        LogPrintf("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %u バイト )", size);
        return;
    }
    g_text.candidateBytes = size;
    if (Platform().getCandidateList(ime.context, g_text.candidates, size) == 0) {
        LogPrintf("漢字変換候補の取得に失敗しました  BufSize:%u", size);
        // Without this the unfilled block would be handed out as a candidate list.
        FreeCandidates();
    }
}

intptr_t OnNotify(intptr_t window, uintptr_t wparam, intptr_t lparam) {
    switch (wparam) {
        case kNotifyChangeCandidate:
        case kNotifyOpenCandidate:
        case kNotifySetCandidatePos:
            FetchCandidateList(window);
            return 0;
        case kNotifyCloseCandidate:
            FreeCandidates();
            return 0;
        case kNotifySetOpenStatus: {
            // The platform handles the change first and the window gets a short pump; only then is
            // the status read. The context is opened after the pump, so it is not held while other
            // messages run.
            intptr_t result = Platform().defaultProc(window, kMsgImeNotify, wparam, lparam);
            Platform().pumpWindow(window, kOpenStatusPumpMicroseconds);
            ImeContext ime(window);
            g_text.openStatus = ime.context ? Platform().getOpenStatus(ime.context) : 0;
            return result;
        }
        default:
            return Platform().defaultProc(window, kMsgImeNotify, wparam, lparam);
    }
}

// One step a frame of closing and reopening the editor after an activation.
void StepImeSwitching() {
    if (g_text.switchStep == 0 || !g_text.window) return;
    ImeContext ime(g_text.window);
    // Without a context the whole sequence is dropped instead of being tried again on the next
    // frame.
    if (!ime.context) {
        g_text.switchStep = 0;
        return;
    }
    switch (g_text.switchStep) {
        case 1:
            // Saved before the cancel below, which discards the composition.
            ReadImeString(ime.context, kCompositionString, g_text.savedComposition);
            Platform().cancelComposition(ime.context);
            Platform().setOpenStatus(ime.context, 0);
            break;
        case 2:
            Platform().setOpenStatus(ime.context, 0);
            break;
        case 3:
            Platform().setOpenStatus(ime.context, 1);
            break;
        // Step 4: the editor is open again, so the saved composition can be handed back to it.
        default:
            Platform().setOpenStatus(ime.context, 1);
            if (g_text.savedComposition[0])
                Platform().setCompositionString(ime.context, g_text.savedComposition,
                                                static_cast<uint32_t>(std::strlen(g_text.savedComposition)));
            break;
    }
    // Steps run 1, 2, 3, 4 and then 0, one for each call.
    g_text.switchStep = g_text.switchStep >= 4 ? 0 : g_text.switchStep + 1;
}

// ---------------------------------------------------------------- the line editor

int CharSizeAt(const TextInputLine& line, int position) {
    // A lead byte in the last position counts as one byte, so a step never goes past the end of
    // the line.
    if (position + 1 < line.length && IsMultiByteLead(line.text + position, GetCodePageMode())) return 2;
    return 1;
}

// Walks from the start of the line, because a second byte can look like a lead byte when text is
// read backwards. For "A" and a two-byte character, position 3 gives 1 and position 1 gives 0.
int PreviousCharStart(const TextInputLine& line, int position) {
    int start = 0;
    for (int p = 0; p < position;) {
        start = p;
        p += CharSizeAt(line, p);
    }
    return start;
}

// Moves the tail with its closing zero, hence the + 1. With length 5, from 1 and to 3, three bytes
// move and the length becomes 3. Cursor and selection are left to the caller.
void DeleteRange(TextInputLine& line, int from, int to) {
    std::memmove(line.text + from, line.text + to, static_cast<size_t>(line.length - to + 1));
    line.length -= to - from;
}

// -1 marks an end that is not set. Two equal ends, left when the cursor returns to its anchor,
// select nothing.
bool HasSelection(const TextInputLine& line) {
    return line.selectionStart >= 0 && line.selectionEnd >= 0 && line.selectionStart != line.selectionEnd;
}

void ClearSelection(TextInputLine& line) { line.selectionStart = line.selectionEnd = -1; }

// The start is the anchor and may lie after the end when the selection was made leftwards.
void SelectionBounds(const TextInputLine& line, int* low, int* high) {
    *low = line.selectionStart < line.selectionEnd ? line.selectionStart : line.selectionEnd;
    *high = line.selectionStart < line.selectionEnd ? line.selectionEnd : line.selectionStart;
}

// The result tells Backspace and Delete whether the key has already done its work.
bool DeleteSelection(TextInputLine& line) {
    if (!HasSelection(line)) {
        // Drops an empty selection too, so its old anchor is not used by the next move with Shift.
        ClearSelection(line);
        return false;
    }
    int low, high;
    SelectionBounds(line, &low, &high);
    DeleteRange(line, low, high);
    line.cursor = low;
    ClearSelection(line);
    return true;
}

void CopySelection(const TextInputLine& line) {
    // With nothing selected the clipboard keeps what it had.
    if (!HasSelection(line)) return;
    int low, high;
    SelectionBounds(line, &low, &high);
    char* copy = static_cast<char*>(TrackedAlloc(static_cast<size_t>(high - low + 1), __FILE__, __LINE__));
    if (!copy) return;
    std::memcpy(copy, line.text + low, static_cast<size_t>(high - low));
    copy[high - low] = 0;
    Platform().writeClipboard(copy);
    TrackedFree(copy);
}

// Pasted text goes through the ring like typed text. Its control bytes are
// dropped: a pasted paste code would paste again for ever, and a pasted line
// end would finish the line.
void PasteClipboard() {
    // Asks for the size first. 1 or less means no text worth pasting: at most a closing zero, or a
    // failure.
    int size = Platform().readClipboard(nullptr, 0);
    if (size <= 1) return;
    char* text = static_cast<char*>(TrackedAlloc(static_cast<size_t>(size), __FILE__, __LINE__));
    if (!text) return;
    if (Platform().readClipboard(text, static_cast<size_t>(size)) == 0) {
        for (int i = 0; i < size && text[i]; ++i) {
            // The cast matters where char is signed: a byte such as 0x82 would be negative and be
            // dropped as a control byte.
            if (static_cast<uint8_t>(text[i]) < 0x20) continue;
            // A full ring ends the paste, and the rest of the text is dropped.
            if (PutInputChar(static_cast<uint8_t>(text[i])) != 0) break;
        }
    }
    TrackedFree(text);
}

void MoveCursor(TextInputLine& line, int to) {
    if (Platform().shiftHeld()) {
        // The first move with Shift fixes the anchor at the old cursor; later moves shift only the
        // end. From cursor 3, two steps left over single bytes give start 3 and end 1.
        if (line.selectionStart < 0) line.selectionStart = line.cursor;
        line.cursor = to;
        line.selectionEnd = to;
    } else {
        line.cursor = to;
        ClearSelection(line);
    }
}

bool NumberModeTakes(const TextInputLine& line, const char* pair, int size) {
    if (size != 1) return false;
    char c = pair[0];
    if (c >= '0' && c <= '9') return true;
    // A minus sign is taken only at the very start, and a point only while the line holds none.
    if (c == '-') return line.cursor == 0;
    if (c == '.') return std::memchr(line.text, '.', static_cast<size_t>(line.length)) == nullptr;
    return false;
}

void InsertCharacter(TextInputLine& line, const char* pair, int size) {
    // The selection goes first, so the number checks and the length check below see the text and
    // cursor that remain.
    DeleteSelection(line);
    if (line.options & kTextInputNumberOnly) {
        if (!NumberModeTakes(line, pair, size)) return;
    }
    if ((line.options & kTextInputSingleByteOnly) && size == 2) return;
    // A character wider than the whole line can never fit: removing the line's
    // characters would not make room for it.
    if (size > line.maxLength) return;
    // Makes room by removing whole characters from the end. With maxLength 4 and "abcd", typing x
    // at the end gives "abcx"; typing it at cursor 1 gives "axbc".
    while (line.length + size > line.maxLength) {
        bool atEnd = line.cursor == line.length;
        int start = PreviousCharStart(line, line.length);
        DeleteRange(line, start, line.length);
        // The cursor follows the end when it stood there, or when the removal went past it: a
        // two-byte character at cursor 3 of "abcd" shortens the line to "ab" and moves the cursor
        // to 2.
        if (atEnd || line.cursor > line.length) line.cursor = line.length;
    }
    // Opens the gap and takes the closing zero along. The buffer has maxLength + 1 bytes, so a
    // full line still fits.
    std::memmove(line.text + line.cursor + size, line.text + line.cursor,
                 static_cast<size_t>(line.length - line.cursor + 1));
    std::memcpy(line.text + line.cursor, pair, static_cast<size_t>(size));
    line.cursor += size;
    line.length += size;
}

// Single bytes below 0x20 are editing commands; everything else is text for InsertCharacter.
void ApplyCharacter(TextInputLine& line, const char* pair, int size) {
    int code = static_cast<uint8_t>(pair[0]);
    if (size == 1 && code < 0x20) {
        switch (code) {
            case kInputCodeCopy:
                CopySelection(line);
                break;
            case kInputCodeCut:
                // The copy has to come before the deletion, which clears the selection.
                CopySelection(line);
                DeleteSelection(line);
                break;
            case kInputCodePaste:
                // The pasted bytes queue behind those already waiting in the ring and are read by
                // the same loop in ProcessTextInput.
                PasteClipboard();
                break;
            case kInputCodeBackspace:
                // With a selection the key removes just that; the character before the cursor goes
                // only when nothing was selected.
                if (!DeleteSelection(line) && line.cursor > 0) {
                    int start = PreviousCharStart(line, line.cursor);
                    DeleteRange(line, start, line.cursor);
                    line.cursor = start;
                }
                break;
            case kInputCodeDelete:
                if (!DeleteSelection(line) && line.cursor < line.length)
                    DeleteRange(line, line.cursor, line.cursor + CharSizeAt(line, line.cursor));
                break;
            case kInputCodeEnter:
                // Ends the loop in ProcessTextInput, so the bytes after Enter are left unread.
                line.done = 1;
                break;
            case kInputCodeEscape:
                line.done = 1;
                // Set together with done; CheckTextInputLine looks at this flag first and so
                // reports a cancel.
                line.cancelled = 1;
                break;
            case kInputCodeHome:
                MoveCursor(line, 0);
                break;
            case kInputCodeEnd:
                MoveCursor(line, line.length);
                break;
            case kInputCodeLeft:
                // MoveCursor is called even at the left edge, because it also drops the selection,
                // or starts one with Shift.
                MoveCursor(line, line.cursor > 0 ? PreviousCharStart(line, line.cursor) : 0);
                break;
            case kInputCodeRight:
                MoveCursor(line, line.cursor < line.length ? line.cursor + CharSizeAt(line, line.cursor) : line.length);
                break;
            default:
                // Tab, Up, Down, Page Up, Page Down and the other control bytes
                // are no text: a line never holds them.
                break;
        }
        return;
    }
    InsertCharacter(line, pair, size);
}

// The composition may not grow past what the line still has room for.
void LimitComposition(const TextInputLine& line) {
    if (!g_text.composing || !g_text.composition[0] || !g_text.window) return;
    int room = line.maxLength - line.length;
    if (room < 0) room = 0;
    int length = static_cast<int>(std::strlen(g_text.composition));
    if (length <= room) return;
    int mode = GetCodePageMode();
    int cut = 0;
    // Cuts between characters. With room 3 and two two-byte characters, the first gives cut 2, the
    // second would reach 4, so 2 bytes stay.
    while (cut < room) {
        int size = IsMultiByteLead(g_text.composition + cut, mode) && g_text.composition[cut + 1] ? 2 : 1;
        if (cut + size > room) break;
        cut += size;
    }
    // The copy held here and the editor's own composition are cut to the same length, so drawing
    // and editor agree.
    g_text.composition[cut] = 0;
    ImeContext ime(g_text.window);
    if (ime.context) Platform().setCompositionString(ime.context, g_text.composition, static_cast<uint32_t>(cut));
}

// A handle holds the slot in bits 0 to 15, the check number in bits 16 to 26 and the kind in bits
// 27 to 30. Returns -1 unless all three match a line in use.
int SlotOf(int handle) {
    if (handle < 0 || (handle & 0x78000000) != kTextInputHandleKind) return -1;
    int slot = handle & 0xFFFF;
    if (slot >= kTextInputLineSlots) return -1;
    const TextInputLine& line = g_text.lines[slot];
    if (!line.inUse || line.check != ((handle >> 16) & 0x7FF)) return -1;
    return slot;
}

// Resetting the whole slot also removes the freed pointer and makes old handles fail in SlotOf.
void FreeLine(TextInputLine& line) {
    TrackedFree(line.text);
    line = TextInputLine{};
}

}  // namespace

// ---------------------------------------------------------------- ring

int PutInputChar(int byte) {
    // On a full ring the new byte is refused; bytes not yet read are not overwritten.
    if (InputCharRingFull()) return -1;
    g_text.ring[g_text.write] = static_cast<uint8_t>(byte);
    g_text.write = NextPosition(g_text.write);
    return 0;
}

// Full one position early, since a completely filled ring would have read equal to write and look
// empty.
int InputCharRingFull() { return NextPosition(g_text.write) == g_text.read; }

}  // namespace pusher_engine

// Returns the bytes stored in pair: 0, 1 or 2. With advance 0 the character stays in the ring and
// the next call returns it again.
int GetInputChar(char* pair, int advance) {
    if (g_text.read == g_text.write) return 0;
    char first = static_cast<char>(g_text.ring[g_text.read]);
    int second = NextPosition(g_text.read);
    int size = 1;
    if (IsMultiByteLead(&first, GetCodePageMode())) {
        // A lead byte waits for its second byte: the two come in separate messages.
        if (second == g_text.write) return 0;
        size = 2;
    }
    pair[0] = first;
    if (size == 2) pair[1] = static_cast<char>(g_text.ring[second]);
    if (advance) g_text.read = size == 2 ? NextPosition(second) : second;
    return size;
}

namespace pusher_engine {

// ---------------------------------------------------------------- set-up and lines

int InitTextInputBuffer() {
    LogAdd("文字コードバッファの初期化を行います... ");
    g_text.read = g_text.write = 0;
    FreeCandidates();
    ClearComposition();
    g_text.result[0] = 0;
    g_text.savedComposition[0] = 0;
    g_text.switchStep = 0;
    g_text.composing = 0;
    static const int kColors[kColorCount][3] = {
        {255, 255, 255},
        {255, 255, 0},
        {255, 255, 255},
        {0, 255, 255},
        {255, 255, 255},
        {255, 0, 0},
        {255, 255, 20},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {255, 255, 0},
        {0, 0, 0},
        {255, 255, 255},
        {0, 0, 0},
        {128, 128, 128},
    };
    // The rows are indexed by the kColor constants, so their order matters: row 3 is the cyan
    // behind a selection.
    for (int i = 0; i < kColorCount; ++i) g_text.colors[i] = PackColor(kColors[i][0], kColors[i][1], kColors[i][2]);
    g_text.activeLine = -1;
    g_text.blinkPeriod = kBlinkPeriodMs;
    g_text.started = 1;
    LogAdd("完了しました\n");
    return 0;
}

// Every handle is invalid afterwards, and no new line can be made until InitTextInputBuffer runs
// again.
int ReleaseTextInputBuffers() {
    for (TextInputLine& line : g_text.lines) {
        if (line.inUse) FreeLine(line);
    }
    g_text.activeLine = -1;
    g_text.started = 0;
    FreeCandidates();
    return 0;
}

// Points into the shared table. The slot is reset and may be given to another line once the handle
// is deleted, so the pointer should not be kept.
TextInputLine* GetTextInputLine(int handle) {
    int slot = SlotOf(handle);
    return slot < 0 ? nullptr : &g_text.lines[slot];
}

}  // namespace pusher_engine

int GetActiveTextInputLine() { return g_text.activeLine; }

namespace pusher_engine {

bool TextInputLineEditing() {
    const TextInputLine* line = g_text.activeLine < 0 ? nullptr : GetTextInputLine(g_text.activeLine);
    return line && !line->done;
}

}  // namespace pusher_engine

int DeleteTextInputHandle(int handle) {
    int slot = SlotOf(handle);
    if (slot < 0) return -1;
    FreeLine(g_text.lines[slot]);
    if (g_text.activeLine == handle) g_text.activeLine = -1;
    // The editor stays as it is while another line is in use; deleting the last one switches it
    // off.
    for (const TextInputLine& line : g_text.lines) {
        if (line.inUse) return 0;
    }
    SetImeEnabled(0);
    return 0;
}

// maxLength counts bytes, so a two-byte character uses two of them. Returns -1 before
// InitTextInputBuffer, with no free slot or without memory.
int MakeTextInputLine(int maxLength, int options) {
    if (maxLength < 0 || !g_text.started) return -1;
    for (int slot = 0; slot < kTextInputLineSlots; ++slot) {
        TextInputLine& line = g_text.lines[slot];
        if (line.inUse) continue;
        // Zeroed memory makes the new line an empty string; the extra byte holds the closing zero.
        char* text = static_cast<char*>(TrackedCalloc(static_cast<size_t>(maxLength) + 1, __FILE__, __LINE__));
        if (!text) return -1;
        line = TextInputLine{};
        line.inUse = 1;
        line.check = g_text.checkCounter;
        g_text.checkCounter = (g_text.checkCounter + 1) & 0x7FF;
        line.maxLength = maxLength;
        line.text = text;
        line.options = options;
        // Needed because MoveCursor takes a start of 0 as an anchor that is already set.
        ClearSelection(line);
        // Check number 2 in slot 5 adds 0x20005 to the kind bits.
        return kTextInputHandleKind | (line.check << 16) | slot;
    }
    return -1;
}

int SetActiveTextInputLine(int handle) {
    // -1 is accepted and leaves no line active.
    if (handle != -1 && SlotOf(handle) < 0) return -1;
    g_text.activeLine = handle;
    // A finished line can be edited again: its text stays and only the two end flags are cleared.
    if (TextInputLine* line = GetTextInputLine(handle)) line->done = line->cancelled = 0;
    return 0;
}

int CheckTextInputLine(int handle) {
    const TextInputLine* line = GetTextInputLine(handle);
    if (!line) return -1;
    if (line->cancelled) return kTextInputCancelled;
    return line->done ? kTextInputDone : kTextInputEditing;
}

// Returns the line's full length in bytes even when the copy was cut, so a null buffer can be used
// to ask for the size.
int GetTextInputLineString(int handle, char* buffer, int bufferSize) {
    const TextInputLine* line = GetTextInputLine(handle);
    if (!line) return -1;
    if (buffer && bufferSize > 0) {
        // Whole characters only: half a double-byte character would read as another one.
        int n = 0;
        // With bufferSize 4 and two two-byte characters, n stops at 2, because 4 bytes and the
        // closing zero would not fit.
        for (int next; n < line->length && (next = n + CharSizeAt(*line, n)) <= bufferSize - 1;) n = next;
        std::memcpy(buffer, line->text, static_cast<size_t>(n));
        buffer[n] = 0;
    }
    return line->length;
}

namespace pusher_engine {

void SetTextInputPlatform(const TextInputPlatform* platform) { g_platform = platform; }

int GetImeSwitchStep() { return g_text.switchStep; }

// The list still belongs to this module and is freed when a new one is fetched or the candidates
// close.
ImeCandidateState GetImeCandidates() {
    return ImeCandidateState{g_text.candidates, g_text.candidateBytes, g_text.openStatus, g_text.attributeBytes};
}

uint32_t GetTextInputColor(int index) {
    return index >= 0 && index < kColorCount ? g_text.colors[index] : 0;
}

// ---------------------------------------------------------------- the editor

}  // namespace pusher_engine

int SetImeEnabled(int flag) {
    flag = flag ? 1 : 0;
    if (flag == g_text.enabled) return 0;
    g_text.enabled = flag;
    // Without a window only the flag is kept; AttachTextInputWindow applies the off state later.
    if (g_text.window) Platform().enableWindowIme(g_text.window, flag);
    // Clears what an interrupted composition left, so DrawTextInputLine does not go on showing it.
    if (!flag) {
        FreeCandidates();
        ClearComposition();
        g_text.composing = 0;
    }
    return 0;
}

int GetImeEnabledFlag() { return g_text.enabled; }

namespace pusher_engine {

int AttachTextInputWindow(intptr_t window) {
    g_text.window = window;
    if (!g_text.enabled) Platform().enableWindowIme(window, 0);
    return 0;
}

int DetachTextInputWindow() {
    // The window gets its editor back before it is forgotten.
    if (g_text.window) Platform().enableWindowIme(g_text.window, 1);
    g_text.window = 0;
    return 0;
}

int RestartImeAfterActivation() {
    // A sequence that is already running is not started again, since step 1 would overwrite the
    // saved composition.
    if (!g_text.enabled || !g_text.window || g_text.switchStep != 0) return 0;
    ImeContext ime(g_text.window);
    // Only an open editor is closed and reopened. The steps themselves are run by
    // ProcessTextInput, one a call.
    if (ime.context && Platform().getOpenStatus(ime.context)) g_text.switchStep = 1;
    return 0;
}

// The text pointer refers to the shared buffer, so its content changes with later editor messages.
ImeComposition GetImeComposition() {
    return ImeComposition{g_text.composition, g_text.cursorCharacters, g_text.composing};
}

// Start, end and change of a composition are answered with 0 and not passed to defaultProc;
// DrawTextInputLine shows the composition instead.
intptr_t FetchImeCandidates(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Restarts the blink, so the cursor is visible right after an editor message.
    g_text.lastMessageTime = PlatformMilliCount();
    switch (message) {
        case kMsgImeStartComposition:
            g_text.composing = 1;
            return 0;
        case kMsgImeEndComposition:
            ClearComposition();
            g_text.composing = 0;
            return 0;
        case kMsgImeComposition:
            OnComposition(window, lparam);
            return 0;
        case kMsgImeNotify:
            return OnNotify(window, wparam, lparam);
        default:
            return Platform().defaultProc(window, message, wparam, lparam);
    }
}

int ProcessTextInput() {
    // Comes before the checks for an active line, so the switching goes on while nothing is being
    // edited.
    StepImeSwitching();
    if (g_text.activeLine < 0) return 0;
    TextInputLine* line = GetTextInputLine(g_text.activeLine);
    if (!line || line->done) return 0;
    LimitComposition(*line);
    char pair[2];
    int size;
    // What follows a finished line stays in the ring for the next one.
    while (!line->done && (size = GetInputChar(pair, 1)) > 0) ApplyCharacter(*line, pair, size);
    return 0;
}

// ---------------------------------------------------------------- drawing a line

namespace {

// Draws bytes [from, to) of text at x in the colour; returns the x after them.
int DrawSegment(int x, int y, const char* text, int from, int to, uint32_t color, int font) {
    if (to <= from) return x;
    // A copy, because the drawing call takes a terminated string and the segment may end in the
    // middle of the line.
    std::string piece(text + from, static_cast<size_t>(to - from));
    DrawTextWithFont(x, y, piece.c_str(), color, font, g_text.colors[kColorEdge], 0);
    return x + GetTextWidthWithFont(piece.c_str(), to - from, font);
}

}  // namespace

}  // namespace pusher_engine

int DrawTextInputLine(int x, int y, int handle, int fontHandle) {
    const TextInputLine* line = GetTextInputLine(handle);
    const int height = GetFontLineHeight(fontHandle);
    if (!line || height < 0) return -1;
    const bool active = handle == g_text.activeLine && !line->done;
    const uint32_t* colors = g_text.colors;
    // Without a selection both stay at the cursor: the first segment ends there and the last one
    // begins there.
    int low = line->cursor, high = line->cursor;
    if (HasSelection(*line)) SelectionBounds(*line, &low, &high);

    // The text before the cursor (or selection), the composition in its place
    // when the editor composes into this line, then the rest.
    int at = DrawSegment(x, y, line->text, 0, low, colors[kColorLineText], fontHandle);
    int cursorX = at;
    if (high > low) {
        const int width = GetTextWidthWithFont(line->text + low, high - low, fontHandle);
        DrawFilledBox(at, y, at + width, y + height, colors[kColorSelection]);
        DrawSegment(at, y, line->text, low, high, colors[kColorSelectedText], fontHandle);
        // After a selection made rightwards the cursor stands at its right edge; otherwise cursorX
        // keeps the left edge.
        if (line->cursor == high) cursorX = at + width;
        at += width;
    }
    const int compositionBytes = static_cast<int>(std::strlen(g_text.composition));
    if (active && g_text.composing && compositionBytes > 0) {
        const int end = DrawSegment(at, y, g_text.composition, 0, compositionBytes, colors[kColorComposition], fontHandle);
        DrawFilledBox(at, y + height - 1, end, y + height, colors[kColorComposition]);
        // The editor's cursor counts characters; the line's cursor stands in the composition.
        int bytes = 0;
        // Turns characters back into bytes: with two two-byte characters and "a", a cursor of 2
        // gives 4 bytes.
        for (int c = 0; c < g_text.cursorCharacters && bytes < compositionBytes; ++c)
            bytes += bytes + 1 < compositionBytes && IsMultiByteLead(g_text.composition + bytes, GetCodePageMode()) ? 2 : 1;
        cursorX = at + GetTextWidthWithFont(g_text.composition, bytes, fontHandle);
        // The rest of the line moves right by the composition's width, although the line does not
        // hold that text yet.
        at = end;
    }
    DrawSegment(at, y, line->text, high, line->length, colors[kColorLineText], fontHandle);

    // The cursor blinks from the last editor message on, half a period shown.
    const uint32_t sinceMessage = PlatformMilliCount() - g_text.lastMessageTime;
    // The fallback also keeps the division below from dividing by zero.
    const int period = g_text.blinkPeriod > 0 ? g_text.blinkPeriod : kBlinkPeriodMs;
    // With 500, the cursor shows from 0 to 499 ms, hides from 500 to 999 ms and shows again at
    // 1000.
    if (active && (sinceMessage / static_cast<uint32_t>(period)) % 2 == 0)
        DrawFilledBox(cursorX, y, cursorX + 2, y + height, colors[kColorCursor]);
    return 0;
}
