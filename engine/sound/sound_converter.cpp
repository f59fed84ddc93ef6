// sound_converter.cpp - the converter's record, opening order, block buffer, reads and
// seeks, and the PCM WAVE kind.
#include "engine/sound/sound_converter.h"

#include <cstring>

#include "engine/api/sound.h"
#include "engine/core/tracked_heap.h"

namespace pusher_engine {

namespace {

// A seek closer than this to where the converter stands is not carried out, so a
// rewind to the current place costs nothing.
constexpr int64_t kSeekSkipBytes = 16;

SoundConverterWork g_work{};

// One block from the kind's decoder, counted.
int DecodeBlock(const SoundDecoder* decoder, SoundConverter* c) {
    ++g_work.decodes;
    const int result = decoder->decode(c);
    if (result == 0) g_work.decodedBytes += c->blockFill;
    return result;
}

// ---------------------------------------------------------------- PCM WAVE
int OpenPcmWaveConverter(SoundConverter* c) {
    WaveHeaderInfo info{};
    if (ReadWaveFormatChunk(&c->stream, &info) != 0) return -1;
    WaveFormat format{};
    if (uint16_t(info.format[0] | info.format[1] << 8) == kWaveFormatExtensible) {
        // PCM may come as the extensible format; any other sub-format is no kind of ours.
        char reason[160];
        WaveFormat fixed{};
        std::memcpy(&fixed, info.format, 16);
        const char* refused = ExtensibleToPcm(info.format, info.formatSize, &format, reason);
        TrackedFree(info.format);
        if (refused) {
            LogRefusedWaveFormat(refused, fixed);
            return kDecoderRefused;
        }
    } else {
        bool ok = info.formatSize <= sizeof format;  // a longer PCM format would not fit the record
        if (ok) {
            std::memcpy(&format, info.format, info.formatSize);
            ok = format.formatTag == kWaveFormatPcm;
        }
        TrackedFree(info.format);
        if (!ok) return -1;
    }
    // From here the file is a PCM WAVE: a format the device cannot play is refused, and no
    // other kind gets to guess at it.
    if (info.formatSize == 16 && format.channels != 0) FixShortPcmFormat(&format);
    if (const char* reason = CheckPlayablePcmFormat(format)) {
        LogRefusedWaveFormat(reason, format);
        return kDecoderRefused;
    }
    if (FindWaveDataChunk(&c->stream, &info) != 0) return -1;
    // A data chunk cut off mid-frame keeps only its whole frames.
    if (info.dataSize % format.blockAlign) info.dataSize -= info.dataSize % format.blockAlign;
    c->format = format;
    c->dataStart = info.dataStart;
    c->dataSize = info.dataSize;
    // One second a block, but never more than the data.
    c->blockSize = format.avgBytesPerSec;
    if (c->blockSize > info.dataSize) c->blockSize = info.dataSize > format.blockAlign ? info.dataSize : format.blockAlign;
    c->kind = kConverterPcmWave;
    return 0;
}

int DecodePcmWaveBlock(SoundConverter* c) {
    const int32_t here = c->stream.functions.tell(c->stream.handle);
    const int64_t offset = int64_t(here) - c->dataStart;
    if (here < 0 || offset < 0 || offset >= c->dataSize) return -1;
    const uint32_t left = c->dataSize - uint32_t(offset);
    const uint32_t wanted = left < c->blockSize ? left : c->blockSize;
    // What the stream really gave, so a short stream never leaves stale block bytes.
    const uint32_t got = c->stream.functions.read(c->block, 1, wanted, c->stream.handle);
    if (got == 0) return -1;
    c->blockFill = got;
    return 0;
}

int SeekPcmWaveConverter(SoundConverter* c, uint32_t sample) {
    uint64_t bytes = uint64_t(c->format.blockAlign) * sample;
    if (bytes > c->dataSize) bytes = c->dataSize;
    c->stream.functions.seek(c->stream.handle, int32_t(c->dataStart + bytes), 0);
    c->pcmPosition = uint32_t(bytes);
    c->blockFill = 0;
    c->blockReadOffset = 0;
    return 0;
}

uint32_t PcmWaveSize(const SoundConverter* c) { return c->dataSize; }
void ClosePcmWave(SoundConverter*) {}

const SoundDecoder kPcmWave = {kConverterPcmWave, OpenPcmWaveConverter, DecodePcmWaveBlock,
                               SeekPcmWaveConverter, PcmWaveSize, ClosePcmWave};

// The kinds in the order they are tried.
const SoundDecoder* const* Openers() {
    static const SoundDecoder* const order[] = {&kPcmWave, &AcmWaveDecoder(), &OggVorbisDecoder(),
                                                &Mp3Decoder(), nullptr};
    return order;
}

const SoundDecoder* DecoderOf(const SoundConverter* c) {
    switch (c->kind) {
        case kConverterPcmWave:
            return &kPcmWave;
        case kConverterAcm:
            return &AcmWaveDecoder();  // MPEG audio shares its calls
        case kConverterOggVorbis:
            return &OggVorbisDecoder();
        default:
            return nullptr;
    }
}

}  // namespace

int SetupSoundConverter(const StreamDescriptor* stream, SoundConverter* c) {
    std::memset(c, 0, sizeof *c);
    c->stream = *stream;
    const SoundDecoder* opened = nullptr;
    for (const SoundDecoder* const* d = Openers(); *d && !opened; ++d) {
        c->stream.functions.seek(c->stream.handle, 0, 0);
        const int result = (*d)->open(c);
        if (result == kDecoderRefused) return -1;  // logged by the kind
        if (result == 0) opened = *d;
    }
    if (!opened) return -1;
    // What a codec suggests or a decoder delivers goes to the device too.
    if (const char* reason = CheckPlayablePcmFormat(c->format)) {
        LogRefusedWaveFormat(reason, c->format);
        opened->close(c);
        return -1;
    }
    c->block = static_cast<uint8_t*>(TrackedAlloc(c->blockSize ? c->blockSize : 1, __FILE__, __LINE__));
    if (!c->block) {
        opened->close(c);
        return -1;
    }
    c->open = 1;
    return 0;
}

const SoundConverterWork& GetSoundConverterWork() { return g_work; }

int ConvertSoundToPcm(SoundConverter* c, void* destination, uint32_t bytes) {
    if (!c->open) return -1;
    ++g_work.reads;
    if (c->ended || bytes == 0) return 0;
    const SoundDecoder* decoder = DecoderOf(c);
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = 0;
    while (bytes > 0) {
        if (c->blockFill == 0) {
            c->blockReadOffset = 0;
            if (!decoder || DecodeBlock(decoder, c) != 0) {
                c->ended = 1;
                break;
            }
        }
        const uint32_t n = bytes < c->blockFill ? bytes : c->blockFill;
        std::memcpy(out + copied, c->block + c->blockReadOffset, n);
        c->blockFill -= n;
        c->blockReadOffset += n;
        c->pcmPosition += n;
        copied += n;
        bytes -= n;
    }
    return int(copied);
}

int SeekSoundConverter(SoundConverter* c, uint32_t sample) {
    if (!c->open) return -1;
    const int64_t delta = int64_t(c->format.blockAlign) * sample - int64_t(c->pcmPosition);
    if (delta > -kSeekSkipBytes && delta < kSeekSkipBytes) return 0;
    const SoundDecoder* decoder = DecoderOf(c);
    ++g_work.seeks;
    const int result = decoder ? decoder->seek(c, sample) : -1;
    c->ended = 0;
    return result;
}

int GetSoundConverterFormat(const SoundConverter* c, WaveFormat* format) {
    if (!c->open) return -1;
    *format = c->format;
    return 0;
}

uint32_t GetSoundConverterPcmSize(const SoundConverter* c) {
    const SoundDecoder* decoder = c->open ? DecoderOf(c) : nullptr;
    return decoder ? decoder->pcmSize(c) : 0;
}

int ConvertWholeSoundToPcm(SoundConverter* c, WaveFormat* format, void** data, uint32_t* size) {
    if (!c->open) return -1;
    // A decoded kind's size comes from the file (a granule position, a frame count) and can
    // claim gigabytes: past the whole-sound bound nothing is decoded. Within it the decode
    // goes into one block of the stated size, never grown (a grown block and the one it
    // replaces would be alive together).
    const uint32_t total = GetSoundConverterPcmSize(c);
    if (total > kWholeSoundMaxBytes) return -1;
    auto* block = static_cast<uint8_t*>(TrackedAlloc(total ? total : 1, __FILE__, __LINE__));
    if (!block) return -1;
    // From the start, whatever was read before.
    const SoundDecoder* decoder = DecoderOf(c);
    decoder->seek(c, 0);
    c->ended = 0;
    uint32_t got = 0;
    if (c->kind == kConverterPcmWave) {
        // Straight from the stream: the block buffer would only add a copy.
        got = total ? c->stream.functions.read(block, 1, total, c->stream.handle) : 0;
        c->pcmPosition = got;
    } else {
        while (got < total) {
            const int n = ConvertSoundToPcm(c, block + got, total - got);
            if (n <= 0) break;
            got += uint32_t(n);
        }
    }
    // Only the bytes that arrived are the sound; a short stream ends early.
    got -= got % (c->format.blockAlign ? c->format.blockAlign : 1);
    if (got < total / 2) {
        // Far less than the file stated: the sound keeps a block of its own size.
        if (auto* fitted = static_cast<uint8_t*>(TrackedAlloc(got ? got : 1, __FILE__, __LINE__))) {
            std::memcpy(fitted, block, got);
            TrackedFree(block);
            block = fitted;
        }
    }
    *format = c->format;
    *data = block;
    *size = got;
    return 0;
}

int TerminateSoundConverter(SoundConverter* c) {
    if (!c->open) return -1;
    TrackedFree(c->block);
    c->block = nullptr;
    if (const SoundDecoder* decoder = DecoderOf(c)) decoder->close(c);
    c->open = 0;
    return 0;
}

}  // namespace pusher_engine
