// movie_container.cpp - the containers a movie file may be.
#include "engine/movie/movie_container.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/image/base_image.h"

namespace pusher_engine {

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool Is(const uint8_t* p, const char* id, uint32_t n) { return std::memcmp(p, id, n) == 0; }

int32_t S32(const uint8_t* p) { return int32_t(U32(p)); }

// The picture of each video stream ("vids" in a stream list's "strh", then its "strf", a
// BITMAPINFOHEADER), among the chunks of the header list within the bytes read: a platform
// decoder allocates the frame a header claims before it reads a byte of it (20000 x 20000
// killed a 32-bit process), so a picture past the engine's own image bounds never reaches one.
const char* CheckAviPictures(const uint8_t* h, uint32_t size, uint32_t headerList) {
    const uint64_t end = std::min<uint64_t>(size, 20 + uint64_t(headerList));
    for (uint64_t at = 24; at + 8 <= end; at += 8 + uint64_t(U32(h + at + 4)) + (U32(h + at + 4) & 1)) {
        if (!Is(h + at, "LIST", 4) || at + 12 > end || !Is(h + at + 8, "strl", 4)) continue;
        const uint64_t listEnd = std::min<uint64_t>(end, at + 8 + uint64_t(U32(h + at + 4)));
        bool video = false;
        for (uint64_t c = at + 12; c + 8 <= listEnd; c += 8 + uint64_t(U32(h + c + 4)) + (U32(h + c + 4) & 1)) {
            if (Is(h + c, "strh", 4) && c + 12 <= listEnd) video = Is(h + c + 8, "vids", 4);
            if (!Is(h + c, "strf", 4) || !video || c + 8 + 12 > listEnd) continue;
            const int64_t width = S32(h + c + 12), height = S32(h + c + 16);
            const int64_t rows = height < 0 ? -height : height;
            if (width < 1 || width > kMaxImageSide || rows < 1 || rows > kMaxImageSide ||
                uint64_t(width * rows) * 4 > kMaxImageBytes)
                return "AVI の映像の画像サイズが不正です";
        }
    }
    return nullptr;
}

// The AVI header as far as the main header's frame size: "RIFF" size "AVI ", then the
// header list ("LIST" size "hdrl") and its first chunk, the 56-byte main header "avih"; then
// the video streams' pictures.
const char* CheckAvi(const uint8_t* h, uint32_t size, uint64_t fileSize) {
    if (!Is(h + 12, "LIST", 4) || !Is(h + 20, "hdrl", 4) || !Is(h + 24, "avih", 4))
        return "AVI のヘッダリストがありません";
    const uint32_t riff = U32(h + 4), list = U32(h + 16), main = U32(h + 28);
    if (main < 56 || list < 4 + 8 + uint64_t(main)) return "AVI のメインヘッダが短すぎます";
    if (uint64_t(riff) < 4 + 8 + uint64_t(list) || 20 + uint64_t(list) > fileSize)
        return "AVI のヘッダの長さがファイルと合いません";
    const uint32_t streams = U32(h + 32 + 24), width = U32(h + 32 + 32), height = U32(h + 32 + 36);
    // A stream count of thousands or a picture wider than any device texture is no header.
    if (streams == 0 || streams > 100) return "AVI のストリーム数が不正です";
    if (width > 16384 || height > 16384) return "AVI の画像サイズが不正です";
    return CheckAviPictures(h, size, list);
}

}  // namespace

const char* CheckMovieContainer(const uint8_t* h, uint32_t size, uint64_t fileSize) {
    // No container's header and first frame fit in fewer bytes than the check reads.
    if (size < kMovieHeaderBytes || fileSize < kMovieHeaderBytes) return "ムービーファイルが短すぎます";
    if (Is(h, "RIFF", 4)) return Is(h + 8, "AVI ", 4) ? CheckAvi(h, size, fileSize) : "AVI ではない RIFF ファイルです";
    static const uint8_t kMpegPack[4] = {0, 0, 1, 0xBA}, kMpegSequence[4] = {0, 0, 1, 0xB3};
    static const uint8_t kAsf[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    static const uint8_t kMatroska[4] = {0x1A, 0x45, 0xDF, 0xA3};
    if (std::memcmp(h, kMpegPack, 4) == 0 || std::memcmp(h, kMpegSequence, 4) == 0) return nullptr;
    if (std::memcmp(h, kAsf, 8) == 0 || std::memcmp(h, kMatroska, 4) == 0) return nullptr;
    if (Is(h, "OggS", 4) || Is(h, "FLV\x01", 4)) return nullptr;
    // QuickTime and its family: a box size, then one of the boxes a file starts with.
    for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
        if (Is(h + 4, box, 4)) return nullptr;
    return "ムービーの形式を認識できません";
}

}  // namespace pusher_engine
