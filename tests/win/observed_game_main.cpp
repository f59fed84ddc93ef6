// The game program the tests run: the same game on the engine and the C
// library's files as CoinPusher.exe, which also publishes how many frames its
// loop has run (game_frame_counter.h), so that the tests wait for game frames.
#include <windows.h>

#include <memory>

#include "game/rules/game_loop.h"
#include "game/rules/game_session.h"
#include "game/rules/state_file.h"
#include "game/win/engine_game_services.h"
#include "win/game_frame_counter.h"

namespace {

game_frames::Publisher* g_publisher = nullptr;

void CountFrame(const GameSession&) { g_publisher->FrameDone(); }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    game_frames::Publisher publisher;
    g_publisher = &publisher;
    auto session = std::make_unique<GameSession>(GetEngineGameServices(), GetStdioStateFileSystem());
    return RunGame(*session, CountFrame);
}
