// The row kernels at every instruction-set level the processor offers: each
// equal, byte for byte, to the blend rules computed here channel by channel,
// over random pixels, widths 1 to 17 and longer, at every byte offset of the
// rows; the level choice; and whole draws at each forced level against the
// draw reference.
#include <doctest/doctest.h>

#include <cstring>
#include <vector>

#include "engine/software/memimg_draw.h"
#include "engine/software/simd_rows.h"
#include "support/memimg_draw_reference.h"

using namespace pusher_engine;

using namespace softdraw;

namespace {

// Copies with memcpy because the rows may start at any byte offset. v starts at 0, so on a
// little-endian machine a 2-byte pixel comes back with its upper half clear.
uint32_t Get(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    std::memcpy(&v, &b[at], size_t(bytes));
    return v;
}

// d + floor((s - d) * a / 256).
uint32_t Toward(uint32_t d, uint32_t s, uint32_t a) {
    // Signed arithmetic, since s may be below d. Shifting the whole sum rounds down: d = 10, s =
    // 5, a = 128 gives 1920 >> 8 = 7, where truncating the step of -2.5 to -2 would give 8. The
    // sum itself cannot go negative while a is at most 255.
    int64_t num = int64_t(d) * 256 + (int64_t(s) - int64_t(d)) * a;
    return uint32_t(num >> 8);
}

// Byte 3 of the result is the target's, except when opaque255 meets alpha 255: then the source
// word is taken whole, its alpha included. Without that flag alpha 255 falls just short of a copy,
// as 0 toward 255 gives 65025 >> 8 = 254.
uint32_t Alpha32(uint32_t d, uint32_t s, bool opaque255) {
    uint32_t a = s >> 24;
    if (opaque255 && a == 255) return s;
    uint32_t r = d & 0xFF000000;
    for (int c = 0; c < 3; ++c) r |= Toward((d >> (8 * c)) & 255, (s >> (8 * c)) & 255, a) << (8 * c);
    return r;
}

// The source is a 4-byte word with a 5-6-5 colour in its low half and the alpha in byte 2; byte 3
// is ignored. Each channel is blended at its own width, so the middle one keeps six bits.
uint32_t Alpha16(uint32_t d, uint32_t s, bool opaque255) {
    uint32_t a = (s >> 16) & 255, c = s & 0xFFFF;
    if (opaque255 && a == 255) return c;
    const int shift[3] = {0, 5, 11}, mask[3] = {31, 63, 31};
    uint32_t r = 0;
    for (int i = 0; i < 3; ++i) r |= Toward((d >> shift[i]) & mask[i], (c >> shift[i]) & mask[i], a) << shift[i];
    return r;
}

// All four bytes are added, byte 3 like the rest, and each stops at 255: 200 + 100 gives 255 with
// no carry into the next byte.
uint32_t SatAdd(uint32_t d, uint32_t s) {
    uint32_t r = 0;
    for (int c = 0; c < 4; ++c) {
        uint32_t v = ((d >> (8 * c)) & 255) + ((s >> (8 * c)) & 255);
        r |= (v > 255 ? 255 : v) << (8 * c);
    }
    return r;
}

// Target minus source, each byte stopping at 0. The comparison comes first because the values are
// unsigned and 100 - 200 would wrap.
uint32_t SatSub(uint32_t d, uint32_t s) {
    uint32_t r = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t dv = (d >> (8 * c)) & 255, sv = (s >> (8 * c)) & 255;
        r |= (dv > sv ? dv - sv : 0) << (8 * c);
    }
    return r;
}

// Random words with the alphas that take their own ways (0, 255) often.
uint32_t RandomPixel(softref::Rng& rng, int alphaShift) {
    uint32_t v = rng.Next();
    // About a quarter of the pixels get alpha 0, a quarter get 255 and the rest keep a random
    // alpha. alphaShift is 24 for 32-bit targets and 16 for 16-bit ones, following where each
    // kernel reads it.
    switch (rng.Below(4)) {
        case 0:
            v &= ~(255u << alphaShift);
            break;
        case 1:
            v |= 255u << alphaShift;
            break;
        default:
            break;
    }
    return v;
}

