// input.h - keyboard, mouse and joypads: what a game calls.
#pragma once

#include <cstdint>
#include <cstddef>

namespace pusher_engine {
// Key codes of CheckKeyDown and of GetAllKeyStates' bytes: the keyboard's
// DirectInput codes (0..255; a layout's keys without a name here still have theirs).
enum KeyCode : int {
    kKeyEscape = 0x01,
    kKey1 = 0x02,
    kKey2 = 0x03,
    kKey3 = 0x04,
    kKey4 = 0x05,
    kKey5 = 0x06,
    kKey6 = 0x07,
    kKey7 = 0x08,
    kKey8 = 0x09,
    kKey9 = 0x0A,
    kKey0 = 0x0B,
    kKeyMinus = 0x0C,
    kKeyEquals = 0x0D,
    kKeyBack = 0x0E,
    kKeyTab = 0x0F,
    kKeyQ = 0x10,
    kKeyW = 0x11,
    kKeyE = 0x12,
    kKeyR = 0x13,
    kKeyT = 0x14,
    kKeyY = 0x15,
    kKeyU = 0x16,
    kKeyI = 0x17,
    kKeyO = 0x18,
    kKeyP = 0x19,
    kKeyLeftBracket = 0x1A,
    kKeyRightBracket = 0x1B,
    kKeyEnter = 0x1C,
    kKeyLeftControl = 0x1D,
    kKeyA = 0x1E,
    kKeyS = 0x1F,
    kKeyD = 0x20,
    kKeyF = 0x21,
    kKeyG = 0x22,
    kKeyH = 0x23,
    kKeyJ = 0x24,
    kKeyK = 0x25,
    kKeyL = 0x26,
    kKeySemicolon = 0x27,
    kKeyApostrophe = 0x28,
    kKeyGrave = 0x29,
    kKeyLeftShift = 0x2A,
    kKeyBackslash = 0x2B,
    kKeyZ = 0x2C,
    kKeyX = 0x2D,
    kKeyC = 0x2E,
    kKeyV = 0x2F,
    kKeyB = 0x30,
    kKeyN = 0x31,
    kKeyM = 0x32,
    kKeyComma = 0x33,
    kKeyPeriod = 0x34,
    kKeySlash = 0x35,
    kKeyRightShift = 0x36,
    kKeyMultiply = 0x37,
    kKeyLeftAlt = 0x38,
    kKeySpace = 0x39,
    kKeyCapsLock = 0x3A,
    kKeyF1 = 0x3B,
    kKeyF2 = 0x3C,
    kKeyF3 = 0x3D,
    kKeyF4 = 0x3E,
    kKeyF5 = 0x3F,
    kKeyF6 = 0x40,
    kKeyF7 = 0x41,
    kKeyF8 = 0x42,
    kKeyF9 = 0x43,
    kKeyF10 = 0x44,
    kKeyNumLock = 0x45,
    kKeyScrollLock = 0x46,
    kKeyNumpad7 = 0x47,
    kKeyNumpad8 = 0x48,
    kKeyNumpad9 = 0x49,
    kKeySubtract = 0x4A,
    kKeyNumpad4 = 0x4B,
    kKeyNumpad5 = 0x4C,
    kKeyNumpad6 = 0x4D,
    kKeyAdd = 0x4E,
    kKeyNumpad1 = 0x4F,
    kKeyNumpad2 = 0x50,
    kKeyNumpad3 = 0x51,
    kKeyNumpad0 = 0x52,
    kKeyDecimal = 0x53,
    kKeyF11 = 0x57,
    kKeyF12 = 0x58,
    kKeyKana = 0x70,
    kKeyConvert = 0x79,
    kKeyNoConvert = 0x7B,
    kKeyYen = 0x7D,
    kKeyAt = 0x91,
    kKeyColon = 0x92,
    kKeyUnderline = 0x93,
    kKeyKanji = 0x94,
    kKeyNumpadEnter = 0x9C,
    kKeyRightControl = 0x9D,
    kKeyDivide = 0xB5,
    kKeySysRq = 0xB7,
    kKeyRightAlt = 0xB8,
    kKeyPause = 0xC5,
    kKeyHome = 0xC7,
    kKeyUp = 0xC8,
    kKeyPageUp = 0xC9,
    kKeyLeft = 0xCB,
    kKeyRight = 0xCD,
    kKeyEnd = 0xCF,
    kKeyDown = 0xD0,
    kKeyPageDown = 0xD1,
    kKeyInsert = 0xD2,
    kKeyDelete = 0xD3,
    kKeyLeftWindows = 0xDB,
    kKeyRightWindows = 0xDC,
    kKeyApps = 0xDD,

};
inline constexpr int kKeyCodeCount = 256;  // GetAllKeyStates fills this many bytes
}  // namespace pusher_engine

// Every call is made on the thread that called InitEngine, after it. While the window is
// inactive CheckKeyDown and GetAllKeyStates wait until it is active again, as
// ProcessEngineMessages does (app.h). InitEngine starts the keyboard; a query made while it
// is not started starts it first (CheckKeyDown then answers 0).
// GetAllKeyStates: 0; -1 for a null buffer, or when that start failed (the 256 bytes then
// read all up).
// A key pressed and released between two reads reads down once, at the next read, except
// while a text-input line is active (text_input.h): the keys typed into it are the line's.
int CheckKeyDown(int keyCode);       // 1 while the key (a KeyCode, 0..255) is down, else 0
int GetAllKeyStates(uint8_t* keys);  // 256 bytes: 1 down, 0 up
int StopPadEffect(int padNumber);    // 1-based pad number (bit 0x1000 ignored); 0

// The clipboard's text.
int ReadClipboardText(char* buffer, size_t bufferSize);  // null buffer: the size needed; else 0 (cut to fit); -1 no text
int WriteClipboardText(const char* text);                // 0
