// acm_converter.cpp - compressed WAVE and MPEG audio, decoded by the audio compression
// manager from the whole compressed data held in memory.
//
// Two conversion streams stand on the same formats: reads decode through the main one,
// and the spare has converted nothing, so a backward seek (a loop to the start) swaps
// them and goes on at once; only the old main stream is opened again. A short sound keeps
// what its first pass decoded, and every later pass reads that instead of the codec, so a
// loop much shorter than a stream's lead costs no codec work at its wraps.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/acm_codec.h"
#include "engine/sound/sound_converter.h"

namespace pusher_engine {

namespace {

struct AcmState {
    uint8_t* sourceFormat;  // WAVEFORMATEX and its extra bytes
    uintptr_t main;
    uintptr_t spare;
    uint8_t* source;  // the whole compressed data
    uint32_t sourceSize;
    uint32_t consumed;     // source bytes the main stream has used
    int32_t totalSamples;  // MPEG audio: of every frame walked; compressed WAVE: -1
    uint32_t chunk;        // source bytes offered to one conversion
    uint32_t pcmSize;      // bytes the layers above take as the sound's size
    uint32_t bounded;      // 1: decoding ends at pcmSize (a "fact" count, an MP3's tagged length)
    uint32_t skipBytes;    // PCM bytes dropped at the start (an MP3's encoder and decoder delay)
    uint32_t skipLeft;     // of them, still to drop on the main stream
    uint32_t delivered;    // PCM bytes delivered since the start of this pass
    uint8_t* held;         // a short sound: what the main stream delivered from its start
    uint32_t heldCapacity;
    uint32_t heldFill;   // bytes of the whole sound in held, once heldWhole
    uint32_t heldWhole;  // 1: held is the whole sound, and passes after the first read it
    uint32_t replaying;  // 1: this pass reads held
};

const AcmCodec* g_codec = nullptr;
bool g_codecSet = false;

// Source bytes a conversion is offered: 2048, or one whole source block when blocks are larger.
constexpr uint32_t kAcmSourceChunk = 2048;
// Conversions that take source bytes but give nothing yet (the codec filling its own
// buffers) before the data counts as undecodable.
constexpr int kAcmSilentConversionsMax = 64;
// A sound of at most this many seconds of PCM is kept decoded after its first pass: a
// stream's first fill is four seconds, so a loop this short would wrap in it.
constexpr uint32_t kAcmHeldSeconds = 4;

// The largest MPEG audio frame: Layer III at 320 kbit/s and 32000 Hz, padded.
constexpr uint32_t kMp3FrameMax = 1441;

AcmState* State(const SoundConverter* c) { return static_cast<AcmState*>(c->kindState); }

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void PutU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void Release(SoundConverter* c) {
    AcmState* s = State(c);
    if (!s) return;
    const AcmCodec* codec = CurrentAcmCodec();
    TrackedFree(s->sourceFormat);
    if (codec && s->main) codec->close(s->main);
    if (codec && s->spare) codec->close(s->spare);
    TrackedFree(s->source);
    TrackedFree(s->held);
    TrackedFree(s);
    c->kindState = nullptr;
}

WaveFormat FixedFields(const uint8_t* format) {
    WaveFormat f{};
    std::memcpy(&f, format, 16);
    return f;
}

// Refuses a source the codec turned down, naming the step (the format's fields logged).
int CodecRefused(const char* reason, const uint8_t* sourceFormat) {
    LogRefusedWaveFormat(reason, FixedFields(sourceFormat));
    return kDecoderRefused;
}

// The output format, both streams and the block size, once the source format and data
// are in place. crossCheck: a format no rule of ours covers is held against what the
// codec suggests for it. 0; -1 without a codec; kDecoderRefused (logged) when the codec
// turns the format down.
int OpenStreams(SoundConverter* c, uint32_t blockNumerator, uint32_t blockDenominator, bool crossCheck) {
    AcmState* s = State(c);
    const AcmCodec* codec = CurrentAcmCodec();
    if (!codec) return -1;
    WaveFormat pcm{};
    pcm.formatTag = kWaveFormatPcm;
    if (codec->suggestPcm(s->sourceFormat, &pcm) != 0)
        return CodecRefused("音声圧縮マネージャがこのフォーマットの PCM を示しません", s->sourceFormat);
    if (pcm.formatTag != kWaveFormatPcm || pcm.blockAlign == 0 || pcm.avgBytesPerSec == 0)
        return CodecRefused("音声圧縮マネージャの示す PCM フォーマットが使えません", s->sourceFormat);
    const WaveFormat source = FixedFields(s->sourceFormat);
    if (crossCheck) {
        // A decoder keeps channels and rate; compressed data never takes more bytes than its PCM.
        if (pcm.channels != source.channels) return CodecRefused("チャンネル数が音声圧縮マネージャの示す PCM と違います", s->sourceFormat);
        if (pcm.samplesPerSec != source.samplesPerSec)
            return CodecRefused("サンプリングレートが音声圧縮マネージャの示す PCM と違います", s->sourceFormat);
        if (source.avgBytesPerSec > pcm.avgBytesPerSec)
            return CodecRefused("秒間バイト数が音声圧縮マネージャの示す PCM より多いです", s->sourceFormat);
    }
    pcm.extraSize = 0;
    if (codec->open(s->sourceFormat, &pcm, &s->main) != 0) {
        s->main = 0;
        return CodecRefused("音声圧縮マネージャが変換ストリームを開けません", s->sourceFormat);
    }
    if (codec->open(s->sourceFormat, &pcm, &s->spare) != 0) {
        s->spare = 0;
        return CodecRefused("音声圧縮マネージャが変換ストリームを開けません", s->sourceFormat);
    }
    c->format = pcm;
    // A source block larger than the usual offer is offered whole, or nothing would convert.
    const uint32_t sourceAlign = U16(s->sourceFormat + 12);
    s->chunk = kAcmSourceChunk;
    if (sourceAlign > s->chunk)
        s->chunk = sourceAlign;
    else if (sourceAlign > 1)
        s->chunk -= s->chunk % sourceAlign;
    uint64_t block = uint64_t(pcm.avgBytesPerSec) * blockNumerator / blockDenominator;
    // The block must take what one offer converts to.
    uint32_t needed = 0;
    if (codec->size(s->main, s->chunk, 1, &needed) == 0 && needed > block) block = needed;
    block -= block % pcm.blockAlign;
    if (block == 0 || block > 64u * 1024 * 1024) return CodecRefused("音声圧縮マネージャの示すブロックが大きすぎます", s->sourceFormat);
    c->blockSize = uint32_t(block);
    c->kind = kConverterAcm;
    return 0;
}

// Room for a short sound's first pass, once its size is known. 0 / -1.
int HoldShortSound(SoundConverter* c) {
    AcmState* s = State(c);
    if (s->pcmSize == 0 || uint64_t(s->pcmSize) > uint64_t(kAcmHeldSeconds) * c->format.avgBytesPerSec) return 0;
    s->held = static_cast<uint8_t*>(TrackedAlloc(s->pcmSize, __FILE__, __LINE__));
    if (!s->held) return -1;
    s->heldCapacity = s->pcmSize;
    return 0;
}

// The MPEG audio source format (an MPEGLAYER3WAVEFORMAT), zero-filled to the largest
// format size the manager reports.
uint8_t* Mp3SourceFormat(const Mp3FrameInfo& f) {
    const AcmCodec* codec = CurrentAcmCodec();
    uint32_t size = codec ? codec->maxFormatSize() : 0;
    if (size < 30) size = 30;
    if (size > 4096) size = 4096;
    auto* p = static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__));
    if (!p) return nullptr;
    PutU16(p + 0, kWaveFormatMpegLayer3);
    PutU16(p + 2, f.channels);
    PutU32(p + 4, f.sampleRate);
    PutU32(p + 8, f.bitRate * 1000 / 8);
    PutU16(p + 12, 1);
    PutU16(p + 14, 0);
    PutU16(p + 16, 12);
    PutU16(p + 18, 1);                  // MPEG
    PutU32(p + 20, f.padding ? 1 : 0);  // padding on, else as the standard has it
    PutU16(p + 24, f.frameLength);
    PutU16(p + 26, 1);
    PutU16(p + 28, 700);  // the decoder's delay in samples
    return p;
}

