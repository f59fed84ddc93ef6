// direct_sound_device.cpp - the sound device over DirectSound: the object, the primary
// buffer, the device listing and secondary buffers.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <dmusicc.h>
#include <dmusici.h>

#include "engine/sound/music_device.h"
#include "engine/sound/sound_device.h"

namespace pusher_engine {

// Puts the engine's sound and music device tables on top of DirectSound, DirectMusic and MCI.
// Sound buffers come from one shared DirectSound object, which is made either step by step or by
// the music start-up and then lent to the performance. Buffers and segments travel as untyped
// pointers, while the device, loader and performance live in file-wide pointers where null means
// absent. Segments must be released before the music, and the music before the sound device,
// because each step uses what the next one drops.
static_assert(sizeof(WAVEFORMATEX) == sizeof(WaveFormat), "WaveFormat must be the platform's WAVEFORMATEX");
// GetCaps passes the platform's capability bits on untranslated, so the engine's constants must
// have the same values.
static_assert(kSoundCapsPrimaryMono == DSCAPS_PRIMARYMONO && kSoundCapsPrimaryStereo == DSCAPS_PRIMARYSTEREO &&
              kSoundCapsPrimary8Bit == DSCAPS_PRIMARY8BIT && kSoundCapsPrimary16Bit == DSCAPS_PRIMARY16BIT &&
              kSoundCapsSecondaryMono == DSCAPS_SECONDARYMONO && kSoundCapsSecondaryStereo == DSCAPS_SECONDARYSTEREO &&
              kSoundCapsSecondary8Bit == DSCAPS_SECONDARY8BIT && kSoundCapsSecondary16Bit == DSCAPS_SECONDARY16BIT);
// CreateBuffer hands the engine's flags straight to DirectSound, so a differing value would ask
// for another feature.
static_assert(kSoundBufferPrimary == DSBCAPS_PRIMARYBUFFER && kSoundBufferStatic == DSBCAPS_STATIC &&
              kSoundBufferCtrlFrequency == DSBCAPS_CTRLFREQUENCY && kSoundBufferCtrlPan == DSBCAPS_CTRLPAN &&
              kSoundBufferCtrlVolume == DSBCAPS_CTRLVOLUME && kSoundBufferGlobalFocus == DSBCAPS_GLOBALFOCUS &&
              kSoundBufferGetPosition2 == DSBCAPS_GETCURRENTPOSITION2);
static_assert(kSoundStatusPlaying == DSBSTATUS_PLAYING);

namespace {

// One reference to the device is owned here. The primary buffer comes from it and is released
// first.
IDirectSound* g_object = nullptr;
IDirectSoundBuffer* g_primary = nullptr;

// SegmentRelease uses the loader and the performance, so both must outlive the segments. The last
// two are interfaces of one DirectMusic object used for listing ports, and each holds its own
// reference.
IDirectMusicLoader8* g_loader = nullptr;
IDirectMusicPerformance8* g_performance = nullptr;
IDirectMusic* g_music = nullptr;
IDirectMusic8* g_music8 = nullptr;

IDirectSoundBuffer* B(void* p) { return static_cast<IDirectSoundBuffer*>(p); }

// Clears g_object without releasing it, so a device made earlier must go through Release first.
// COM must already be initialized on the calling thread.
int Create() {
    g_object = nullptr;
    const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, context, IID_IDirectSound,
                                reinterpret_cast<void**>(&g_object)))) {
        g_object = nullptr;
        return -1;
    }
    return 0;
}

// An object made through CoCreateInstance has to be initialized before its other methods work.
// Null selects the default playback device.
int Initialize() { return g_object && SUCCEEDED(g_object->Initialize(nullptr)) ? 0 : -1; }

// Priority level is what permits SetPrimaryFormat to change the primary buffer's format, so this
// has to come before it.
int SetCooperativeLevel() {
    return g_object && SUCCEEDED(g_object->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)) ? 0 : -1;
}

int CreatePrimary() {
    if (!g_object) return -1;
    // A primary buffer must be described with no size and no format, so both stay zero here. Its
    // format is set afterwards through SetPrimaryFormat.
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (FAILED(g_object->CreateSoundBuffer(&desc, &g_primary, nullptr))) {
        g_primary = nullptr;
        return -1;
    }
    return 0;
}

