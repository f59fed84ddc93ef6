// game_loop.cpp - the program's course: start, the frame loop, the end.
#include "game/rules/game_loop.h"

#include <cstdint>
#include <cstdio>

#include "game/rules/coin_motion.h"
#include "game/rules/frame_costs.h"
#include "game/rules/game_events.h"
#include "game/rules/game_resources.h"
#include "game/rules/game_session.h"
#include "game/rules/key_hold_counts.h"
#include "game/rules/light_show.h"
#include "game/rules/lottery.h"
#include "game/rules/pusher_motion.h"
#include "game/rules/scene_drawing.h"
#include "game/rules/state_file.h"

namespace {

constexpr const char* kWindowTitle = "ミルカラッシュ";
constexpr const char* kFontFace = "ＭＳ 明朝";
constexpr const char* kLoadingText = "データを読み込んでいます...しばらくお待ちください...";
constexpr const char* kMainMusic = "image\\sound\\Sound01.ogg";
constexpr const char* kCoinDropMusic = "image\\sound\\Sound02.ogg";
constexpr const char* kJackpotMusic = "image\\sound\\Sound03.ogg";
constexpr int kWindowIconResource = 101;
constexpr int kBackScreen = -2;
constexpr int32_t kLotteryCoinDropEvent = 1003;
constexpr int32_t kLotteryJackpot = 1100;
constexpr int32_t kStartingCoins = 800;
// The player's messages about the state file, in the game's own words, and how long they show.
constexpr const char* kNoticeKeptAside = "セーブデータが壊れていたため %s に移しました";
constexpr const char* kNoticeNotKeptAside = "セーブデータが壊れていました (移すことができませんでした)";
constexpr const char* kNoticeSaveFailed = "セーブできませんでした (前回のセーブデータはそのままです)";
constexpr int32_t kNoticeFrames = 200;     // 10 seconds at 20 frames a second
constexpr int kSaveFailedHoldFrames = 60;  // the end waits 3 seconds so the message can be read

constexpr float kPointLightRanges[3] = {500.0f, 1000.0f, 1000.0f};

void StoreEngineSettings(GameServices& engine, const GameStateBlock& state) {
    engine.SetScreenMode(1800, 1000, 32, 60);
    if (state.windowScaleOption == 1) engine.SetWindowScale(0.6, -1.0);
    if (state.windowScaleOption == 2) engine.SetWindowScale(0.4, -1.0);
    if (state.fullScreenOption == 0) engine.ChangeWindowMode(1);
    engine.SetWindowResizeFlag(1, 1);
    engine.SetWindowTitle(kWindowTitle);
    engine.SetLogFileOutput(0);
    engine.SetMainWindowIcon(kWindowIconResource);
}

// An event that was running when the game was saved resumes with its own
// music and lights.
void ResumeEventMusic(GameSession& session, const char* music) {
    session.engine.StopMusicPlayback();
    session.engine.StartMusic(music, GameServices::kPlayTypeLoop);
    session.engine.EnableDefaultLight(0);
    session.state.lightMode = 1;
}

// The first frame loads everything behind a loading message and runs no game step.
void RunFirstFrame(GameSession& session) {
    GameServices& engine = session.engine;
    session.smallFont = engine.CreateFontToHandle(kFontFace, 22, 2, 0, -1, -1, 0, -1, -1);
    session.largeFont = engine.CreateFontToHandle(kFontFace, 50, 2, 0, -1, -1, 0, -1, -1);
    engine.DrawTextWithFont(50, 800, kLoadingText, engine.PackColor(255, 0, 0), session.largeFont, 0, 0);
    engine.PresentFrame();
    for (int i = 0; i < 3; ++i) {
        session.pointLights[i] = engine.AddPointLight(320.0f, 1000.0f, 600.0f, kPointLightRanges[i], 0.0f, 0.002f, 0.0f);
    }
    LoadGameResources(session);
    engine.StopMusicPlayback();
    engine.StartMusic(kMainMusic, GameServices::kPlayTypeLoop);
    session.gamePhase = 1;
    session.state.throwLimitZ = static_cast<float>(engine.GetRandomNumber(50) - 170);
    if (session.state.lotteryState == kLotteryJackpot) ResumeEventMusic(session, kJackpotMusic);
    if (session.state.lotteryState == kLotteryCoinDropEvent) ResumeEventMusic(session, kCoinDropMusic);
}

void RunGameStep(GameSession& session) {
    UpdateEventPhase(session);
    UpdateCoins(session);
    UpdateGameEvents(session);
    UpdateLights(session);
    DrawGameScene(session);
    // The pusher moves last: this frame's coins were pushed and drawn against
    // its position of the frame before.
    MovePusher(session.state);
}

// Sleeps out the rest of the frame's budget. The clock has 31 bits and may
// wrap: a wait that comes out negative or longer than the budget is not slept.
void WaitForFrameEnd(GameServices& engine, uint32_t frameStart) {
    const int64_t elapsed = static_cast<int64_t>(engine.GetMilliCount()) - frameStart;
    if (elapsed > kFrameMilliseconds) return;
    const int64_t wait = static_cast<int64_t>(frameStart) + kFrameMilliseconds - engine.GetMilliCount();
    if (wait >= 0 && wait <= kFrameMilliseconds) engine.Sleep(static_cast<uint32_t>(wait));
}

void DrawFrameRate(GameSession& session, uint32_t frameStart) {
    GameServices& engine = session.engine;
    const int64_t elapsed = static_cast<int64_t>(engine.GetMilliCount()) - frameStart;
    const double rate = elapsed != 0 ? 1000.0 / static_cast<double>(elapsed) : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.1fFPS", rate);
    engine.DrawTextWithFont(1700, 980, text, engine.PackColor(255, 0, 0), session.smallFont, 0, 0);
}

// Log lines for every repair, and the player's message when "SaveData.dat" was damaged.
// The start switched the log off (as LogFrameCosts says): it is switched on
// for these lines, which are what a damaged file left behind, and off again.
void ReportStateLoad(GameSession& session, const StateLoadResult& load) {
    GameServices& engine = session.engine;
    char text[160];
    bool logOn = false;
    auto logLine = [&](const char* line) {
        if (!logOn) engine.SetLogFileOutput(1), logOn = true;
        engine.LogLine(line);
    };
    if (load.saveFileUnreadable) logLine("state file: SaveData.dat is there but cannot be read");
    if (load.source == StateSource::SaveFile && load.bytesRead < kGameStateSize) {
        std::snprintf(text, sizeof text, "state file: SaveData.dat holds %u of %u bytes; the rest is zero",
                      static_cast<unsigned>(load.bytesRead), static_cast<unsigned>(kGameStateSize));
        logLine(text);
    }
    for (int i = 0; i < load.repairs.lineCount; ++i) logLine(load.repairs.lines[i]);
    if (load.valuesReset > 0) {
        std::snprintf(text, sizeof text, "state file: %d values out of range were reset to 0", load.valuesReset);
        logLine(text);
    }
    if (load.keptAsideAs[0] != '\0') {
        std::snprintf(text, sizeof text, "state file: SaveData.dat kept aside as %s", load.keptAsideAs);
        logLine(text);
        std::snprintf(session.notice, sizeof session.notice, kNoticeKeptAside, load.keptAsideAs);
        session.noticeFrames = kNoticeFrames;
    } else if (load.keepAsideFailed) {
        logLine("state file: SaveData.dat could not be kept aside; the save at the end replaces it");
        std::snprintf(session.notice, sizeof session.notice, "%s", kNoticeNotKeptAside);
        session.noticeFrames = kNoticeFrames;
    }
    if (logOn) engine.SetLogFileOutput(0);
}

void DrawNotice(GameSession& session) {
    if (session.noticeFrames <= 0) return;
    GameServices& engine = session.engine;
    engine.DrawTextWithFont(50, 950, session.notice, engine.PackColor(255, 255, 0), session.smallFont, 0, 0);
    --session.noticeFrames;
}

// The log is off through the run (the start switches it off), but what the frames cost is what a
// run is tried for: it is switched on for these two lines (appended to "Log.txt") and off again.
void LogFrameCosts(GameSession& session) {
    const FrameCosts& costs = *session.frameCosts;
    if (costs.frames == 0) return;
    GameServices& engine = session.engine;
    char text[256];
    engine.SetLogFileOutput(1);
    DescribeFrameTimes(costs, text, sizeof text);
    engine.LogLine(text);
    DescribeDrawCalls(costs, text, sizeof text);
    engine.LogLine(text);
    engine.SetLogFileOutput(0);
}

}  // namespace