// The lowest and highest bytes per second of a version's Layer III bit rates.
void Mp3ByteRateRange(const Mp3FrameInfo& f, uint32_t* low, uint32_t* high);

// A WAVE format of MPEG audio against the frames its data holds: channels and rate as the
// first frame's, bytes per second within the version's bit rates, a block align no
// larger than a frame. Null, or what is wrong.
const char* CheckMp3WaveFormat(const WaveFormat& declared, const Mp3FrameInfo& frame) {
    if (declared.channels != frame.channels) return "チャンネル数が MPEG オーディオのフレームと違います";
    if (declared.samplesPerSec != frame.sampleRate) return "サンプリングレートが MPEG オーディオのフレームと違います";
    uint32_t low = 0, high = 0;
    Mp3ByteRateRange(frame, &low, &high);
    if (declared.avgBytesPerSec < low || declared.avgBytesPerSec > high)
        return "秒間バイト数が MPEG オーディオのビットレートの範囲外です";
    if (declared.blockAlign == 0) return "ブロックアラインが 0 です";
    if (declared.blockAlign > kMp3FrameMax) return "ブロックアラインが MPEG オーディオのフレームより大きいです";
    return nullptr;
}

// MPEG audio in bytes[0..size) (a tracked block, taken over: kept or freed), found by the
// same walk, info frame and delays on both roads: an .mp3 file (declared null), or the
// data chunk of a WAVE at streamOffset whose format fields are held against the frames.
// 0, -1 (not MPEG audio), or kDecoderRefused (logged).
int OpenMpegAudio(SoundConverter* c, uint8_t* bytes, uint32_t size, uint32_t streamOffset, const WaveFormat* declared) {
    uint32_t start = 0, end = size;
    if (size >= 10) start = Mp3SearchStart(bytes, size);
    if (size > 128 && std::memcmp(bytes + size - 128, "TAG", 3) == 0) end = size - 128;
    Mp3Frames frames{};
    if (start >= end || WalkMp3Frames(bytes + start, end - start, &frames) != 0) {
        TrackedFree(bytes);
        if (!declared) return -1;
        LogRefusedWaveFormat("データに MPEG オーディオのフレームがありません", *declared);
        return kDecoderRefused;
    }
    if (declared) {
        if (const char* reason = CheckMp3WaveFormat(*declared, frames.info)) {
            TrackedFree(bytes);
            LogRefusedWaveFormat(reason, *declared);
            return kDecoderRefused;
        }
    }
    // An encoder's info frame is no audio: decoded, it is a frame of silence. Its tag can
    // give the encoder's delay and padding, which are no sound either.
    Mp3InfoTag tag{};
    Mp3FrameInfo audio = frames.info;
    const uint32_t infoLength = frames.info.frameLength;
    if (frames.frames > 1 && frames.first + infoLength + 4 <= frames.end &&
        ReadMp3InfoTag(bytes + start + frames.first, infoLength, frames.info, &tag) == 0 &&
        ParseMp3FrameHeader(bytes + start + frames.first + infoLength, &audio) == 0) {
        frames.first += infoLength;
        --frames.frames;
        frames.totalSamples -= frames.info.samplesPerFrame;
    } else {
        tag = Mp3InfoTag{};
        audio = frames.info;
    }
    auto* s = static_cast<AcmState*>(TrackedCalloc(sizeof(AcmState), __FILE__, __LINE__));
    if (!s) {
        TrackedFree(bytes);
        return -1;
    }
    c->kindState = s;
    s->totalSamples = int32_t(frames.totalSamples);
    // The source data is the audio's stretch, moved to the block's front.
    const uint32_t first = start + frames.first, audioSize = frames.end - frames.first;
    std::memmove(bytes, bytes + first, audioSize);
    s->source = bytes;
    s->sourceSize = audioSize;
    c->dataStart = streamOffset + first;
    c->dataSize = audioSize;
    c->stream.functions.seek(c->stream.handle, int32_t(c->dataStart), 0);
    s->sourceFormat = Mp3SourceFormat(audio);
    const int opened = s->sourceFormat ? OpenStreams(c, 4, 3, false) : -1;
    if (opened != 0) {
        Release(c);
        return opened == kDecoderRefused && declared ? kDecoderRefused : -1;
    }
    const uint32_t ba = c->format.blockAlign;
    uint64_t samples = frames.totalSamples;
    if (tag.hasDelays && uint64_t(tag.delay) + tag.padding < samples) {
        // The decoder's own delay comes on top of the encoder's at the start; the padding
        // at the end already allows for it.
        samples -= uint64_t(tag.delay) + tag.padding;
        s->skipBytes = (tag.delay + kMp3DecoderDelay) * ba;
        s->skipLeft = s->skipBytes;
        s->bounded = 1;
    }
    const uint64_t pcm = uint64_t(ba) * samples;
    s->pcmSize = pcm > 0xFFFFFFFFull ? uint32_t(0xFFFFFFFFull - 0xFFFFFFFFull % ba) : uint32_t(pcm);
    if (HoldShortSound(c) != 0) {
        Release(c);
        return -1;
    }
    return 0;
}

