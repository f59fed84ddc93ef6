// input.h - keyboard, mouse and joypads: what a game calls.
#pragma once

#include <cstdint>

int CheckKeyDown(int keyCode);          // 1 while the key (DirectInput code 0..255) is down, else 0
int GetAllKeyStates(uint8_t* keys);    // 256 bytes: 1 down, 0 up; 0 (or the lazy start's result)
