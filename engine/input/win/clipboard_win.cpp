// clipboard_win.cpp - the clipboard's text on Windows.
#include "engine/input/clipboard.h"

#include <windows.h>

#include <cstring>

#include "engine/core/window_link.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names
int ReadClipboardText(char* buffer, size_t bufferSize) {
    if (!OpenClipboard(nullptr)) return -1;
    int result = -1;
    HANDLE data = GetClipboardData(CF_TEXT);
    const char* text = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
    if (text) {
        size_t blockSize = GlobalSize(data);
        if (!buffer) {
            result = static_cast<int>(blockSize + 1);
        } else if (bufferSize > 0) {
            // The block need not hold a terminator, and it may have grown since
            // the size was asked: both bounds apply.
            size_t length = strnlen(text, blockSize);
            if (length > bufferSize - 1) length = bufferSize - 1;
            std::memcpy(buffer, text, length);
            buffer[length] = 0;
            result = 0;
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return result;
}

int WriteClipboardText(const char* text) {
    if (!text) text = "";
    size_t size = std::strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return 0;
    void* target = GlobalLock(block);
    if (!target) {
        GlobalFree(block);
        return 0;
    }
    std::memcpy(target, text, size);
    GlobalUnlock(block);
    if (!OpenClipboard(reinterpret_cast<HWND>(GetWindowLink().windowHandle()))) {
        GlobalFree(block);
        return 0;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    CloseClipboard();
    return 0;
}