int OpenAcmWaveConverter(SoundConverter* c) {
    WaveHeaderInfo info{};
    if (ReadWaveFormatChunk(&c->stream, &info) != 0) return -1;
    // PCM is the PCM opener's: what it refused is refused here too, on every platform.
    if (info.formatSize < 14 || U16(info.format) == kWaveFormatPcm) {
        TrackedFree(info.format);
        return -1;
    }
    WaveFormat source{};
    std::memcpy(&source, info.format, 16);
    if (source.formatTag == kWaveFormatMpegLayer3) {
        // MPEG audio in a WAVE is read as an .mp3 file is: its own frames give the format
        // the codec sees and the sound's length; the header's fields must agree with them.
        TrackedFree(info.format);
        if (FindWaveDataChunk(&c->stream, &info) != 0 || info.dataSize == 0) return -1;
        auto* data = static_cast<uint8_t*>(TrackedAlloc(info.dataSize, __FILE__, __LINE__));
        if (!data) return -1;
        if (c->stream.functions.read(data, 1, info.dataSize, c->stream.handle) != info.dataSize) {
            TrackedFree(data);
            return -1;
        }
        return OpenMpegAudio(c, data, info.dataSize, info.dataStart, &source);
    }
    // The codec divides by these fields and reads the kind's own: a format that cannot be
    // right never reaches it.
    if (const char* reason = CheckCompressedWaveFormat(source, info.format, info.formatSize)) {
        TrackedFree(info.format);
        LogRefusedWaveFormat(reason, source);
        return kDecoderRefused;
    }
    auto* s = static_cast<AcmState*>(TrackedCalloc(sizeof(AcmState), __FILE__, __LINE__));
    if (!s) {
        TrackedFree(info.format);
        return -1;
    }
    c->kindState = s;
    s->totalSamples = -1;
    // The platform reads a WAVEFORMATEX with its extra-size field: a 16-byte chunk gets a
    // zero one, and a field claiming more than the chunk holds is cut to the chunk.
    const uint32_t size = info.formatSize < 18 ? 18 : info.formatSize;
    s->sourceFormat = static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__));
    bool ok = s->sourceFormat != nullptr;
    if (ok) {
        std::memcpy(s->sourceFormat, info.format, info.formatSize);
        if (info.formatSize < 18 || U16(s->sourceFormat + 16) > info.formatSize - 18)
            PutU16(s->sourceFormat + 16, info.formatSize < 18 ? 0 : info.formatSize - 18);
    }
    TrackedFree(info.format);
    info.format = nullptr;
    ok = ok && FindWaveDataChunk(&c->stream, &info) == 0 && info.dataSize > 0;
    if (ok) {
        s->source = static_cast<uint8_t*>(TrackedAlloc(info.dataSize, __FILE__, __LINE__));
        ok = s->source && c->stream.functions.read(s->source, 1, info.dataSize, c->stream.handle) == info.dataSize;
    }
    int opened = -1;
    if (ok) {
        s->sourceSize = info.dataSize;
        c->dataStart = info.dataStart;
        c->dataSize = info.dataSize;
        c->stream.functions.seek(c->stream.handle, int32_t(info.dataStart), 0);
        const bool ruled = source.formatTag == kWaveFormatMsAdpcm || source.formatTag == kWaveFormatImaAdpcm ||
                           source.formatTag == kWaveFormatALaw || source.formatTag == kWaveFormatMuLaw;
        opened = OpenStreams(c, 1, 1, !ruled);
    }
    if (opened == 0) {
        uint32_t pcm = 0;
        if (CurrentAcmCodec()->size(s->main, s->sourceSize, 1, &pcm) != 0) pcm = 0;
        s->pcmSize = pcm - pcm % c->format.blockAlign;
        // The "fact" count is the sound's length: the last block's padding samples are not sound.
        const uint64_t fact = uint64_t(info.factSamples) * c->format.blockAlign;
        if (info.hasFact && fact < s->pcmSize) {
            s->pcmSize = uint32_t(fact);
            s->bounded = 1;
        }
        if (HoldShortSound(c) == 0) return 0;
        opened = -1;
    }
    Release(c);
    return opened;
}