// The 16-bit packed steps on two pixels in one word (low pixel in bits 0-15;
// with the upper half 0, the single-pixel step): the sum or difference in 64
// bits, bit 32 holding the upper red's carry or no-borrow guard.
uint32_t PairAdd(uint32_t d, uint32_t y) {
    // The mask clears the bits that receive carries. A carry c at bit 5 becomes 32 - 1 = 31 and
    // fills the channel below it. The carry bit itself stays in s, so 0x001F + 0x0001 gives
    // 0x003F. Bit 16 is masked but not put back, so the upper pixel's lowest blue bit depends on
    // the lower red's carry, which a pixel stepped alone does not see.
    uint64_t s = uint64_t(d & 0xF7DEF7DF) + (y & 0xF7DEF7DF), c = s & 0x108210820ull;
    return uint32_t((c - (c >> 5)) | s | ((d | y) & 0x08200820));
}
uint32_t PairSub(uint32_t d, uint32_t y) {
    // Guard bits are set in d above each channel; a borrow clears its guard, and the channel is
    // masked to 0. For 3 - 5 in the lowest channel bit 5 goes, leaving 0. Surviving guards inside
    // a channel's mask stay in the result, so PairSub(0, 0) is 0x08010800, not 0, and the kernels
    // must reproduce that.
    uint64_t t = (uint64_t(d) | 0x108210820ull) - (y & 0xF7DEF7DF), c = t & 0x108210820ull;
    return uint32_t((c - (c >> 5)) & t);
}

// A whole 16-bit row of the full-strength add or subtract: pixels 0-1, 2-3, ...
// as one word when both are drawn, a drawn pixel alone by the single step.
void PackedRow(std::vector<uint8_t>& d, size_t at, const std::vector<uint8_t>& s, size_t sat, int n, bool sub, int32_t key) {
    // Which pixels share a word changes the result, so pairs are counted from the start of the row
    // and not from an aligned address. A kernel that paired pixels 1 and 2 would differ in low
    // bits.
    auto step = [sub](uint32_t a, uint32_t b) { return sub ? PairSub(a, b) : PairAdd(a, b); };
    // A negative key means that no pixel is transparent. It has to be tested before the
    // comparison, which is unsigned.
    auto drawn = [key](uint32_t v) { return key < 0 || v != uint32_t(key); };
    for (int x = 0; x < n; x += 2) {
        uint32_t d0 = Get(d, at + size_t(x) * 2, 2), s0 = Get(s, sat + size_t(x) * 2, 2);
        if (x + 1 < n) {
            uint32_t d1 = Get(d, at + size_t(x) * 2 + 2, 2), s1 = Get(s, sat + size_t(x) * 2 + 2, 2);
            // Starting from the target's own values means that a keyed pixel is written back
            // unchanged by the stores below.
            uint32_t r0 = d0, r1 = d1;
            if (drawn(s0) && drawn(s1)) {
                uint32_t r = step(d0 | d1 << 16, s0 | s1 << 16);
                r0 = r & 0xFFFF;
                r1 = r >> 16;
            } else if (drawn(s0)) {
                // The upper half of the word holds leftovers of the step, such as the red carry in
                // bit 16 or guard bits of the empty upper pixel, and is cut off.
                r0 = step(d0, s0) & 0xFFFF;
            } else if (drawn(s1)) {
                r1 = step(d1, s1) & 0xFFFF;
            }
            std::memcpy(&d[at + size_t(x) * 2], &r0, 2);
            std::memcpy(&d[at + size_t(x) * 2 + 2], &r1, 2);
        } else if (drawn(s0)) {
            // The last pixel of an odd width has no partner and takes the single step, whatever
            // the pixels before it did.
            uint32_t r0 = step(d0, s0) & 0xFFFF;
            std::memcpy(&d[at + size_t(x) * 2], &r0, 2);
        }
    }
}

// The run from 1 to 17 gives each remainder a block of up to 16 pixels can leave, with 17 one past
// a full block. The longer widths run several blocks, with and without a tail.
const int kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 33, 64, 100};

// The half blends' rules, channel by channel: each channel halved (its low bit dropped),
// then summed; byte 3 of a 32-bit result 0.
uint32_t HalfRule16(uint32_t s, uint32_t d) {
    // Halving before adding loses both low bits: 31 and 31 give 15 + 15 = 30, not 31. No channel
    // can overflow into the next. Red needs no mask because s >> 12 drops its low bit and
    // everything below it in one shift.
    return (((s & 31) >> 1) + ((d & 31) >> 1)) | ((((s >> 5) & 63) >> 1) + (((d >> 5) & 63) >> 1)) << 5 |
           ((s >> 12) + (d >> 12)) << 11;
}

