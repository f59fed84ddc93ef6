// game_loop.h - the program's course: start, the frame loop, the end.
//
// RunGame is the whole program and its result the process exit code. Its
// pieces are public so that tests can step the game frame by frame:
//
//   StartGame      load the state, store the engine settings, start the engine
//   RunGameFrame   one pass of the loop, paced to at most one frame per 50 ms
//   EndGame        save the state, end the engine
#pragma once

struct GameSession;

enum class GameStart {
    RunFrames,  // the engine runs: go on to the frame loop
    EndAtOnce,  // the engine runs but the window closed already: go straight to the end
    Failed,     // the engine is not running: exit with -1, nothing saved
};

GameStart StartGame(GameSession& session);
bool RunGameFrame(GameSession& session);  // false when the loop is to end
int EndGame(GameSession& session);        // 0
// 0 after a normal end, -1 when the engine could not start. frameDone, when
// given, is called after every frame of the loop (a program built for tests
// counts them there).
using FrameDone = void (*)(const GameSession& session);
int RunGame(GameSession& session, FrameDone frameDone = nullptr);

// The frame budget: from a frame's start to the end of its wait.
inline constexpr int kFrameMilliseconds = 50;