int OpenMp3Converter(SoundConverter* c) {
    void* whole = nullptr;
    uint32_t size = 0;
    if (LoadStreamToMemory(&c->stream, &whole, &size) != 0) return -1;
    return OpenMpegAudio(c, static_cast<uint8_t*>(whole), size, 0, nullptr);
}

// The main stream used up its source: what a short sound's pass delivered is now whole.
int EndOfSource(AcmState* s) {
    s->consumed = s->sourceSize;
    if (s->held && !s->replaying) {
        s->heldWhole = 1;
        s->heldFill = s->delivered;
    }
    return -1;
}

int DecodeAcmBlock(SoundConverter* c) {
    AcmState* s = State(c);
    const AcmCodec* codec = CurrentAcmCodec();
    if (s && s->replaying) {
        const uint32_t left = s->heldFill - s->delivered;
        if (left == 0) return -1;
        const uint32_t n = left < c->blockSize ? left : c->blockSize;
        std::memcpy(c->block, s->held + s->delivered, n);
        s->delivered += n;
        c->blockFill = n;
        return 0;
    }
    if (!s || !codec || !s->main) return -1;
    if (s->bounded && s->delivered >= s->pcmSize) return EndOfSource(s);
    for (int quiet = 0; quiet < kAcmSilentConversionsMax;) {
        const uint32_t left = s->sourceSize - s->consumed;
        if (left == 0) return EndOfSource(s);
        const uint32_t offer = left < s->chunk ? left : s->chunk;
        const bool last = offer == left;  // the codec also gives what it still holds
        uint32_t used = 0, produced = 0;
        if (codec->convert(s->main, s->source + s->consumed, offer, c->block, c->blockSize, last ? 1 : 0, &used,
                           &produced) != 0)
            return EndOfSource(s);
        s->consumed += used;
        produced -= produced % c->format.blockAlign;
        if (produced == 0) {
            // Nothing taken and nothing given: what is left is not a whole block.
            if (used == 0) return EndOfSource(s);
            ++quiet;
            continue;
        }
        // The delay at the start is dropped; what lies past the sound's length is not sound.
        const uint32_t dropped = s->skipLeft < produced ? s->skipLeft : produced;
        s->skipLeft -= dropped;
        produced -= dropped;
        if (s->bounded && produced > s->pcmSize - s->delivered) produced = s->pcmSize - s->delivered;
        if (produced == 0) {
            if (s->bounded && s->delivered >= s->pcmSize) return EndOfSource(s);
            if (used == 0) ++quiet;
            continue;  // all of it delay: the skip shrinks with every pass
        }
        if (dropped) std::memmove(c->block, c->block + dropped, produced);
        if (s->held) {
            if (produced <= s->heldCapacity - s->delivered) {
                std::memcpy(s->held + s->delivered, c->block, produced);
            } else {
                // Longer than the codec said: not kept after all.
                TrackedFree(s->held);
                s->held = nullptr;
            }
        }
        s->delivered += produced;
        c->blockFill = produced;
        return 0;
    }
    s->consumed = s->sourceSize;
    return -1;
}