uint32_t HalfRule32(uint32_t s, uint32_t d) {
    uint32_t r = 0;
    // Two bytes of 255 give 127 + 127 = 254. The loop stops at three channels, so byte 3 is 0
    // whatever either side held.
    for (int c = 0; c < 3; ++c) r |= ((((d >> (8 * c)) & 255) >> 1) + (((s >> (8 * c)) & 255) >> 1)) << (8 * c);
    return r;
}

// Random rows of `bytes`-byte pixels, each side with its own pitch (unlike each other and
// the row, so that rows have gaps between them), and the target as a rule changes it.
struct PitchedRows {
    static constexpr int kRows = 3;
    int bytes, width;
    // Must stay declared before the vectors: members are initialised in declaration order, and the
    // vector sizes use the pitches. For five 2-byte pixels the pitches are 16 and 20, so a kernel
    // that stepped one side by the other's pitch would go wrong from the second row on.
    size_t dPitch, sPitch;
    std::vector<uint8_t> dst, src;
    PitchedRows(softref::Rng& rng, int bytes_, int width_)
        : bytes(bytes_), width(width_), dPitch(size_t(width_ * bytes_) + 6), sPitch(size_t(width_ * bytes_) + 10), dst(dPitch * kRows), src(sPitch * kRows) {
        // The gaps between rows are filled too, so a write into them changes a random byte and is
        // seen in the comparison.
        for (auto& b : dst) b = uint8_t(rng.Next());
        for (auto& b : src) b = uint8_t(rng.Next());
    }
    // rule(source pixel, target pixel, &result): false leaves the target pixel as it was.
    template <class Rule>
    std::vector<uint8_t> Want(Rule rule) const {
        // Starts as a copy of the target and reads only from dst, so gaps and skipped pixels keep
        // their bytes. It has to be called before the kernel runs, as the kernels change dst in
        // place.
        std::vector<uint8_t> want = dst;
        for (int y = 0; y < kRows; ++y)
            for (int i = 0; i < width; ++i) {
                const size_t d = dPitch * size_t(y) + size_t(i * bytes);
                uint32_t r;
                if (rule(Get(src, sPitch * size_t(y) + size_t(i * bytes), bytes), Get(dst, d, bytes), &r))
                    std::memcpy(&want[d], &r, size_t(bytes));
            }
        return want;
    }
};

}  // namespace

TEST_CASE("forcing a level picks that level's kernels, never one above the processor's") {
    const int supported = SupportedSimdLevel();
    CHECK(supported >= kSimdPlain);
    CHECK(supported <= kSimdAvx2);
#if defined(__x86_64__)
    CHECK(supported >= kSimdSse2);  // every x86_64 processor has SSE2
#endif
    for (int level = kSimdPlain; level <= kSimdAvx2; ++level) {
        CAPTURE(level);
        const int active = ForceSimdLevel(level);
        // A request above the processor's level is lowered to it, so asking for AVX2 on an
        // SSE2-only processor activates SSE2. The loop goes through all levels for this reason and
        // does not stop at the supported one.
        CHECK(active == (level < supported ? level : supported));
        CHECK(ActiveSimdLevel() == active);
        // Compares addresses: Kernels() must hand out the very table that KernelsOf holds for the
        // active level.
        CHECK(&Kernels() == &KernelsOf(active));
    }
    // A negative level returns to the highest supported one. It also undoes the forcing above,
    // which would otherwise carry over into later tests.
    CHECK(ForceSimdLevel(-1) == supported);
    // Distinct levels have distinct tables.
    if (supported >= kSimdSse2) CHECK(&KernelsOf(kSimdPlain) != &KernelsOf(kSimdSse2));
    if (supported >= kSimdAvx2) CHECK(&KernelsOf(kSimdSse2) != &KernelsOf(kSimdAvx2));
}

