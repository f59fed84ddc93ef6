// music.cpp - the music sound: one sound handle loaded from a file and played (looped,
// for the game's pieces), replaced by the next piece.
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

namespace {
int g_musicSound = -1;   // the handle of the last PlayMusicFile; -1 none
}  // namespace

void ForgetMusicSound() { g_musicSound = -1; }

int PlayMusicFile(const char* path, int playType) {
    if (!SoundSystemStarted()) return -1;
    if (g_musicSound != -1) DeleteSoundHandle(g_musicSound);
    g_musicSound = LoadSoundFileBase(path, 1, -1);
    if (g_musicSound == -1) return -1;
    PlaySoundHandle(g_musicSound, playType, 1);
    return 0;
}

int StartMusic(const char* path, int playType) { return PlayMusicFile(path, playType); }

int StopMusicPlayback() {
    if (!SoundSystemStarted()) return -1;
    return g_musicSound == -1 ? 0 : StopSoundHandle(g_musicSound);
}

int GetMusicSoundHandle() { return g_musicSound; }
