// wave_file.cpp - RIFF/WAVE walking and building, whole loads.
#include "engine/sound/wave_file.h"

#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"

namespace pusher_engine {

namespace {

// The largest format chunk taken: the fixed fields plus the largest extra size.
constexpr uint32_t kMaxFormatChunk = 18 + 0xFFFF;

// A short read counts as failure, and the bytes that did arrive have still been consumed from the
// stream. The item size is 1, so the returned count is a byte count that can be compared with the
// request.
bool ReadExact(const StreamDescriptor* s, void* buffer, uint32_t bytes) {
    return s->functions.read(buffer, 1, bytes, s->handle) == bytes;
}

// Assembles the value byte by byte, so it works at any alignment and byte order. Each byte is
// widened before its shift because p[3] << 24 would otherwise be done in signed int.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Writes little-endian at any alignment. CreateWaveImage depends on this, because its data size
// lands at 24 + formatSize, which need not be a multiple of 4.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool IdIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The stream's length; the position is kept. -1 when the stream cannot tell.
int64_t StreamLength(const StreamDescriptor* s) {
    // The position is saved first and restored by the last seek, so callers can measure in the
    // middle of a walk. On a failure part way through, the position may be left elsewhere.
    const int32_t here = s->functions.tell(s->handle);
    if (here < 0 || s->functions.seek(s->handle, 0, 2) != 0) return -1;
    const int32_t end = s->functions.tell(s->handle);
    if (s->functions.seek(s->handle, here, 0) != 0 || end < here) return -1;
    return end;
}

}  // namespace

// Accepts only a header whose first chunk is "fmt ". On success the stream stands right after the
// chunk's body, which is where FindWaveDataChunk expects to start, and info owns the block. Only
// format and formatSize are set, so the caller must zero the other fields beforehand.
int ReadWaveFormatChunk(const StreamDescriptor* s, WaveHeaderInfo* info) {
    uint8_t head[8];
    if (!ReadExact(s, head, 8) || !IdIs(head, "RIFF")) return -1;
    if (!ReadExact(s, head, 4) || !IdIs(head, "WAVE")) return -1;
    if (!ReadExact(s, head, 8) || !IdIs(head, "fmt ")) return -1;
    // The size comes straight from the file, so it is held to 16..65553 before it decides an
    // allocation.
    const uint32_t formatSize = ReadU32(head + 4);
    // Shorter than the fixed fields would be over-read by every opener.
    if (formatSize < 16 || formatSize > kMaxFormatChunk) return -1;
    auto* format = static_cast<uint8_t*>(TrackedAlloc(formatSize, __FILE__, __LINE__));
    if (!format) return -1;
    if (!ReadExact(s, format, formatSize)) {
        TrackedFree(format);
        return -1;
    }
    // The block is handed over only after a complete read, so a failed call leaves nothing in info
    // to free.
    info->format = format;
    info->formatSize = formatSize;
    return 0;
}

// Must start on a chunk header. It does not free info->format on failure: that block stays with
// the caller, as ParseWaveHeader shows. On success the stream stands on the first sample byte.
int FindWaveDataChunk(const StreamDescriptor* s, WaveHeaderInfo* info) {
    const int64_t length = StreamLength(s);
    if (length < 0) return -1;
    // Every step either reads a whole chunk header or moves strictly forward toward the
    // stream's end, so the walk ends even on streams whose seek clears the end flag.
    for (;;) {
        uint8_t head[8];
        if (!ReadExact(s, head, 8)) return -1;
        const uint32_t size = ReadU32(head + 4);
        // Taken after the 8-byte chunk header, so it is the position of the chunk's body. Both the
        // data start and the next chunk's position are worked out from it.
        const int32_t here = s->functions.tell(s->handle);
        if (here < 0) return -1;
        // Only the first 4 bytes of the body are read. The seek below is absolute and counts from
        // the body's start, so these reads do not disturb the walk. If several "fact" chunks come
        // before "data", the last one wins.
        if (IdIs(head, "fact") && size >= 4) {
            uint8_t count[4];
            if (!ReadExact(s, count, 4)) return -1;
            info->hasFact = 1;
            info->factSamples = ReadU32(count);
        }
        if (IdIs(head, "data")) {
            // Example: with a 1000-byte stream and a body at 44, a stated size of 5000 is cut to
            // 956, while a stated size of 900 is kept.
            const int64_t available = length - here;
            info->dataStart = uint32_t(here);
            info->dataSize = int64_t(size) <= available ? size : uint32_t(available);
            return 0;
        }
        // Done in 64 bits because a stated size near 2^32 would wrap and send the walk backwards.
        // A body at 100 with size 5 gives 100 + 5 + 1 = 106.
        const int64_t next = int64_t(here) + size + (size & 1);  // bodies are padded to even
        // A chunk that reaches the end leaves no room for "data". This test also keeps next below
        // a length that came from a 32-bit tell, so the narrowing in the seek loses nothing.
        if (next >= length) return -1;
        if (s->functions.seek(s->handle, int32_t(next), 0) != 0) return -1;
    }
}

// Works on a zeroed local and copies it out only when both steps succeed, so the caller's info is
// untouched on failure and hasFact reads 0 when there is no "fact" chunk.
int ParseWaveHeader(const StreamDescriptor* s, WaveHeaderInfo* info) {
    WaveHeaderInfo found{};
    if (ReadWaveFormatChunk(s, &found) != 0) return -1;
    if (FindWaveDataChunk(s, &found) != 0) {
        TrackedFree(found.format);
        return -1;
    }
    *info = found;
    return 0;
}

namespace {

// Both ends of the rate range pass. The limits also keep the later products small: for one byte a
// sample, rate x block align is at most 400000.
const char* CheckChannelsAndRate(const WaveFormat& f) {
    if (f.channels < 1 || f.channels > 2) return "チャンネル数は 1 か 2 でなければなりません";
    if (f.samplesPerSec < kWaveRateMin || f.samplesPerSec > kWaveRateMax)
        return "サンプリングレートが 100 から 200000 Hz の外です";
    return nullptr;
}

}  // namespace

// The order matters: channels and bits are limited before the block align is compared with them,
// and the rate before it is multiplied. The largest product is then 200000 x 4 = 800000, well
// inside 32 bits. The strings returned are literals, so nobody frees them.
const char* CheckPlayablePcmFormat(const WaveFormat& f) {
    if (f.formatTag != kWaveFormatPcm) return "PCM ではありません";
    if (f.channels < 1 || f.channels > 2) return "チャンネル数は 1 か 2 でなければなりません";
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return "ビット数は 8 か 16 でなければなりません";
    // Stereo 16-bit must give 2 x 16 / 8 = 4, mono 8-bit must give 1.
    if (f.blockAlign != f.channels * f.bitsPerSample / 8) return "ブロックアラインがチャンネル数×ビット数÷8 と違います";
    if (f.samplesPerSec < kWaveRateMin || f.samplesPerSec > kWaveRateMax)
        return "サンプリングレートが 100 から 200000 Hz の外です";
    if (f.avgBytesPerSec != f.samplesPerSec * f.blockAlign) return "秒間バイト数がサンプリングレート×ブロックアラインと違います";
    return nullptr;
}

// The tests common to every tag run first and rule out the zeros that the per-tag arithmetic
// divides by. f holds the fixed fields, while bytes is the raw chunk and is needed only for the
// ADPCM samples-per-block field.
const char* CheckCompressedWaveFormat(const WaveFormat& f, const uint8_t* bytes, uint32_t size) {
    if (const char* reason = CheckChannelsAndRate(f)) return reason;
    if (f.blockAlign == 0) return "ブロックアラインが 0 です";
    if (f.avgBytesPerSec == 0) return "秒間バイト数が 0 です";
    switch (f.formatTag) {
        case kWaveFormatALaw:
        case kWaveFormatMuLaw:
            // One byte a sample.
            if (f.bitsPerSample != 8) return "ビット数は 8 でなければなりません";
            if (f.blockAlign != f.channels) return "ブロックアラインがチャンネル数と違います";
            if (f.avgBytesPerSec != f.samplesPerSec * f.blockAlign)
                return "秒間バイト数がサンプリングレート×ブロックアラインと違います";
            return nullptr;
        case kWaveFormatImaAdpcm:
        case kWaveFormatMsAdpcm: {
            // A block is a header a channel (4 bytes IMA, 7 Microsoft) and 4-bit codes; the
            // header holds 1 (IMA) or 2 (Microsoft) of the block's samples.
            const bool ima = f.formatTag == kWaveFormatImaAdpcm;
            const uint32_t header = (ima ? 4u : 7u) * f.channels;
            if (f.bitsPerSample != 4) return "ビット数は 4 でなければなりません";
            // A block must hold codes beyond its headers. For IMA the block must also be a
            // multiple of 4 bytes x channels, because the codes are interleaved in 4-byte groups
            // per channel.
            if (f.blockAlign <= header || (ima && f.blockAlign % header != 0))
                return "ブロックアラインが ADPCM のブロックとして成り立ちません";
            // Each byte after the headers holds two codes, shared among the channels. Microsoft
            // stereo with 512-byte blocks: (512 - 14) * 2 / 2 + 2 = 500. IMA stereo with 2048-byte
            // blocks: (2048 - 8) * 2 / 2 + 1 = 2041.
            const uint32_t samples = (f.blockAlign - header) * 2 / f.channels + (ima ? 1 : 2);
            // The field follows the 18 fixed bytes. A chunk too short to hold it gives 0, which
            // can never match since samples is at least 3 here, so it is refused without reading
            // past the end.
            const uint32_t declared = size >= 20 ? uint32_t(bytes[18] | bytes[19] << 8) : 0;
            if (declared != samples) return "ブロックのサンプル数がブロックアラインと合いません";
            // Writers round either way.
            const uint64_t exact = uint64_t(f.samplesPerSec) * f.blockAlign;
            // Accepts the quotient rounded down or up. Microsoft mono at 44100 Hz with 1024-byte
            // blocks has 2036 samples a block: 45158400 / 2036 is about 22179.96, so 22179 and
            // 22180 both pass. The product can reach about 1.3 x 10^10, hence the 64 bits.
            if (f.avgBytesPerSec < exact / samples || f.avgBytesPerSec > (exact + samples - 1) / samples)
                return "秒間バイト数がサンプリングレート×ブロックアライン÷ブロックのサンプル数と違います";
            return nullptr;
        }
        // Other tags have passed only the channel, rate and non-zero tests above.
        default:
            return nullptr;
    }
}

// Returns the caller's own reason buffer on refusal, so the text lives as long as that buffer.
// *pcm is written only on success, and its block align and byte rate are copied unchecked, which
// is why the result still has to go through CheckPlayablePcmFormat.
const char* ExtensibleToPcm(const uint8_t* bytes, uint32_t size, WaveFormat* pcm, char reason[160]) {
    // The sub-format of PCM: the PCM tag in the base GUID of the audio sub-formats.
    static const uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Fixed fields, an extra size of at least 22, valid bits, channel mask, sub-format.
    if (size < 40 || uint32_t(bytes[16] | bytes[17] << 8) < 22) {
        std::snprintf(reason, 160, "拡張形式の副形式がありません");
        return reason;
    }
    // The sub-format starts after 18 fixed bytes, 2 of valid bits and 4 of channel mask. With its
    // own 16 bytes that makes the 40 demanded above.
    const uint8_t* g = bytes + 24;
    if (std::memcmp(g, kPcmSubFormat, 16) != 0) {
        // The first three GUID fields are stored little-endian, so their bytes are printed in
        // reverse to give the usual written form. The last eight bytes are printed in stored
        // order.
        std::snprintf(reason, 160,
                      "拡張形式の副形式 {%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X} は PCM ではありません",
                      g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                      g[15]);
        return reason;
    }
    WaveFormat f{};
    // Copies only the 16 bytes a plain PCM format shares with this one. The tag copied along is
    // still the extensible one until it is replaced below.
    std::memcpy(&f, bytes, 16);
    const uint32_t validBits = uint32_t(bytes[18] | bytes[19] << 8);
    // Fewer valid bits than the container's are still samples of the container's size.
    if (validBits > f.bitsPerSample) {
        std::snprintf(reason, 160, "有効ビット数 %u がビット数を越えます", validBits);
        return reason;
    }
    f.formatTag = kWaveFormatPcm;
    f.extraSize = 0;
    *pcm = f;
    return nullptr;
}

void LogRefusedWaveFormat(const char* reason, const WaveFormat& f) {
    LogPrintf("WAVE フォーマットを受け付けません（%s）：タグ %u チャンネル数 %u レート %u ビット数 %u ブロックアライン %u 秒間バイト数 %u",
              reason, unsigned(f.formatTag), unsigned(f.channels), unsigned(f.samplesPerSec), unsigned(f.bitsPerSample),
              unsigned(f.blockAlign), unsigned(f.avgBytesPerSec));
}

// Channels must be non-zero for the division. Block align 4 with 2 channels gives 4 / 2 * 8 = 16
// bits. An uneven 5 with 2 channels also gives 16, and CheckPlayablePcmFormat then refuses it
// because 5 is not 4.
int FixShortPcmFormat(WaveFormat* format) {
    if (format->channels == 0) return -1;
    format->bitsPerSample = uint16_t(format->blockAlign / format->channels * 8);
    format->extraSize = 0;
    return 0;
}

// The caller owns the image on success. Both outputs are left alone on failure.
int CreateWaveImage(void** image, uint32_t* imageSize, const void* format, uint32_t formatSize,
                    const void* data, uint32_t dataSize) {
    // 28 is the 12-byte RIFF/WAVE head plus two 8-byte chunk headers. The ull makes the sum
    // 64-bit, so two large sizes cannot wrap past the limit test.
    const uint64_t total = 28ull + formatSize + dataSize;
    if (total > kTrackedMaxSize) return -1;
    auto* p = static_cast<uint8_t*>(TrackedAlloc(size_t(total), __FILE__, __LINE__));
    if (!p) return -1;
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte header. An 18-byte format and 1000 data bytes make
    // 1046 in total and 1038 here.
    PutU32(p + 4, uint32_t(total - 8));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutU32(p + 16, formatSize);
    // The test allows a null pointer with a size of 0, which memcpy itself does not.
    if (formatSize) std::memcpy(p + 20, format, formatSize);
    std::memcpy(p + 20 + formatSize, "data", 4);
    PutU32(p + 24 + formatSize, dataSize);
    if (dataSize) std::memcpy(p + 28 + formatSize, data, dataSize);
    *image = p;
    *imageSize = uint32_t(total);
    return 0;
}

namespace {

// Reads a whole stream of `length` bytes from its start into a tracked block.
int ReadWhole(const StreamDescriptor* s, int64_t length, void** data, uint32_t* size) {
    // Also catches the -1 of StreamLength, so callers pass its result on without a test of their
    // own.
    if (length < 0 || length > int64_t(kTrackedMaxSize)) return -1;
    void* block = TrackedAlloc(size_t(length), __FILE__, __LINE__);
    if (!block) return -1;
    s->functions.seek(s->handle, 0, 0);
    // The block keeps its full length even when fewer bytes arrive, so size tells how much of it
    // is filled. An empty stream yields a block and a size of 0 without a read.
    const uint32_t got = length ? s->functions.read(block, 1, uint32_t(length), s->handle) : 0;
    *data = block;
    *size = got;
    return 0;
}

}  // namespace

// The file is closed before the result is looked at, so both outcomes release it. On success the
// caller owns the tracked block.
int LoadSoundFileToMemory(const char* path, void** data, uint32_t* size) {
    const FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return LogPrintf("右記のファイルのオープンに失敗しました：%s", path);
    const StreamDescriptor s{*GetFileStreamFunctions(), file};
    s.functions.seek(file, 0, 0);
    const int64_t length = StreamLength(&s);
    const int result = ReadWhole(&s, length, data, size);
    FileAccessClose(file);
    if (result != 0) return LogPrintf("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    return 0;
}

// The stream stays open and belongs to the caller, and its position is not restored: it is left
// where the read stopped.
int LoadStreamToMemory(const StreamDescriptor* s, void** data, uint32_t* size) {
    s->functions.seek(s->handle, 0, 0);
    if (ReadWhole(s, StreamLength(s), data, size) != 0)
        return LogPrintf("ストリームの読み込みに必要なメモリの確保に失敗しました");
    return 0;
}

// The product is 64-bit because a 32-bit one would overflow beyond 2,147,483 samples, about 48
// seconds at 44100 Hz. 100 samples at 44100 Hz give 2 ms, truncated from 2.27.
int SamplesToMilliseconds(int samples, int samplesPerSec) {
    if (samplesPerSec <= 0) return 0;
    const int64_t ms = int64_t(samples) * 1000 / samplesPerSec;
    // Keeps the low 32 bits. At rates of 1000 Hz and above the result is never larger than the
    // sample count, so it always fits.
    return int(uint32_t(uint64_t(ms)));
}

// A frame is two 16-bit samples, hence 4 bytes. 1000 frames give a data size of 4000 and a RIFF
// size of 4038, the 46 header bytes less the first 8 plus the data. Both fields are 32-bit and
// hold up to 1,073,741,814 frames.
void BuildWaveOutputHeader(uint32_t frames, uint8_t h[kWaveOutputHeaderSize]) {
    const uint32_t dataBytes = frames * 4;
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, dataBytes + 38);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutU32(h + 16, 18);
    PutU16(h + 20, kWaveFormatPcm);
    PutU16(h + 22, 2);
    PutU32(h + 24, 44100);
    PutU32(h + 28, 176400);
    PutU16(h + 32, 4);
    // The format chunk is the 18-byte form, so a zero extra size follows the bits per sample and
    // "data" starts at 38.
    PutU16(h + 34, 16);
    PutU16(h + 36, 0);
    std::memcpy(h + 38, "data", 4);
    PutU32(h + 42, dataBytes);
}

}  // namespace pusher_engine
