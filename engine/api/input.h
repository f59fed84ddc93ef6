// input.h - keyboard, mouse and joypads: what a game calls.
#pragma once

#include <cstdint>

int GetAllKeyStates(uint8_t* keys);    // 256 bytes: 1 down, 0 up; 0 (or the lazy start's result)
