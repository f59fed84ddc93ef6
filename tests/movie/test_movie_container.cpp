// The check of a movie file's first bytes: the containers the platform's graph plays
// pass, an AVI whose header does not hold together and anything else are refused.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/movie/movie_container.h"
#include "support/avi_fixtures.h"

using namespace pusher_engine;

namespace {

std::vector<uint8_t> SmallAvi() {
    avi::Movie movie;
    movie.width = 8;
    movie.height = 6;
    movie.frames.assign(2, std::vector<uint8_t>(8 * 6 * 3, 0x40));
    return avi::Write(movie);
}

std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
    return bytes;
}

std::vector<uint8_t> Starting(const std::vector<uint8_t>& head) {
    std::vector<uint8_t> bytes(4096, 0x11);
    std::memcpy(bytes.data(), head.data(), head.size());
    return bytes;
}

}  // namespace

TEST_CASE("a movie file's container: the platform's kinds pass; damaged AVI headers and unknown bytes are refused") {
    const std::vector<uint8_t> avi = SmallAvi();
    std::vector<uint8_t> truncated(avi.begin(), avi.begin() + 150);  // the header list runs past the file
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;  // null: passes
    } cases[] = {
        {"an AVI", avi, nullptr},
        {"an MPEG program stream", Starting({0, 0, 1, 0xBA}), nullptr},
        {"an MPEG video stream", Starting({0, 0, 1, 0xB3}), nullptr},
        {"an ASF file", Starting({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}), nullptr},
        {"a Matroska file", Starting({0x1A, 0x45, 0xDF, 0xA3}), nullptr},
        {"an Ogg file", Starting({'O', 'g', 'g', 'S'}), nullptr},
        {"an MP4 file", Starting({0, 0, 0, 0x20, 'f', 't', 'y', 'p'}), nullptr},
        {"19 bytes of RIFF AVI garbage", {'R', 'I', 'F', 'F', '.', '.', '.', '.', 'A', 'V', 'I', ' ', 'g', 'a', 'r', 'b', 'a', 'g', 'e'}, "ムービーファイルが短すぎます"},
        {"a WAVE file", Patched(avi, 8, 0x45564157), "AVI ではない RIFF ファイルです"},
        {"no header list", Patched(avi, 20, 0x4C525453), "AVI のヘッダリストがありません"},
        {"a main header of 16 bytes", Patched(avi, 28, 16), "AVI のメインヘッダが短すぎます"},
        {"a header list longer than the file", Patched(avi, 16, 0x7FFFFFF0), "AVI のヘッダの長さがファイルと合いません"},
        {"a file cut in its header", truncated, "AVI のヘッダの長さがファイルと合いません"},
        {"no streams", Patched(avi, 56, 0), "AVI のストリーム数が不正です"},
        {"a picture 100000 wide", Patched(avi, 64, 100000), "AVI の画像サイズが不正です"},
        // The video stream's own picture (strf's BITMAPINFOHEADER at 172: width, height, bit count).
        {"a video format of 20000 x 20000", Patched(Patched(avi, 176, 20000), 180, 20000), "AVI の映像の画像サイズが不正です"},
        {"a video format 16385 wide", Patched(avi, 176, 16385), "AVI の映像の画像サイズが不正です"},
        {"a video format 16385 high, top-down", Patched(avi, 180, uint32_t(-16385)), "AVI の映像の画像サイズが不正です"},
        {"a video format of 0 rows", Patched(avi, 180, 0), "AVI の映像の画像サイズが不正です"},
        {"a video format of negative width", Patched(avi, 176, uint32_t(-8)), "AVI の映像の画像サイズが不正です"},
        // 16384 x 16384 x 4 bytes is 1 GB, past the 256 MB of any engine image; 8192 x 8192 is not.
        {"a video format of 16384 x 16384", Patched(Patched(avi, 176, 16384), 180, 16384), "AVI の映像の画像サイズが不正です"},
        {"a video format of 8192 x 8192", Patched(Patched(avi, 176, 8192), 180, 8192), nullptr},
        {"a video format of 8 x 6, top-down", Patched(avi, 180, uint32_t(-6)), nullptr},
        {"a video format of bit count 0", Patched(avi, 184, 1), nullptr},
        // Not a video stream's: an audio format's first words are no picture.
        {"a huge format of a stream that is no video", Patched(Patched(Patched(avi, 108, 0x73647561), 176, 20000), 180, 20000), nullptr},
        {"bytes of nothing known", std::vector<uint8_t>(4096, 0x5A), "ムービーの形式を認識できません"},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.name));
        const uint32_t head = c.bytes.size() < kMovieHeaderReadBytes ? uint32_t(c.bytes.size()) : kMovieHeaderReadBytes;
        const char* got = CheckMovieContainer(c.bytes.data(), head, c.bytes.size());
        CHECK(std::string(got ? got : "") == std::string(c.reason ? c.reason : ""));
    }
}