TEST_CASE("every kernel at every level equals the rules over random pixels, widths and offsets") {
    softref::Rng rng(77);
    for (int level = kSimdPlain; level <= SupportedSimdLevel(); ++level) {
        // The table is fetched by level, so this test does not change the active level.
        const RowKernels& k = KernelsOf(level);
        for (int width : kWidths)
            for (int offset = 0; offset < 4; ++offset) {  // byte offsets: rows off every alignment
                CAPTURE(level);
                CAPTURE(width);
                CAPTURE(offset);
                // Guard bytes round each row: nothing outside the width may change.
                const size_t guard = 32;
                // Room for 4-byte pixels with 32 guard bytes before the row and, after an offset
                // of up to 3, at least 29 behind it. The 2-byte rows use the same buffers and
                // leave still more.
                std::vector<uint8_t> src(guard * 2 + size_t(width) * 4), dst(src.size());
                for (auto& b : dst) b = uint8_t(rng.Next());
                for (int i = 0; i < width; ++i) {
                    uint32_t v = RandomPixel(rng, 24);
                    std::memcpy(&src[guard + offset + size_t(i) * 4], &v, 4);
                }
                const uint8_t* s = &src[guard + offset];
                for (bool opaque255 : {false, true}) {
                    // Both copies start from the same target and are compared whole, guards
                    // included, so one comparison catches wrong pixels and writes outside the row.
                    std::vector<uint8_t> want = dst, got = dst;
                    for (int i = 0; i < width; ++i) {
                        uint32_t r = Alpha32(Get(dst, guard + offset + size_t(i) * 4, 4), Get(src, guard + offset + size_t(i) * 4, 4), opaque255);
                        std::memcpy(&want[guard + offset + size_t(i) * 4], &r, 4);
                    }
                    k.alphaBlend32(&got[guard + offset], s, width, opaque255);
                    CHECK_MESSAGE(got == want, "alphaBlend32 opaque255 " << opaque255);

                    // 16-bit targets from the same 4-byte sources (alpha moved to byte 2).
                    std::vector<uint8_t> src16 = src;
                    for (int i = 0; i < width; ++i) {
                        uint32_t v = RandomPixel(rng, 16);
                        std::memcpy(&src16[guard + offset + size_t(i) * 4], &v, 4);
                    }
                    want = dst;
                    got = dst;
                    for (int i = 0; i < width; ++i) {
                        // The two sides step differently here: 2 bytes per target pixel, 4 per
                        // source pixel.
                        uint32_t r = Alpha16(Get(dst, guard + offset + size_t(i) * 2, 2), Get(src16, guard + offset + size_t(i) * 4, 4), opaque255);
                        std::memcpy(&want[guard + offset + size_t(i) * 2], &r, 2);
                    }
                    k.alphaBlend16(&got[guard + offset], &src16[guard + offset], width, opaque255);
                    CHECK_MESSAGE(got == want, "alphaBlend16 opaque255 " << opaque255);
                }
                std::vector<uint8_t> want = dst, got = dst;
                for (int i = 0; i < width; ++i) {
                    uint32_t r = SatAdd(Get(dst, guard + offset + size_t(i) * 4, 4), Get(src, guard + offset + size_t(i) * 4, 4));
                    std::memcpy(&want[guard + offset + size_t(i) * 4], &r, 4);
                }
                k.saturatingAdd32(&got[guard + offset], s, width);
                CHECK_MESSAGE(got == want, "saturatingAdd32");

                want = dst;
                got = dst;
                for (int i = 0; i < width; ++i) {
                    uint32_t r = HalfRule32(Get(src, guard + offset + size_t(i) * 4, 4), Get(dst, guard + offset + size_t(i) * 4, 4));
                    std::memcpy(&want[guard + offset + size_t(i) * 4], &r, 4);
                }
                // With a single row no pitch is ever stepped, so both are 0. Several rows have a
                // test of their own below.
                k.half32(&got[guard + offset], 0, s, 0, width, 1);
                CHECK_MESSAGE(got == want, "half32");

                // The fill under mode 1: every colour byte D + (C - D) * P / 256 floored, byte 3
                // kept, at the extreme and middle parameters.
                for (uint32_t p : {1u, 100u, 128u, 254u, 255u}) {
                    CAPTURE(p);
                    // Byte 3 of the colour is random as well and must not reach the target.
                    const uint32_t color = rng.Next();
                    want = dst;
                    got = dst;
                    for (int i = 0; i < width; ++i) {
                        const uint32_t dv = Get(dst, guard + offset + size_t(i) * 4, 4);
                        uint32_t r = dv & 0xFF000000;
                        // The parameter takes the place of the alpha in Toward, so even 255 is not
                        // a plain fill: a byte of 0 filled toward 255 becomes 254.
                        for (int c = 0; c < 3; ++c) r |= Toward((dv >> (8 * c)) & 255, (color >> (8 * c)) & 255, p) << (8 * c);
                        std::memcpy(&want[guard + offset + size_t(i) * 4], &r, 4);
                    }
                    k.lerpFill32(&got[guard + offset], color, p, width);
                    CHECK_MESSAGE(got == want, "lerpFill32");
                }
            }
        // Fills over several rows, each a pitch after the one before: short and long rows, at
        // every byte offset, pitches on and off a pixel boundary; the gaps between rows keep
        // their bytes.
        for (int width : {1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100, 130, 511, 512, 513, 1500})
            for (int offset = 0; offset < 4; ++offset)
                for (int gap : {0, 6, 8}) {
                    CAPTURE(level);
                    CAPTURE(width);
                    CAPTURE(offset);
                    CAPTURE(gap);
                    // The bytes within each value differ from one another, so a pattern laid down
                    // shifted by a byte cannot pass.
                    const uint32_t v32 = 0x80C0E0F1u, v16 = 0xB3C5u;
                    for (int bytes : {4, 2}) {
                        // With gap 0 the rows touch, and an overrun lands in the next row. With
                        // gap 6 a 4-byte row starts off its pixel boundary on alternate rows:
                        // width 3 gives a pitch of 18.
                        const size_t pitch = size_t(width * bytes + gap), at = 32 + size_t(offset);
                        std::vector<uint8_t> buf(at + pitch * 3 + 32);
                        for (auto& b : buf) b = uint8_t(rng.Next());
                        std::vector<uint8_t> want = buf, got = buf;
                        for (int y = 0; y < 3; ++y)
                            for (int i = 0; i < width; ++i) std::memcpy(&want[at + pitch * size_t(y) + size_t(i * bytes)], bytes == 4 ? static_cast<const void*>(&v32) : &v16, size_t(bytes));
                        if (bytes == 4)
                            k.fill32(&got[at], intptr_t(pitch), v32, width, 3);
                        else
                            k.fill16(&got[at], intptr_t(pitch), v16 | 0xFFFF0000u, width, 3);  // only the low 16 bits are the pixel
                        CHECK_MESSAGE(got == want, "fill of " << bytes << "-byte pixels");
                    }
                }
    }
}

