// wave_file.h - the RIFF/WAVE container: walking a header on a stream, building a file
// image in memory, whole-file loads, and sample/millisecond arithmetic.
//
// Every length and offset read from a file is checked against what the stream holds:
// a walk that runs out of bytes fails at once, and a "data" chunk longer than the
// stream is cut to what is there.
#pragma once

#include <cstdint>

#include "engine/file/file_access.h"

namespace pusher_engine {

// The platform's WAVEFORMATEX, byte for byte (18 bytes, little-endian, no padding).
#pragma pack(push, 1)
struct WaveFormat {
    uint16_t formatTag;  // 1 = PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;  // bytes of one sample frame
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18, "WaveFormat must match the 18-byte platform layout");

inline constexpr uint16_t kWaveFormatPcm = 1;
// Compressed tags whose fields have rules of their own.
inline constexpr uint16_t kWaveFormatMsAdpcm = 2;
inline constexpr uint16_t kWaveFormatALaw = 6;
inline constexpr uint16_t kWaveFormatMuLaw = 7;
inline constexpr uint16_t kWaveFormatImaAdpcm = 0x11;
inline constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;
// A format whose sub-format (a GUID after the fixed fields) says what the samples are.
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// A stream the decoders read: the six stream operations and the stream's handle.
struct StreamDescriptor {
    StreamFunctions functions;
    uintptr_t handle;
};

// What ParseWaveHeader found. format is a tracked block of formatSize bytes (the
// caller frees it with TrackedFree).
struct WaveHeaderInfo {
    uint8_t* format;
    uint32_t formatSize;
    uint32_t dataStart;    // stream position of the first sample byte
    uint32_t dataSize;     // the data chunk's size, cut to the bytes the stream holds
    uint32_t hasFact;      // a "fact" chunk came before "data"
    uint32_t factSamples;  // its sample frame count (compressed formats: the decoded length)
};

// Reads the header from the stream's current position (its start). Only the "fmt "
// chunk is read by the first step; the second walks to "data". Split so an opener can
// refuse the format before the walk. 0 / -1 (nothing held on failure).
int ReadWaveFormatChunk(const StreamDescriptor* stream, WaveHeaderInfo* info);
int FindWaveDataChunk(const StreamDescriptor* stream, WaveHeaderInfo* info);
// Both steps in one; on failure nothing is held.
int ParseWaveHeader(const StreamDescriptor* stream, WaveHeaderInfo* info);

// The PCM the engine hands to the device: one or two channels, 8- or 16-bit samples, a
// block align of channels x bits / 8, bytes per second of rate x block align and a rate
// the device's buffers take. A format that is anything else reaches neither the device
// nor the codec: the platform's libraries divide by these fields and index by them.
inline constexpr uint32_t kWaveRateMin = 100;
inline constexpr uint32_t kWaveRateMax = 200000;
// Null when the format is playable PCM, else what is wrong with it.
const char* CheckPlayablePcmFormat(const WaveFormat& format);
// A compressed source format the codec is asked about: one or two channels, a rate in
// the range above, non-zero block align and bytes per second, and for the kinds with rules
// of their own (μ-law, A-law, IMA and Microsoft ADPCM) those rules: their bits, the block
// align their block layout gives and the bytes per second of rate x block align / samples
// per block (read from the chunk's extra bytes). formatBytes is the whole format chunk.
// MPEG audio is held against its frames by its opener. Null, or what is wrong.
const char* CheckCompressedWaveFormat(const WaveFormat& format, const uint8_t* formatBytes, uint32_t formatSize);
// The plain PCM format an extensible format chunk (formatBytes, formatSize bytes) describes:
// null, with *pcm set (checked by CheckPlayablePcmFormat as any PCM), when its sub-format is
// PCM; else why not, written into reason (room for 160 bytes; a sub-format that is not PCM
// is named there).
const char* ExtensibleToPcm(const uint8_t* formatBytes, uint32_t formatSize, WaveFormat* pcm, char reason[160]);
// The one log line of a refused format: the reason and every field.
void LogRefusedWaveFormat(const char* reason, const WaveFormat& format);

// A 16-byte PCM format chunk has no extra-size field; its bits per sample are taken from
// the block align (the field as written is not trusted). -1 for 0 channels.
int FixShortPcmFormat(WaveFormat* format);

// A complete RIFF/WAVE image (28 + formatSize + dataSize bytes, tracked heap). 0 / -1.
int CreateWaveImage(void** image, uint32_t* imageSize, const void* format, uint32_t formatSize,
                    const void* data, uint32_t dataSize);

// Whole file through the file-access layer / whole stream, into a tracked block. 0 / -1.
// A short read gives the bytes read as the size.
int LoadSoundFileToMemory(const char* path, void** data, uint32_t* size);
int LoadStreamToMemory(const StreamDescriptor* stream, void** data, uint32_t* size);

// samples x 1000 / rate without overflow, truncated; 0 for a rate of 0 or below.
int SamplesToMilliseconds(int samples, int samplesPerSec);

// The 46-byte header of a 16-bit stereo 44100 Hz WAVE output of `frames` sample frames.
inline constexpr uint32_t kWaveOutputHeaderSize = 46;
void BuildWaveOutputHeader(uint32_t frames, uint8_t header[kWaveOutputHeaderSize]);

}  // namespace pusher_engine
