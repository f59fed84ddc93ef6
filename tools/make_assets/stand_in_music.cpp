#include "tools/make_assets/stand_in_music.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

constexpr double kTau = 6.283185307179586;

struct Tune {
    double root;           // Hz of the drone
    double beat;           // seconds a note
    int notes[8];          // semitones above the root
};
// Main music, coin drop, jackpot, roulette.
constexpr Tune kTunes[kStandInMusicCount] = {
    {220.0, 0.25, {0, 4, 7, 12, 7, 4, 0, 7}},
    {262.0, 0.125, {0, 7, 12, 7, 0, 7, 12, 16}},
    {196.0, 0.20, {0, 3, 7, 10, 12, 10, 7, 3}},
    {294.0, 0.1, {0, 2, 4, 7, 9, 7, 4, 2}},
};
constexpr double kSeconds = 8.0;   // a whole number of bars of every tune: the loop is seamless

}  // namespace

std::vector<int16_t> MakeStandInMusicSamples(int k) {
    const Tune& t = kTunes[k];
    const uint32_t n = uint32_t(kSeconds * kStandInMusicRate);
    std::vector<int16_t> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double s = double(i) / kStandInMusicRate;
        const int step = int(s / t.beat);
        const double inNote = s - step * t.beat;
        const double pitch = t.root * 2 * std::pow(2.0, t.notes[step % 8] / 12.0);
        const double envelope = std::exp(-6.0 * inNote / t.beat);
        const double value = 0.12 * std::sin(kTau * t.root * s) + 0.3 * envelope * std::sin(kTau * pitch * s);
        v[i] = int16_t(std::lround(value * 32767.0));
    }
    return v;
}

std::vector<uint8_t> EncodeStandInMusic(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, kStandInMusicRate, 0.0f) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    auto put = [&out](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) put(page);
    size_t at = 0;
    bool eos = false;
    while (!eos) {
        const size_t n = samples.size() - at < 1024 ? samples.size() - at : 1024;
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i) buffer[0][i] = samples[at + i] / 32768.0f;
            vorbis_analysis_wrote(&vd, int(n));
            at += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    put(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        if (n == 0 && !eos) {
            while (ogg_stream_flush(&os, &page)) put(page);
            eos = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

bool WriteStandInMusic(const std::string& root) {
    const std::filesystem::path folder = std::filesystem::path(root) / "image" / "sound";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make_assets: cannot create %s\n", folder.string().c_str());
        return false;
    }
    for (int k = 0; k < kStandInMusicCount; ++k) {
        const std::vector<uint8_t> bytes = EncodeStandInMusic(MakeStandInMusicSamples(k));
        char name[32];
        std::snprintf(name, sizeof name, "Sound%02d.ogg", k + 1);
        const std::string path = (folder / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = !bytes.empty() && f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f && std::fclose(f) != 0) f = nullptr;
        if (!ok || !f) {
            std::fprintf(stderr, "make_assets: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}
