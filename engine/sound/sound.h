// sound.h - the sound system: start and end, sound handles, whole-sound playback.
//
// A sound handle (kind 0x10000000, 4096 slots, 11-bit check values) names a record that
// holds a whole sound decoded to PCM and copied into up to ten buffers that play the
// same data round robin. Every operation below except the store-mode pair fails with -1,
// without a log line, before the sound system has started or for a bad handle.
#pragma once

#include <cstdint>

#include "engine/api/sound.h"
#include "engine/core/list.h"
#include "engine/sound/sound_buffer.h"
#include "engine/sound/sound_converter.h"
#include "engine/sound/wave_file.h"

inline constexpr int kSoundHandleSlots = 4096;
inline constexpr int32_t kSoundHandleKind = 0x10000000;
inline constexpr int kSoundBuffersMax = 10;
// Longer whole sounds become stream sounds.
inline constexpr uint32_t kWholeSoundMaxSeconds = 180;

enum SoundPlayType : int { kPlayTypeNormal = 0, kPlayTypeBack = 1, kPlayTypeLoop = 3 };
enum SoundRecordType : uint32_t { kSoundWhole = 0, kSoundStream = 1 };

// One data source of a stream sound.
struct StreamEntry {
    uint8_t loopCount;
    uint32_t dataKind;          // 2 = a memory copy of the source
    uint8_t* memory;            // tracked block owned by the entry
    uint32_t memorySize;
    StreamDescriptor stream;    // a memory stream over `memory`
    SoundConverter converter;
};
inline constexpr int kStreamEntriesMax = 3;

struct SoundHandleRecord {
    uint32_t checkValue;
    SoundBuffer buffers[kSoundBuffersMax];
    WaveFormat format;
    uint32_t type;              // SoundRecordType
    uint32_t playType;
    uint32_t playStartTime;     // GetMilliCount at the last start
    int32_t linkedHandle;       // stream sounds
    ListNode listNode;          // stream sounds: in the stream list
    StreamEntry entries[kStreamEntriesMax];
    int32_t entryCount;
    uint32_t totalSamples;      // stream sounds: over all entries
    uint32_t ringSize;          // stream sounds: bytes of the ring buffer
    int32_t pcmSize;            // whole sounds: bytes of PCM
    uint8_t* pcmData;           // whole sounds: tracked block owned by the record
    int32_t bufferCount;
    int32_t currentBuffer;      // index of the buffer started last
};

// ---------------------------------------------------------------- start and end
// Start-up calls InitializeSoundSystem (a failure leaves the game silent), the pump the
// per-pass services, the window procedure ReplayOrCloseMciMidi, the end StopMidiMusic and
// TerminateSoundSystem.
int StopMidiMusic();             // 0; -1
int ProcessMusicPlayback();      // once per pump; 0; -1
int ReplayOrCloseMciMidi();      // the window procedure's answer to the end of MIDI music; 0; -1
int InitializeSoundSystem();     // 0, or -1 (already started, or the device refused)
int TerminateSoundSystem();      // 0, or -1 when not started
int FinishWaveFileOutput();      // 0, or -1 when no WAVE output is active
bool SoundSystemStarted();
int GetMusicMode();              // 0 MIDI through MCI, 1 through the music performance
// The primary buffer's format from the device's capabilities.
WaveFormat ChoosePrimaryFormat(const SoundDeviceCaps& caps);
// The message pump a blocking play keeps running (registered by the engine's start-up;
// returns nonzero once the program should stop waiting). Null: a plain wait.
void SetSoundMessagePump(int (*pump)());

// ---------------------------------------------------------------- handles
int AddSoundData(int handle);                 // a new empty record: handle, or -1
SoundHandleRecord* GetSoundRecord(int handle);   // null for a bad handle or before start-up
int SetSoundStoreMode(int mode);              // 0 whole, 2 memory stream, 3 file stream; 1 stores 0; -1 above 3
int GetSoundStoreMode();
int CreateSoundBuffer(const WaveFormat* format, uint32_t bytes, int type, int count, int handle);
int LoadSoundFromImage(const void* data, uint32_t size, int bufferCount, int linkedHandle);
int LoadSoundFileBase(const char* path, int bufferCount, int linkedHandle);
int LoadSoundFile(const char* path, int bufferCount, int linkedHandle);
int DeleteSoundHandle(int handle, int flag = 0);
int DeleteAllSoundHandles(int flag = 0);

// ---------------------------------------------------------------- playback
int PlaySoundHandle(int handle, int playType, int topFlag = 1);
int StopSoundHandle(int handle);
int CheckSoundPlaying(int handle);            // 1, 0, or -1
int GetSoundPositionMs(int handle);
int GetSoundTotalSample(int handle);
int GetSoundTotalTime(int handle);

// ---------------------------------------------------------------- stream sounds
// The stream machinery a long sound or a non-zero store mode hands over to.
int AddStreamSoundWaveImage(const void* data, uint32_t size, int loopCount, int handle, int dataKind,
                            int linkedHandle);
int AddStreamSoundWaveFile(const char* path, int loopCount, int handle, int dataKind, int linkedHandle);
int PrepareStreamSound(int handle);
int PlayStreamSound(int handle, int playType, int topFlag);
int StopStreamSound(int handle);
int CheckStreamSoundPlaying(int handle);
int GetStreamSoundPositionMs(int handle);
int GetStreamSoundTotalSample(int handle);
int ProcessAllStreamSounds();                 // refills every stream's ring; -1 before start-up
// Releases what a stream record holds (entries, list membership, ring); 0, or 1 when
// the record must stay because others still play through its ring.
int ReleaseStreamSound(int handle, SoundHandleRecord* record);
