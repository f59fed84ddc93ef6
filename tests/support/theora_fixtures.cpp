// theora_fixtures.cpp - Ogg Theora movies made with the library's own encoder.
#include "support/theora_fixtures.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>

namespace {

// Builds an Ogg file in memory from generated pictures and, if asked, a sine tone. EncodeVorbis
// makes the whole audio track first and keeps its pages with their times. Encode then writes the
// headers of both streams, encodes the pictures one by one and after each adds the audio pages
// that are due, so the streams interleave by time. ReferenceYcbcrToRgb stands apart from this and
// computes expected colours in floating point.
void AppendPage(std::vector<uint8_t>* out, const ogg_page& page) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

// The Vorbis track's pages in order, each with the time (seconds) it reaches.
struct TimedPage {
    std::vector<uint8_t> bytes;
    double time;
};
// The first header page opens the stream and is written apart from the others. No header pages at
// all means there is no audio track.
struct VorbisTrack {
    std::vector<std::vector<uint8_t>> headerPages;
    std::vector<TimedPage> pages;
};

// Replaces the old contents, unlike AppendPage. The bytes must be copied because a page points
// into the stream's own buffers, which later calls reuse.
void KeepPage(std::vector<uint8_t>* out, const ogg_page& page) {
    out->assign(page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

VorbisTrack EncodeVorbis(double seconds) {
    VorbisTrack track;
    const long rate = 22050;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, rate, 0.3f) != 0) return track;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0xA0D1);
    ogg_packet id, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &code);
    ogg_stream_packetin(&os, &id);
    ogg_page page;
    // Flushing here puts the identification header on a page of its own, as Vorbis in Ogg
    // requires.
    while (ogg_stream_flush(&os, &page)) {
        track.headerPages.emplace_back();
        KeepPage(&track.headerPages.back(), page);
    }
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    // This flush ends the header pages, so that the first audio packet begins on a fresh page.
    while (ogg_stream_flush(&os, &page)) {
        track.headerPages.emplace_back();
        KeepPage(&track.headerPages.back(), page);
    }
    const long total = long(seconds * rate);
    long done = 0;
    bool ended = false;
    while (!ended) {
        // One second is 22050 samples: 21 blocks of 1024, then one of 546. The next pass finds n
        // at 0 and reports the end of input.
        const long n = total - done < 1024 ? total - done : 1024;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            for (long i = 0; i < n; ++i) buffer[0][i] = 0.1f * std::sin(6.2831853 * 440.0 * double(done + i) / rate);
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    // A Vorbis page's granule position counts the samples finished by its end, so
                    // 44100 becomes 2.0 seconds.
                    track.pages.push_back({{}, double(ogg_page_granulepos(&page)) / rate});
                    KeepPage(&track.pages.back().bytes, page);
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        // After the end of input, packets still held back are flushed; ended is then set
        // regardless, so the loop stops even without a page marked as last.
        if (n <= 0 && !ended) {
            while (ogg_stream_flush(&os, &page)) {
                track.pages.push_back({{}, double(ogg_page_granulepos(&page)) / rate});
                KeepPage(&track.pages.back().bytes, page);
                if (ogg_page_eos(&page)) ended = true;
            }
            ended = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return track;
}

std::vector<uint8_t> Encode(const TheoraFixture& fx, bool headersOnly) {
    std::vector<uint8_t> out;
    th_info info;
    th_info_init(&info);
    info.frame_width = uint32_t(fx.width);
    info.frame_height = uint32_t(fx.height);
    info.pic_width = uint32_t(fx.width);
    info.pic_height = uint32_t(fx.height);
    info.pic_x = info.pic_y = 0;
    info.fps_numerator = uint32_t(fx.fpsNumerator);
    info.fps_denominator = uint32_t(fx.fpsDenominator);
    info.aspect_numerator = info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = th_pixel_fmt(fx.layout);
    // A target bitrate of 0 selects encoding by quality, and 63 is the highest quality.
    info.target_bitrate = 0;
    info.quality = 63;
    // A shift of 6 leaves room for 2^6 = 64 frames between keyframes, which matches the default
    // keyframeEvery.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* enc = th_encode_alloc(&info);
    th_info_clear(&info);
    if (!enc) return out;
    ogg_uint32_t every = ogg_uint32_t(fx.keyframeEvery);
    th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof every);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x5EED);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    ogg_page page;
    bool first = true;
    VorbisTrack audio;
    if (fx.audioSeconds > 0) audio = EncodeVorbis(fx.audioSeconds);
    size_t audioPage = 0;
    // audioPage keeps its place between calls, so each page is written once and in order.
    auto appendAudioUntil = [&](double time) {
        while (audioPage < audio.pages.size() && audio.pages[audioPage].time <= time) {
            const auto& bytes = audio.pages[audioPage++].bytes;
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    };
    while (th_encode_flushheader(enc, &comment, &packet) > 0) {
        ogg_stream_packetin(&os, &packet);
        if (first) {  // the identification header alone on the first page; the other BOS after it
            while (ogg_stream_flush(&os, &page)) AppendPage(&out, page);
            // Ogg requires the opening pages of all streams to come before any other page.
            if (!audio.headerPages.empty()) out.insert(out.end(), audio.headerPages[0].begin(), audio.headerPages[0].end());
            first = false;
        }
    }
    while (ogg_stream_flush(&os, &page)) AppendPage(&out, page);
    for (size_t i = 1; i < audio.headerPages.size(); ++i)
        out.insert(out.end(), audio.headerPages[i].begin(), audio.headerPages[i].end());
    th_comment_clear(&comment);

    if (!headersOnly) {
        // For a 32 x 32 frame the chroma planes are 16 x 16 in layout 0, 16 x 32 in layout 2 and
        // 32 x 32 in layout 3.
        const int cw = fx.layout == 3 ? fx.width : fx.width / 2;
        const int ch = fx.layout == 0 ? fx.height / 2 : fx.height;
        std::vector<uint8_t> y(size_t(fx.width * fx.height)), cb(size_t(cw * ch)), cr(size_t(cw * ch));
        for (int k = 0; k < fx.frames; ++k) {
            // The same buffers serve every frame, so pixels a paint callback leaves alone keep
            // their values from the frame before; they start at zero.
            TheoraPlanes planes{fx.width, fx.height, cw, ch, y.data(), cb.data(), cr.data()};
            if (fx.paint) {
                fx.paint(k, planes);
            } else {
                std::memset(y.data(), fx.luma ? fx.luma(k) : FlatLuma(k), y.size());
                std::memset(cb.data(), 128, cb.size());
                std::memset(cr.data(), 128, cr.size());
            }
            th_ycbcr_buffer buffer;
            buffer[0] = {fx.width, fx.height, fx.width, y.data()};
            buffer[1] = {cw, ch, cw, cb.data()};
            buffer[2] = {cw, ch, cw, cr.data()};
            th_encode_ycbcr_in(enc, buffer);
            while (th_encode_packetout(enc, k == fx.frames - 1, &packet) > 0) ogg_stream_packetin(&os, &packet);
            while (ogg_stream_pageout(&os, &page)) AppendPage(&out, page);
            // Frame k ends at (k + 1) / fps: at 10 fps, frame 0 releases the audio pages up to 0.1
            // s.
            appendAudioUntil(double(k + 1) * fx.fpsDenominator / fx.fpsNumerator);
        }
        while (ogg_stream_flush(&os, &page)) AppendPage(&out, page);
        // A time beyond any page writes out the rest, so audio longer than the video is kept
        // whole.
        appendAudioUntil(1e30);
    }
    ogg_stream_clear(&os);
    th_encode_free(enc);
    return out;
}

int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255
                                                 : int(v); }

}  // namespace

// Runs from 16 at frame 0 to 216 at frame 10, inside the studio range, and is back at 16 at frame
// 11.
int FlatLuma(int frame) { return 16 + 20 * (frame % 11); }

std::vector<uint8_t> EncodeTheoraMovie(const TheoraFixture& fixture) { return Encode(fixture, false); }
std::vector<uint8_t> EncodeTheoraHeadersOnly(const TheoraFixture& fixture) { return Encode(fixture, true); }

void ReferenceYcbcrToRgb(int y, int cb, int cr, int* red, int* green, int* blue) {
    // Luma 16 maps to 0 and 235 to 255. With neutral chroma, y = 126 gives 128.08, which Clamp
    // cuts to 128 in all three channels.
    const double l = 255.0 / 219.0 * (y - 16);
    const double b = 255.0 / 224.0 * (cb - 128), r = 255.0 / 224.0 * (cr - 128);
    *red = Clamp(l + 1.402 * r);
    *green = Clamp(l - 0.344136 * b - 0.714136 * r);
    *blue = Clamp(l + 1.772 * b);
}
