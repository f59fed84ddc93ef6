// key_table.h - the platform's virtual keys mapped to the engine's key codes.
//
// The keyboard is queried by DirectInput key code (DIK). Without DirectInput the
// state comes from the platform's keyboard state, indexed by virtual key; this
// table turns one into the other. Enter (virtual key 0x0D) feeds both the main
// Enter (0x1C) and the keypad Enter (0x9C), which the virtual keys do not tell apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pusher_engine {

struct VirtualKeyPair {
    uint16_t virtualKey;
    uint16_t keyCode;
};

inline constexpr std::size_t kVirtualKeyPairCount = 99;
inline constexpr uint16_t kVirtualKeyTableEnd = 0xFFFF;

// The 99 pairs, followed by an end pair of 0xFFFF.
extern const VirtualKeyPair kVirtualKeyTable[kVirtualKeyPairCount + 1];

// Zeroes keyState and sets keyState[code] = 0x80 for every pair whose virtual key
// has bit 7 set in virtualKeyState (the platform's 256-byte keyboard state).
void MapVirtualKeyState(const uint8_t virtualKeyState[256], uint8_t keyState[256]);

}  // namespace pusher_engine
