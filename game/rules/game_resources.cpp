// game_resources.cpp - the game's models, images and sound effects.
#include "game/rules/game_resources.h"

#include <cstdio>

#include "game/rules/game_session.h"

namespace {

// A failed split may leave handles behind that are no longer valid: the game
// keeps -1 for every tile of a file it could not load.
void LoadTiles(GameServices& engine, const char* file, int cellWidth, int cellHeight, int (&tiles)[4]) {
    // The four cells are stacked in one column, so 1000 by 100 cells mean an image 1000 wide and
    // 400 high.
    if (engine.LoadGraphTiles(file, 4, 1, 4, cellWidth, cellHeight, tiles, 0) != 0) {
        for (int& tile : tiles) tile = -1;
    }
}

int LoadGameModel(GameServices& engine, const char* file) {
    // The longest path used here is 24 characters plus the terminator; snprintf would cut a longer
    // one at 63, and the load would then ask for the wrong name.
    char path[64];
    std::snprintf(path, sizeof path, "%s%s", kModelFolder, file);
    return engine.LoadModel(path);
}

// N is deduced from the session's array, so resizing that array changes the number of copies with
// no edit here.
template <int N>
void CopyModel(GameServices& engine, int base, int (&copies)[N]) {
    for (int& copy : copies) copy = engine.DuplicateModel(base);
}

}  // namespace

// Reads coinModelOption, so the state must be loaded first; StartGame does that before the first
// frame runs.
void LoadGameResources(GameSession& session) {
    GameServices& engine = session.engine;
    session.tableModel = LoadGameModel(engine, "dai.mqo");
    session.pusherModel = LoadGameModel(engine, "pusher.mqo");
    session.doorModel = LoadGameModel(engine, "dor.mqo");
    session.wheelModel = LoadGameModel(engine, "fiv.mqo");
    // Options tested in the order 0, 2, 3, 1; any other leaves the coin unloaded, and no coin is drawn.
    for (int option : {0, 2, 3, 1}) {
        // The option is compared before it is used as an index, so a value outside 0 to 3 never
        // reaches the table. Option 1 picks coin4.mqo, option 2 coin2.mqo.
        if (session.state.coinModelOption == option) {
            session.coinBaseModel = LoadGameModel(engine, kCoinModelFiles[option]);
        }
    }
    CopyModel(engine, session.coinBaseModel, session.coinModels);
    session.launcherBaseModel = LoadGameModel(engine, "hassya.mqo");
    CopyModel(engine, session.launcherBaseModel, session.launcherModels);
    session.segmentBaseModels[0] = LoadGameModel(engine, "suuzi.mqo");
    session.segmentBaseModels[1] = LoadGameModel(engine, "suuzi2.mqo");
    session.segmentBaseModels[2] = LoadGameModel(engine, "suuzi3.mqo");
    // Base 0 feeds the lit set, 1 the highlighted and 2 the unlit; each base must be loaded before
    // its copies are made.
    CopyModel(engine, session.segmentBaseModels[0], session.segmentLitModels);
    CopyModel(engine, session.segmentBaseModels[1], session.segmentHighlightModels);
    CopyModel(engine, session.segmentBaseModels[2], session.segmentOffModels);
    session.counterDigitBaseModel = LoadGameModel(engine, "kazu.mqo");
    CopyModel(engine, session.counterDigitBaseModel, session.counterDigitModels);

    for (int i = 0; i < 3; ++i) session.bannerImages[i] = engine.LoadGraphFile(kBannerImageFiles[i], 0);
    session.rouletteFrameImage = engine.LoadGraphFile(kRouletteFrameFile, 0);
    LoadTiles(engine, kRouletteStripFile, 1000, 100, session.rouletteStripTiles);
    LoadTiles(engine, kLampTilesFile, 100, 100, session.lampTiles);
    // Effect indices run one below the file numbers: index 10, played when a coin drops, holds
    // se11.wav.
    for (int i = 0; i < 13; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "%sse%02d.wav", kSoundEffectFolder, i + 1);
        session.soundEffects[i] = engine.LoadSoundFile(path, kSoundEffectBuffers, -1);
    }
}