int GetCaps(SoundDeviceCaps* out) {
    if (!g_object) return -1;
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    // The result is kept until the end so that out is filled in either way. The return value alone
    // says whether the numbers mean anything.
    const HRESULT hr = g_object->GetCaps(&caps);
    out->flags = caps.dwFlags;
    out->minSecondaryRate = caps.dwMinSecondarySampleRate;
    out->maxSecondaryRate = caps.dwMaxSecondarySampleRate;
    out->totalHwMemBytes = caps.dwTotalHwMemBytes;
    out->freeHwMemBytes = caps.dwFreeHwMemBytes;
    return SUCCEEDED(hr) ? 0 : -1;
}

int SetPrimaryFormat(const WaveFormat* format) {
    WAVEFORMATEX f;
    static_assert(sizeof f == sizeof *format);
    memcpy(&f, format, sizeof f);
    return g_primary && SUCCEEDED(g_primary->SetFormat(&f)) ? 0 : -1;
}

// Can be called again or after a partial start, since each pointer is tested and then cleared.
// Failed steps of InitMusicAudio use it for that reason.
void Release() {
    if (g_primary) {
        g_primary->Stop();
        g_primary->Release();
        g_primary = nullptr;
    }
    if (g_object) {
        g_object->Release();
        g_object = nullptr;
    }
}

// Carries the caller's function to ListOne, which does not use its context argument. It is set
// before each listing, so two listings must not run at once.
void (*g_listCallback)(const char*, const char*) = nullptr;
BOOL CALLBACK ListOne(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
    // The platform may pass null strings, so the callback gets empty ones instead. Returning TRUE
    // keeps the listing going.
    g_listCallback(description ? description : "", module ? module : "");
    return TRUE;
}

// Returns -1 when the library does not load and -2 when it lacks the function. The listing runs
// inside the call, so the library can be freed right after it.
int Enumerate(void (*callback)(const char* description, const char* module)) {
    HMODULE library = LoadLibraryA("DSOUND.DLL");
    if (!library) return -1;
    using EnumerateA = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);
    auto enumerate = reinterpret_cast<EnumerateA>(reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundEnumerateA")));
    if (!enumerate) {
        FreeLibrary(library);
        return -2;
    }
    g_listCallback = callback;
    enumerate(ListOne, nullptr);
    FreeLibrary(library);
    return 0;
}

// ---------------------------------------------------------------- the music performance
int CreateMusicLoader() {
    if (FAILED(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC, IID_IDirectMusicLoader8,
                                reinterpret_cast<void**>(&g_loader)))) {
        g_loader = nullptr;
        return -1;
    }
    return 0;
}

int CreateMusicPerformance() {
    if (FAILED(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC, IID_IDirectMusicPerformance8,
                                reinterpret_cast<void**>(&g_performance)))) {
        g_performance = nullptr;
        return -1;
    }
    return 0;
}

// Works from any partial state: OpenMusicDevice uses it when only the first interface was
// obtained, and ReleaseMusic calls it even if no port listing was made.
void ReleaseMusicDevice() {
    if (g_music8) g_music8->Release();
    if (g_music) g_music->Release();
    g_music8 = nullptr;
    g_music = nullptr;
}

// Returns -1 when DirectMusic itself is missing and -2 when it lacks the version 8 interface. In
// both cases nothing stays held.
int OpenMusicDevice() {
    if (FAILED(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusic,
                                reinterpret_cast<void**>(&g_music)))) {
        g_music = nullptr;
        return -1;
    }
    if (FAILED(g_music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&g_music8)))) {
        g_music8 = nullptr;
        ReleaseMusicDevice();
        return -2;
    }
    return 0;
}

// Ends by releasing the music device, so OpenMusicDevice must be called again before another
// listing. Without a device the callback is never called.
void ListMusicPorts(void (*callback)(int index, int output, const char* description)) {
    if (g_music8) {
        for (DWORD i = 0;; ++i) {
            DMUS_PORTCAPS caps{};
            caps.dwSize = sizeof caps;
            // The number of ports is not known beforehand. EnumPort returns something other than
            // S_OK past the last one, which ends the loop.
            if (g_music8->EnumPort(i, &caps) != S_OK) break;
            char description[256] = {};
            // One byte less than the buffer is offered, so the zeroed last byte always ends the
            // string.
            WideCharToMultiByte(CP_ACP, 0, caps.wszDescription, -1, description, sizeof description - 1, nullptr,
                                nullptr);
            callback(int(i), caps.dwClass == DMUS_PC_OUTPUTCLASS, description);
        }
    }
    ReleaseMusicDevice();
}

