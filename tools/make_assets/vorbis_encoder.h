// vorbis_encoder.h - 16-bit interleaved samples to a complete Ogg Vorbis file through
// libvorbisenc (variable bit rate at a quality from -0.1 to 1.0). Header-only: the asset
// generator and the tests that make their own Ogg fixtures share it.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cstdint>
#include <vector>

// `frames` sample frames that `fill` writes a piece at a time (channel planes of floats, frames
// [at, at + n)), so a long sound needs no buffer of its own. The stream's serial number is
// fixed, so every run writes the same bytes; a title, when given, goes into the comment header.
template <typename Fill>
std::vector<uint8_t> EncodeOggVorbisFrom(Fill fill, size_t frames, int channels, uint32_t rate, float quality,
                                         int serial = 1234, const char* title = nullptr) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, long(rate), quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    if (title) vorbis_comment_add_tag(&vc, "TITLE", title);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    auto put = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) put(page);

    size_t at = 0;
    bool done = false;
    while (!done) {
        const size_t n = frames - at < 1024 ? frames - at : 1024;
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);  // the end of the stream
        } else {
            fill(vorbis_analysis_buffer(&vd, int(n)), at, n);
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
                    if (ogg_page_eos(&page)) done = true;
                }
            }
        }
        if (n == 0 && !done) {
            while (ogg_stream_flush(&os, &page)) put(page);
            done = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

inline std::vector<uint8_t> EncodeOggVorbis(const std::vector<int16_t>& samples, int channels, uint32_t rate,
                                            float quality, int serial = 1234, const char* title = nullptr) {
    auto fill = [&samples, channels](float** buffer, size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch) buffer[ch][i] = samples[(at + i) * channels + ch] / 32768.0f;
    };
    return EncodeOggVorbisFrom(fill, samples.size() / size_t(channels), channels, rate, quality, serial, title);
}
