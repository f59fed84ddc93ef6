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

namespace pusher_engine {

inline constexpr int kSoundHandleSlots = 4096;
inline constexpr int32_t kSoundHandleKind = 0x10000000;
inline constexpr int kSoundBuffersMax = 10;
// Longer whole sounds become stream sounds, as do those of more than kWholeSoundMaxBytes of
// PCM (engine/api/sound.h).
inline constexpr uint32_t kWholeSoundMaxSeconds = 180;
// The device's smallest buffer: a shorter whole sound is followed by silence up to it, so a
// sound of one sample still gets its buffer and plays.
inline constexpr uint32_t kSoundBufferBytesMin = 4;

enum SoundRecordType : uint32_t { kSoundWhole = 0,
                                  kSoundStream = 1 };

// One data source of a stream sound.
struct StreamEntry {
    uint8_t loopCount;  // extra plays before the next entry; 255 = for ever from the loop start
    uint32_t dataKind;  // 0 decoded whole into a WAVE image, 2 a memory copy, 3 the caller's stream
    uint8_t* memory;    // kinds 0 and 2: tracked block owned by the entry
    uint32_t memorySize;
    StreamDescriptor stream;  // kinds 0 and 2: a memory stream over `memory`
    uint32_t loopStartSample;
    int32_t endSample;  // -1 = none
    SoundConverter converter;
};
inline constexpr int kStreamEntriesMax = 3;
inline constexpr int kStreamJumpsMax = 16;
// A stream of one source whose loop is at most this long keeps the loop decoded after its
// first pass, repeated to at least this long, and refills copy whole loops from it: a fill
// and a pump cost a few copies and no converter work however short the loop (a 4-sample loop
// wraps 44,100 times in a four-second fill). Longer loops wrap at most four times a fill.
inline constexpr uint32_t kStreamHeldLoopSeconds = 1;

struct SoundHandleRecord {
    uint32_t checkValue;
    SoundBuffer buffers[kSoundBuffersMax];
    WaveFormat format;
    uint32_t type;           // SoundRecordType
    uint32_t playType;       // stream sounds: the last play type given
    uint32_t playStartTime;  // GetMilliCount at the last start
    // Stream sounds.
    int32_t linkedHandle;    // the stream whose ring this one plays through; -1 its own
    int32_t userCount;       // streams linked to this one
    int32_t playingHandle;   // the stream playing this record's ring; -1 none
    uint32_t deletePending;  // deleted while others were still linked
    uint32_t ringSize;       // bytes of the ring buffer
    int32_t writeCursor;     // ring offset of the next refill; kStreamNothingWritten before the first
    int32_t guardOffset;     // write cursor - 4 s, wrapped; -1 before the first fill
    StreamEntry entries[kStreamEntriesMax];
    uint8_t entrySourceOwned[kStreamEntriesMax];  // the entry's source belongs to the handle
    int32_t entryCount;
    uint32_t currentEntry;
    uint32_t entryEndCount;
    int32_t readPosition;  // bytes of the current entry read
    uint32_t totalSamples;
    uint32_t playedBytes;  // since the start, loop aware
    uint32_t lastCursor;
    uint8_t prepared;
    uint8_t endWritten;       // the last data is written and silence follows
    uint8_t loopJumpPending;  // from a loop jump until the play cursor passes it
    uint8_t finished;         // reading went past the last entry
    uint32_t loopStartPosition;
    uint32_t endOffset;
    uint32_t cursorAtEnd;
    uint32_t jumpOffset;
    // Counted in bytes since the ring was prepared, so no comparison of ring offsets can
    // miss a wrap: what the writer put in, how far the play cursor went, where the data
    // ended, and the loop jumps written but not yet played (oldest first; a loop shorter
    // than the lead has several ahead of the cursor).
    uint64_t writtenTravel;
    uint64_t playedTravel;
    uint64_t endTravel;
    uint64_t jumpTravel[kStreamJumpsMax];
    uint32_t jumpStart[kStreamJumpsMax];  // the played count each jump starts again from
    uint32_t jumpCount;
    ListNode listNode;  // in the stream list
    // The held loop (see kStreamHeldLoopSeconds): the loop from heldStart, heldLoopBytes of it,
    // repeated heldImageBytes / heldLoopBytes times. Collected from the converter's reads of a
    // pass that began at heldStart; null until one ended.
    uint8_t* heldImage;  // tracked block
    uint32_t heldImageBytes;
    uint32_t heldLoopBytes;
    uint32_t heldStart;
    uint8_t* heldCollect;  // tracked block of the pass being collected, heldCollectFill bytes
    uint32_t heldCollectFill;
    uint8_t heldCollecting;
    uint8_t heldRefused;     // the loop is longer than held loops are
    uint8_t converterStale;  // the writer copied the held loop: the converter is not at readPosition
    // Whole sounds.
    int32_t pcmSize;   // bytes of PCM
    uint8_t* pcmData;  // tracked block owned by the record
    int32_t bufferCount;
    int32_t currentBuffer;  // index of the buffer started last
};
inline constexpr int32_t kStreamNothingWritten = -800;

// ---------------------------------------------------------------- start and end
// Start-up calls InitializeSoundSystem (a failure leaves the game silent), the pump the
// per-pass services, the window procedure ReplayOrCloseMciMidi, the end StopMidiMusic and
// TerminateSoundSystem.
int StopMidiMusic();          // 0; -1
int ProcessMusicPlayback();   // once per pump; 0; -1
int ReplayOrCloseMciMidi();   // the window procedure's answer to the end of MIDI music; 0; -1
int InitializeSoundSystem();  // 0, or -1 (already started, or the device refused)
int TerminateSoundSystem();   // 0, or -1 when not started
int FinishWaveFileOutput();   // 0, or -1 when no WAVE output is active
bool SoundSystemStarted();
int GetMusicMode();  // 0 MIDI through MCI, 1 through the music performance
// The primary buffer's format from the device's capabilities.
WaveFormat ChoosePrimaryFormat(const SoundDeviceCaps& caps);
// The message pump a blocking play keeps running (nonzero once the program should stop
// waiting): the main window's pump, unless another is set here (null restores it).
void SetSoundMessagePump(int (*pump)());

// ---------------------------------------------------------------- handles
// The game's calls (loading, playing, stopping, deleting, the store mode) are in
// engine/api/sound.h.
int AddSoundData(int handle);                   // a new empty record: handle, or -1
SoundHandleRecord* GetSoundRecord(int handle);  // null for a bad handle or before start-up
int CreateSoundBuffer(const WaveFormat* format, uint32_t bytes, int type, int count, int handle);
// How one load keeps its sound. The public loads pass the user's setting (SetSoundStoreMode);
// a layer that needs its own (a movie's audio track) passes it here and leaves the user's alone.
struct SoundLoadOptions {
    int storeMode;  // a SoundStoreMode (0 whole, 2 streamed from memory, 3 from the file)
};
SoundLoadOptions CurrentSoundLoadOptions();  // the user's setting
int LoadSoundFromImage(const void* data, uint32_t size, int bufferCount, int linkedHandle);
int LoadSoundFromImageWith(const void* data, uint32_t size, int bufferCount, int linkedHandle,
                           const SoundLoadOptions& options);
int LoadSoundFileBase(const char* path, int bufferCount, int linkedHandle);
int LoadSoundFileWith(const char* path, int bufferCount, int linkedHandle, const SoundLoadOptions& options);

// ---------------------------------------------------------------- music sound
// One sound handle played as the background music; the next piece deletes it first.
// StartMusic (its public name) and StopMusicPlayback are in engine/api/sound.h.
int PlayMusicFile(const char* path, int playType);  // 0, or -1 when the file cannot be loaded
int GetMusicSoundHandle();                          // -1 when none

// ---------------------------------------------------------------- MIDI music handles
// Music handles (kind 0x58000000, 256 slots) play MIDI through MCI (music mode 0) or the
// music performance (mode 1). Nothing in the engine makes one; these find the table
// empty unless something did. Each fails with -1 for a bad handle or before start-up.
inline constexpr int kMusicHandleSlots = 256;
inline constexpr int32_t kMusicHandleKind = 0x58000000;

struct MusicHandleRecord {
    uint32_t checkValue;
    uint32_t playing;      // mode 1: 1 while the segment plays
    uint32_t seenPlaying;  // mode 1: the performance once reported it playing
    uint8_t* midiData;     // tracked block
    uint32_t midiDataSize;
    void* segment;  // the performance's segment, or null
};

// The MCI sequencer's state.
struct MciMidiState {
    uint32_t deviceId;
    uint32_t loop;           // 1 = play again at the end
    uint32_t playing;        // 1 from a play until the device is closed
    char tempFilePath[260];  // the MIDI file written for MCI
    uint32_t tempFileWritten;
};

// The MIDI music the engine's end stops: a sound handle or a music handle.
struct CurrentMidiMusic {
    uint32_t set;
    uint32_t isSoundHandle;
    int handle;
};

MusicHandleRecord* GetMusicRecord(int handle);  // null for a bad handle or before start-up
int GetMusicPlayState(int handle);              // mode 0: MCI playing; mode 1: the record's playing; -1
int StopMusicHandle(int handle);                // 0; -1
int DeleteMusicHandle(int handle);              // 0; -1
int DeleteAllMusicHandles();                    // 0; -1 before start-up

// ---------------------------------------------------------------- stream sounds
// A stream sound plays through a six-second ring buffer refilled, a piece at a time, from
// up to three sources while it plays (ProcessAllStreamSounds, from the message pump).
int AddSreamSound(const StreamDescriptor* stream, int loopCount, int handle, int dataKind, int* sourceCopied,
                  int linkedHandle);
int AddStreamSoundWaveFile(const char* path, int loopCount, int handle, int dataKind, int linkedHandle);
int AddStreamSoundWaveImage(const void* data, uint32_t size, int loopCount, int handle, int dataKind,
                            int linkedHandle);
int PrepareStreamSound(int handle);
int PlayStreamSound(int handle, int playType, int topFlag);
int StopStreamSound(int handle);
int CheckStreamSoundPlaying(int handle);
int GetStreamSoundPositionMs(int handle);
int ProcessStreamSound(int handle);  // 0; -1 when nothing could be written this time
int ProcessAllStreamSounds();        // -1 before start-up
// Releases what a stream record holds (entries, list membership, ring) when its handle is
// deleted: 0, or 1 when the record must stay because others still play through its ring.
int ReleaseStreamSound(int handle, SoundHandleRecord* record);

}  // namespace pusher_engine