TEST_CASE("the 16-bit add, subtract and blend kernels at every level equal their rules, keyed and not") {
    // Needed because the lerp16 rule below reads MemImgSixBitBlendTable directly.
    InitMemImgTables();
    softref::Rng rng(4242);
    for (int level = kSimdPlain; level <= SupportedSimdLevel(); ++level) {
        const RowKernels& k = KernelsOf(level);
        for (int width : kWidths)
            for (int offset = 0; offset < 4; offset += 2)  // pixel-aligned, and off a 4-byte boundary
                for (int32_t key : {-1, 0x1234}) {
                    CAPTURE(level);
                    CAPTURE(width);
                    CAPTURE(offset);
                    CAPTURE(key);
                    const size_t guard = 32, at = guard + size_t(offset);
                    std::vector<uint8_t> src(guard * 2 + size_t(width) * 2), dst(src.size());
                    for (auto& b : dst) b = uint8_t(rng.Next());
                    for (int i = 0; i < width; ++i) {
                        // Key pixels often, alone and in pairs; extreme channels too.
                        uint32_t v = rng.Below(4) == 0 ? 0x1234u : rng.Below(5) == 0 ? 0xFFFFu
                                                                                     : rng.Next() & 0xFFFF;
                        std::memcpy(&src[at + size_t(i) * 2], &v, 2);
                    }
                    for (bool sub : {false, true}) {
                        std::vector<uint8_t> want = dst, got = dst;
                        // PackedRow changes its target in place, so it works on want, a fresh copy
                        // of dst for each direction.
                        PackedRow(want, at, src, at, width, sub, key);
                        k.packed16(&got[at], &src[at], width, sub, key);
                        CHECK_MESSAGE(got == want, "packed16 sub " << sub);
                    }
                    // Both ends of the table, the two levels around its middle and some between.
                    for (int lv : {0, 1, 25, 31, 32, 62, 63}) {
                        std::vector<uint8_t> want = dst, got = dst;
                        // One level's 64 x 64 bytes seen as a flat array, indexed by source * 64 +
                        // target. The five-bit channels use the same table and reach no further
                        // than 31 * 64 + 31 = 2015.
                        const uint8_t* table = &MemImgSixBitBlendTable[lv][0][0];
                        for (int i = 0; i < width; ++i) {
                            uint32_t s = Get(src, at + size_t(i) * 2, 2), d = Get(dst, at + size_t(i) * 2, 2);
                            // A keyed pixel keeps the target's value already in want. The sign
                            // test comes first, so -1 is not compared as a huge unsigned number.
                            if (key >= 0 && s == uint32_t(key)) continue;
                            uint32_t r = table[(s & 31) * 64 + (d & 31)] | table[((s >> 5) & 63) * 64 + ((d >> 5) & 63)] << 5 |
                                         table[(s >> 11) * 64 + (d >> 11)] << 11;
                            std::memcpy(&want[at + size_t(i) * 2], &r, 2);
                        }
                        k.lerp16(&got[at], &src[at], width, lv, key);
                        CHECK_MESSAGE(got == want, "lerp16 level " << lv);
                    }
                    std::vector<uint8_t> want = dst, got = dst;
                    for (int i = 0; i < width; ++i) {
                        uint32_t s = Get(src, at + size_t(i) * 2, 2), d = Get(dst, at + size_t(i) * 2, 2);
                        if (key >= 0 && s == uint32_t(key)) continue;
                        uint32_t r = HalfRule16(s, d);
                        std::memcpy(&want[at + size_t(i) * 2], &r, 2);
                    }
                    k.half16(&got[at], 0, &src[at], 0, width, 1, key);
                    CHECK_MESSAGE(got == want, "half16");
                }
    }
}

