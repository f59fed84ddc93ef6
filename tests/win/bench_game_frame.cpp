// The game's frame under Wine: first the real frame, the game's own loop
// (RunGameFrame: keys, logic, scene, frame rate text, present, pump) at 0,
// 400 and 1000 coins and in the jackpot, in milliseconds and device draw
// calls a frame; then the coin logic's worst case (1000 live coins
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
#include <type_traits>
#include <vector>

#include "bench/bench_common.h"
#include "testing/graphics/graphics_testing.h"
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

using namespace pusher_engine;

namespace {

constexpr double kFrameBudgetMs = 50.0;

// The machine's load over the last minute as the line's note: a frame's time here is what the
// shared machine leaves it. Under Wine the host's /proc is the Z: drive; elsewhere unknown.
const char* MachineLoad() {
    static char text[64];
    std::strcpy(text, "machine load unknown");
    for (const char* path : {"Z:\\proc\\loadavg", "/proc/loadavg"}) {
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        double load = 0;
        if (std::fscanf(f, "%lf", &load) == 1) std::snprintf(text, sizeof text, "machine load %.1f (1 min)", load);
        std::fclose(f);
        break;
    }
    return text;
}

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
        "(middle half %.1f-%.1f), %.0f %% of the 50 ms budget; with the present %.1f ms (middle half %.1f-%.1f), %.0f %% [median of 9 frames; %s]\n",
        name, thrown, steps[4], steps[2], steps[6], steps[4] / kFrameBudgetMs * 100.0, presents[4], presents[2],
        presents[6], presents[4] / kFrameBudgetMs * 100.0, MachineLoad());
    return 0;
}

// The engine's calls as the program makes them, but for the frame's closing wait, which is counted
// out: the frame's cost is what it takes before it would sleep.
class UnpacedServices final : public GameServices {
public:
#define FORWARD_UNPACED(result, name, parameters, arguments)                                \
    result name parameters override {                                                       \
        return Pass<result>(#name, [&] { return GetEngineGameServices().name arguments; }); \
    }
    GAME_SERVICE_CALLS(FORWARD_UNPACED)
#undef FORWARD_UNPACED

private:
    template <typename R, typename Call>
    static R Pass(const char* name, Call call) {
        if constexpr (std::is_void_v<R>) {
            if (std::strcmp(name, "Sleep") != 0) call();
        } else {
            return call();
        }
    }
};

// 0..count live coins spread over the table and the field.
void FillCoins(GameStateBlock& state, int count) {
    coin_bench::FillSpread(state, count);
    state.launcherAngle = 30.0f;
    state.lotteryCountdown = 7;
}

// The game's own frame, RunGameFrame as the program's loop runs it (the keys, the game step, the
// scene, the frame rate's text, the present, the message pump), in its window: milliseconds and
// device draw calls per frame.
int BenchRealFrame(const char* name, void (*fill)(GameStateBlock&, int), int coins) {
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    *std::strrchr(program, '\\') = 0;
    SetCurrentDirectoryA(program);

    MemoryStateFileSystem files;
    auto saved = std::make_unique<GameStateBlock>();
    fill(*saved, coins);
    saved->coinStock = 800;
    MemoryStateFileSystem::Bytes bytes(kGameStateSize);
    std::memcpy(bytes.data(), saved.get(), kGameStateSize);
    files.files[kStateFileName] = bytes;
    UnpacedServices services;
    auto session = std::make_unique<GameSession>(services, files);
    if (StartGame(*session) != GameStart::RunFrames || !RunGameFrame(*session) || session->gamePhase != 1) {
        std::printf("bench real frame: FAILED: the game did not start and load\n");
        return 1;
    }
    std::vector<double> ms, draws;
    const int frames = bench::Rounds(15);
    for (int frame = -2; frame < frames; ++frame) {
        const uint64_t d0 = GetDeviceDrawCallCountForTest();
        const double t0 = bench::NowNs();
        if (!RunGameFrame(*session)) break;
        const double t1 = bench::NowNs();
        if (frame < 0) continue;  // the first draws set up the models' device data
        ms.push_back((t1 - t0) / 1e6);
        draws.push_back(static_cast<double>(GetDeviceDrawCallCountForTest() - d0));
    }
    EndGame(*session);
    if (ms.size() != static_cast<size_t>(frames)) {
        std::printf("bench real frame %s: FAILED: the game's loop ended after %zu frames\n", name, ms.size());
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::sort(draws.begin(), draws.end());
    const size_t n = ms.size();
    std::printf(
        "bench real frame %s (Wine, RunGameFrame without its closing wait): %.1f ms a frame (middle half "
        "%.1f-%.1f, worst %.1f), %.0f device draw calls a frame (%.0f-%.0f), %.0f %% of the 50 ms budget "
        "[median of %zu frames; %s]\n",
        name, bench::MedianOf(ms), ms[n / 4], ms[n - 1 - n / 4], ms[n - 1], bench::MedianOf(draws), draws[0],
        draws[n - 1], bench::MedianOf(ms) / kFrameBudgetMs * 100.0, n, MachineLoad());
    std::fflush(stdout);
    return 0;
}

void FillJackpotCoins(GameStateBlock& state, int) { FillJackpot(state); }

}  // namespace

int main() {
    int failed = 0;
    failed |= BenchRealFrame("empty table", FillCoins, 0);
    failed |= BenchRealFrame("400 coins", FillCoins, 400);
    failed |= BenchRealFrame("1000 coins", FillCoins, 1000);
    failed |= BenchRealFrame("jackpot, 1000 coins", FillJackpotCoins, 0);
    if (failed) return 1;
    coin_bench::BenchCoinLogic("UpdateCoins 1000 coins on one tier within 22 units (Wine)");
    const int whole = BenchWholeFrame(" in normal play", coin_bench::FillWorstCase);
    const int jackpot = BenchWholeFrame(" during the jackpot", FillJackpot);
    return whole != 0 ? whole : jackpot != 0 ? jackpot
                                             : bench::ExitCode();
}
