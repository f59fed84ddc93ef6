// text_input_fake.h - a scripted stand-in for the editor, clipboard and Shift
// calls of text input, recording what text input asked of it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "testing/input/text_input_testing.h"

using namespace pusher_engine;

// Constructing one makes it the current fake and installs its table of static functions, which
// reach the object's fields through F(). A test sets the fields to script the answers, then reads
// calls and contextsHeld to see what text input did. SetOpen and WriteClipboard also change the
// fields, so later reads see what was written. Just one should live at a time: a second takes over
// as current, and destroying either leaves none installed.
struct FakeTextInputPlatform {
    // What the fake editor holds.
    std::string composition;
    std::string result;
    long cursorBytes = 0;
    std::string attributes;
    std::string candidates;  // the list's bytes; empty: size 0
    bool candidateReadFails = false;
    int open = 1;
    intptr_t context = 0x1234;
    // Keyboard and clipboard.
    int shift = 0;
    std::string clipboard;
    bool clipboardHasText = true;
    // What text input did.
    std::vector<std::string> calls;
    // Goes up with GetContext and down with ReleaseContext, so 0 after a run means they were
    // paired. It goes up even when context is scripted as 0.
    int contextsHeld = 0;

    static FakeTextInputPlatform*& Current() {
        static FakeTextInputPlatform* current = nullptr;
        return current;
    }
    // Needs a living fake, because the pointer is dereferenced without a check.
    static FakeTextInputPlatform& F() { return *Current(); }

    static long CopyOut(const std::string& s, void* buffer, uint32_t bytes) {
        // A null buffer asks for the size alone. Otherwise at most bytes are copied with no zero
        // after them: "abc" into 2 bytes copies "ab" and returns 2.
        if (!buffer) return static_cast<long>(s.size());
        size_t n = s.size() < bytes ? s.size() : bytes;
        std::memcpy(buffer, s.data(), n);
        return static_cast<long>(n);
    }
    static intptr_t GetContext(intptr_t) {
        ++F().contextsHeld;
        return F().context;
    }
    static void ReleaseContext(intptr_t, intptr_t) { --F().contextsHeld; }
    static long GetString(intptr_t, uint32_t index, void* buffer, uint32_t bytes) {
        switch (index) {
            case 0x8:
                return CopyOut(F().composition, buffer, bytes);
            case 0x10:
                return CopyOut(F().attributes, buffer, bytes);
            case 0x80:
                // The cursor is the return value itself; the buffer is not touched.
                return F().cursorBytes;
            case 0x800:
                return CopyOut(F().result, buffer, bytes);
            default:
                return -1;
        }
    }
    static int SetString(intptr_t, const char* text, uint32_t bytes) {
        F().calls.push_back("set string " + std::string(text, bytes));
        return 1;
    }
    static uint32_t GetCandidates(intptr_t, void* buffer, uint32_t bytes) {
        // The size query still succeeds, so the failure shows up only when the list itself is
        // read.
        if (buffer && F().candidateReadFails) return 0;
        return static_cast<uint32_t>(CopyOut(F().candidates, buffer, bytes));
    }
    static int GetOpen(intptr_t) { return F().open; }
    static int SetOpen(intptr_t, int open) {
        F().open = open;
        F().calls.push_back(open ? "open" : "close");
        return 1;
    }
    static int Cancel(intptr_t) {
        F().calls.push_back("cancel");
        return 1;
    }
    static int EnableWindowIme(intptr_t, int enable) {
        F().calls.push_back(enable ? "enable" : "disable");
        return 1;
    }
    static intptr_t DefaultProc(intptr_t, uint32_t message, uintptr_t wparam, intptr_t) {
        F().calls.push_back("default " + std::to_string(message) + " " + std::to_string(wparam));
        return 77;
    }
    static void Pump(intptr_t, int microseconds) { F().calls.push_back("pump " + std::to_string(microseconds)); }
    static int Shift() { return F().shift; }
    static int ReadClipboard(char* buffer, size_t bytes) {
        if (!F().clipboardHasText) return -1;
        // The size counts the closing zero, so "abc" answers 4.
        if (!buffer) return static_cast<int>(F().clipboard.size() + 1);
        // One byte is kept for the zero, so bytes must be at least 1. Longer text is cut to fit.
        size_t n = F().clipboard.size() < bytes - 1 ? F().clipboard.size() : bytes - 1;
        std::memcpy(buffer, F().clipboard.data(), n);
        buffer[n] = 0;
        return 0;
    }
    static int WriteClipboard(const char* text) {
        F().clipboard = text;
        return 0;
    }

    // Entries are matched to the table's fields by position, so their order matters.
    TextInputPlatform table{GetContext, ReleaseContext, GetString, SetString, GetCandidates,
                            GetOpen, SetOpen, Cancel, EnableWindowIme, DefaultProc,
                            Pump, Shift, ReadClipboard, WriteClipboard};

    FakeTextInputPlatform() {
        Current() = this;
        SetTextInputPlatformForTest(&table);
    }
    ~FakeTextInputPlatform() {
        SetTextInputPlatformForTest(nullptr);
        Current() = nullptr;
    }
    // The installed table and Current() both point into this object, so a copy would not be the
    // one in use.
    FakeTextInputPlatform(const FakeTextInputPlatform&) = delete;
    FakeTextInputPlatform& operator=(const FakeTextInputPlatform&) = delete;
};
