// game_session.h - one run of the game: the state block and what is not saved.
//
// Everything the game's steps read and write is reached from here: the state
// block (saved), the per-frame state that starts afresh with every run, and
// the engine and file interfaces the steps call.
#pragma once

#include <cstdint>
#include <memory>

#include "game/rules/coin_grid.h"
#include "engine/api/input.h"  // key codes
#include "game/rules/frame_costs.h"
#include "game/rules/game_services.h"
#include "game/rules/game_state.h"
#include "game/rules/state_file.h"

using namespace pusher_engine;

struct GameSession {
    GameSession(GameServices& engineServices, StateFileSystem& stateFiles)
        : engine(engineServices), files(stateFiles) {
        for (int& model : coinModels) model = -1;
        for (int i = 0; i < 20; ++i) segmentLitModels[i] = segmentHighlightModels[i] = segmentOffModels[i] = -1;
        for (int& model : counterDigitModels) model = -1;
    }
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    GameServices& engine;
    StateFileSystem& files;

    GameStateBlock state{};
    // Frames each key has been down without a break: 1 in the frame it was pressed, 0 while up.
    int32_t keyHoldCounts[kKeyCodeCount]{};
    int32_t gamePhase = 0;  // 0 until the first frame has loaded everything, then 1
    int smallFont = -1;
    int largeFont = -1;
    int pointLights[3] = {-1, -1, -1};

    // Image handles (-1: not loaded; every draw of it fails without effect).
    int bannerImages[3] = {-1, -1, -1};  // banner kinds 1 and 2, the roulette bonus
    int rouletteFrameImage = -1;
    int rouletteStripTiles[4] = {-1, -1, -1, -1};  // tile k: the fields of outcome k
    int lampTiles[4] = {-1, -1, -1, -1};           // miss lamp counted, not yet; tenth lamp lit, unlit

    // Model handles (-1: not loaded, and every copy of it -1 too). The bases of the copied
    // models are kept but never drawn: each coin slot, reel and counter digit has its own copy.
    int tableModel = -1;
    int pusherModel = -1;
    int doorModel = -1;
    int wheelModel = -1;
    int coinBaseModel = -1;
    int coinModels[kCoinSlots];
    int launcherBaseModel = -1;
    int launcherModels[2] = {-1, -1};         // only copy 0 is drawn
    int segmentBaseModels[3] = {-1, -1, -1};  // lit, highlighted, unlit
    int segmentLitModels[20];                 // copies 0 to 4 serve reels 0 to 4
    int segmentHighlightModels[20];
    int segmentOffModels[20];
    int counterDigitBaseModel = -1;
    int counterDigitModels[14];

    // The coin slot being updated, and the frames since the last shot (counted up to 5).
    int32_t currentCoin = 0;
    int32_t fireCooldown = 0;
    // The lottery's last random number, drawn anew for each lottery.
    int32_t lotteryNumber = 0;

    // A message to the player about the state file, shown under the table while noticeFrames
    // counts down (empty: none).
    char notice[200] = "";
    int32_t noticeFrames = 0;

    // The coins by tier and place, for the pushes (rebuilt every frame).
    std::unique_ptr<CoinGrid> coinGrid = std::make_unique<CoinGrid>();

    // What the game frames have cost so far, written to the log at the end.
    std::unique_ptr<FrameCosts> frameCosts = std::make_unique<FrameCosts>();

    // Sound effect handles, se01 first (-1: not loaded; playing it fails without effect).
    int soundEffects[13] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
