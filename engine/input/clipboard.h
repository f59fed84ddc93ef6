// clipboard.h - the clipboard's text (text input copies, cuts and pastes through it).
#pragma once

#include <cstddef>

// Read: with a null buffer the size the text needs (terminator included); else
// copies at most bufferSize - 1 bytes and a terminator: 0. -1 when the
// clipboard cannot be opened or holds no text.
int ReadClipboardText(char* buffer, size_t bufferSize);
int WriteClipboardText(const char* text);  // 0
