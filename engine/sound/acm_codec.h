// acm_codec.h - the platform's audio compression manager as the compressed converter
// kinds use it: a PCM format suggested for a source format, conversion streams, sizes
// and block conversion. The Windows table is msacm32; Linux has none (null), so there the
// compressed kinds find their streams but cannot open them. Tests may install their own.
#pragma once

#include <cstdint>

#include "engine/sound/wave_file.h"

namespace pusher_engine {

struct AcmCodec {
    uint32_t (*maxFormatSize)();                                                      // 0 when the manager says nothing
    int (*suggestPcm)(const void* sourceFormat, WaveFormat* pcm);                     // 0 / -1
    int (*open)(const void* sourceFormat, const WaveFormat* pcm, uintptr_t* stream);  // 0 / -1
    void (*close)(uintptr_t stream);
    // Bytes on the other side: of PCM for `bytes` of source (fromSource 1), or of source
    // for `bytes` of PCM. 0 / -1.
    int (*size)(uintptr_t stream, uint32_t bytes, int fromSource, uint32_t* out);
    // Whole source blocks of src into dst (end 1: also what the codec still holds).
    // -1 when the conversion header cannot be prepared; else 0 with the counts.
    int (*convert)(uintptr_t stream, const uint8_t* src, uint32_t srcBytes, uint8_t* dst, uint32_t dstBytes, int end,
                   uint32_t* srcUsed, uint32_t* dstUsed);
};

const AcmCodec* PlatformAcmCodec();  // null when the platform has none
const AcmCodec* CurrentAcmCodec();
void SetAcmCodec(const AcmCodec* codec);  // null = the platform's

}  // namespace pusher_engine
