// input.h - keyboard, mouse and joypads: what a game calls.
#pragma once

#include <cstdint>
#include <cstddef>

int CheckKeyDown(int keyCode);       // 1 while the key (DirectInput code 0..255) is down, else 0
int GetAllKeyStates(uint8_t* keys);  // 256 bytes: 1 down, 0 up; 0 (or the lazy start's result)
int StopPadEffect(int padNumber);    // 1-based pad number (bit 0x1000 ignored); 0

// The clipboard's text.
int ReadClipboardText(char* buffer, size_t bufferSize);  // null buffer: the size needed; else 0 (cut to fit); -1 no text
int WriteClipboardText(const char* text);                // 0
