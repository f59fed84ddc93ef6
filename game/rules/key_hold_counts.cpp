// key_hold_counts.cpp - per key, the frames it has been held.
#include "game/rules/key_hold_counts.h"

#include <cstdint>
#include <limits>

#include "game/rules/game_session.h"

// Takes one snapshot of all key states, then lengthens or clears each key's run in the session.
void UpdateKeyHoldCounts(GameSession& session) {
    uint8_t keys[kKeyCodeCount] = {};
    session.engine.GetAllKeyStates(keys);
    for (int k = 0; k < kKeyCodeCount; ++k) {
        int32_t& count = session.keyHoldCounts[k];
        if (keys[k] != 1) {
            count = 0;
        } else if (count < std::numeric_limits<int32_t>::max()) {
            // A full count stays at the maximum, because signed overflow is undefined.
            ++count;
        }
    }
}
