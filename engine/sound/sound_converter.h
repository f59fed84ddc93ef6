// sound_converter.h - turns one sound stream into plain PCM, a block at a time.
//
// The decoders are tried in a fixed order (PCM WAVE, compressed WAVE, Ogg Vorbis, MPEG
// audio); the first whose opener accepts the stream wins. Each kind supplies the same
// five calls (SoundDecoder); the kinds that are not built answer "not mine".
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/sound/wave_file.h"

enum SoundConverterKind : uint32_t {
    kConverterPcmWave = 0,
    kConverterAcm = 1,      // compressed WAVE and MPEG audio
    kConverterOggVorbis = 2,
};

struct SoundConverter {
    uint32_t open;            // 1 from a successful set-up until terminate
    uint32_t ended;           // a read found the decoder empty; cleared by a seek carried out
    uint32_t kind;
    StreamDescriptor stream;  // the caller's; never closed here
    uint32_t dataStart;
    uint32_t dataSize;        // PCM WAVE: PCM bytes present in the stream
    WaveFormat format;        // what reads deliver (PCM)
    void* kindState;          // the compressed kinds' own state
    uint8_t* block;           // decoded PCM waiting to be read (tracked heap)
    uint32_t blockSize;
    uint32_t blockFill;       // bytes of the block not yet read
    uint32_t blockReadOffset;
    uint32_t pcmPosition;     // offset in the decoded sound of the next byte read
};

// One kind of decoder behind the converter.
struct SoundDecoder {
    uint32_t kind;
    int (*open)(SoundConverter* c);                    // 0, or -1: not this kind (nothing held)
    int (*decode)(SoundConverter* c);                  // one block into c->block; -1 when no data is left
    int (*seek)(SoundConverter* c, uint32_t sample);   // to a sample frame; 0
    uint32_t (*pcmSize)(const SoundConverter* c);      // PCM bytes of the whole sound
    void (*close)(SoundConverter* c);                  // frees the kind's state
};

// The compressed kinds, in the order they are tried after PCM WAVE (their own files).
const SoundDecoder& AcmWaveDecoder();
const SoundDecoder& OggVorbisDecoder();
const SoundDecoder& Mp3Decoder();

int SetupSoundConverter(const StreamDescriptor* stream, SoundConverter* c);   // 0 / -1
int ConvertSoundToPcm(SoundConverter* c, void* destination, uint32_t bytes);  // bytes copied (0 at the end), -1 not open
int SeekSoundConverter(SoundConverter* c, uint32_t sample);                   // 0; -1 not open
int GetSoundConverterFormat(const SoundConverter* c, WaveFormat* format);     // 0; -1 not open
uint32_t GetSoundConverterPcmSize(const SoundConverter* c);                   // 0 when not open
// The whole sound decoded into a new tracked block (the caller frees it). 0 / -1.
int ConvertWholeSoundToPcm(SoundConverter* c, WaveFormat* format, void** data, uint32_t* size);
int TerminateSoundConverter(SoundConverter* c);                               // 0; -1 not open

// ---------------------------------------------------------------- Ogg Vorbis
// Bytes per output sample of the Ogg Vorbis kind (2: 16-bit; 1: 8-bit unsigned), taken by
// each open; the sound system's start sets 2.
int& SoundOutputSampleBytesRef();
// PCM bytes of the whole stream, and the same plus 44100 sample frames (what the kind
// reports as its size). Saturated at the largest whole frame count a u32 holds.
uint32_t GetOggPcmByteSize(const SoundConverter* c);
uint32_t GetOggVorbisTotalBytes(const SoundConverter* c);
// vorbisfile's callbacks over a StreamDescriptor; -1 for a null source. Close does
// nothing: the stream belongs to the converter's owner.
size_t OggReadCallback(void* buffer, size_t elementSize, size_t count, void* source);
int OggSeekCallback(void* source, int64_t offset, int origin);
int OggCloseCallback(void* source);
long OggTellCallback(void* source);