void SkipInBlock(SoundConverter* c, uint32_t target) {
    const uint32_t skip = target - c->pcmPosition;
    c->blockReadOffset += skip;
    c->blockFill -= skip;
    c->pcmPosition = target;
}

int SeekAcmConverter(SoundConverter* c, uint32_t sample) {
    AcmState* s = State(c);
    const AcmCodec* codec = CurrentAcmCodec();
    if (!s || !codec) return 0;
    const uint64_t target64 = uint64_t(c->format.blockAlign) * sample;
    const uint32_t target = target64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(target64);
    if (c->pcmPosition <= target && target <= uint64_t(c->pcmPosition) + c->blockFill) {
        SkipInBlock(c, target);
        return 0;
    }
    if (target < c->pcmPosition && s->heldWhole) {
        // A short sound decoded whole once: the codec has nothing more to do.
        s->replaying = 1;
        s->delivered = 0;
        c->pcmPosition = 0;
        c->blockFill = 0;
        c->blockReadOffset = 0;
    } else if (target < c->pcmPosition) {
        // Restart on the stream that stands at the start; the used one is opened again to
        // be the next spare.
        const uintptr_t used = s->main;
        s->main = s->spare;
        s->spare = 0;
        if (used) codec->close(used);
        if (!s->main && codec->open(s->sourceFormat, &c->format, &s->main) != 0) s->main = 0;
        if (codec->open(s->sourceFormat, &c->format, &s->spare) != 0) s->spare = 0;
        s->consumed = 0;
        s->skipLeft = s->skipBytes;
        s->delivered = 0;
        c->pcmPosition = 0;
        c->blockFill = 0;
        c->blockReadOffset = 0;
    }
    while (uint64_t(c->pcmPosition) + c->blockFill < target) {
        c->pcmPosition += c->blockFill;
        c->blockFill = 0;
        c->blockReadOffset = 0;
        if (DecodeAcmBlock(c) != 0) {
            c->blockFill = 0;
            return 0;  // past the end: the converter stands at the end
        }
    }
    SkipInBlock(c, target);
    return 0;
}