TEST_CASE("the half blends over several rows step each side by its own pitch and leave the gaps alone") {
    softref::Rng rng(808);
    for (int level = kSimdPlain; level <= SupportedSimdLevel(); ++level) {
        const RowKernels& k = KernelsOf(level);
        for (int width : kWidths) {
            CAPTURE(level);
            CAPTURE(width);
            for (int32_t key : {-1, 0x1234}) {
                CAPTURE(key);
                // Built anew for each key, since the kernel overwrites the target rows and the
                // next comparison needs an untouched pair.
                PitchedRows rows(rng, 2, width);
                // A step of 3 puts key pixels at odd and even positions in turn, so they fall in
                // different places of a block. The two bytes are 0x1234 in little-endian order.
                for (int y = 0; y < PitchedRows::kRows; ++y)  // key pixels among the others
                    for (int i = 0; i < width; i += 3) std::memcpy(&rows.src[rows.sPitch * size_t(y) + size_t(i) * 2], "\x34\x12", 2);
                const std::vector<uint8_t> want = rows.Want([key](uint32_t s, uint32_t d, uint32_t* r) {
                    *r = HalfRule16(s, d);
                    return key < 0 || s != uint32_t(key);
                });
                k.half16(rows.dst.data(), intptr_t(rows.dPitch), rows.src.data(), intptr_t(rows.sPitch), width, PitchedRows::kRows, key);
                CHECK(rows.dst == want);
            }
            PitchedRows rows(rng, 4, width);
            const std::vector<uint8_t> want = rows.Want([](uint32_t s, uint32_t d, uint32_t* r) {
                *r = HalfRule32(s, d);
                return true;
            });
            k.half32(rows.dst.data(), intptr_t(rows.dPitch), rows.src.data(), intptr_t(rows.sPitch), width, PitchedRows::kRows);
            CHECK(rows.dst == want);
        }
    }
}

TEST_CASE("the 32-bit saturating add and subtract over several rows equal the byte rules, widths 1 to 130") {
    softref::Rng rng(909);
    for (int level = kSimdPlain; level <= SupportedSimdLevel(); ++level) {
        const RowKernels& k = KernelsOf(level);
        // An unbroken range of widths, so that each tail length is met after no blocks, one block
        // and several.
        for (int width = 1; width <= 130; ++width)
            for (bool sub : {false, true}) {
                CAPTURE(level);
                CAPTURE(width);
                CAPTURE(sub);
                PitchedRows rows(rng, 4, width);
                // Bytes at 0 and 255 often, where the saturation takes over.
                for (auto* side : {&rows.src, &rows.dst})
                    for (auto& b : *side)
                        if (rng.Below(4) == 0) b = rng.Below(2) ? 255 : 0;
                // The rule receives the source first, while SatSub takes the target first;
                // swapping them would test source minus target.
                const std::vector<uint8_t> want = rows.Want([sub](uint32_t s, uint32_t d, uint32_t* r) {
                    *r = sub ? SatSub(d, s) : SatAdd(d, s);
                    return true;
                });
                k.saturating32(rows.dst.data(), intptr_t(rows.dPitch), rows.src.data(), intptr_t(rows.sPitch), width, PitchedRows::kRows, sub);
                CHECK(rows.dst == want);
            }
    }
}