// Needs CreateMusicPerformance first, and no device may be held because g_object is overwritten.
// On success g_object is also the device that CreateBuffer uses. On failure the device is
// released, but the performance stays until ReleaseMusic.
int InitMusicAudio(uint32_t sampleRate) {
    if (!g_performance) return -1;
    DMUS_AUDIOPARAMS params{};
    params.dwSize = sizeof params;
    params.fInitNow = TRUE;
    // Only the fields named here are taken from params, so a field set below counts only if its
    // flag is listed.
    params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwFeatures = DMUS_AUDIOF_ALL;
    params.dwSampleRate = sampleRate;
    IDirectMusic* music = nullptr;
    // The device is made here and handed to the performance, not made by it: the
    // platform's close-down of a performance may not let go of a device it made, and its
    // mixer threads then outlive the program's end.
    g_object = nullptr;
    if (Create() != 0 || Initialize() != 0 || SetCooperativeLevel() != 0) {
        Release();
        return -1;
    }
    // g_object is not null here, so the performance uses that device. No window is passed because
    // the cooperative level has already been set.
    if (FAILED(g_performance->InitAudio(&music, &g_object, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                                        DMUS_AUDIOF_ALL, &params))) {
        Release();
        return -1;
    }
    if (music) music->Release();  // the performance keeps its own reference
    return 0;
}

// *volume is written only on success. The value is read into a long because the platform checks
// the size passed with this parameter.
int GetMasterVolume(int32_t* volume) {
    long value = 0;
    if (!g_performance || FAILED(g_performance->GetGlobalParam(GUID_PerfMasterVolume, &value, sizeof value))) return -1;
    *volume = int32_t(value);
    return 0;
}

// Segments must be released beforehand, since unloading them needs the performance. g_object keeps
// one reference afterwards, so Release still has to follow to end the device.
void ReleaseMusic() {
    if (g_performance) {
        g_performance->Stop(nullptr, nullptr, 0, 0);
        g_performance->CloseDown();
        g_performance->Release();
        g_performance = nullptr;
        // The performance is gone, but the platform's close-down may leave the references
        // its synthesizer took on the device: let go of them too, so that releasing ours
        // ends the device and its mixer before the program ends (on a platform that lets
        // go properly, ours is the only one left and nothing more is released).
        if (g_object) {
            // AddRef followed by Release is a way to read the count. With ours and two leftovers
            // the releases return 3, 2 and 1, and the loop stops at 1. With only ours the first
            // returns 1 and the loop does not run.
            g_object->AddRef();
            for (ULONG left = g_object->Release(); left > 1; left = g_object->Release()) {
            }
        }
    }
    if (g_loader) {
        g_loader->Release();
        g_loader = nullptr;
    }
    ReleaseMusicDevice();
}

// ---------------------------------------------------------------- buffers
void* CreateBuffer(const SoundBufferDesc* d) {
    if (!g_object) return nullptr;
    // The description needs a non-const format pointer, so it gets a local copy that lives until
    // the call returns. d->format must point to a full 18-byte format.
    WAVEFORMATEX format;
    memcpy(&format, d->format, sizeof format);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = d->flags;
    desc.dwBufferBytes = d->bufferBytes;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(g_object->CreateSoundBuffer(&desc, &buffer, nullptr))) return nullptr;
    return buffer;
}

// The duplicate shares the source's sample memory but has its own play position and controls, so
// writing samples through either one changes both.
void* DuplicateBuffer(void* source) {
    IDirectSoundBuffer* buffer = nullptr;
    if (!g_object || FAILED(g_object->DuplicateSoundBuffer(B(source), &buffer))) return nullptr;
    return buffer;
}

void ReleaseBuffer(void* b) { B(b)->Release(); }
// Passes on the platform's result code itself, not the 0 / -1 of its neighbours, so a caller can
// tell a lost buffer from other failures.
int Play(void* b, uint32_t looping) { return int(B(b)->Play(0, 0, looping ? DSBPLAY_LOOPING : 0)); }
void Stop(void* b) { B(b)->Stop(); }

int GetStatus(void* b, uint32_t* status) {
    DWORD s = 0;
    if (FAILED(B(b)->GetStatus(&s))) return -1;
    *status = s;
    return 0;
}

