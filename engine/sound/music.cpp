// music.cpp - the music sound (one sound handle loaded from a file and played, looped
// for the game's pieces, replaced by the next piece) and the MIDI music handles: their
// table, the per-pass poll, the MCI end-of-play answer, stop and delete.
//
// Nothing in the engine makes a MIDI music handle; the table, the MCI state and the
// current MIDI music are only ever set by what made them (tests here).
#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/core/window_link.h"
#include "engine/sound/music_device.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

int g_musicSound = -1;  // the handle of the last PlayMusicFile; -1 none

struct MusicTable {
    MusicHandleRecord* records[kMusicHandleSlots];
    int count;
    int bound;  // one past the highest occupied slot
    int checkCounter;
};
MusicTable g_music{};
MciMidiState g_mci{};
CurrentMidiMusic g_current{};

const MusicDevice* g_musicDevice = nullptr;

void Nothing2(uint32_t, intptr_t) {}
void Nothing1(uint32_t) {}
int NotPlaying(void*) { return 0; }
void NoSegment(void*) {}
void NoFile(const char*) {}
const MusicDevice kSilentMusic = {Nothing2, Nothing1, NotPlaying, NoSegment, NoSegment, NoFile};

int MakeMusicHandle(uint32_t check, int slot) { return int(kMusicHandleKind | check << 16 | uint32_t(slot)); }

}  // namespace

const MusicDevice* CurrentMusicDevice() {
    if (g_musicDevice) return g_musicDevice;
    const MusicDevice* platform = PlatformMusicDevice();
    return platform ? platform : &kSilentMusic;
}
void SetMusicDevice(const MusicDevice* device) { g_musicDevice = device; }

// ---------------------------------------------------------------- the music sound
void ForgetMusicSound() { g_musicSound = -1; }

int PlayMusicFile(const char* path, int playType) {
    if (!SoundSystemStarted()) return -1;
    if (g_musicSound != -1) DeleteSoundHandle(g_musicSound);
    g_musicSound = LoadSoundFileBase(path, 1, -1);
    if (g_musicSound == -1) return -1;
    // A piece that loaded but cannot sound is a failure the caller should see.
    return PlaySoundHandle(g_musicSound, playType, 1) == 0 ? 0 : -1;
}

}  // namespace pusher_engine

int StartMusic(const char* path, int playType) { return PlayMusicFile(path, playType); }

int StopMusicPlayback() {
    if (!SoundSystemStarted()) return -1;
    return g_musicSound == -1 ? 0 : StopSoundHandle(g_musicSound);
}

namespace pusher_engine {

int GetMusicSoundHandle() { return g_musicSound; }

// ---------------------------------------------------------------- MIDI music handles
MusicHandleRecord* GetMusicRecord(int handle) {
    if (!SoundSystemStarted() || handle < 0 || (handle & 0x78000000) != kMusicHandleKind) return nullptr;
    const int slot = handle & 0xFFFF;
    if (slot >= kMusicHandleSlots) return nullptr;
    MusicHandleRecord* r = g_music.records[slot];
    if (!r || (r->checkValue << 16) != uint32_t(handle & 0x07FF0000)) return nullptr;
    return r;
}

int GetMusicPlayState(int handle) {
    MusicHandleRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    return GetMusicMode() == 0 ? int(g_mci.playing) : int(r->playing);
}

int ProcessMusicPlayback() {
    if (!SoundSystemStarted()) return -1;
    if (GetMusicMode() != 1) return 0;
    for (int slot = 0; slot < g_music.bound; ++slot) {
        MusicHandleRecord* r = g_music.records[slot];
        if (!r || !r->playing) continue;
        const bool now = CurrentMusicDevice()->segmentIsPlaying(r->segment) != 0;
        // The end counts only after the performance once said it was playing: a segment
        // just started may not have begun yet.
        if (!r->seenPlaying) {
            if (now) r->seenPlaying = 1;
        } else {
            r->playing = now ? 1 : 0;
        }
    }
    return 0;
}

int ReplayOrCloseMciMidi() {
    if (g_mci.loop) {
        CurrentMusicDevice()->mciPlayFromStart(g_mci.deviceId, GetWindowLink().windowHandle());
        g_mci.playing = 1;
    } else if (g_mci.playing) {
        CurrentMusicDevice()->mciClose(g_mci.deviceId);
        g_mci.playing = 0;
    }
    return 0;
}

int StopMusicHandle(int handle) {
    MusicHandleRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    g_mci.loop = 0;
    if (GetMusicMode() == 0) {
        ReplayOrCloseMciMidi();
        for (int i = 0; i < 5; ++i) RunSoundMessagePump();
    } else {
        CurrentMusicDevice()->segmentStop(r->segment);
    }
    if (g_mci.tempFileWritten) {
        CurrentMusicDevice()->deleteFile(g_mci.tempFilePath);
        g_mci.tempFileWritten = 0;
    }
    r->playing = 0;
    r->seenPlaying = 0;
    return 0;
}

int DeleteMusicHandle(int handle) {
    MusicHandleRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    if (GetMusicPlayState(handle) == 1) StopMusicHandle(handle);
    if (r->segment) {
        CurrentMusicDevice()->segmentRelease(r->segment);
        r->segment = nullptr;
    }
    if (r->midiData) {
        std::memset(r->midiData, 0, r->midiDataSize);
        TrackedFree(r->midiData);
    }
    const int slot = handle & 0xFFFF;
    TrackedFree(r);
    g_music.records[slot] = nullptr;
    --g_music.count;
    if (slot == g_music.bound - 1) {
        int top = slot;
        while (top > 0 && !g_music.records[top - 1]) --top;
        g_music.bound = top;
    }
    return 0;
}

int DeleteAllMusicHandles() {
    if (!SoundSystemStarted()) return -1;
    for (int slot = 0; slot < kMusicHandleSlots; ++slot)
        if (MusicHandleRecord* r = g_music.records[slot]) DeleteMusicHandle(MakeMusicHandle(r->checkValue, slot));
    return 0;
}

int StopMidiMusic() {
    if (!g_current.set) return 0;
    if (g_current.isSoundHandle) {
        StopSoundHandle(g_current.handle);
        DeleteSoundHandle(g_current.handle);
    } else {
        StopMusicHandle(g_current.handle);
        DeleteMusicHandle(g_current.handle);
    }
    g_current = CurrentMidiMusic{};
    return 0;
}

// ---------------------------------------------------------------- seams (sound_internal.h)
int AdoptMusicRecord(MusicHandleRecord* record) {
    if (!SoundSystemStarted() || g_music.count == kMusicHandleSlots) return -1;
    int slot = 0;
    while (g_music.records[slot]) ++slot;
    record->checkValue = uint32_t(g_music.checkCounter);
    g_music.checkCounter = (g_music.checkCounter + 1) % 2048;
    g_music.records[slot] = record;
    ++g_music.count;
    if (slot >= g_music.bound) g_music.bound = slot + 1;
    return MakeMusicHandle(record->checkValue, slot);
}
MciMidiState& MciMidiStateRef() { return g_mci; }
CurrentMidiMusic& CurrentMidiMusicRef() { return g_current; }
int MusicHandleBound() { return g_music.bound; }

}  // namespace pusher_engine
