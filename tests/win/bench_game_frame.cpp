// The game's frame under Wine: the coin logic's worst case (1000 live coins
// on one tier within 22 units) against the push written with atan2, sin and
// cos, as natively; then the whole game frame at 1000 coins (the event phase,
// the coins, the lottery, the lights and the scene drawn through the engine,
// the pusher moved, the frame presented) as a share of the 50 ms frame
// budget: in normal play, and during the jackpot with a third of the coins
// on the wheel and the door open. Runs the game's own steps on the engine, in
// the program's folder, where the game's resources are.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_common.h"
#include "game/coin_bench_support.h"
#include "game/rules/game_events.h"
#include "game/rules/game_loop.h"
#include "game/rules/light_show.h"
#include "game/rules/lottery.h"
#include "game/rules/pusher_motion.h"
#include "game/rules/scene_drawing.h"
#include "support/memory_state_files.h"
// The program's forwarding of the game's calls to the engine, built in.
#include "game/win/engine_game_services.cpp"

namespace {

constexpr double kFrameBudgetMs = 50.0;

// The jackpot with its door down: the worst case's first 700 coins on the field, the other 300 riding the
// wheel at its rim, released and thrown through the door as it turns.
void FillJackpot(GameStateBlock& state) {
    coin_bench::FillWorstCase(state);
    for (int i = 700; i < kCoinSlots; ++i) {
        state.coinKind[i] = kCoinOnWheel;
        state.coinTier[i] = -1;
        state.coinY[i] = 160.0f;
        state.coinWheelRadius[i] = 55.0f + static_cast<float>(i % 6);
        state.coinWheelAngle[i] = static_cast<float>((i * 7) % 360);
    }
    state.eventPhase = kJackpotDoorOpen;
    state.lotteryState = 1100;
    state.doorHeight = -25.0f;
    state.wheelStep = -20.0f;
    state.lightMode = 3;
    state.coinsToDrop = 200;
    state.throwLimitZ = -150.0f;
}

// The whole frame: the game started on a state of 1000 coins, its loading frame run, then its game
// steps timed frame by frame.
int BenchWholeFrame(const char* name, void (*fill)(GameStateBlock&)) {
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    *std::strrchr(program, '\\') = 0;
    SetCurrentDirectoryA(program);  // where the build put the game's resources

    MemoryStateFileSystem files;
    auto saved = std::make_unique<GameStateBlock>();
    fill(*saved);
    saved->coinStock = 800;
    MemoryStateFileSystem::Bytes bytes(kGameStateSize);
    std::memcpy(bytes.data(), saved.get(), kGameStateSize);
    files.files[kStateFileName] = bytes;
    auto session = std::make_unique<GameSession>(GetEngineGameServices(), files);
    if (StartGame(*session) != GameStart::RunFrames || !RunGameFrame(*session) || session->gamePhase != 1) {
        std::printf("bench game frame: FAILED: the game did not start and load\n");
        return 1;
    }
    int live = 0;
    for (int32_t kind : session->state.coinKind) live += kind != 0;
    if (live != kCoinSlots || session->coinModels[kCoinSlots - 1] < 0 || session->tableModel < 0) {
        std::printf("bench game frame: FAILED: %d live coins, coin model %d, table %d\n", live,
                    session->coinModels[kCoinSlots - 1], session->tableModel);
        EndGame(*session);
        return 1;
    }
    std::vector<double> steps, presents;
    // Two frames first, untimed: the first draws of the models set up their device data.
    for (int frame = -2; frame < 9; ++frame) {
        GetEngineGameServices().ClearDrawTarget();
        const double t0 = bench::NowNs();
        UpdateEventPhase(*session);
        UpdateCoins(*session);
        UpdateGameEvents(*session);
        UpdateLights(*session);
        DrawGameScene(*session);
        MovePusher(session->state);
        const double t1 = bench::NowNs();
        GetEngineGameServices().PresentFrame();
        const double t2 = bench::NowNs();
        GetEngineGameServices().ProcessEngineMessages();
        if (frame < 0) continue;
        steps.push_back((t1 - t0) / 1e6);
        presents.push_back((t2 - t0) / 1e6);
    }
    EndGame(*session);
    std::sort(steps.begin(), steps.end());
    std::sort(presents.begin(), presents.end());
    // The frames ran where they were meant to: the jackpot's door stays down for 26 frames.
    int thrown = 0;
    for (int32_t kind : session->state.coinKind) thrown += kind == kCoinThrown;
    bench::Check(session->state.eventPhase == saved->eventPhase, name, "the frames left the event phase they measure");
    std::printf(
        "bench game frame 1000 coins%s (Wine; %d coins in flight from the wheel): logic and drawing %.1f ms "
        "(middle half %.1f-%.1f), %.0f %% of the 50 ms budget; with the present %.1f ms (middle half %.1f-%.1f), %.0f %% [median of 9 frames]\n",
        name, thrown, steps[4], steps[2], steps[6], steps[4] / kFrameBudgetMs * 100.0, presents[4], presents[2],
        presents[6], presents[4] / kFrameBudgetMs * 100.0);
    return 0;
}

}  // namespace

int main() {
    coin_bench::BenchCoinLogic("UpdateCoins 1000 coins on one tier within 22 units (Wine)");
    const int whole = BenchWholeFrame(" in normal play", coin_bench::FillWorstCase);
    const int jackpot = BenchWholeFrame(" during the jackpot", FillJackpot);
    return whole != 0 ? whole : jackpot != 0 ? jackpot
                                             : bench::ExitCode();
}
