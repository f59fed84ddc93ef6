// Ogg Vorbis music benchmarks (software sound buffers, no device):
// - the game's StartMusic of a piece over 180 seconds, which decodes it whole before
//   finding it too long and streaming it, against streaming it straight from its file:
//   the stall of the whole decode, in milliseconds;
// - one ProcessAllStreamSounds pass refilling an eighth of a second, against decoding the
//   same bytes with vorbisfile into the ring directly;
// - decoding a piece through the converter against the bare vorbisfile loop over the same
//   bytes (the converter's glue should cost at most a tenth).
// Every pair's outputs are compared before timing.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "testing/sound/sound_testing.h"
#include "support/vorbis_fixtures.h"

using namespace pusher_engine;

namespace {

using Bytes = std::vector<uint8_t>;

bool WriteFile(const char* path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// vorbisfile alone over bytes in memory.
struct BareOgg {
    vorbisfix::detail::Cursor cursor;
    OggVorbis_File vf;
    explicit BareOgg(const Bytes& file) : cursor{&file, 0} { vorbisfix::detail::Open(&cursor, &vf); }
    ~BareOgg() { ov_clear(&vf); }
    // n bytes of 16-bit PCM into out; the bytes delivered.
    size_t Read(uint8_t* out, size_t n) {
        size_t got = 0;
        int link = 0;
        while (got < n) {
            const long k = ov_read(&vf, reinterpret_cast<char*>(out + got), int(n - got > 4096 ? 4096 : n - got), 0, 2, 1,
                                   &link);
            if (k == OV_HOLE) continue;
            if (k <= 0) break;
            got += size_t(k);
        }
        return got;
    }
};

SoundHandleRecord* Record(int h) { return GetSoundRecord(h); }

Bytes RingStart(int h, uint32_t n) {
    const SoundBuffer& b = Record(h)->buffers[0];
    return Bytes(b.softwareData, b.softwareData + n);
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    SetSoundDevice(StartOnlySoundDevice());
    SetSoftwareSoundBufferMode(1);
    if (InitializeSoundSystem() != 0) return 1;

    // ---------------------------------------------------------------- StartMusic of a long piece
    {
        const Bytes piece = vorbisfix::Encode(vorbisfix::Signal(190 * 22050, 2, 22050, 3), 2, 22050, 0.0f);
        if (!WriteFile("bench_long.ogg", piece)) return 1;
        const uint32_t firstFill = 4 * 22050 * 4;
        int music = -1, direct = -1;
        auto ours = [&] {
            StartMusic("bench_long.ogg", kPlayTypeLoop);
            music = GetMusicSoundHandle();
        };
        auto base = [&] {
            if (direct >= 0) DeleteSoundHandle(direct);
            SetSoundStoreMode(3);
            direct = LoadSoundFile("bench_long.ogg", 1, -1);
            SetSoundStoreMode(0);
            PlaySoundHandle(direct, kPlayTypeLoop, 1);
        };
        ours();
        base();
        bench::Check(music >= 0 && Record(music)->type == kSoundStream && CheckSoundPlaying(music) == 1,
                     "start_music_long_ogg", "the long piece plays as a stream");
        bench::Check(direct >= 0 && CheckSoundPlaying(direct) == 1, "start_music_long_ogg", "the direct stream plays");
        bench::Check(RingStart(music, firstFill) == RingStart(direct, firstFill), "start_music_long_ogg",
                     "both rings start with the same four seconds");
        const bench::Ratio r = bench::Interleave(ours, base, 5, 1);
        char note[160];
        std::snprintf(note, sizeof note, "StartMusic stalls %.0f ms decoding 190 s whole; streaming starts in %.1f ms",
                      r.oursNs / 1e6, r.baseNs / 1e6);
        bench::Report("start_music_long_ogg", "streaming from the file", r, note);
        StopMusicPlayback();
        DeleteSoundHandle(direct);
    }

    // ---------------------------------------------------------------- one refill pass
    {
        const Bytes piece = vorbisfix::Encode(vorbisfix::Signal(60 * 44100, 2, 44100, 4), 2, 44100, 0.3f);
        if (!WriteFile("bench_pass.ogg", piece)) return 1;
        SetSoundStoreMode(2);
        const int h = LoadSoundFile("bench_pass.ogg", 1, -1);
        SetSoundStoreMode(0);
        if (h < 0 || PlaySoundHandle(h, kPlayTypeLoop, 1) != 0) return 1;
        SoundHandleRecord* rec = Record(h);
        SoundBuffer* ring = &rec->buffers[0];
        const uint32_t unit = 22048, ringSize = rec->ringSize;
        // The check: a pass writes exactly the piece's next bytes.
        BareOgg check(piece);
        Bytes expected(4 * 176400 + unit);
        check.Read(expected.data(), expected.size());
        SoundBufferSetCurrentPosition(ring, unit);
        ProcessAllStreamSounds();
        bench::Check(rec->writeCursor == int(4 * 176400 + unit) &&
                         std::memcmp(ring->softwareData + 4 * 176400, expected.data() + 4 * 176400, unit) == 0,
                     "stream_refill_pass", "a pass writes the piece's next eighth of a second");
        uint32_t cursor = unit;
        auto ours = [&] {
            cursor = (cursor + unit) % ringSize;
            SoundBufferSetCurrentPosition(ring, cursor);
            ProcessAllStreamSounds();
        };
        BareOgg bare(piece);
        Bytes scratch(ringSize);
        uint32_t at = 0;
        auto base = [&] {
            if (bare.Read(scratch.data() + at, unit) < unit) ov_pcm_seek(&bare.vf, 0);
            at = (at + unit) % (ringSize - unit);
        };
        const bench::Ratio r = bench::Interleave(ours, base, 9, 25);
        bench::Report("stream_refill_pass", "vorbisfile decoding the same eighth of a second", r);
        DeleteSoundHandle(h);
    }

    // ---------------------------------------------------------------- decode speed
    {
        const Bytes piece = vorbisfix::Encode(vorbisfix::Signal(20 * 44100, 2, 44100, 5), 2, 44100, 0.3f);
        const uint32_t bytes = 20 * 176400;
        Bytes a(bytes + 4096), b(bytes + 4096);
        uint32_t gotA = 0;
        size_t gotB = 0;
        auto ours = [&] {
            MemStreamData* mem = OpenMemStream(piece.data(), uint32_t(piece.size()));
            const StreamDescriptor s{*GetMemStreamFunctions(), reinterpret_cast<uintptr_t>(mem)};
            SoundConverter c;
            gotA = 0;
            if (SetupSoundConverter(&s, &c) == 0) {
                for (int n; (n = ConvertSoundToPcm(&c, a.data() + gotA, 65536 < a.size() - gotA ? 65536 : uint32_t(a.size() - gotA))) > 0;)
                    gotA += uint32_t(n);
                TerminateSoundConverter(&c);
            }
            CloseMemStream(s.handle);
        };
        auto base = [&] {
            BareOgg bare(piece);
            gotB = 0;
            for (size_t n; (n = bare.Read(b.data() + gotB, b.size() - gotB > 65536 ? 65536 : b.size() - gotB)) > 0;)
                gotB += n;
        };
        ours();
        base();
        bench::Check(gotA == bytes && gotB == bytes && std::memcmp(a.data(), b.data(), bytes) == 0, "ogg_decode",
                     "the converter gives vorbisfile's bytes");
        const bench::Ratio r = bench::Interleave(ours, base, 9, 150);
        bench::Report("ogg_decode", "the bare vorbisfile loop", r, "20 s of 44100 Hz stereo");
    }
    TerminateSoundSystem();
    return bench::ExitCode();
}
