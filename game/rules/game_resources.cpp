// game_resources.cpp - the game's models, images and sound effects.
#include "game/rules/game_resources.h"

#include <cstdio>

#include "game/rules/game_session.h"

namespace {

// A failed split may leave handles behind that are no longer valid: the game
// keeps -1 for every tile of a file it could not load.
void LoadTiles(GameServices& engine, const char* file, int cellWidth, int cellHeight, int (&tiles)[4]) {
    if (engine.LoadGraphTiles(file, 4, 1, 4, cellWidth, cellHeight, tiles, 0) != 0) {
        for (int& tile : tiles) tile = -1;
    }
}

}  // namespace

void LoadGameResources(GameSession& session) {
    GameServices& engine = session.engine;
    for (int i = 0; i < 3; ++i) session.bannerImages[i] = engine.LoadGraphFile(kBannerImageFiles[i], 0);
    session.rouletteFrameImage = engine.LoadGraphFile(kRouletteFrameFile, 0);
    LoadTiles(engine, kRouletteStripFile, 1000, 100, session.rouletteStripTiles);
    LoadTiles(engine, kLampTilesFile, 100, 100, session.lampTiles);
    for (int i = 0; i < 13; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "%sse%02d.wav", kSoundEffectFolder, i + 1);
        session.soundEffects[i] = engine.LoadSoundFile(path, kSoundEffectBuffers, -1);
    }
}
