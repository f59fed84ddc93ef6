// main.cpp - the program's entry: the game's course on the engine and the
// C library's files. The exit code is the game's result.
#include <windows.h>

#include <memory>

#include "game/rules/game_loop.h"
#include "game/rules/game_session.h"
#include "game/rules/state_file.h"
#include "game/win/engine_game_services.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    auto session = std::make_unique<GameSession>(GetEngineGameServices(), GetStdioStateFileSystem());
    return RunGame(*session);
}
