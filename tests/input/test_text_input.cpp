// Text input: the character ring, the line editor and the editor's messages,
// driven through a scripted stand-in for the platform's calls.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/input/text_input.h"
#include "testing/input/text_input_testing.h"
#include "input/text_input_fake.h"

using namespace pusher_engine;

namespace {

// Shift-JIS characters: "あ" and "い" (hiragana), "漢".
const std::string kA = "\x82\xA0";
const std::string kI = "\x82\xA2";
const std::string kKan = "\x8A\xBF";

// A fresh ring and editor with one active line; deleted at the end.
struct ActiveLine {
    // The order matters: a line can be made only once the text input buffers exist, and it must
    // exist before it can become the active one.
    explicit ActiveLine(int maxLength, int options = 0) {
        SetCodePageMode(kCodePageShiftJis);
        InitTextInputBuffer();
        handle = MakeTextInputLine(maxLength, options);
        REQUIRE(handle >= 0);
        REQUIRE(SetActiveTextInputLine(handle) == 0);
    }
    // The line is deleted while the buffers it belongs to are still there.
    ~ActiveLine() {
        DeleteTextInputHandle(handle);
        ReleaseTextInputBuffers();
    }
    TextInputLine& Line() { return *GetTextInputLine(handle); }
    // The length decides where the text ends, not the terminating zero, so a wrong length shows up
    // in the comparison.
    std::string Text() { return std::string(Line().text, static_cast<size_t>(Line().length)); }
    // The cast keeps bytes from 0x80 up from becoming negative numbers where char is signed. One
    // call to ProcessTextInput works through the ring until it is empty or the line is finished.
    void Type(const std::string& bytes) {
        for (char c : bytes) REQUIRE(PutInputChar(static_cast<unsigned char>(c)) == 0);
        ProcessTextInput();
    }
    int handle = -1;
};

// Building the string from numbers avoids hex escapes in literals, which would swallow a following
// letter such as the b in "\x1Db".
std::string Keys(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes) s += static_cast<char>(c);
    return s;
}

}  // namespace

TEST_CASE("the ring holds 1024 bytes, hands back whole double-byte characters, and wraps") {
    SetCodePageMode(kCodePageShiftJis);
    InitTextInputBuffer();
    for (int i = 0; i < 1024; ++i) REQUIRE(PutInputChar('a' + i % 26) == 0);
    CHECK(InputCharRingFull() == 1);
    CHECK(PutInputChar('x') == -1);

    char pair[2] = {};
    // The second argument decides whether the character is taken: 0 only looks at it, 1 removes
    // it. A look frees no room, so the put after it still fails.
    CHECK(GetInputChar(pair, 0) == 1);  // a look leaves it in the ring
    CHECK(pair[0] == 'a');
    CHECK(PutInputChar('x') == -1);
    CHECK(GetInputChar(pair, 1) == 1);
    CHECK(PutInputChar('x') == 0);  // one position freed
    CHECK(PutInputChar('y') == -1);
    // Counting starts at 1 because the first character has already been taken. The 'x' added
    // afterwards comes out last.
    for (int i = 1; i < 1024; ++i) {
        REQUIRE(GetInputChar(pair, 1) == 1);
        REQUIRE(pair[0] == 'a' + i % 26);
    }
    CHECK(GetInputChar(pair, 1) == 1);
    CHECK(pair[0] == 'x');
    CHECK(GetInputChar(pair, 1) == 0);

    // Across the wrap: a lead byte waits for its second byte.
    CHECK(PutInputChar(0x82) == 0);
    // The result is the number of bytes handed back. Half a character counts as nothing and stays
    // in the ring until its second byte arrives.
    CHECK(GetInputChar(pair, 1) == 0);
    CHECK(PutInputChar(0xA0) == 0);
    CHECK(GetInputChar(pair, 1) == 2);
    CHECK(std::string(pair, 2) == kA);
    CHECK(GetInputChar(pair, 1) == 0);

    // Code page 949: every byte from 0x80 leads.
    SetCodePageMode(kCodePageKorean);
    // Under Shift-JIS 0xA0 would be a character of its own; here it joins the byte after it, so
    // the result is 2.
    PutInputChar(0xA0);
    PutInputChar(0xA1);
    CHECK(GetInputChar(pair, 1) == 2);
    SetCodePageMode(kCodePageShiftJis);
    PutInputChar(0xA0);  // a single-byte katakana in Shift-JIS
    CHECK(GetInputChar(pair, 1) == 1);
}

