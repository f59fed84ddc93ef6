// ogg_vorbis_converter.cpp - Ogg Vorbis sound through vorbisfile, read through callbacks
// over the converter's own stream (an engine file or a memory image).
//
// Every size the layers above take is the sound's own (vorbisfile's sample count); a ring
// or a block that wants room past it adds that room itself.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/sound/sound_converter.h"
#include "engine/sound/vorbis_setup.h"

namespace pusher_engine {

namespace {

struct OggVorbisState {
    uint32_t open;  // 1 while the vorbisfile record is open
    OggVorbis_File file;
    uint32_t sampleBytes;  // bytes per output sample, taken at open
};

int g_outputSampleBytes = 2;

constexpr uint32_t kOggBlockBytes = 4096;
constexpr int64_t kOggPaddingFrames = 44100;
// Holes (lost pages) are skipped and decoding goes on; a stream of nothing but holes
// must still end.
constexpr int kOggHolesPerBlockMax = 64;

OggVorbisState* State(const SoundConverter* c) { return static_cast<OggVorbisState*>(c->kindState); }

const StreamDescriptor* Source(void* source) { return static_cast<const StreamDescriptor*>(source); }

// A byte count, saturated at the largest whole number of frames a u32 holds.
uint32_t FramesToBytes(int64_t frames, uint32_t blockAlign) {
    if (frames <= 0 || blockAlign == 0) return 0;
    const uint64_t cap = 0xFFFFFFFFull / blockAlign;
    return uint32_t((uint64_t(frames) > cap ? cap : uint64_t(frames)) * blockAlign);
}

// Stream bytes read looking for one link's three headers before the link is refused: a real
// file's take a few kilobytes, a movie's video headers among them. The first page must start
// within the first 64 KB, as vorbisfile wants it: a page's length more is read.
constexpr uint32_t kHeaderScanBytesMax = 4u << 20;
constexpr uint32_t kFirstPageScanBytesMax = 2 * 65536;
constexpr const char* kSetupNotFound = "セットアップヘッダが見つかりません";

// Null when the setup header of the link at `offset` passes the check; kSetupNotFound when
// it has none. The link's stream is the one of `serial`, or with serial -1 the first Vorbis
// stream among its beginning pages (its channels then read from its first header).
const char* CheckLinkSetup(const StreamDescriptor& s, int64_t offset, long serial, int channels) {
    if (offset < 0 || offset > 0x7FFFFFFF || s.functions.seek(s.handle, int32_t(offset), 0) != 0)
        return kSetupNotFound;
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool streamOpen = false;
    const char* reason = kSetupNotFound;
    int packets = 0;
    uint32_t scanned = 0;
    bool paged = false;
    for (bool done = false; !done;) {
        ogg_page page;
        const int out = ogg_sync_pageout(&sync, &page);
        if (out < 0) continue;  // bytes skipped up to the next page
        if (out == 1) {
            paged = true;
            if (serial < 0) {
                // Among the beginning pages, the first whose packet is a Vorbis first header.
                const bool vorbis = page.body_len >= 7 && std::memcmp(page.body, "\x01vorbis", 7) == 0;
                if (!ogg_page_bos(&page)) break;
                if (!vorbis) continue;
                serial = ogg_page_serialno(&page);
            }
            if (ogg_page_serialno(&page) != int(serial)) continue;
            if (!streamOpen) {
                ogg_stream_init(&stream, int(serial));
                streamOpen = true;
            }
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            for (int got; !done && (got = ogg_stream_packetout(&stream, &packet)) != 0;) {
                if (got < 0) continue;
                if (++packets == 1 && channels <= 0) channels = packet.bytes > 11 ? packet.packet[11] : 0;
                if (packets < 3) continue;
                reason = CheckVorbisSetupHeader(packet.packet, size_t(packet.bytes), channels);
                done = true;
            }
            continue;
        }
        if (scanned >= kHeaderScanBytesMax || (!paged && scanned >= kFirstPageScanBytesMax)) break;
        char* buffer = ogg_sync_buffer(&sync, 4096);
        const uint32_t got = buffer ? s.functions.read(buffer, 1, 4096, s.handle) : 0;
        if (got == 0) break;
        ogg_sync_wrote(&sync, long(got));
        scanned += got;
    }
    if (streamOpen) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return reason;
}

// Null when the setup header of every link after the first that vorbisfile found passes the
// check: a later link's is decoded with when a read or a loop reaches it. The stream is left
// where it stood.
const char* CheckLaterSetupHeaders(SoundConverter* c, OggVorbis_File* file) {
    const StreamDescriptor& s = c->stream;
    const int32_t resume = s.functions.tell(s.handle);
    const char* reason = nullptr;
    for (int link = 1; link < file->links && !reason; ++link) {
        const vorbis_info* info = ov_info(file, link);
        reason = info && file->offsets
                     ? CheckLinkSetup(s, file->offsets[link], ov_serialnumber(file, link), info->channels)
                     : kSetupNotFound;
    }
    s.functions.seek(s.handle, resume, 0);
    return reason;
}

void Release(SoundConverter* c);

// Refuses a stream with a setup the check turned down, with its log line.
int SetupRefused(SoundConverter* c, const char* reason) {
    LogPrintf("Ogg Vorbis のセットアップヘッダを受け付けません（%s）", reason);
    Release(c);
    return kDecoderRefused;
}

void Release(SoundConverter* c) {
    if (OggVorbisState* s = State(c)) {
        if (s->open) ov_clear(&s->file);
        TrackedFree(s);
    }
    c->kindState = nullptr;
}

int OpenOggVorbisConverter(SoundConverter* c) {
    // The first link's setup before vorbisfile parses it: its parse already allocates what
    // the codebooks state. No Vorbis headers: not this kind.
    const char* first = CheckLinkSetup(c->stream, 0, -1, 0);
    if (first == kSetupNotFound) return -1;
    auto* s = static_cast<OggVorbisState*>(TrackedCalloc(sizeof(OggVorbisState), __FILE__, __LINE__));
    if (!s) return -1;
    c->kindState = s;
    if (first) return SetupRefused(c, first);
    c->stream.functions.seek(c->stream.handle, 0, 0);
    const ov_callbacks callbacks = {OggReadCallback, OggSeekCallback, OggCloseCallback, OggTellCallback};
    if (ov_open_callbacks(&c->stream, &s->file, nullptr, 0, callbacks) != 0) {
        Release(c);  // vorbisfile holds nothing after a refusal
        return -1;
    }
    s->open = 1;
    const vorbis_info* info = ov_info(&s->file, -1);
    if (!info || info->channels <= 0 || info->channels > 255 || info->rate <= 0) {
        Release(c);
        return -1;
    }
    // Before anything is decoded: vorbisfile's open parses the later links' setups too but
    // decodes no audio.
    if (const char* reason = CheckLaterSetupHeaders(c, &s->file)) return SetupRefused(c, reason);
    // Where another stream's page lies between the headers and the first audio page (a
    // movie's video), the open leaves vorbisfile at the end with nothing to decode; the
    // start of the file is always a good place to decode from.
    if (ov_pcm_tell(&s->file) != 0) ov_raw_seek(&s->file, 0);
    s->sampleBytes = uint32_t(g_outputSampleBytes);
    WaveFormat& f = c->format;
    std::memset(&f, 0, sizeof f);
    f.formatTag = kWaveFormatPcm;
    f.channels = uint16_t(info->channels);
    f.samplesPerSec = uint32_t(info->rate);
    f.blockAlign = uint16_t(f.channels * s->sampleBytes);
    f.avgBytesPerSec = uint32_t(uint64_t(f.blockAlign) * f.samplesPerSec);
    f.bitsPerSample = uint16_t(s->sampleBytes * 8);
    c->blockSize = kOggBlockBytes;
    c->dataSize = GetOggPcmByteSize(c);
    c->kind = kConverterOggVorbis;
    return 0;
}

int DecodeOggVorbisBlock(SoundConverter* c) {
    OggVorbisState* s = State(c);
    if (!s || !s->open) return -1;
    for (int holes = 0; holes <= kOggHolesPerBlockMax; ++holes) {
        int link = 0;
        const long got = ov_read(&s->file, reinterpret_cast<char*>(c->block), int(c->blockSize), 0,
                                 int(s->sampleBytes), s->sampleBytes == 1 ? 0 : 1, &link);
        if (got == OV_HOLE) continue;  // data lost between pages: skipped
        if (got <= 0) return -1;       // the end, or data that cannot be decoded
        // The format was fixed at open; a later link with other channels cannot be
        // delivered in it.
        const vorbis_info* info = ov_info(&s->file, link);
        if (!info || info->channels != c->format.channels) return -1;
        c->blockFill = uint32_t(got);
        return 0;
    }
    return -1;
}

int SeekOggVorbisConverter(SoundConverter* c, uint32_t sample) {
    OggVorbisState* s = State(c);
    const int sought = s && s->open ? ov_pcm_seek(&s->file, ogg_int64_t(sample)) : 0;
    if (sought != 0 && sought != OV_EINVAL) {
        // A file whose pages vorbisfile cannot bisect (few audio pages among another
        // stream's): decoded from the start and the frames before `sample` dropped. A
        // place past the end (OV_EINVAL) is not worth decoding the whole file for.
        ov_raw_seek(&s->file, 0);
        uint64_t skip = uint64_t(c->format.blockAlign) * sample;
        int link = 0;
        for (int holes = 0; skip > 0 && holes <= kOggHolesPerBlockMax;) {
            const int want = int(skip < c->blockSize ? skip : c->blockSize);
            const long got = ov_read(&s->file, reinterpret_cast<char*>(c->block), want, 0, int(s->sampleBytes),
                                     s->sampleBytes == 1 ? 0 : 1, &link);
            if (got == OV_HOLE) {
                ++holes;
                continue;
            }
            if (got <= 0) break;
            skip -= uint64_t(got);
        }
    }
    c->blockFill = 0;
    c->blockReadOffset = 0;
    c->pcmPosition = uint32_t(uint64_t(c->format.blockAlign) * sample);
    return 0;
}

uint32_t OggTotalBytes(const SoundConverter* c) { return GetOggPcmByteSize(c); }

const SoundDecoder kOggVorbis = {kConverterOggVorbis, OpenOggVorbisConverter, DecodeOggVorbisBlock,
                                 SeekOggVorbisConverter, OggTotalBytes, Release};

int64_t PcmTotal(const SoundConverter* c) {
    OggVorbisState* s = State(c);
    if (!s || !s->open) return 0;
    const ogg_int64_t total = ov_pcm_total(&s->file, -1);
    return total > 0 ? int64_t(total) : 0;
}

}  // namespace

size_t OggReadCallback(void* buffer, size_t elementSize, size_t count, void* source) {
    if (!source) return size_t(-1);
    const StreamDescriptor* s = Source(source);
    return s->functions.read(buffer, uint32_t(elementSize), uint32_t(count), s->handle);
}

int OggSeekCallback(void* source, ogg_int64_t offset, int origin) {
    if (!source) return -1;
    // Engine streams address at most 4 GiB; vorbisfile never seeks past a stream's end.
    if (offset > 0x7FFFFFFF || offset < -0x7FFFFFFFll) return -1;
    const StreamDescriptor* s = Source(source);
    return s->functions.seek(s->handle, int32_t(offset), origin);
}

int OggCloseCallback(void*) { return 0; }  // the stream belongs to the converter's owner

long OggTellCallback(void* source) {
    if (!source) return -1;
    const StreamDescriptor* s = Source(source);
    return s->functions.tell(s->handle);
}

uint32_t GetOggPcmByteSize(const SoundConverter* c) { return FramesToBytes(PcmTotal(c), c->format.blockAlign); }

uint32_t GetOggVorbisTotalBytes(const SoundConverter* c) {
    if (!State(c) || !State(c)->open) return 0;
    return FramesToBytes(PcmTotal(c) + kOggPaddingFrames, c->format.blockAlign);
}

int& SoundOutputSampleBytesRef() { return g_outputSampleBytes; }

const SoundDecoder& OggVorbisDecoder() { return kOggVorbis; }

}  // namespace pusher_engine
