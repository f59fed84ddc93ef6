// pending_subsystems.h - entry points of subsystems that are not built yet.
//
// Start-up, the end, the window procedure and the message pump call these.
// Until a subsystem lands, its entries here are placeholders (in
// engine/core/win/pending_subsystems.cpp) that do nothing but write one log
// line per engine run and return their failure value: -1, a null pointer, or 0
// for yes/no questions. When a subsystem lands, delete its entries from both
// files and include its own header where they are called.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/graphics/graphics.h"

// Start-up calls it after opening the log: each placeholder logs once per run.
void ResetPendingSubsystemLog();

struct MovieRecord;
struct TheoraMovie;
struct IDirect3DSurface9;

// ---------------------------------------------------------------- sound and movies
void InitializeYuvToRgbTables();
int InitializeSoundSystem();
int StopMidiMusic();
int TerminateSoundSystem();
int ProcessAllStreamSounds();
int ProcessMusicPlayback();
int ReplayOrCloseMciMidi();
int PauseAllMovies();
int ResumeAllMovies();
int RefreshAllMovieOverlays();
int OpenMovie(const char* path, int* width, int* height, int flag);
MovieRecord* GetMovieData(int movieHandle);
int SetMovieCallback(int movieHandle, void (*callback)(MovieRecord* movie, void* argument), void* argument);
int UpdateMovie(int movieHandle, int flag);
int CloseMovieHandle(int movieHandle);
int GetTheoraFrameImage(TheoraMovie* movie, int toRgb, int toYuvSurface);
IDirect3DSurface9* GetTheoraYuvSurface(TheoraMovie* movie);

// ---------------------------------------------------------------- graphics
// The graphics system itself: engine/graphics/graphics.h.
int RestoreGraphSystem();
int ReactToWindowSizeChange(intptr_t deviceContext);
int HasWindowContentsImage();
int FreeWindowContentsImage();
int UseMaskScreen(int flag);
int GetMaskScreenUse();
int GetGraphicsMenuMode();

// ---------------------------------------------------------------- fonts
int ReleaseFontHandle(int fontHandle);
int CreateOnScreenLogFont();

// ---------------------------------------------------------------- models
int InitializeModelSystem();
int TerminateModelSystem();

// ---------------------------------------------------------------- text input
int InitTextInputBuffer();
int ReleaseTextInputBuffers();
int PutInputChar(int byte);
int GetImeEnabledFlag();
intptr_t FetchImeCandidates(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
int ProcessTextInput();

// ---------------------------------------------------------------- network
int EndNetwork();
int PumpNetworkMessages(int flag);
int HandleSocketMessage(intptr_t lparam, uintptr_t wparam);
