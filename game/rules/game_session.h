// game_session.h - one run of the game: the state block and what is not saved.
//
// Everything the game's steps read and write is reached from here: the state
// block (saved), the per-frame state that starts afresh with every run, and
// the engine and file interfaces the steps call.
#pragma once

#include <cstdint>

#include "game/rules/game_services.h"
#include "game/rules/game_state.h"
#include "game/rules/state_file.h"

inline constexpr int kKeyCodeCount = 256;
inline constexpr int kKeyEscape = 1;    // DirectInput key codes

struct GameSession {
    GameSession(GameServices& engineServices, StateFileSystem& stateFiles)
        : engine(engineServices), files(stateFiles) {}
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    GameServices& engine;
    StateFileSystem& files;

    GameStateBlock state{};
    // Frames each key has been down without a break: 1 in the frame it was pressed, 0 while up.
    int32_t keyHoldCounts[kKeyCodeCount]{};
    int32_t gamePhase = 0;    // 0 until the first frame has loaded everything, then 1
    int smallFont = -1;
    int largeFont = -1;
    int pointLights[3] = {-1, -1, -1};

    // Image handles (-1: not loaded; every draw of it fails without effect).
    int bannerImages[3] = {-1, -1, -1};      // banner kinds 1 and 2, the roulette bonus
    int rouletteFrameImage = -1;
    int rouletteStripTiles[4] = {-1, -1, -1, -1};   // tile k: the fields of outcome k
    int lampTiles[4] = {-1, -1, -1, -1};     // miss lamp counted, not yet; tenth lamp lit, unlit

    // Sound effect handles, se01 first (-1: not loaded; playing it fails without effect).
    int soundEffects[13] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