TEST_CASE("draws at each forced level match the draw reference") {
    InitMemImgTables();
    softref::Rng rng(5150);
    for (int level = kSimdPlain; level <= SupportedSimdLevel(); ++level) {
        // DrawMemImg is given no level, so the active one is switched before the draws.
        ForceSimdLevel(level);
        for (int kind = 0; kind < 2; ++kind) {
            softref::TestImage alpha, plain, dst;
            alpha.MakeSource(kind, 53, 5, 1, 0, 0);
            softref::FillRandomSource(alpha, rng);
            alpha.BuildRunCodes();
            plain.MakeSource(kind, 53, 5, 0, 0, 0);
            softref::FillRandomSource(plain, rng);
            // The last argument differs for each level and kind.
            dst.MakeTarget(kind, 70, 8, uint32_t(level * 2 + kind));
            struct Case {
                softref::TestImage* src;
                int mode, param, trans, mmx;
            } cases[] = {{&alpha, 0, 0, 1, 1}, {&alpha, 0, 0, 2, 1}, {&alpha, 0, 0, 0, 1}, {&plain, 2, 255, 0, 1}, {&plain, 0, 0, 0, 1},
                         // The 16-bit shortcuts: add, subtract, the 6-bit and half blends, keyed (transparent 2) and not.
                         {&plain, 2, 255, 2, 1},
                         {&plain, 3, 255, 0, 1},
                         {&plain, 3, 255, 2, 1},
                         {&plain, 1, 100, 0, 1},
                         {&plain, 1, 100, 2, 1},
                         {&plain, 1, 128, 0, 1},
                         {&plain, 1, 128, 2, 1}};
            // The starting columns move the row to different alignments. With 53 columns even x =
            // 9 ends at column 61 of 70, so nothing is clipped.
            for (const Case& c : cases)
                for (int x : {0, 1, 3, 9}) {
                    softref::Settings s = softref::WholeArea(70, 8, c.mode, c.param);
                    s.mmx = c.mmx;
                    // A copy of the target as the earlier cases left it. RefDraw writes its result
                    // into this copy, so it must run before DrawMemImg changes dst.
                    std::vector<uint8_t> expect = dst.buffer();
                    softref::RefDraw(s, dst, *c.src, x, 1, c.trans, nullptr, expect);
                    softref::ApplySettings(s);
                    DrawMemImg(dst.view(), c.src->view(), x, 1, c.trans, nullptr, softref::AppliedSettings());
                    INFO("level " << level << " kind " << kind << " mode " << c.mode << " trans " << c.trans << " at " << x);
                    // Later cases draw onto this result, so the first mismatch ends the test and
                    // does not run on into them.
                    REQUIRE(dst.buffer() == expect);
                    REQUIRE(dst.GuardsIntact());
                }
            // The fill over the whole target.
            softref::Settings s = softref::WholeArea(70, 8, 0, 0);
            std::vector<uint8_t> expect = dst.buffer();
            softref::RefFill(s, dst, nullptr, 0x12345678u, expect);
            softref::ApplySettings(s);
            FillBoxMemImg(dst.view(), nullptr, 0x12345678u, softref::AppliedSettings());
            CHECK(dst.buffer() == expect);
        }
    }
    // The forced level outlives the test, so the highest supported one is restored for whatever
    // runs next.
    ForceSimdLevel(-1);
}

