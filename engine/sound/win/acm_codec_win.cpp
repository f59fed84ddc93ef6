// acm_codec_win.cpp - the audio compression manager (msacm32) behind the compressed
// converter kinds.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include "engine/sound/acm_codec.h"

namespace pusher_engine {

namespace {

// Converts compressed audio to PCM through the Windows audio compression manager, offered to the
// engine as a table of plain functions. A caller learns how large a format can be, asks for a PCM
// format that suits the source, opens a stream between the two, sizes its buffers, converts piece
// by piece and closes the stream. The stream handle travels as an integer, so callers need no
// Windows types, and this code keeps no state between calls.
const WAVEFORMATEX* Source(const void* p) { return static_cast<const WAVEFORMATEX*>(p); }
HACMSTREAM Stream(uintptr_t s) { return reinterpret_cast<HACMSTREAM>(s); }

uint32_t MaxFormatSize() {
    DWORD size = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != 0) return 0;
    return size;
}

// Only the tag is fixed by the flag. The manager fills in rate, channels and bits from the source
// format, so the caller must check what comes back.
int SuggestPcm(const void* source, WaveFormat* pcm) {
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, const_cast<WAVEFORMATEX*>(Source(source)), &out, sizeof out,
                         ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return -1;
    static_assert(sizeof out == sizeof *pcm);
    memcpy(pcm, &out, sizeof out);
    return 0;
}

// With no driver named, the manager looks for one that can do this conversion. The non-realtime
// flag also admits drivers that cannot keep pace with playback. *stream is set only on success,
// and Close must then be called on it.
int Open(const void* source, const WaveFormat* pcm, uintptr_t* stream) {
    WAVEFORMATEX out;
    memcpy(&out, pcm, sizeof out);
    HACMSTREAM s = nullptr;
    if (acmStreamOpen(&s, nullptr, const_cast<WAVEFORMATEX*>(Source(source)), &out, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != 0)
        return -1;
    *stream = reinterpret_cast<uintptr_t>(s);
    return 0;
}

void Close(uintptr_t stream) { acmStreamClose(Stream(stream), 0); }

// With fromSource set, bytes is a source length and the answer is the destination room it needs.
// Otherwise it is the reverse.
int Size(uintptr_t stream, uint32_t bytes, int fromSource, uint32_t* out) {
    DWORD n = 0;
    if (acmStreamSize(Stream(stream), bytes, &n, fromSource ? ACM_STREAMSIZEF_SOURCE : ACM_STREAMSIZEF_DESTINATION) != 0)
        return -1;
    *out = n;
    return 0;
}

int Convert(uintptr_t stream, const uint8_t* src, uint32_t srcBytes, uint8_t* dst, uint32_t dstBytes, int end,
            uint32_t* srcUsed, uint32_t* dstUsed) {
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;  // 84 bytes on 32-bit Windows, more on 64-bit
    h.pbSrc = const_cast<uint8_t*>(src);
    h.cbSrcLength = srcBytes;
    h.pbDst = dst;
    h.cbDstLength = dstBytes;
    // A header must be prepared before conversion and unprepared afterwards with the same buffers
    // and lengths, so h's pointers and lengths stay unchanged in between.
    if (acmStreamPrepareHeader(Stream(stream), &h, 0) != 0) return -1;
    // Block alignment makes the manager convert whole source blocks only. A tail may remain, so
    // the caller must offer the bytes beyond *srcUsed again with the next piece.
    acmStreamConvert(Stream(stream), &h, ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0));
    *srcUsed = h.cbSrcLengthUsed <= srcBytes ? h.cbSrcLengthUsed : srcBytes;
    *dstUsed = h.cbDstLengthUsed <= dstBytes ? h.cbDstLengthUsed : dstBytes;
    acmStreamUnprepareHeader(Stream(stream), &h, 0);
    return 0;
}

const AcmCodec kAcm = {MaxFormatSize, SuggestPcm, Open, Close, Size, Convert};

}  // namespace

const AcmCodec* PlatformAcmCodec() { return &kAcm; }

}  // namespace pusher_engine
