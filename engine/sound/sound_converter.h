// sound_converter.h - turns one sound stream into plain PCM, a block at a time.
//
// The decoders are tried in a fixed order (PCM WAVE, compressed WAVE, Ogg Vorbis, MPEG
// audio); the first whose opener accepts the stream wins. Each kind supplies the same
// five calls (SoundDecoder); the kinds that are not built answer "not mine".
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/sound/wave_file.h"

namespace pusher_engine {

enum SoundConverterKind : uint32_t {
    kConverterPcmWave = 0,
    kConverterAcm = 1,  // compressed WAVE and MPEG audio
    kConverterOggVorbis = 2,
};

struct SoundConverter {
    uint32_t open;   // 1 from a successful set-up until terminate
    uint32_t ended;  // a read found the decoder empty; cleared by a seek carried out
    uint32_t kind;
    StreamDescriptor stream;  // the caller's; never closed here
    uint32_t dataStart;
    uint32_t dataSize;  // PCM WAVE: PCM bytes present in the stream
    WaveFormat format;  // what reads deliver (PCM)
    void* kindState;    // the compressed kinds' own state
    uint8_t* block;     // decoded PCM waiting to be read (tracked heap)
    uint32_t blockSize;
    uint32_t blockFill;  // bytes of the block not yet read
    uint32_t blockReadOffset;
    uint32_t pcmPosition;  // offset in the decoded sound of the next byte read
};

// An opener's answer for a stream of its kind whose format it refuses (logged, nothing
// held): no later kind is tried.
inline constexpr int kDecoderRefused = -2;

// One kind of decoder behind the converter.
struct SoundDecoder {
    uint32_t kind;
    int (*open)(SoundConverter* c);                   // 0; -1: not this kind; kDecoderRefused (nothing held)
    int (*decode)(SoundConverter* c);                 // one block into c->block; -1 when no data is left
    int (*seek)(SoundConverter* c, uint32_t sample);  // to a sample frame; 0
    uint32_t (*pcmSize)(const SoundConverter* c);     // PCM bytes of the whole sound
    void (*close)(SoundConverter* c);                 // frees the kind's state
};

// The compressed kinds, in the order they are tried after PCM WAVE (their own files).
const SoundDecoder& AcmWaveDecoder();
const SoundDecoder& OggVorbisDecoder();
const SoundDecoder& Mp3Decoder();

// What every converter has done since the start: reads asked of them, blocks their decoders
// gave and the bytes of those, seeks carried out. The work a stream's fill costs, counted.
struct SoundConverterWork {
    uint64_t reads;
    uint64_t decodes;
    uint64_t decodedBytes;
    uint64_t seeks;
};
const SoundConverterWork& GetSoundConverterWork();

int SetupSoundConverter(const StreamDescriptor* stream, SoundConverter* c);   // 0 / -1
int ConvertSoundToPcm(SoundConverter* c, void* destination, uint32_t bytes);  // bytes copied (0 at the end), -1 not open
int SeekSoundConverter(SoundConverter* c, uint32_t sample);                   // 0; -1 not open
int GetSoundConverterFormat(const SoundConverter* c, WaveFormat* format);     // 0; -1 not open
uint32_t GetSoundConverterPcmSize(const SoundConverter* c);                   // 0 when not open
// The whole sound decoded into a new tracked block (the caller frees it). 0 / -1.
int ConvertWholeSoundToPcm(SoundConverter* c, WaveFormat* format, void** data, uint32_t* size);
int TerminateSoundConverter(SoundConverter* c);  // 0; -1 not open

// ---------------------------------------------------------------- Ogg Vorbis
// Bytes per output sample of the Ogg Vorbis kind (2: 16-bit; 1: 8-bit unsigned), taken by
// each open; the sound system's start sets 2.
int& SoundOutputSampleBytesRef();
// PCM bytes of the whole stream (what the kind reports as its size), and the same plus
// 44100 sample frames. Saturated at the largest whole frame count a u32 holds.
uint32_t GetOggPcmByteSize(const SoundConverter* c);
uint32_t GetOggVorbisTotalBytes(const SoundConverter* c);
// vorbisfile's callbacks over a StreamDescriptor; -1 for a null source. Close does
// nothing: the stream belongs to the converter's owner.
size_t OggReadCallback(void* buffer, size_t elementSize, size_t count, void* source);
int OggSeekCallback(void* source, int64_t offset, int origin);
int OggCloseCallback(void* source);
long OggTellCallback(void* source);

// ---------------------------------------------------------------- compressed WAVE and MPEG audio
// Both decode through the audio compression manager (acm_codec.h) from the whole
// compressed data held in memory; a second conversion stream that has converted nothing
// waits so a backward seek restarts at once.
struct Mp3FrameInfo {
    uint8_t layerIndex;    // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t versionIndex;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    uint8_t bitRateIndex;
    uint8_t sampleRateIndex;
    uint8_t padding;
    uint8_t channels;
    uint32_t sampleRate;
    uint32_t bitRate;      // kbit/s
    uint32_t frameLength;  // bytes, header included
    uint32_t samplesPerFrame;
};
// 0; -2 when the bytes do not start with a frame sync; -1 for a reserved or invalid field
// (free-format bit rates included).
int ParseMp3FrameHeader(const uint8_t header[4], Mp3FrameInfo* info);

// The info frame an encoder writes first ("Xing" or "Info" after the side information):
// no audio. Its encoder extension, when there is one, gives the sample frames the encoder
// put before the sound (delay) and after it (padding). 0 when the frame is one, else -1.
struct Mp3InfoTag {
    uint32_t hasDelays;
    uint32_t delay;
    uint32_t padding;
};
int ReadMp3InfoTag(const uint8_t* frame, uint32_t length, const Mp3FrameInfo& info, Mp3InfoTag* tag);
// The sample frames the standard's synthesis filter delays a decoder's output by; the
// platform's codec keeps it, so it is dropped with the encoder's delay.
inline constexpr uint32_t kMp3DecoderDelay = 529;

// Where the frame search starts: past an ID3v2 tag (and its footer in version 4), given
// the file's first ten bytes; 0 when there is no tag.
uint32_t Mp3SearchStart(const uint8_t first[10], uint32_t available);

// The frames of MPEG audio in bytes[0..size) (the stretch between the tags): the first
// frame, where the audio ends and the sample frames of all frames. The first frame must
// be followed by a second valid header of the same kind (or end exactly at the audio's
// end), so one false sync in other data is not taken for audio. 0 / -1.
struct Mp3Frames {
    uint32_t first;
    uint32_t end;
    uint32_t frames;
    uint32_t totalSamples;
    Mp3FrameInfo info;  // of the first frame
};
int WalkMp3Frames(const uint8_t* bytes, uint32_t size, Mp3Frames* out);

}  // namespace pusher_engine