GameStart StartGame(GameSession& session) {
    GameServices& engine = session.engine;
    const StateLoadResult load = LoadGameState(session.state, session.files);
    StoreEngineSettings(engine, session.state);
    if (engine.InitEngine() != 0) return GameStart::Failed;
    if (engine.SetDrawTarget(kBackScreen) != 0) {
        engine.LogLine("the back screen cannot be made the draw target");
        engine.EndEngine();
        return GameStart::Failed;
    }
    engine.SetArchiveExtension("pack");
    if (session.state.coinStock == 0) session.state.coinStock = kStartingCoins;
    ReportStateLoad(session, load);
    if (engine.ProcessEngineMessages() != 0) return GameStart::EndAtOnce;
    return GameStart::RunFrames;
}

bool RunGameFrame(GameSession& session) {
    GameServices& engine = session.engine;
    // The whole pass is measured, the present and the pump too: under a slow driver they are most of it.
    const bool gameStep = session.gamePhase == 1;
    const uint64_t costStart = engine.GetHighResCount(0);
    const uint64_t drawsBefore = engine.GetDrawCallCount();
    if (engine.ClearDrawTarget() != 0) return false;
    UpdateKeyHoldCounts(session);
    if (session.keyHoldCounts[kKeyEscape] != 0) return false;
    const uint32_t frameStart = engine.GetMilliCount();
    if (session.gamePhase == 0) {
        RunFirstFrame(session);
    } else if (session.gamePhase == 1) {
        RunGameStep(session);
        DrawNotice(session);
    }
    WaitForFrameEnd(engine, frameStart);
    DrawFrameRate(session, frameStart);
    engine.PresentFrame();
    const bool goOn = engine.ProcessEngineMessages() == 0;
    if (gameStep) {
        const uint64_t costEnd = engine.GetHighResCount(0);
        AddFrameCost(*session.frameCosts, costEnd > costStart ? costEnd - costStart : 0,
                     engine.GetDrawCallCount() - drawsBefore);
        AddFrameSpan(*session.frameCosts, costStart, costEnd);
    }
    return goOn;
}

int EndGame(GameSession& session) {
    GameServices& engine = session.engine;
    LogFrameCosts(session);
    const StateSaveResult saved = SaveGameState(session.state, session.files);
    if (saved != StateSaveResult::Saved) {
        engine.LogLine(DescribeStateSaveResult(saved));
        // Shown on the screen too: the game's log is off.
        for (int frame = 0; frame < kSaveFailedHoldFrames; ++frame) {
            if (engine.ClearDrawTarget() != 0) break;
            engine.DrawTextWithFont(50, 950, kNoticeSaveFailed, engine.PackColor(255, 255, 0), session.smallFont, 0,
                                    0);
            engine.PresentFrame();
            engine.Sleep(kFrameMilliseconds);
            if (engine.ProcessEngineMessages() != 0) break;
        }
    }
    engine.EndEngine();
    return 0;
}

int RunGame(GameSession& session, FrameDone frameDone) {
    switch (StartGame(session)) {
        case GameStart::Failed:
            return -1;
        case GameStart::RunFrames:
            while (RunGameFrame(session)) {
                if (frameDone) frameDone(session);
            }
            break;
        case GameStart::EndAtOnce:
            break;
    }
    return EndGame(session);
}