TEST_CASE("sampled rows at every level take each pixel from its column, reduced, enlarged and mirrored") {
    // The columns of a nearest walk of a source row of `width` pixels onto n,
    // computed here as floor(i * width / n), mirrored or not; the row lies
    // alone in its own buffer, so a read past either end is caught.
    softref::Rng rng(31337);
    struct Case {
        int width, n;
        bool mirrored;
        // A 16-byte output block holds eight 2-byte or four 4-byte pixels. From 200 to 40 the
        // columns are 5 apart: eight pixels span 72 source bytes, too many, while four span 64 and
        // fit. A row of five 2-byte pixels is only 10 bytes, shorter than one 16-byte window, so
        // it gets no blocks either.
        bool blocks2, blocks4;  // a block's windows can hold it, 2- and 4-byte pixels
    } cases[] = {
        {25, 70, false, true, true},
        {40, 40, false, true, true},
        {64, 40, false, true, true},
        {64, 40, true, true, true},
        {70, 33, false, true, true},
        {90, 41, true, true, true},
        {130, 37, false, true, true},
        {130, 37, true, true, true},
        {200, 40, false, false, true},
        {260, 40, true, false, false},
        {5, 31, false, false, true},
        {33, 16, true, true, true},
        {17, 17, false, true, true},
    };
    for (int level = kSimdPlain; level <= SupportedSimdLevel(); ++level)
        for (int bytes : {2, 4})
            for (const Case& c : cases) {
                CAPTURE(level);
                CAPTURE(bytes);
                CAPTURE(c.width);
                CAPTURE(c.n);
                CAPTURE(c.mirrored);
                std::vector<uint8_t> row(size_t(c.width) * size_t(bytes));
                for (uint8_t& b : row) b = uint8_t(rng.Next());
                // The origin: the first sampled pixel (the last one of the row when mirrored).
                const int64_t first = c.mirrored ? c.width - 1 : 0;
                std::vector<int32_t> cols(size_t(c.n));
                for (int i = 0; i < c.n; ++i) {
                    // Enlarging 25 to 70 repeats columns: i = 0, 1 and 2 give 0, and i = 3 gives
                    // 75 / 70 = 1. Reducing 64 to 40 skips some and ends at 39 * 64 / 40 = 62.
                    const int64_t col = int64_t(i) * c.width / c.n;
                    // Byte offsets from the origin, so mirrored ones are zero or negative: for
                    // width 64 and 4-byte pixels, column 62 becomes 1 - 63 = -62 pixels, or -248
                    // bytes.
                    cols[size_t(i)] = int32_t(((c.mirrored ? c.width - 1 - col : col) - first) * bytes);
                }
                // Only the columns are filled in; the block count and window count are read after
                // PlanSampledBlocks has run.
                SampledColumns sc = {cols.data(), c.n, bytes, nullptr, nullptr, 0, 0};
                // One entry for each full 16 bytes of output and one to spare: 70 pixels of 2
                // bytes give 140 / 16 + 1 = 9. These buffers must stay alive until sampleRow is
                // done with sc.
                const size_t blockRoom = size_t(c.n) * size_t(bytes) / 16 + 1;
                std::vector<int32_t> at(blockRoom);
                std::vector<uint8_t> control(blockRoom * kMaxSampleWindows * 16);
                // The row's limits in bytes from the origin, hi being one past the end. A mirrored
                // row of 64 4-byte pixels runs from -252 to 4.
                const int64_t lo = -first * bytes, hi = (c.width - first) * bytes;
                PlanSampledBlocks(&sc, at.data(), control.data(), lo, hi);
                // Checks that blocks are planned exactly where expected. Without this a planner
                // that gave up on all rows would still pass, since the pixels could come out right
                // one by one.
                CHECK((sc.blocks > 0) == (bytes == 2 ? c.blocks2 : c.blocks4));
                for (int b = 0; b < sc.blocks; ++b) {
                    // A block reads 16 bytes for each of its windows, starting at its entry in at,
                    // and the whole stretch must lie inside the row.
                    CHECK(at[size_t(b)] >= lo);
                    CHECK(at[size_t(b)] + 16 * sc.windows <= hi);
                }
                const uint8_t* origin = row.data() + first * bytes;
                for (int offset = 0; offset < 3; ++offset) {
                    // Three bytes more than the pixels need, all preset to 0xA5, so with offsets
                    // of 0 to 2 there is at least one byte behind the row to show an overrun, and
                    // the bytes before it show an early start.
                    std::vector<uint8_t> out(size_t(c.n) * size_t(bytes) + 3, 0xA5), want = out;
                    for (int i = 0; i < c.n; ++i)
                        std::memcpy(&want[size_t(offset + i * bytes)], origin + cols[size_t(i)], size_t(bytes));
                    KernelsOf(level).sampleRow(out.data() + offset, origin, sc);
                    REQUIRE(out == want);
                }
            }
}