TEST_CASE("editing keys and characters on a line") {
    // The ring's control codes: Left 0x1D, Right 0x1C, Home 0x1A, End 0x19,
    // Delete 0x10, Backspace 8, Tab 9, Up 0x1E, Down 0x1F, Page Up 0x17, Page Down 0x15.
    struct Case {
        const char* name;
        int maxLength;
        int options;
        std::string input;
        std::string text;
        // A byte offset, not a character count: it stands at 3 after a double-byte character and
        // an x.
        int cursor;
    };
    // In number mode "-1.2.3a-" keeps the leading minus and the first point and drops the second
    // point, the letter and the later minus, leaving "-1.23". On a full line the last characters
    // give way until the new one fits: "abc" with a limit of 3 loses both c and b to take a
    // two-byte character. Only if that character is wider than the line itself is it dropped with
    // the text left alone.
    const std::vector<Case> cases = {
        {"insert at the cursor", 10, 0, "ab" + Keys({0x1D}) + "X", "aXb", 2},
        {"left over a double-byte character, backspace the byte before", 10, 0,
         "a" + kA + "b" + Keys({0x1D, 0x1D, 8}), kA + "b", 0},
        {"backspace removes both bytes", 10, 0, "a" + kA + "b" + Keys({0x1D, 8}), "ab", 1},
        {"right steps over both bytes, delete removes both", 10, 0,
         "a" + kA + "b" + Keys({0x1A, 0x1C, 0x10}), "ab", 1},
        {"right over a double-byte character", 10, 0, kA + kI + Keys({0x1A, 0x1C}) + "x", kA + "x" + kI, 3},
        {"home and end", 10, 0, "bc" + Keys({0x1A}) + "a" + Keys({0x19}) + "d", "abcd", 4},
        {"backspace at the start and delete at the end do nothing", 10, 0, "ab" + Keys({0x10, 0x1A, 8}), "ab", 0},
        {"left at the start and right at the end stay", 10, 0, "a" + Keys({0x1C, 0x1A, 0x1D}) + "b", "ba", 1},
        {"tab, up, down, page up and page down are no text", 10, 0, "a" + Keys({9, 0x1E, 0x1F, 0x17, 0x15, 1}) + "b",
         "ab", 2},
        {"number mode", 10, kTextInputNumberOnly, "-1.2.3a-" + kA, "-1.23", 5},
        {"number mode takes a minus only at the start", 10, kTextInputNumberOnly, "12" + Keys({0x1A}) + "-", "-12", 1},
        {"single-byte mode drops double-byte characters", 10, kTextInputSingleByteOnly, "a" + kA + "b", "ab", 2},
        {"a full line loses its last character", 3, 0, "abcd", "abd", 3},
        {"a full line loses its last double-byte character whole", 3, 0, "a" + kA + "b", "ab", 2},
        {"a full line makes room for a double-byte character", 3, 0, "abc" + kA, "a" + kA, 3},
        {"inserting at the start of a full line", 3, 0, "abc" + Keys({0x1A}) + "X", "Xab", 1},
        {"a double-byte character wider than the line is dropped", 1, 0, "x" + kA, "x", 1},
        {"a double-byte character on an empty one-byte line is dropped", 1, 0, kKan, "", 0},
        {"a zero-length line takes nothing", 0, 0, "ab", "", 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        // The platform is declared before the line so that it is destroyed after it. Deleting the
        // last line can still call the platform to switch the editor off.
        FakeTextInputPlatform platform;
        ActiveLine line(c.maxLength, c.options);
        line.Type(c.input);
        CHECK(line.Text() == c.text);
        CHECK(line.Line().cursor == c.cursor);
        // The text stays terminated after editing, whatever was inserted or removed.
        CHECK(line.Line().text[line.Line().length] == 0);
        CHECK(line.Line().done == 0);
    }
}

TEST_CASE("selection with Shift, copy, cut and paste") {
    FakeTextInputPlatform platform;
    ActiveLine line(20);
    line.Type("abcd" + Keys({0x1A}));
    // Shift is asked from the platform while a key is processed; it is not part of the ring's
    // codes.
    platform.shift = 1;
    line.Type(Keys({0x1C, 0x1C}));
    CHECK(line.Line().selectionStart == 0);
    CHECK(line.Line().selectionEnd == 2);
    // Code 3 copies and keeps the selection, which is why the End key below can extend it from 2
    // to 4.
    line.Type(Keys({3}));
    CHECK(platform.clipboard == "ab");
    CHECK(line.Text() == "abcd");

    line.Type(Keys({0x19}));  // extends to the end
    CHECK(line.Line().selectionEnd == 4);
    platform.shift = 0;
    line.Type(Keys({0x1D}));  // a move without Shift drops the selection
    CHECK(line.Line().selectionStart == -1);
    CHECK(line.Line().cursor == 3);

    platform.shift = 1;
    // The cursor moves from 3 to 1. The cut with code 24 then removes bytes 1 and 2 and leaves the
    // cursor where they began.
    line.Type(Keys({0x1D, 0x1D}));  // selects "bc" leftwards
    platform.shift = 0;
    line.Type(Keys({24}));
    CHECK(platform.clipboard == "bc");
    CHECK(line.Text() == "ad");
    CHECK(line.Line().cursor == 1);

    // Code 22 inserts the clipboard at the cursor and moves it past the inserted text, from 1 to
    // 3.
    line.Type(Keys({22}));
    CHECK(line.Text() == "abcd");
    CHECK(line.Line().cursor == 3);

    // Typing over a selection replaces it.
    platform.shift = 1;
    // With the cursor at 3, Home under Shift selects "abc", and the Z takes its place in front of
    // the d.
    line.Type(Keys({0x1A}));
    platform.shift = 0;
    line.Type("Z");
    CHECK(line.Text() == "Zd");

    // Backspace and delete remove a selection.
    platform.shift = 1;
    line.Type(Keys({0x19}));
    platform.shift = 0;
    line.Type(Keys({8}));
    CHECK(line.Text() == "Z");
}

TEST_CASE("pasted control bytes are dropped, so a pasted paste code cannot loop") {
    FakeTextInputPlatform platform;
    ActiveLine line(20);
    // The literal is split because the b would otherwise be read as part of the hex escape. Byte
    // 0x16 is 22, the paste code itself, and \r is 13, the code that finishes a line when typed.
    platform.clipboard =
        "a\x16"
        "b\r\n" +
        kA;
    line.Type(Keys({22}));
    CHECK(line.Text() == "ab" + kA);
    CHECK(line.Line().done == 0);
    platform.clipboardHasText = false;
    line.Type(Keys({22}));
    CHECK(line.Text() == "ab" + kA);
}

TEST_CASE("enter and escape finish the line; what follows waits in the ring") {
    FakeTextInputPlatform platform;
    {
        ActiveLine line(10);
        // Processing stops at the Enter code, so the characters after it are neither added to the
        // line nor lost.
        line.Type("ab" + Keys({13}) + "cd");
        CHECK(line.Line().done == 1);
        CHECK(line.Line().cancelled == 0);
        CHECK(line.Text() == "ab");
        char pair[2];
        CHECK(GetInputChar(pair, 1) == 1);
        CHECK(pair[0] == 'c');
    }
    {
        ActiveLine line(10);
        line.Type("ab" + Keys({27}));
        CHECK(line.Line().done == 1);
        // Escape sets both flags, so done alone does not tell whether the input was accepted.
        CHECK(line.Line().cancelled == 1);
    }
}

TEST_CASE("without an active line the ring fills and is not consumed") {
    FakeTextInputPlatform platform;
    InitTextInputBuffer();
    CHECK(GetActiveTextInputLine() == -1);
    PutInputChar('a');
    ProcessTextInput();
    char pair[2];
    CHECK(GetInputChar(pair, 0) == 1);
}

TEST_CASE("line handles: bad, stale and deleted") {
    FakeTextInputPlatform platform;
    InitTextInputBuffer();
    AttachTextInputWindow(0x55);
    SetImeEnabled(1);
    int first = MakeTextInputLine(8, 0);
    REQUIRE(first >= 0);
    // A handle carries the slot in its low 16 bits, a check value above them and the kind in the
    // bits of 0x78000000. The bad handles below change one of these parts at a time.
    CHECK((first & 0x78000000) == kTextInputHandleKind);
    CHECK(DeleteTextInputHandle(-1) == -1);
    CHECK(DeleteTextInputHandle(first ^ 0x10000) == -1);                   // another check value
    CHECK(DeleteTextInputHandle((first & ~0xFFFF) | 256) == -1);           // slot past the table
    CHECK(DeleteTextInputHandle(0x48000000 | (first & 0x7FFFFFF)) == -1);  // another kind
    // The calls made while attaching and enabling are dropped, so the list shows what the deletion
    // causes.
    platform.calls.clear();
    CHECK(DeleteTextInputHandle(first) == 0);
    CHECK(DeleteTextInputHandle(first) == -1);
    CHECK(GetTextInputLine(first) == nullptr);
    // The last line gone switches the editor off.
    CHECK(GetImeEnabledFlag() == 0);
    CHECK(platform.calls == std::vector<std::string>{"disable"});
    int second = MakeTextInputLine(8, 0);
    // A reused slot gets another check value, which lets an old handle be told from the new one.
    CHECK(second != first);  // the same slot, the next check value
    CHECK((second & 0xFFFF) == (first & 0xFFFF));
    DeleteTextInputHandle(second);
    DetachTextInputWindow();
}

TEST_CASE("the editor's messages: composition, result, cursor, candidates, open status") {
    FakeTextInputPlatform platform;
    ActiveLine line(20);
    const intptr_t window = 0x77;
    // Counted after the line exists, so that any difference comes from the candidate list.
    int64_t liveBefore = GetTrackedAllocCount();

    // Despite its name this function handles the editor's messages in general. It takes the
    // window, the message number and the two message parameters.
    CHECK(FetchImeCandidates(window, 0x10D, 0, 0) == 0);  // start composition
    CHECK(GetImeComposition().composing == 1);
    platform.composition = kA + kI + kKan;
    // The platform reports the cursor in bytes. Four bytes are two double-byte characters, hence
    // the 2 expected below.
    platform.cursorBytes = 4;
    // The explicit length is needed because the attributes begin with zero bytes, where a plain
    // literal would end.
    platform.attributes = std::string("\x00\x00\x01", 3);
    FetchImeCandidates(window, 0x10F, 0, 0x8 | 0x80 | 0x10);
    CHECK(std::string(GetImeComposition().text) == kA + kI + kKan);
    CHECK(GetImeComposition().cursorCharacters == 2);
    CHECK(GetImeCandidatesForTest().attributeBytes == 3);

    // The result goes into the ring and from there into the line.
    platform.result = kKan + "x";
    // The bits of the last argument say what has changed: 0x800 is the finished result, 0x8 the
    // text still being composed. A result on its own empties the composition text.
    FetchImeCandidates(window, 0x10F, 0, 0x800);
    CHECK(std::string(GetImeComposition().text).empty());
    ProcessTextInput();
    CHECK(line.Text() == kKan + "x");

    // A result and a new composition in one change: both are kept.
    platform.result = kA;
    platform.composition = kI;
    // Because a result empties the composition text, the new composition must be stored after
    // that, or it would be lost.
    FetchImeCandidates(window, 0x10F, 0, 0x800 | 0x8);
    CHECK(std::string(GetImeComposition().text) == kI);
    ProcessTextInput();
    CHECK(line.Text() == kKan + "x" + kA);
    FetchImeCandidates(window, 0x10E, 0, 0);
    CHECK(std::string(GetImeComposition().text).empty());
    CHECK(GetImeComposition().composing == 0);

    // Candidate list: open (5), change (3) and position (9) read it, close (4) frees it.
    platform.candidates = std::string(40, '\x07');
    // The count stays one above the start through three reads, so a new list replaces the old one
    // and does not add to it.
    for (uintptr_t code : {5u, 3u, 9u}) {
        CHECK(FetchImeCandidates(window, 0x282, code, 0) == 0);
        REQUIRE(GetImeCandidatesForTest().list != nullptr);
        CHECK(GetImeCandidatesForTest().bytes == 40);
        CHECK(GetTrackedAllocCount() == liveBefore + 1);
    }
    FetchImeCandidates(window, 0x282, 4, 0);
    CHECK(GetImeCandidatesForTest().list == nullptr);
    // A failed read and an empty list both leave no list and no allocation behind.
    platform.candidateReadFails = true;
    FetchImeCandidates(window, 0x282, 5, 0);
    CHECK(GetImeCandidatesForTest().list == nullptr);
    platform.candidates.clear();
    FetchImeCandidates(window, 0x282, 5, 0);
    CHECK(GetImeCandidatesForTest().list == nullptr);
    CHECK(GetTrackedAllocCount() == liveBefore);

    // Open status: the default procedure first, a short pump, then the status.
    platform.calls.clear();
    platform.open = 1;
    // The value 77 is what comes back when the default procedure has handled a message; the cases
    // above that are handled here return 0. In the recorded call, 642 is 0x282 in decimal.
    CHECK(FetchImeCandidates(window, 0x282, 8, 0) == 77);
    CHECK(platform.calls == std::vector<std::string>{"default 642 8", "pump 2000"});
    CHECK(GetImeCandidatesForTest().openStatus == 1);

    // Set-context and other notifications go to the default procedure.
    platform.calls.clear();
    CHECK(FetchImeCandidates(window, 0x281, 1, 0) == 77);
    CHECK(FetchImeCandidates(window, 0x282, 6, 0) == 77);
    CHECK(platform.calls.size() == 2);
    // A count of zero means that the input contexts obtained along the way were given back.
    CHECK(platform.contextsHeld == 0);
}

TEST_CASE("the composition is cut to the room left on the line") {
    FakeTextInputPlatform platform;
    ActiveLine line(5);
    AttachTextInputWindow(0x77);
    line.Type("ab");
    FetchImeCandidates(0x77, 0x10D, 0, 0);
    platform.composition = kA + kI;  // 4 bytes, room for 3: one character fits
    FetchImeCandidates(0x77, 0x10F, 0, 0x8);
    platform.calls.clear();
    ProcessTextInput();
    // The shortened text is also written back to the editor, so that its composition and the one
    // kept here agree.
    CHECK(platform.calls == std::vector<std::string>{"set string " + kA});
    CHECK(std::string(GetImeComposition().text) == kA);
    FetchImeCandidates(0x77, 0x10E, 0, 0);
    DetachTextInputWindow();
}

TEST_CASE("after an activation an open editor is closed and reopened over four frames") {
    FakeTextInputPlatform platform;
    InitTextInputBuffer();
    AttachTextInputWindow(0x77);
    SetImeEnabled(1);
    platform.composition = kA;
    platform.open = 0;
    RestartImeAfterActivation();  // a closed editor is left alone
    CHECK(GetImeSwitchStepForTest() == 0);
    platform.open = 1;
    RestartImeAfterActivation();
    CHECK(GetImeSwitchStepForTest() == 1);
    platform.calls.clear();
    // One frame more than the sequence needs, to show that nothing is sent once it has ended. The
    // composition that was open is put back as the last step.
    for (int frame = 0; frame < 5; ++frame) ProcessTextInput();
    CHECK(platform.calls == std::vector<std::string>{"cancel", "close", "close", "open", "open", "set string " + kA});
    CHECK(GetImeSwitchStepForTest() == 0);
    CHECK(platform.contextsHeld == 0);
    SetImeEnabled(0);
    DetachTextInputWindow();
}

TEST_CASE("the editor switched on and off for the attached window") {
    FakeTextInputPlatform platform;
    InitTextInputBuffer();
    SetImeEnabled(0);
    AttachTextInputWindow(0x77);  // switched off at creation
    CHECK(platform.calls == std::vector<std::string>{"disable"});
    SetImeEnabled(1);
    SetImeEnabled(1);  // unchanged: nothing
    SetImeEnabled(0);
    DetachTextInputWindow();  // the window's own context back
    // In order, these come from attaching while switched off, switching on, switching off and
    // detaching. The repeated switch-on leaves no entry.
    CHECK(platform.calls == std::vector<std::string>{"disable", "enable", "disable", "enable"});
}

TEST_CASE("a line is made only while text input runs, and tells its state and its string") {
    ReleaseTextInputBuffers();
    CHECK(MakeTextInputLine(8, 0) == -1);  // before start-up

    ActiveLine line(8);
    CHECK(GetActiveTextInputLine() == line.handle);
    CHECK(CheckTextInputLine(line.handle) == kTextInputEditing);
    line.Type("ab" + kKan + "c");

    struct Case {
        int bufferSize;
        std::string expected;
    } cases[] = {
        {0, ""},    // nothing written
        {1, ""},    // room for the zero only
        {3, "ab"},  // half of the double-byte character is not copied
        {4, "ab"},  // the whole character needs 5 bytes with the zero
        {5, "ab" + kKan},
        {64, "ab" + kKan + "c"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.bufferSize);
        char buffer[64];
        // The filler shows whether a byte was written: with a size of 0 the first one must still
        // be 'z'.
        std::memset(buffer, 'z', sizeof buffer);
        // The full length of 5 comes back however small the buffer is, so a caller can detect a
        // cut string. A complete copy needs one byte more for the zero.
        CHECK(GetTextInputLineString(line.handle, buffer, c.bufferSize) == 5);
        if (c.bufferSize > 0) CHECK(std::string(buffer) == c.expected);
        if (c.bufferSize == 0) CHECK(buffer[0] == 'z');
    }
    // With a size of 0 a null buffer is accepted, which serves to ask for the length first.
    CHECK(GetTextInputLineString(line.handle, nullptr, 0) == 5);

    line.Type(Keys({kInputCodeEnter}));
    CHECK(CheckTextInputLine(line.handle) == kTextInputDone);
    // The character still enters the ring and waits there, since a finished line no longer
    // consumes it.
    line.Type("d");  // a finished line takes nothing more
    CHECK(line.Text() == "ab" + kKan + "c");
    // Making a finished line active again clears its finished state but keeps its text, so the
    // waiting d is added at the end.
    REQUIRE(SetActiveTextInputLine(line.handle) == 0);  // editing again
    CHECK(CheckTextInputLine(line.handle) == kTextInputEditing);
    ProcessTextInput();
    CHECK(line.Text() == "ab" + kKan + "cd");  // what waited in the ring
    line.Type(Keys({kInputCodeEscape}));
    CHECK(CheckTextInputLine(line.handle) == kTextInputCancelled);

    CHECK(CheckTextInputLine(line.handle ^ 0x10000) == -1);  // another check value
    CHECK(GetTextInputLineString(0x1234, nullptr, 0) == -1);
    CHECK(SetActiveTextInputLine(0x1234) == -1);
}