uint32_t AcmPcmSize(const SoundConverter* c) { return State(c) ? State(c)->pcmSize : 0; }

const SoundDecoder kAcmWave = {kConverterAcm, OpenAcmWaveConverter, DecodeAcmBlock, SeekAcmConverter, AcmPcmSize,
                               Release};
const SoundDecoder kMp3 = {kConverterAcm, OpenMp3Converter, DecodeAcmBlock, SeekAcmConverter, AcmPcmSize, Release};

// Bit rates in kbit/s by version group, layer and index 1..14.
constexpr uint16_t kBitRates[2][3][15] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // MPEG-2/2.5 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // MPEG-2/2.5 Layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // MPEG-2/2.5 Layer III
    },
};
constexpr uint32_t kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

void Mp3ByteRateRange(const Mp3FrameInfo& f, uint32_t* low, uint32_t* high) {
    const uint16_t* rates = kBitRates[f.versionIndex == 0 ? 0 : 1][2];
    *low = rates[1] * 1000u / 8;
    *high = rates[14] * 1000u / 8;
}

bool SameKind(const Mp3FrameInfo& a, const Mp3FrameInfo& b) {
    return a.versionIndex == b.versionIndex && a.layerIndex == b.layerIndex && a.sampleRateIndex == b.sampleRateIndex;
}

bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

}  // namespace

int ParseMp3FrameHeader(const uint8_t h[4], Mp3FrameInfo* f) {
    if (!IsSync(h)) return -2;
    const int versionBits = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    if (versionBits == 1) return -1;
    const uint8_t version = versionBits == 3 ? 0 : versionBits == 2 ? 1
                                                                    : 2;
    const uint8_t layer = uint8_t(3 - ((h[1] >> 1) & 3));
    if (layer == 3) return -1;
    const uint8_t bitRateIndex = h[2] >> 4;
    if (bitRateIndex == 0 || bitRateIndex == 15) return -1;  // free format has no frame length to walk by
    const uint8_t rateIndex = (h[2] >> 2) & 3;
    if (rateIndex == 3) return -1;
    f->versionIndex = version;
    f->layerIndex = layer;
    f->bitRateIndex = bitRateIndex;
    f->sampleRateIndex = rateIndex;
    f->padding = (h[2] >> 1) & 1;
    f->channels = (h[3] >> 6) == 3 ? 1 : 2;
    f->sampleRate = kSampleRates[version][rateIndex];
    f->bitRate = kBitRates[version == 0 ? 0 : 1][layer][bitRateIndex];
    if (layer == 0) {
        f->frameLength = (12000 * f->bitRate / f->sampleRate + f->padding) * 4;
        f->samplesPerFrame = 384;
    } else if (layer == 2 && version != 0) {
        f->frameLength = 72000 * f->bitRate / f->sampleRate + f->padding;
        f->samplesPerFrame = 576;
    } else {
        f->frameLength = 144000 * f->bitRate / f->sampleRate + f->padding;
        f->samplesPerFrame = 1152;
    }
    return 0;
}