// The buffer is a ring, so a range that crosses its end comes back in two parts. Locking 300 bytes
// at 900 of a 1000-byte buffer gives 100 bytes at the end and 200 from the start. Without a wrap
// the second part is null with size 0.
int Lock(void* b, uint32_t offset, uint32_t bytes, void** r1, uint32_t* n1, void** r2, uint32_t* n2) {
    DWORD size1 = 0, size2 = 0;
    if (FAILED(B(b)->Lock(offset, bytes, r1, &size1, r2, &size2, 0))) return -1;
    *n1 = size1;
    *n2 = size2;
    return 0;
}

// Takes the same two pointers Lock gave, with the number of bytes actually written to each part.
int Unlock(void* b, void* r1, uint32_t n1, void* r2, uint32_t n2) {
    return SUCCEEDED(B(b)->Unlock(r1, n1, r2, n2)) ? 0 : -1;
}

void SetPosition(void* b, uint32_t offset) { B(b)->SetCurrentPosition(offset); }

// Gives the play cursor in bytes from the buffer's start. The write cursor, which runs ahead of
// it, is not asked for.
uint32_t GetPosition(void* b) {
    DWORD play = 0;
    B(b)->GetCurrentPosition(&play, nullptr);
    return play;
}

// ---------------------------------------------------------------- MIDI music
void MciPlayFromStart(uint32_t deviceId, intptr_t window) {
    MCI_PLAY_PARMS play{};
    play.dwCallback = DWORD_PTR(window);
    play.dwFrom = 0;
    mciSendCommandA(deviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM, DWORD_PTR(&play));
}

void MciClose(uint32_t deviceId) { mciSendCommandA(deviceId, MCI_CLOSE, 0, 0); }

IDirectMusicSegment8* Segment(void* p) { return static_cast<IDirectMusicSegment8*>(p); }

// Only S_FALSE means the segment is not playing, and any other answer counts as playing. Without a
// performance the result is 0.
int SegmentIsPlaying(void* segment) {
    return g_performance && g_performance->IsPlaying(Segment(segment), nullptr) != S_FALSE ? 1 : 0;
}

// Time 0 with no flags stops the segment at once instead of at a musical boundary.
void SegmentStop(void* segment) {
    if (g_performance) g_performance->StopEx(Segment(segment), 0, 0);
}

// The order matters: the segment's instruments are unloaded from the performance, then the loader
// drops its cached reference, and last our own reference goes. The pointer must not be used
// afterwards.
void SegmentRelease(void* segment) {
    if (!segment) return;
    if (g_performance) Segment(segment)->Unload(g_performance);
    if (g_loader) g_loader->ReleaseObjectByUnknown(Segment(segment));
    Segment(segment)->Release();
}

void DeleteOneFile(const char* path) { DeleteFileA(path); }

// The entries are matched by position, so their order must follow the members of MusicDevice.
const MusicDevice kMusic = {MciPlayFromStart, MciClose, SegmentIsPlaying, SegmentStop, SegmentRelease, DeleteOneFile};

const SoundDevice kDirectSound = {
    .create = Create, .initialize = Initialize, .setCooperativeLevel = SetCooperativeLevel, .createPrimary = CreatePrimary, .getCaps = GetCaps, .setPrimaryFormat = SetPrimaryFormat, .release = Release, .enumerate = Enumerate, .createMusicLoader = CreateMusicLoader, .createMusicPerformance = CreateMusicPerformance, .openMusicDevice = OpenMusicDevice, .listMusicPorts = ListMusicPorts, .initMusicAudio = InitMusicAudio, .getMasterVolume = GetMasterVolume, .releaseMusic = ReleaseMusic, .createBuffer = CreateBuffer, .duplicateBuffer = DuplicateBuffer, .releaseBuffer = ReleaseBuffer, .play = Play, .stop = Stop, .getStatus = GetStatus, .lock = Lock, .unlock = Unlock, .setPosition = SetPosition, .getPosition = GetPosition};

}  // namespace

// Both tables are constant and last for the whole program, so callers never free them. They work
// on the same file-wide pointers: music started through this one is what the segment functions of
// the other act on.
const SoundDevice* PlatformSoundDevice() { return &kDirectSound; }
const MusicDevice* PlatformMusicDevice() { return &kMusic; }

}  // namespace pusher_engine
