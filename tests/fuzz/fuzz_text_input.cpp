// The character ring, the line editor and the editor's composition messages
// fed arbitrary character streams: the line never outgrows its limit, the
// cursor and the selection stay inside it, its double-byte characters stay
// whole, its options hold, nothing hangs and nothing stays allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/input/text_input.h"
#include "testing/input/text_input_testing.h"
#include "tests/input/text_input_fake.h"

using namespace pusher_engine;

namespace {

// Aborts instead of using assert, so the checks still hold in a build with NDEBUG.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Walks the text from its start in steps of one or two bytes under the current code page, because
// a character boundary can only be found from the front. With the bytes 82 A0 in Shift-JIS, p goes
// from 0 to 2, so a cursor at 1 fails.
void CheckLine(const TextInputLine& line) {
    Check(line.length >= 0 && line.length <= line.maxLength);
    Check(line.text[line.length] == 0);
    Check(line.cursor >= 0 && line.cursor <= line.length);
    Check(line.selectionStart >= -1 && line.selectionStart <= line.length);
    Check(line.selectionEnd >= -1 && line.selectionEnd <= line.length);
    int mode = GetCodePageMode();
    // The loop stops before p reaches length, so a cursor at the end has to be accepted here.
    bool cursorOnBoundary = line.cursor == line.length;
    for (int p = 0; p < line.length;) {
        if (p == line.cursor) cursorOnBoundary = true;
        // A lead byte in the last place counts as one byte, which keeps p from stepping past
        // length.
        int size = (p + 1 < line.length && IsMultiByteLead(line.text + p, mode)) ? 2 : 1;
        if (line.options & kTextInputSingleByteOnly) Check(size == 1);
        if (line.options & kTextInputNumberOnly) {
            char c = line.text[p];
            Check((c >= '0' && c <= '9') || c == '-' || c == '.');
        }
        p += size;
    }
    Check(cursorOnBoundary);
    if (line.options & kTextInputNumberOnly) {
        const char* dot = static_cast<const char*>(std::memchr(line.text, '.', size_t(line.length)));
        // Searches only the bytes after the first point: for "1.5" that is 3 - 1 - 1 = 1 byte.
        if (dot) Check(std::memchr(dot + 1, '.', size_t(line.length - (dot - line.text) - 1)) == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int64_t liveBefore = GetTrackedAllocCount();
    {
        FakeTextInputPlatform platform;
        SetCodePageMode((data[0] & 0x80) ? kCodePageKorean : kCodePageShiftJis);
        // Gives limits from 0 to 63, so a line with no room is tried too.
        const int maxLength = data[0] & 0x3F;
        const int options = data[1] & 3;
        platform.clipboard = "1a.\x82\xA0-\x16z";
        InitTextInputBuffer();
        AttachTextInputWindow(0x77);
        int handle = MakeTextInputLine(maxLength, options);
        Check(handle >= 0);
        SetActiveTextInputLine(handle);
        FetchImeCandidates(0x77, 0x10D, 0, 0);
        for (size_t i = 3; i < size; ++i) {
            // Byte 2 picks where Shift goes down and where a composition arrives.
            platform.shift = ((i / ((data[2] & 7) + 1)) & 1) != 0;
            // Zero in the upper five bits turns compositions off and also keeps the modulo from
            // dividing by zero.
            if ((data[2] >> 3) && i % (data[2] >> 3) == 0) {
                // Takes 0 to 8 bytes and never more than remain: with size 10 and i 7, the 3 bytes
                // at 7 to 9.
                platform.composition.assign(reinterpret_cast<const char*>(data + i), (size - i) % 9);
                platform.cursorBytes = long(data[i]);
                FetchImeCandidates(0x77, 0x10F, 0, 0x8 | 0x80 | 0x10);
            }
            // Between these points characters gather in the ring, so one ProcessTextInput call may
            // meet several.
            if (PutInputChar(data[i]) != 0 || i % 5 == 0) {
                ProcessTextInput();
                CheckLine(*GetTextInputLine(handle));
            }
            // A finished line is replaced by a fresh one with the same limit and options, so the
            // remaining bytes still have an active line to edit.
            if (GetTextInputLine(handle)->done) {
                DeleteTextInputHandle(handle);
                handle = MakeTextInputLine(maxLength, options);
                Check(handle >= 0);
                SetActiveTextInputLine(handle);
            }
        }
        // Handles characters put in since the last processing, before the line is checked and
        // deleted.
        ProcessTextInput();
        CheckLine(*GetTextInputLine(handle));
        DeleteTextInputHandle(handle);
        ReleaseTextInputBuffers();
        DetachTextInputWindow();
    }
    Check(GetTrackedAllocCount() == liveBefore);
    return 0;
}
