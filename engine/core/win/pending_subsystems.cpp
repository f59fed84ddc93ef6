// pending_subsystems.cpp - placeholders for the entry points of subsystems not
// built yet (see pending_subsystems.h). Each writes one line to the log the
// first time it is called in each engine run, and returns its failure
// value. Delete a group when its subsystem lands.
#include "engine/core/pending_subsystems.h"

#include <windows.h>

#include <cstdio>
#include <set>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace {

// Keyed by the function's name pointer (__func__ is one object per function).
std::set<const char*> g_logged;

void LogPending(const char* function, const char* subsystem) {
    if (GetLogFolder()[0] == 0) return;   // before the log is opened nothing would be written
    if (!g_logged.insert(function).second) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s is not built yet\n", function, subsystem);
    LogAdd(text);
}

constexpr char kSound[] = "sound and movies";
constexpr char kGraphics[] = "graphics";
constexpr char kFonts[] = "fonts";
constexpr char kModels[] = "models";
constexpr char kTextInput[] = "text input";
constexpr char kNetwork[] = "network links";

}  // namespace

void ResetPendingSubsystemLog() { g_logged.clear(); }

#define PENDING(subsystem, result) \
    do {                           \
        LogPending(__func__, subsystem); \
        return result;             \
    } while (0)
#define PENDING_VOID(subsystem) LogPending(__func__, subsystem)

// ---------------------------------------------------------------- sound and movies
void InitializeYuvToRgbTables() { PENDING_VOID(kSound); }
int InitializeSoundSystem() { PENDING(kSound, -1); }
int StopMidiMusic() { PENDING(kSound, -1); }
int TerminateSoundSystem() { PENDING(kSound, -1); }
int ProcessAllStreamSounds() { PENDING(kSound, -1); }
int ProcessMusicPlayback() { PENDING(kSound, -1); }
int ReplayOrCloseMciMidi() { PENDING(kSound, -1); }
int PauseAllMovies() { PENDING(kSound, -1); }
int ResumeAllMovies() { PENDING(kSound, -1); }
int RefreshAllMovieOverlays() { PENDING(kSound, -1); }
int OpenMovie(const char*, int*, int*, int) { PENDING(kSound, -1); }
MovieRecord* GetMovieData(int) { PENDING(kSound, nullptr); }
int SetMovieCallback(int, void (*)(MovieRecord*, void*), void*) { PENDING(kSound, -1); }
int UpdateMovie(int, int) { PENDING(kSound, -1); }
int CloseMovieHandle(int) { PENDING(kSound, -1); }
int GetTheoraFrameImage(TheoraMovie*, int, int) { PENDING(kSound, 0); }
IDirect3DSurface9* GetTheoraYuvSurface(TheoraMovie*) { PENDING(kSound, nullptr); }

// ---------------------------------------------------------------- graphics
int RestoreGraphSystem() { PENDING(kGraphics, -1); }
int ReactToWindowSizeChange(intptr_t) { PENDING(kGraphics, -1); }
int HasWindowContentsImage() { PENDING(kGraphics, 0); }
int FreeWindowContentsImage() { PENDING(kGraphics, -1); }
int GetGraphicsMenuMode() { PENDING(kGraphics, 0); }

// ---------------------------------------------------------------- fonts
int ReleaseFontHandle(int) { PENDING(kFonts, -1); }
int CreateOnScreenLogFont() { PENDING(kFonts, -1); }

// ---------------------------------------------------------------- models
int InitializeModelSystem() { PENDING(kModels, -1); }
int TerminateModelSystem() { PENDING(kModels, -1); }

// ---------------------------------------------------------------- text input
int InitTextInputBuffer() { PENDING(kTextInput, -1); }
int ReleaseTextInputBuffers() { PENDING(kTextInput, -1); }
int PutInputChar(int) { PENDING(kTextInput, -1); }
int GetImeEnabledFlag() { PENDING(kTextInput, 0); }
// The editor's messages go to the default procedure meanwhile.
intptr_t FetchImeCandidates(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    LogPending(__func__, kTextInput);
    return DefWindowProcA(reinterpret_cast<HWND>(window), message, wparam, lparam);
}
int ProcessTextInput() { PENDING(kTextInput, -1); }

// ---------------------------------------------------------------- network
int EndNetwork() { PENDING(kNetwork, -1); }
int PumpNetworkMessages(int) { PENDING(kNetwork, -1); }
int HandleSocketMessage(intptr_t, uintptr_t) { PENDING(kNetwork, -1); }