uint32_t Mp3SearchStart(const uint8_t b[10], uint32_t available) {
    if (available < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    uint64_t skip = uint64_t(b[6]) * (1u << 21) + uint64_t(b[7]) * (1u << 14) + uint64_t(b[8]) * (1u << 7) + b[9] + 10;
    if (b[3] == 4 && (b[5] & 0x10)) skip += 10;  // a footer follows the tag
    return skip > available ? available : uint32_t(skip);
}

int ReadMp3InfoTag(const uint8_t* frame, uint32_t length, const Mp3FrameInfo& f, Mp3InfoTag* tag) {
    // The tag follows the header, its check word when the frame has one, and the side
    // information (by version and channel count).
    const bool mono = f.channels == 1;
    const uint32_t side = f.versionIndex == 0 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const uint32_t at = 4 + ((frame[1] & 1) ? 0 : 2) + side;
    if (f.layerIndex != 2 || uint64_t(at) + 8 > length) return -1;
    const uint8_t* p = frame + at;
    if (std::memcmp(p, "Xing", 4) != 0 && std::memcmp(p, "Info", 4) != 0) return -1;
    const uint32_t flags = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    uint32_t ext = at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    Mp3InfoTag t{};
    // The encoder's extension: a 9-byte encoder name, then the delays 21 bytes in.
    if (uint64_t(ext) + 24 <= length) {
        const uint8_t* e = frame + ext;
        if (std::memcmp(e, "LAME", 4) == 0 || std::memcmp(e, "Lavc", 4) == 0 || std::memcmp(e, "Lavf", 4) == 0) {
            t.hasDelays = 1;
            t.delay = uint32_t(e[21]) << 4 | e[22] >> 4;
            t.padding = uint32_t(e[22] & 0x0F) << 8 | e[23];
        }
    }
    *tag = t;
    return 0;
}

int WalkMp3Frames(const uint8_t* bytes, uint32_t size, Mp3Frames* out) {
    Mp3Frames w{};
    bool found = false;
    uint32_t pos = 0, lastEnd = 0;
    while (pos + 4 <= size) {
        if (!IsSync(bytes + pos)) {
            ++pos;  // junk between frames, byte by byte
            continue;
        }
        Mp3FrameInfo f{};
        const int parsed = ParseMp3FrameHeader(bytes + pos, &f);
        if (!found) {
            // Audio starts only where a valid frame is followed by another of its kind.
            Mp3FrameInfo next{};
            const uint64_t after = uint64_t(pos) + f.frameLength;
            const bool confirmed =
                parsed == 0 && f.frameLength > 0 &&
                (after == size || (after + 4 <= size && ParseMp3FrameHeader(bytes + after, &next) == 0 && SameKind(f, next)));
            if (!confirmed) {
                ++pos;
                continue;
            }
            found = true;
            w.first = pos;
            w.info = f;
        } else if (parsed != 0 || f.frameLength == 0) {
            return -1;  // a broken header inside the audio
        }
        ++w.frames;
        w.totalSamples += f.samplesPerFrame;
        const uint64_t next = uint64_t(pos) + f.frameLength;
        if (next >= size) {
            lastEnd = size;  // a frame running past the end is cut there
            break;
        }
        lastEnd = uint32_t(next);
        pos = uint32_t(next);
    }
    if (!found) return -1;
    w.end = lastEnd;
    *out = w;
    return 0;
}

const AcmCodec* CurrentAcmCodec() { return g_codecSet ? g_codec : PlatformAcmCodec(); }
void SetAcmCodec(const AcmCodec* codec) {
    g_codec = codec;
    g_codecSet = codec != nullptr;
}

const SoundDecoder& AcmWaveDecoder() { return kAcmWave; }
const SoundDecoder& Mp3Decoder() { return kMp3; }

}  // namespace pusher_engine
