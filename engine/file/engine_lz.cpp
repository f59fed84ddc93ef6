// Engine LZ decoder and encoder (format in engine_lz.h).
//
// The decoder is one forward pass without tables or allocation; every read of the source and
// every write of the destination is bounds-checked, so damaged streams are rejected instead of
// trusted. While both buffers are far from their ends a fast loop tests them once per code:
// the escape bytes of 64 input bytes are found at once (SSE2; a word at a time elsewhere)
// and each is taken for the next code, so that codes follow each other without waiting on
// each other's sizes; literals and matches are copied in whole 8- or 16-byte blocks whose
// overshoot is overwritten later, short periods are stored from registers. A checked loop
// decodes the last bytes.
//
// The encoder finds matches through hash chains at levels 1 to 7 and the default, which parse
// greedily with one step of lazy evaluation (chains over the last 64 KB and a table of earlier
// positions beyond them, see Matcher); levels 8 and 9 search binary trees over the whole window
// and parse optimally: every position's matches are priced by their exact code size and the
// cheapest path through the block is taken, the one with the fewest codes among equals. Its
// tables are kept per thread and reused from call to call, so that a small input costs no large
// clear.
#include "engine/file/engine_lz.h"
#include "engine/file/file_internal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pusher_engine {

namespace {

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint64_t LittleEndian64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
}

// Copies a match of len bytes from dist bytes back. The caller has checked that
// dist <= out - start and len <= end - out.
inline void CopyMatch(uint8_t* out, uint8_t* end, uint32_t dist, uint32_t len) {
    const uint8_t* from = out - dist;
    if (uint32_t(end - out) >= len + 16) {
        // Room for the overshoot: blocks no longer than the distance, so that each one reads
        // only bytes already written.
        if (dist >= 16) {
            for (uint32_t i = 0; i < len; i += 16) std::memcpy(out + i, from + i, 16);
            return;
        }
        if (dist >= 8) {
            for (uint32_t i = 0; i < len; i += 8) std::memcpy(out + i, from + i, 8);
            return;
        }
    }
    if (dist >= len) {
        std::memcpy(out, from, len);
    } else if (dist == 1) {
        std::memset(out, *from, len);
    } else {
        // Overlapping: the bytes [from, out) repeat. Copy growing blocks from the same
        // start; each block's source ends where its destination begins.
        uint32_t block = dist;
        while (len > block) {
            std::memcpy(out, from, block);
            out += block;
            len -= block;
            block *= 2;
        }
        std::memcpy(out, from, len);
    }
}

// Copies 16 bytes; the compiler makes one unaligned load and store of it.
inline void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }

inline uint64_t LoadWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return LittleEndian64(w);
}

// The escape bytes among the 8 bytes of a word: the top bit of each such byte set (zero:
// none). Only the lowest flag is exact (a borrow runs upward from a zero byte), which is the
// one the decoder uses.
inline uint64_t EscapeFlags(uint64_t word, uint64_t escapes) {
    const uint64_t x = word ^ escapes;  // escape bytes become zero bytes
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

// The most whole periods of each distance below 16 that fit in a 16-byte block.
constexpr uint8_t kPeriodStoreStep[16] = {0, 16, 16, 15, 16, 15, 12, 14, 16, 9, 10, 11, 12, 13, 14, 15};

// Multipliers that repeat a period of 1 to 7 bytes across a word (a 1 at the start of each
// whole or partial period), and the place in the period where the second word begins (8
// mod distance), so that a short period is built without a loop or a division.
constexpr uint64_t kPeriodRepeat[8] = {0, 0x0101010101010101ull, 0x0001000100010001ull, 0x0001000001000001ull,
                                       0x0000000100000001ull, 0x0000010000000001ull, 0x0001000000000001ull,
                                       0x0100000000000001ull};
constexpr uint8_t kPeriodPhase[8] = {0, 0, 0, 2, 0, 3, 2, 1};

// The distance field's bits, by its size less one.
constexpr uint32_t kDistanceMask[3] = {0xFF, 0xFFFF, 0xFFFFFF};

// The fast loops leave at least this much of the output after the match they decode (a
// short match is copied in up to three whole 16-byte blocks).
constexpr size_t kShortMatchRoom = 48;

// Decodes the code whose escape byte begins the word w (its bytes in order, 8 of them
// readable) into out, where at least kShortMatchRoom bytes are left: a match or an escaped
// escape byte. Returns the code's size in bytes, or 0 when it is bad: a distance-size value
// of 3, a distance before the output's start or a length past its end, checked exactly as
// the checked loop checks them.
inline uint32_t FastCode(uint64_t w, uint8_t escape, uint8_t* start, uint8_t*& out, uint8_t* outEnd) {
    uint32_t code = uint32_t(w >> 8) & 255;
    if (__builtin_expect(code == escape, 0)) {
        *out++ = escape;
        return 2;
    }
    code -= code > escape;
    const uint32_t distSelect = code & 3;
    if (distSelect == 3) return 0;  // not a code of this format
    // Most codes have no length extension: taken apart without variable shifts.
    uint32_t length, distance, size;
    if (__builtin_expect(!(code & 4), 1)) {
        length = (code >> 3) + kEngineLzMinMatch;
        distance = (uint32_t(w >> 16) & kDistanceMask[distSelect]) + 1;
        size = 3 + distSelect;
    } else {
        length = (code >> 3 | (uint32_t(w >> 16) & 255) << 5) + kEngineLzMinMatch;
        distance = (uint32_t(w >> 24) & kDistanceMask[distSelect]) + 1;
        size = 4 + distSelect;
    }
    if (distance > uint32_t(out - start)) return 0;
    const uint8_t* from = out - distance;
    if (__builtin_expect(length <= kShortMatchRoom && distance >= 16, 1)) {
        // Short, and each block reads only bytes written before it: three blocks whatever
        // the length (a test of it would be mispredicted more often than a block costs).
        Copy16(out, from);
        Copy16(out + 16, from + 16);
        Copy16(out + 32, from + 32);
        out += length;
        return size;
    }
    if (length > uint32_t(outEnd - out)) return 0;
    uint8_t* const matchEnd = out + length;
    if (length + 16 > uint32_t(outEnd - out)) {
        CopyMatch(out, outEnd, distance, length);  // too near the end for whole blocks
    } else if (distance < 16) {
        // A short period: one block of it built in registers and stored again and again, each
        // time a whole number of periods further on (no load of bytes just stored).
        uint64_t first = LoadWord(from), second;  // bytes past the period are masked off
        if (distance < 8) {
            first = (first & (~0ull >> (64 - 8 * distance))) * kPeriodRepeat[distance];
            const uint32_t phase = kPeriodPhase[distance];
            second = first >> (8 * phase) | first << (8 * (distance - phase));
        } else {
            second = (LoadWord(from + 8) & ((1ull << (8 * (distance - 8))) - 1)) | first << (8 * (distance - 8));
        }
        first = LittleEndian64(first);
        second = LittleEndian64(second);
        const uint32_t step = kPeriodStoreStep[distance];
        for (uint8_t* to = out; to < matchEnd; to += step) {
            std::memcpy(to, &first, 8);
            std::memcpy(to + 8, &second, 8);
        }
    } else {
        for (uint8_t* to = out; to < matchEnd; to += 16, from += 16) Copy16(to, from);
    }
    out = matchEnd;
    return size;
}

// The ends of a stream's buffers, for the fast loops.
struct Buffers {
    const uint8_t* inEnd;
    uint8_t* start;
    uint8_t* outEnd;
    uint8_t escape;

    // The last places of in and out a fast loop may begin a step at, keeping the given room
    // after them; false when either buffer has less left than that.
    bool FastLimits(const uint8_t* in, uint8_t* out, size_t inRoom, size_t outRoom, const uint8_t** inLast,
                    uint8_t** outLast) const {
        if (size_t(inEnd - in) < inRoom || size_t(outEnd - out) < outRoom) return false;
        *inLast = inEnd - inRoom;
        *outLast = outEnd - outRoom;
        return true;
    }
};

#if defined(__SSE2__)
constexpr bool kHaveSse2 = true;

// The escape bytes among the 64 bytes at p, one bit each.
inline uint64_t EscapeMask64(const uint8_t* p, __m128i escapes) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    auto bits = [&](int i) {
        return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + i), escapes))));
    };
    return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
}

// The fast loop with SSE2: a window of 64 input bytes whose escape bytes are known as one
// mask. Each escape byte is taken for the start of the next code and cleared from the mask
// as its code is decoded, so finding the next code waits on a bit scan of the mask, not on
// the size of the code before it; the rare escape byte inside a code (a distance or length
// byte, the second byte of an escaped escape) is cleared on a branch that is predicted not
// taken. Codes starting in the window's first 48 bytes are decoded from it (a code reaches 6
// bytes past that); the window then moves to the next code, or by 64 when it holds no more.
// A window starts at least 128 bytes before the input's end (its reads reach 117 bytes into
// it at most) and a step at least 128 bytes before the output's end (its writes reach 95
// bytes); what is left goes to the checked loop. Returns false for a bad stream.
inline bool DecodeWide(const uint8_t*& in, uint8_t*& out, const Buffers& b) {
    const uint8_t* lastWindow;
    uint8_t* outFast;
    if (!b.FastLimits(in, out, 128, 128, &lastWindow, &outFast)) return true;
    uint8_t* const start = b.start;
    uint8_t* const outEnd = b.outEnd;
    const uint8_t escape = b.escape;
    const __m128i escapes = _mm_set1_epi8(char(escape));
    const uint8_t* window = in;
    uint64_t codes = EscapeMask64(window, escapes);  // the escape bytes at window + pos and on
    size_t pos = 0;                                  // in = window + pos
    while (out <= outFast) {
        if (!codes) {
            // Literals to the window's end, as four blocks: the next window is known without
            // waiting for this one's mask.
            const uint8_t* at = window + pos;
            for (int i = 0; i < 64; i += 16) Copy16(out + i, at + i);
            out += 64 - pos;
            window += 64;
            pos = 0;
            if (window > lastWindow) break;
            codes = EscapeMask64(window, escapes);
            continue;
        }
        // Literals up to the next code (the blocks' bytes past them are overwritten later).
        const size_t code = size_t(__builtin_ctzll(codes));
        const size_t n = code - pos;
        const uint8_t* at = window + pos;
        if (n <= 8) {
            // The usual run of a few: one word. A 16-byte block would reach further under the
            // code stored after it, and a later match's load that straddles two stores waits
            // for both to reach the cache.
            std::memcpy(out, at, 8);
        } else {
            Copy16(out, at);
            for (size_t i = 16; i < n; i += 16) Copy16(out + i, at + i);
        }
        out += n;
        if (code >= 48) {
            // Too near the window's end for its code: a new window starts at it.
            window += code;
            pos = 0;
            if (window > lastWindow) break;
            codes = EscapeMask64(window, escapes);
            continue;
        }
        const uint32_t size = FastCode(LoadWord(window + code), escape, start, out, outEnd);
        if (!size) return false;
        pos = code + size;
        codes &= codes - 1;
        const uint64_t inside = (uint64_t(1) << pos) - 1;
        if (__builtin_expect((codes & inside) != 0, 0)) {
            codes &= ~inside;
            // Kept a branch: as a conditional move it would put the code's size back on the
            // path to the next code.
            asm volatile("");
        }
    }
    in = window + pos;
    return true;
}
#else
constexpr bool kHaveSse2 = false;
#endif

// The fast loop a word at a time: the word at in read first and its escape bytes found in a
// register; the literals before the next code (most often none or a few) stored as one word,
// the code's bytes shifted down from this word and the next. A longer run is copied in words
// up to its end. Every read stays 16 bytes before the input's end, every write 64 bytes
// before the output's end. Returns false for a bad stream.
inline bool DecodeWords(const uint8_t*& in, uint8_t*& out, const Buffers& b) {
    const uint8_t* inFast;
    uint8_t* outFast;
    if (!b.FastLimits(in, out, 16, 64, &inFast, &outFast)) return true;
    uint8_t* const start = b.start;
    uint8_t* const outEnd = b.outEnd;
    const uint8_t escape = b.escape;
    const uint64_t escapes = 0x0101010101010101ull * escape;
    while (in <= inFast && out <= outFast) {
        uint64_t w = LoadWord(in);
        uint64_t flags = EscapeFlags(w, escapes);
        if (!flags) {
            // A longer run: words while neither buffer comes near its end.
            do {
                std::memcpy(out, in, 8);
                in += 8;
                out += 8;
                if (in > inFast || out > outFast) return true;
                w = LoadWord(in);
                flags = EscapeFlags(w, escapes);
            } while (!flags);
        }
        const uint32_t n = uint32_t(__builtin_ctzll(flags) >> 3);
        std::memcpy(out, in, 8);
        in += n;
        out += n;
        w = (w >> (8 * n)) | (LoadWord(in - n + 8) << 1 << (63 - 8 * n));
        const uint32_t size = FastCode(w, escape, start, out, outEnd);
        if (!size) return false;
        in += size;
    }
    return true;
}

template <bool kWide>
uint32_t Decode(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationSize) {
    if (!source || sourceSize < kEngineLzHeaderSize) return kEngineLzError;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    const uint32_t decodedSize = LoadU32(src);
    const uint32_t encodedSize = LoadU32(src + 4);
    if (encodedSize < kEngineLzHeaderSize || encodedSize > sourceSize) return kEngineLzError;
    if (decodedSize > EngineLzMaxDecodedSize(encodedSize) || decodedSize > kEngineLzMaxDecodedBytes)
        return kEngineLzError;
    if (!destination) return decodedSize;
    if (decodedSize > destinationSize || decodedSize == kEngineLzError) return kEngineLzError;

    const uint8_t escape = src[8];
    const uint8_t* in = src + kEngineLzHeaderSize;
    const uint8_t* const inEnd = src + encodedSize;
    uint8_t* const start = static_cast<uint8_t*>(destination);
    uint8_t* out = start;
    uint8_t* const outEnd = start + decodedSize;

    // The fast loop runs while both buffers are far from their ends, testing them once per
    // code instead of once per byte; the checked loop below decodes the rest.
    const Buffers buffers = {inEnd, start, outEnd, escape};
    bool ok = true;
    if constexpr (kWide) {
#if defined(__SSE2__)
        ok = DecodeWide(in, out, buffers);
#endif
    } else {
        ok = DecodeWords(in, out, buffers);
    }
    if (!ok) return kEngineLzError;

    while (in < inEnd) {
        if (*in != escape) {
            // A run of literals, bounded by both buffers.
            size_t room = size_t(outEnd - out);
            size_t left = size_t(inEnd - in);
            const uint8_t* limit = in + (room < left ? room : left);
            if (in == limit) return kEngineLzError;  // output full, input left
            do {
                *out++ = *in++;
            } while (in < limit && *in != escape);
            continue;
        }
        if (inEnd - in < 2) return kEngineLzError;
        uint32_t code = in[1];
        if (code == escape) {
            if (out == outEnd) return kEngineLzError;
            *out++ = escape;
            in += 2;
            continue;
        }
        if (code > escape) --code;
        const uint32_t distBytes = (code & 3) + 1;
        if (distBytes == 4) return kEngineLzError;  // not a code of this format
        const uint32_t extBytes = (code >> 2) & 1;
        const uint32_t codeSize = 2 + extBytes + distBytes;
        if (uint32_t(inEnd - in) < codeSize) return kEngineLzError;
        const uint8_t* p = in + 2;
        uint32_t length = code >> 3;
        if (extBytes) length |= uint32_t(*p++) << 5;
        uint32_t distance = p[0];
        if (distBytes > 1) distance |= uint32_t(p[1]) << 8;
        if (distBytes > 2) distance |= uint32_t(p[2]) << 16;
        length += kEngineLzMinMatch;
        distance += 1;
        in += codeSize;
        if (distance > uint32_t(out - start) || length > uint32_t(outEnd - out)) return kEngineLzError;
        CopyMatch(out, outEnd, distance, length);
        out += length;
    }
    if (out != outEnd) return kEngineLzError;
    return decodedSize;
}

}  // namespace

uint32_t DecodeEngineLz(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationSize) {
    return Decode<kHaveSse2>(source, sourceSize, destination, destinationSize);
}

uint32_t DecodeEngineLzWords(const void* source, uint32_t sourceSize, void* destination,
                             uint32_t destinationSize) {
    return Decode<false>(source, sourceSize, destination, destinationSize);
}

uint64_t EngineLzMaxDecodedSize(uint32_t encodedSize) {
    if (encodedSize <= kEngineLzHeaderSize) return 0;
    // A longest match costs 4 bytes: escape, code, length extension, one distance byte.
    return (uint64_t(encodedSize - kEngineLzHeaderSize) * kEngineLzMaxMatch + 3) / 4;
}

uint64_t EngineLzBound(uint32_t size) { return uint64_t(size) * 2 + kEngineLzHeaderSize; }

// ---------------------------------------------------------------------------- encoder
namespace {

// The chains' hash tables grow with the input, about one slot per position between these
// bounds: a fixed table shared by millions of positions filled every chain with positions
// whose bytes differ, each of them a cache miss to reject.
constexpr int kMinHashBits = 16;
constexpr int kMaxHashBits = 22;

struct EncoderParams {
    uint32_t chainDepth;  // candidates tried per position
    uint32_t niceLength;  // a match this long is taken without looking further
    bool lazy;
    bool optimal;         // priced parse of every position's matches
    int32_t minGain = 1;  // the greedy levels take a match only when it saves this many bytes
};

// The default level walks 64 candidates a position and takes a match only when it saves at
// least 3 bytes against the same bytes as literals (so its chains hash six bytes, the
// shortest such match, and hold no candidate that could never qualify). Matches that save 1
// or 2 bytes are most of a greedy parse's codes on binaries and pixel data (about one match
// every 16 bytes, literal runs of one), and the decoder's time goes by codes: dropping them
// costs a little size and makes such data decode up to about twice as fast.
//
// The chains of every greedy level reach only the last kNearWindow bytes, so that their
// tables and the bytes their candidates point at stay in the caches whatever the input's
// size (a chain spanning a whole large input cost a miss a candidate, and the time per byte
// grew with the input), and a far table holds earlier positions (see Matcher). Lazy
// evaluation looks past a match of any length (on highly repetitive data the next byte often
// starts a much longer one), and the inside of a long match joins the chains only thinly (see
// ParseLazy). In a run of literals the positions searched grow sparser, two more skipped
// every 2^kSkipShift literals up to kMaxSkipStep - 1 (all still join the chains): data that
// does not compress costs a fraction of a search a byte, and a match the skip passed over is
// still found from a later position and reaches back over the literals before it. The step
// stays odd, so that the positions searched meet every residue of the far table's strides
// (see FarThin).
constexpr uint32_t kNearWindow = 1u << 16;
constexpr uint32_t kSkipShift = 7;
constexpr uint32_t kMaxSkipStep = 33;
constexpr uint32_t kThinAbove = 32, kThinTail = 16, kThinStep = 4;
constexpr uint32_t kLazyGoodLength = 16;  // see ParseLazy

constexpr EncoderParams kLevels[10] = {
    {64, 258, true, false, 3},  // 0: default
    {4, 32, false, false},      // 1
    {8, 64, false, false},      // 2
    {16, 64, true, false},      // 3
    {24, 128, true, false},     // 4
    {32, 128, true, false},     // 5
    {64, 258, true, false},     // 6
    {128, 1024, true, false},   // 7
    {24, 64, false, true},      // 8 (for the optimal levels: tree nodes visited per position)
    {128, 256, false, true},    // 9
};

uint32_t DistanceBytes(uint32_t distance) {
    uint32_t field = distance - 1;
    return field < 0x100 ? 1 : field < 0x10000 ? 2
                                               : 3;
}

uint32_t MatchCost(uint32_t length, uint32_t distance) {
    return 2 + (length - kEngineLzMinMatch >= 32 ? 1 : 0) + DistanceBytes(distance);
}

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;    // literal bytes saved against coding the same bytes as literals
    uint32_t start = 0;  // where it begins: the position searched, or earlier (see Find)
};

// A step of a parse: a match, or (distance 0) a run of length literals.
struct Step {
    uint32_t length, distance;
};

// The encoder's tables, kept per thread from call to call. Head entries hold a position plus
// the call's base plus 1, so entries of earlier calls (at or below the base) read as empty and
// the table is cleared only when the base would wrap.
struct EncoderTables {
    std::vector<uint32_t> head, prev;
    std::vector<uint32_t> far;             // the chains' far table (cleared by each call that uses it)
    std::vector<uint64_t> farFilter;       // which of its buckets and tags were ever filled (likewise)
    std::vector<uint32_t> treeHead, tree;  // the optimal levels' binary trees: two children per position
    std::vector<uint64_t> cost;            // the optimal parse's, per position of a block
    std::vector<uint32_t> choice, distance;
    std::vector<Step> parse;  // the optimal parse of the whole input
    uint32_t base = 0;
};

// Both matchers' heads cleared when this call's entries would wrap the base.
void ClearIfWrapping(EncoderTables& t, uint32_t size) {
    if (t.base <= 0xFFFFFFFFu - size - 2) return;
    std::fill(t.head.begin(), t.head.end(), 0);
    std::fill(t.treeHead.begin(), t.treeHead.end(), 0);
    t.base = 0;
}

EncoderTables& Tables() {
    static thread_local EncoderTables tables;
    return tables;
}

// Bytes equal at a and b from len on, up to limit; eight at a time.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + uint32_t(__builtin_ctzll(x ^ y) >> 3);
        len += 8;
    }
#endif
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// How many of the n bytes at p are b, where readable bytes (at least n) may be read from p; a
// word at a time, the last few from one more word when it can be read.
inline uint32_t CountByte(const uint8_t* p, uint32_t n, uint8_t b, size_t readable) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t pattern = kOnes * b;
    // The top bit of each byte of the word at q equal to b, exactly (no carry crosses a byte).
    auto equal = [&](const uint8_t* q) {
        uint64_t x;
        std::memcpy(&x, q, 8);
        x = LittleEndian64(x) ^ pattern;  // the bytes equal to b become zero
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    };
    auto popcount = [&](uint64_t flags) { return uint32_t(((flags >> 7) * kOnes) >> 56); };
    uint32_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) count += popcount(equal(p + i));
    if (i == n) return count;
    if (readable - i >= 8) return count + popcount(equal(p + i) & (~0ull >> (64 - 8 * (n - i))));
    for (; i < n; ++i) count += p[i] == b;
    return count;
}

// The chains' match finder. At most the level's chain depth of candidates is looked at per
// position, so a position's cost is bounded whatever the input's size.
//
// The chains reach only the last kNearWindow bytes, so that their tables and the bytes their
// candidates point at stay in the caches, and a far table finds matches beyond them. Its buckets
// of kFarWays entries, one cache line each, are picked by a hash of eight bytes (the shortest
// match that saves 3 bytes at such a distance) and hold the latest positions of every kFarStride-
// th with that hash, newest first, as the low 24 bits of position + 1 (a distance can reach no
// further) under 8 more bits of the hash, so that a lookup touches the bytes of only those
// candidates whose tag agrees. Its size (one entry for every 4 input bytes, at most 4 MB) trades
// misses for size: each lookup is a miss once the table outgrows the caches, and a smaller table
// forgets the sources of far matches sooner. Positions are added in batches trailing the parse by
// less than the chains' window (entries nearer than that are not used), in a tight loop that
// fetches each bucket well ahead, leaving out those inside long matches (see FarSkip) and most of
// those in long runs of literals (see FarThin); lookups fetch theirs ahead. Most lookups (about
// 80 % on programs) would find no entry of their tag: a filter of one bit per bucket and 7 of the
// tag's 8 bits, an eighth of the table's size and so mostly in the caches, answers most of those
// without touching the table (the output is the same as without it). A match whose source is not
// one of the kept positions is found a byte or more into it and extended back over the literals
// before it (see Find).
class Matcher {
public:
    Matcher(EncoderTables& t, const uint8_t* data, uint32_t size, const EncoderParams& params, uint8_t escape)
        : t_(t), data_(data), size_(size), params_(params), escape_(escape) {
        // The shortest match that can save the level's least gain (a 3-byte code at best) is
        // hashed: shorter ones never qualify, and leaving them out of the chains keeps the
        // candidates walked to ones that can.
        hashLength_ = std::min<uint32_t>(kEngineLzMinMatch + uint32_t(std::max(params.minGain, 1)) - 1, 8);
    }
    ~Matcher() {
        // The next call's positions start above every entry written here.
        t_.base += size_ + 1;
    }

    bool Init() {
        window_ = 1;
        while (window_ < size_ && window_ < kNearWindow) window_ <<= 1;
        hashBits_ = kMinHashBits;
        while (hashBits_ < kMaxHashBits && (1u << hashBits_) < std::min(size_, 2 * window_)) ++hashBits_;
        // A head table that fits the caches needs no fetching ahead.
        hashShift_ = 64 - hashBits_;
        hashMask_ = ~0ull >> (64 - 8 * hashLength_);
        last_ = size_ >= hashLength_ ? size_ - hashLength_ + 1 : 0;
        wordEnd_ = size_ >= 8 ? size_ - 7 : 0;
        prefetchHead_ = hashBits_ > 17;
        farBits_ = 0;
        if (size_ > window_) {
            // About one entry for every 4 bytes of input, within bounds.
            farBits_ = kMinFarBits;
            while (farBits_ < kMaxFarBits && (size_t(kFarWays) << farBits_) * 4 < size_) ++farBits_;
            farShift_ = 64 - farBits_;
            filterShift_ = 64 - FilterBits();
        }
        try {
            // Entries of earlier calls read as empty whatever a table's size (see
            // EncoderTables), so the tables only ever grow.
            if (t_.head.size() < (size_t(1) << hashBits_)) t_.head.resize(size_t(1) << hashBits_, 0);
            if (t_.prev.size() < window_) t_.prev.resize(window_);
            if (farBits_ && t_.far.size() < (size_t(kFarWays) << farBits_) + kFarWays)
                t_.far.resize((size_t(kFarWays) << farBits_) + kFarWays);
            if (farBits_ && t_.farFilter.size() < FilterWords()) t_.farFilter.resize(FilterWords());
        } catch (const std::bad_alloc&) {
            return false;
        }
        ClearIfWrapping(t_, size_);
        if (farBits_) {
            // Buckets start on cache lines. The far table's entries carry no call's base, so
            // it starts empty: what an earlier call left would change this call's output.
            const uintptr_t at = reinterpret_cast<uintptr_t>(t_.far.data());
            far_ = t_.far.data() + (64 - at % 64) % 64 / sizeof(uint32_t);
            std::fill(far_, far_ + (size_t(kFarWays) << farBits_), 0u);
            std::fill(t_.farFilter.begin(), t_.farFilter.begin() + FilterWords(), 0u);
        }
        return true;
    }

    // Leaves the positions before pos out of the chains (those not yet added).
    void SkipUpTo(uint32_t pos) {
        if (pos > next_) next_ = pos;
    }

    // Adds positions up to (not including) pos to the chains.
    void InsertUpTo(uint32_t pos) {
        if (pos > last_) pos = last_;
        if (next_ >= pos) return;
        if (prefetchHead_) {
            for (; next_ < pos; ++next_) {
                // The slot of a position a few ahead is fetched now: on a large input the
                // table is far bigger than the caches, and a miss per position would dominate.
                if (next_ + kPrefetchAhead < last_)
                    __builtin_prefetch(t_.head.data() + Hash(next_ + kPrefetchAhead), 1);
                Link(next_);
            }
            return;
        }
        // Most positions have eight bytes after them: hashed from one load, without the
        // test for the input's end (this loop runs once a position).
        uint32_t* const head = t_.head.data();
        uint32_t* const prev = t_.prev.data();
        const uint32_t mask = window_ - 1, code = t_.base + 1;
        const uint32_t wide = std::min(pos, wordEnd_);
        for (uint32_t p = next_; p < wide; ++p) {
            const uint32_t h = WordHash(data_ + p);
            prev[p & mask] = head[h];
            head[h] = p + code;
        }
        if (next_ < wide) next_ = wide;
        for (; next_ < pos; ++next_) Link(next_);
    }

    // Adds every step-th position (a power of two) before pos to the chains, and leaves the
    // others out.
    void InsertEvery(uint32_t pos, uint32_t step) {
        for (uint32_t p = (next_ + step - 1) & ~(step - 1); p < std::min(pos, last_); p += step) Link(p);
        SkipUpTo(pos);
    }

    uint32_t MaxLength(uint32_t pos) const { return std::min<uint32_t>(size_ - pos, kEngineLzMaxMatch); }

    // Calls found(length, distance) for each match at pos longer than every one before it on
    // the chain (so each is the nearest of its length), then for the far table's; pos must
    // already be inserted.
    template <class Found>
    void Walk(uint32_t pos, uint32_t depth, Found&& found) {
        if (pos + hashLength_ > size_) return;
        const uint32_t maxLength = MaxLength(pos);
        const uint32_t nice = std::min(params_.niceLength, maxLength);
        const uint8_t* here = data_ + pos;
        if (farBits_) {
            // This lookup's bucket and the next position's (lazy evaluation, or the next
            // literal) are fetched while the chain is walked; in a run of literals, where
            // most lookups are, the bucket a few positions on and the filter's word further
            // on are fetched too, so that neither is waited for when its turn comes.
            PrefetchFar(pos);
            PrefetchFar(pos + 1);
            PrefetchFar(pos + kFarLead);
            PrefetchFilter(pos + 2 * kFarLead);
        }
        // Entries are coded as position plus base plus 1, so the distance is pos's own code
        // less the entry: one test rejects an empty entry, one of an earlier call and one out
        // of reach (the chain's window, counted from pos: a distance past 16 MB cannot be
        // coded).
        const uint32_t self = pos + t_.base + 1, reach = std::min(window_, pos);
        uint32_t entry = t_.prev[pos & (window_ - 1)];
        uint32_t longest = hashLength_ - 1;
        while (depth-- > 0) {
            const uint32_t distance = self - entry;
            if (distance - 1 >= reach) break;
            const uint8_t* there = here - distance;
            if (there[longest] == here[longest]) {
                const uint32_t length = CommonLength(there, here, 0, maxLength);
                if (length > longest) {
                    found(length, distance);
                    longest = length;
                    if (length >= nice) return;
                }
            }
            entry = t_.prev[(pos - distance) & (window_ - 1)];
        }
        if (!farBits_ || size_ - pos < 8) return;
        FarInsertUpTo(pos);
        const uint64_t h = FarProduct(pos);
        if (!MayHold(h)) return;
        const uint32_t* bucket = far_ + FarBucket(h) * kFarWays;
        const uint32_t candidates = TagMatches(bucket, FarTag(h));
        // The candidates' bytes are far back and seldom in the caches: all are fetched at
        // once, so that their misses overlap instead of following one another.
        for (uint32_t tags = candidates; tags; tags &= tags - 1) {
            const uint32_t distance = FarDistance(pos, bucket[__builtin_ctz(tags)]);
            if (distance <= pos) __builtin_prefetch(here - distance);
        }
        for (uint32_t tags = candidates; tags; tags &= tags - 1) {
            const uint32_t distance = FarDistance(pos, bucket[__builtin_ctz(tags)]);
            if (distance <= window_ || distance > pos) continue;  // the chains', or before the input
            const uint32_t length = CommonLength(here - distance, here, 0, maxLength);
            if (length > longest) {
                found(length, distance);
                longest = length;
                if (length >= nice) return;
            }
        }
    }

    // Best match at pos by gain, among those saving at least the level's least gain (none:
    // gain 0). A match also reaches back over the literals from `from` on, as far as its
    // bytes agree.
    Match Find(uint32_t pos, uint32_t from, uint32_t depth) {
        Match best;
        const uint32_t reach = pos - from;
        uint32_t counted = 0, escapes = 0;  // escape bytes among the first counted bytes at pos
        Walk(pos, depth, [&](uint32_t length, uint32_t distance) {
            escapes += CountByte(data_ + pos + counted, length - counted, escape_, size_ - pos - counted);
            counted = length;
            uint32_t back = 0;
            while (back < reach && back + 1 < kEngineLzMaxMatch && pos - back > distance &&
                   data_[pos - back - 1] == data_[pos - back - 1 - distance])
                ++back;
            // Past the longest code the match keeps its start and gives up its end, which the
            // next match takes: a copy found some bytes into it leaves no literals before it.
            uint32_t forward = length, forwardEscapes = escapes;
            if (back + forward > kEngineLzMaxMatch) {
                forward = kEngineLzMaxMatch - back;
                forwardEscapes = CountByte(data_ + pos, forward, escape_, size_ - pos);
            }
            const uint32_t start = pos - back, total = back + forward;
            const uint32_t literalCost = total + forwardEscapes + CountByte(data_ + start, back, escape_, size_ - start);
            const int32_t gain = int32_t(literalCost) - int32_t(MatchCost(total, distance));
            if (gain >= params_.minGain && gain > best.gain) best = {total, distance, gain, start};
        });
        // Should the match be taken, the next lookup is at its end: its bucket is fetched
        // now, while the lazy step and the chains' insertions run.
        if (best.gain > 0) PrefetchFar(best.start + best.length);
        return best;
    }

    // Fetches the far table's bucket for p ahead of its lookup.
    void PrefetchFar(uint32_t p) const {
        if (!farBits_ || p >= size_ || size_ - p < 8) return;
        const uint64_t h = FarProduct(p);
        if (MayHold(h)) __builtin_prefetch(far_ + FarBucket(h) * kFarWays);
    }

    // Leaves the positions inside a long match from start to end at the given distance out of
    // the far table when its source is within the chains' window: the bytes are a copy of
    // the source's, whose positions the table holds as well (a farther source's may already
    // have left it, so such a copy is kept), and each insertion is a miss that pushes an older
    // source out of its bucket.
    void FarSkip(uint32_t start, uint32_t end, uint32_t distance) {
        if (!farBits_ || distance > window_ || end - start < kFarSkipAbove || skipCount_ == kMaxSkips) return;
        skips_[skipCount_++] = {start, end - 7, 0};  // the positions whose eight bytes lie inside
    }

    // Keeps only every kFarThinStep-th position from start to end in the far table: the parse
    // skipped over them in a long run of literals (see ParseLazy), where the data seldom
    // repeats. A later copy of them is still found (the parse's odd steps meet a kept
    // position within kFarThinStep searches) and reaches back to its start.
    void FarThin(uint32_t start, uint32_t end) {
        if (!farBits_) return;
        if (skipCount_ > 0 && skips_[skipCount_ - 1].step == kFarThinStep && skips_[skipCount_ - 1].end == start) {
            skips_[skipCount_ - 1].end = end;
        } else if (skipCount_ < kMaxSkips) {
            skips_[skipCount_++] = {start, end, kFarThinStep};
        }
    }

private:
    static constexpr uint32_t kPrefetchAhead = 8;
    static constexpr uint32_t kFarThinStep = 16;              // a power of two, at least kFarStride
    static constexpr uint32_t kFarWays = 16;                  // 64 bytes: one cache line a bucket
    static constexpr uint32_t kFarStride = 2;                 // every second position is kept
    static constexpr uint32_t kFarPositionMask = 0xFFFFFF;    // below the 8-bit tag
    static constexpr uint32_t kFarBatch = 4096;               // well inside kNearWindow
    static constexpr uint32_t kFarAhead = 16;                 // buckets fetched ahead of a batch
    static constexpr int kMinFarBits = 14, kMaxFarBits = 16;  // 1 to 4 MB
    static constexpr int kFilterExtraBits = 7;                // an eighth of the table's size,
    static constexpr int kMaxFilterBits = 23;                 // but at most 1 MB
    static constexpr uint32_t kFarLead = 8;                   // positions a bucket is fetched ahead
    static constexpr uint32_t kFarSkipAbove = 32;             // matches this long leave their inside out
    static constexpr uint32_t kMaxSkips = 1024;               // more than a batch can take

    // Adds position p to the chains.
    void Link(uint32_t p) {
        const uint32_t h = Hash(p);
        t_.prev[p & (window_ - 1)] = t_.head[h];
        t_.head[h] = p + t_.base + 1;
    }

    // The first position at or after q (a multiple of kFarStride) outside every range left
    // out, from the skip-th on.
    uint32_t NextKept(uint32_t q, uint32_t& skip) const {
        for (;;) {
            while (skip < skipCount_ && skips_[skip].end <= q) ++skip;
            if (skip < skipCount_ && q >= skips_[skip].start) {
                const Range& range = skips_[skip];
                if (range.step) {
                    const uint32_t kept = (q + range.step - 1) & ~(range.step - 1);
                    if (kept < range.end) return kept;
                }
                q = (range.end + kFarStride - 1) & ~(kFarStride - 1);
                continue;
            }
            return q;
        }
    }

    // Adds the far table's positions before pos once a batch of them is due.
    void FarInsertUpTo(uint32_t pos) {
        if (pos < farNext_ + kFarBatch) return;
        const uint32_t end = std::min(pos, size_ - 7);  // eight bytes to hash
        uint32_t at[kFarAhead];                         // the next positions to add, their buckets fetched
        uint64_t hashes[kFarAhead];                     // and their hashes
        uint32_t skip = 0, fetched = 0, done = 0;
        uint32_t next = NextKept(farNext_, skip);
        for (; fetched < kFarAhead && next < end; ++fetched, next = NextKept(next + kFarStride, skip)) {
            at[fetched] = next;
            hashes[fetched] = FarProduct(next);
            __builtin_prefetch(far_ + FarBucket(hashes[fetched]) * kFarWays, 1);
        }
        while (done < fetched) {
            const uint32_t i = done++ % kFarAhead;
            const uint32_t p = at[i];
            const uint64_t h = hashes[i];
            if (next < end) {
                at[i] = next;
                hashes[i] = FarProduct(next);
                __builtin_prefetch(far_ + FarBucket(hashes[i]) * kFarWays, 1);
                ++fetched;
                next = NextKept(next + kFarStride, skip);
            }
            uint32_t* bucket = far_ + FarBucket(h) * kFarWays;
            uint32_t older[kFarWays];
            std::memcpy(older, bucket, sizeof older);
            std::memcpy(bucket + 1, older, sizeof older - sizeof older[0]);  // the oldest drops out
            bucket[0] = FarTag(h) | ((p + 1) & kFarPositionMask);
            const uint64_t f = FilterIndex(h);
            t_.farFilter[f / 64] |= uint64_t(1) << (f % 64);
        }
        farNext_ = std::max(next, (end + kFarStride - 1) & ~(kFarStride - 1));
        // Ranges wholly behind the next batch are dropped.
        uint32_t kept = 0;
        for (uint32_t k = 0; k < skipCount_; ++k)
            if (skips_[k].end > farNext_) skips_[kept++] = skips_[k];
        skipCount_ = kept;
    }

    // The filter: one bit for each value of the hash's top FilterBits() bits, set when an
    // entry with them is added. A clear bit means no entry of the bucket has the tag (the
    // bucket and tag are the hash's top farBits_ + 8 bits), so the lookup is skipped.
    int FilterBits() const { return std::min(farBits_ + kFilterExtraBits, kMaxFilterBits); }
    size_t FilterWords() const { return (size_t(1) << FilterBits()) / 64; }
    uint64_t FilterIndex(uint64_t h) const { return h >> filterShift_; }
    bool MayHold(uint64_t h) const {
        const uint64_t i = FilterIndex(h);
        return (t_.farFilter[i / 64] >> (i % 64)) & 1;
    }
    void PrefetchFilter(uint32_t p) const {
        if (p < size_ && size_ - p >= 8) __builtin_prefetch(t_.farFilter.data() + FilterIndex(FarProduct(p)) / 64);
    }

    // The ways of a bucket whose tag is tag, one bit each.
    static uint32_t TagMatches(const uint32_t* bucket, uint32_t tag) {
        uint32_t bits = 0;
#if defined(__SSE2__)
        const __m128i mask = _mm_set1_epi32(int(~kFarPositionMask)), want = _mm_set1_epi32(int(tag));
        for (uint32_t i = 0; i < kFarWays; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket + i));
            const __m128i same = _mm_cmpeq_epi32(_mm_and_si128(v, mask), want);
            bits |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(same))) << i;
        }
#else
        for (uint32_t i = 0; i < kFarWays; ++i) bits |= uint32_t((bucket[i] & ~kFarPositionMask) == tag) << i;
#endif
        return bits;
    }

    // The distance from pos back to a far entry's position: its low 24 bits, where 0 is the
    // farthest distance a code can state (16 MB) and anything further back aliases to a
    // nearer place (compared like any candidate, so only ever a true match there).
    static uint32_t FarDistance(uint32_t pos, uint32_t entry) {
        const uint32_t distance = (pos + 1 - entry) & kFarPositionMask;
        return distance ? distance : kFarPositionMask + 1;
    }

    // The far table's hash of the eight bytes at p: the bucket from its top bits, the tag from
    // the 8 bits below them.
    uint64_t FarProduct(uint32_t p) const {
        uint64_t v;
        std::memcpy(&v, data_ + p, 8);
        return LittleEndian64(v) * 0x9E3779B97F4A7C15ull;
    }
    uint32_t FarBucket(uint64_t h) const { return uint32_t(h >> farShift_); }
    uint32_t FarTag(uint64_t h) const { return uint32_t(h >> (farShift_ - 8)) << 24; }

    // The hash of the hashed bytes at pos (at least that many are left).
    uint32_t Hash(uint32_t pos) const {
        if (size_ - pos >= 8) return WordHash(data_ + pos);
        uint64_t v = 0;
        std::memcpy(&v, data_ + pos, size_ - pos);
        return uint32_t(((LittleEndian64(v) & hashMask_) * 0x9E3779B97F4A7C15ull) >> hashShift_);
    }
    // The same of a position with eight bytes after it.
    uint32_t WordHash(const uint8_t* p) const {
        uint64_t v;
        std::memcpy(&v, p, 8);  // a fixed size: one load
        return uint32_t(((LittleEndian64(v) & hashMask_) * 0x9E3779B97F4A7C15ull) >> hashShift_);
    }

    EncoderTables& t_;
    const uint8_t* data_;
    uint32_t size_;
    EncoderParams params_;
    uint8_t escape_;
    uint32_t window_ = 0;
    uint32_t next_ = 0;
    uint32_t hashLength_ = kEngineLzMinMatch;
    uint64_t hashMask_ = 0;  // the hashed bytes of a word
    uint32_t last_ = 0;      // the first position with fewer than the hashed bytes after it
    uint32_t wordEnd_ = 0;   // the first with fewer than eight
    int hashBits_ = kMinHashBits;
    int hashShift_ = 64 - kMinHashBits;
    bool prefetchHead_ = true;
    int farBits_ = 0;                       // 0: no far table
    int farShift_ = 64, filterShift_ = 64;  // 64 less the bits of a bucket's number and of a filter's index
    uint32_t* far_ = nullptr;
    uint32_t farNext_ = 0;  // the first position not yet considered for the far table
    struct Range {
        uint32_t start, end;
        uint32_t step;  // 0: all left out; else every step-th position kept
    };
    Range skips_[kMaxSkips];  // ranges left out of the far table or thinned, in order, not yet passed
    uint32_t skipCount_ = 0;
};

// The optimal levels' match finder: per hash of four bytes, a binary search tree of the
// earlier positions ordered by the bytes that follow them, rebuilt around each new position
// as it is searched. One descent finds the longest match in the whole window and the nearest
// position of every shorter length on the way, at a cost that does not grow with the number
// of positions sharing a hash the way a chain's does. Entries are coded like the chains'
// (position plus base plus 1), so a call never clears the tables of the call before. The
// heads grow with the input, about one per position between these bounds: with a fixed
// table, a large input's trees held many positions of other bytes, each visit a miss.
class TreeMatcher {
public:
    static constexpr int kMinBits = 16, kMaxBits = 22;

    TreeMatcher(EncoderTables& t, const uint8_t* data, uint32_t size, const EncoderParams& params)
        : t_(t), data_(data), size_(size), params_(params) {}
    ~TreeMatcher() { t_.base += size_ + 1; }

    bool Init() {
        // Slots for one position more than the farthest distance: the candidate exactly
        // that far back must still hold its own node while pos's is written.
        window_ = 1;
        while (window_ < size_ && window_ <= kEngineLzMaxDistance) window_ <<= 1;
        try {
            bits_ = kMinBits;
            while (bits_ < kMaxBits && (1u << bits_) < size_) ++bits_;
            // Entries of earlier calls read as empty whatever the table's size: it only grows.
            if (t_.treeHead.size() < (size_t(1) << bits_)) t_.treeHead.resize(size_t(1) << bits_, 0);
            if (t_.tree.size() < size_t(window_) * 2) t_.tree.resize(size_t(window_) * 2);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ClearIfWrapping(t_, size_);
        return true;
    }

    // Inserts pos (positions must come in order, each once) and calls found(length,
    // distance) for each match longer than every one before it, up to the nice length; a
    // match reported at the nice length may run further (see Extend).
    template <class Found>
    void Insert(uint32_t pos, Found&& found) {
        const uint32_t avail = size_ - pos;
        if (avail < kEngineLzMinMatch) return;
        const uint32_t limit = std::min(avail, params_.niceLength);
        const uint8_t* here = data_ + pos;
        uint32_t v;
        std::memcpy(&v, here, 4);
        const uint32_t h = (v * 2654435761u) >> (32 - bits_);
        const uint32_t base = t_.base, mask = window_ - 1;
        uint32_t entry = t_.treeHead[h];
        t_.treeHead[h] = pos + base + 1;
        uint32_t* tree = t_.tree.data();
        uint32_t* smaller = tree + 2 * (pos & mask);  // where the next candidate below pos hangs
        uint32_t* larger = smaller + 1;
        uint32_t smallerLength = 0, largerLength = 0, best = kEngineLzMinMatch - 1;
        uint32_t depth = params_.chainDepth;
        for (;;) {
            const uint32_t candidate = entry - base - 1;
            if (entry <= base || pos - candidate > kEngineLzMaxDistance || depth-- == 0) {
                *smaller = *larger = 0;
                return;
            }
            uint32_t* pair = tree + 2 * (candidate & mask);
            const uint8_t* there = data_ + candidate;
            uint32_t len = std::min(smallerLength, largerLength);
            if (there[len] == here[len]) {
                len = CommonLength(there, here, len + 1, limit);
                if (len > best) {
                    best = len;
                    found(len, pos - candidate);
                    if (len == limit) {  // the candidate's subtrees become pos's
                        *smaller = pair[0];
                        *larger = pair[1];
                        return;
                    }
                }
            }
            if (there[len] < here[len]) {
                *smaller = entry;
                smaller = pair + 1;
                entry = *smaller;
                smallerLength = len;
            } else {
                *larger = entry;
                larger = pair;
                entry = *larger;
                largerLength = len;
            }
        }
    }

    // The full length of a match of at least length bytes at distance from pos.
    uint32_t Extend(uint32_t pos, uint32_t length, uint32_t distance) const {
        return CommonLength(data_ + pos - distance, data_ + pos, length,
                            std::min<uint32_t>(size_ - pos, kEngineLzMaxMatch));
    }

private:
    EncoderTables& t_;
    const uint8_t* data_;
    uint32_t size_;
    EncoderParams params_;
    uint32_t window_ = 0;
    int bits_ = kMinBits;
};

class Writer {
public:
    Writer(uint8_t* out, uint32_t capacity, uint8_t escape) : out_(out), end_(out + capacity), escape_(escape) {}

    bool Literal(uint8_t b) {
        if (b == escape_) {
            if (end_ - out_ < 2) return false;
            *out_++ = escape_;
            *out_++ = escape_;
            return true;
        }
        if (out_ == end_) return false;
        *out_++ = b;
        return true;
    }

    bool MatchCode(uint32_t length, uint32_t distance) {
        uint32_t bits = length - kEngineLzMinMatch;
        uint32_t field = distance - 1;
        uint32_t distBytes = DistanceBytes(distance);
        uint32_t code = (bits & 31) << 3 | (bits >= 32 ? 4u : 0u) | (distBytes - 1);
        uint32_t size = 2 + (bits >= 32) + distBytes;
        if (uint32_t(end_ - out_) < size) return false;
        *out_++ = escape_;
        *out_++ = uint8_t(code >= escape_ ? code + 1 : code);  // skip over the escape value
        if (bits >= 32) *out_++ = uint8_t(bits >> 5);
        for (uint32_t i = 0; i < distBytes; ++i) *out_++ = uint8_t(field >> (8 * i));
        return true;
    }

    uint8_t* Position() const { return out_; }

private:
    uint8_t* out_;
    uint8_t* end_;
    uint8_t escape_;
};

uint8_t RarestByte(const uint8_t* data, uint32_t size) {
    // Four tables, so that a run of one byte does not wait on its own count.
    uint32_t counts[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][data[i]];
        ++counts[1][data[i + 1]];
        ++counts[2][data[i + 2]];
        ++counts[3][data[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][data[i]];
    for (uint32_t b = 0; b < 256; ++b) counts[0][b] += counts[1][b] + counts[2][b] + counts[3][b];
    uint32_t best = 0;
    for (uint32_t b = 1; b < 256; ++b)
        if (counts[0][b] < counts[0][best]) best = b;
    return uint8_t(best);
}

// Greedy parse with one step of lazy evaluation. Literals are written only when the match
// after them (or the end) is known, so that a match found later can still take some of them.
bool ParseLazy(Matcher& matcher, const EncoderParams& params, const uint8_t* data, uint32_t size, uint8_t escape,
               Writer& writer) {
    uint32_t pos = 0;
    uint32_t literals = 0;  // the first literal not yet written
    Match pending;          // the match found at pos (lazy evaluation looks one byte further)
    bool havePending = false;
    auto writeLiterals = [&](uint32_t to) {
        for (; literals < to; ++literals)
            if (!writer.Literal(data[literals])) return false;
        return true;
    };
    while (pos < size) {
        Match match;
        if (havePending) {
            match = pending;
            havePending = false;
        } else if (size >= kEngineLzMinMatch) {
            matcher.InsertUpTo(pos + 1);
            match = matcher.Find(pos, literals, params.chainDepth);
        }
        if (match.gain > 0 && params.lazy && pos + 1 < size) {
            matcher.InsertUpTo(pos + 2);
            // Past a good match the next position's chain is walked only a quarter as deep:
            // it must beat that match, which a short walk finds about as often.
            const uint32_t lazyDepth = match.length >= kLazyGoodLength ? std::max(params.chainDepth / 4, 1u)
                                                                       : params.chainDepth;
            Match next = matcher.Find(pos + 1, literals, lazyDepth);
            // Leaving pos a literal costs its own byte(s) unless the later match reaches back
            // over it; take the later match only when it still saves more.
            const int32_t literalCost = next.start <= pos ? 1 : data[pos] == escape ? 2
                                                                                    : 1;
            if (next.gain > match.gain + literalCost - 1) {
                ++pos;
                pending = next;
                havePending = true;
                continue;
            }
        }
        if (match.gain > 0) {
            if (!writeLiterals(match.start) || !writer.MatchCode(match.length, match.distance)) return false;
            pos = match.start + match.length;
            literals = pos;
            matcher.PrefetchFar(pos);
            matcher.FarSkip(match.start, pos, match.distance);
            // Inside a longer match only every fourth position, and the last few, join the
            // chains: most of the input lies inside matches, and a match from a position left
            // out is found from a kept one and reaches back to its start (see Find).
            if (match.length > kThinAbove) matcher.InsertEvery(pos - kThinTail, kThinStep);
        } else {
            const uint32_t step = std::min(1 + 2 * ((pos - literals) >> kSkipShift), kMaxSkipStep);
            if (step > 1) matcher.FarThin(pos, pos + step);
            pos += step;
        }
    }
    return writeLiterals(size);
}

// Optimal parse, block by block: the cheapest sequence of literals and matches from each
// block's start to its end, where each position offers a literal and, for every match the
// tree finds there, every length up to it at that match's distance. A match of the nice
// length is extended as far as it runs and taken whole. Among parses of the same size the
// one with the fewest codes (matches and escaped escape bytes) wins: the decoder's time goes
// by codes far more than by bytes, so equal sizes are decoded faster.
constexpr uint32_t kParseBlock = 1u << 18;

// The price of a step: its size in the high half, the codes it takes in the low.
constexpr uint64_t Price(uint32_t bytes, uint32_t codes) { return uint64_t(bytes) << 32 | codes; }

bool ParseOptimal(TreeMatcher& matcher, EncoderTables& t, const uint8_t* data, uint32_t size, uint8_t escape,
                  uint32_t niceLength, std::vector<Step>& parse) {
    constexpr uint64_t kInfinite = ~uint64_t(0);
    try {
        const size_t entries = size_t(std::min(size, kParseBlock)) + 1;
        if (t.cost.size() < entries) {
            t.cost.resize(entries);
            t.choice.resize(entries);
            t.distance.resize(entries);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<uint64_t>& cost = t.cost;
    std::vector<uint32_t>& length = t.choice;  // of the step that reaches each position (1: literal)
    std::vector<uint32_t>& distance = t.distance;
    std::vector<Step> steps;
    auto offer = [&](uint32_t to, uint64_t c, uint32_t l, uint32_t d) {
        if (c < cost[to]) {
            cost[to] = c;
            length[to] = l;
            distance[to] = d;
        }
    };
    const uint64_t literal = Price(1, 0), escapedLiteral = Price(2, 1);
    for (uint32_t start = 0; start < size;) {
        const uint32_t end = std::min(size, start + kParseBlock), n = end - start;
        std::fill(cost.begin(), cost.begin() + n + 1, kInfinite);
        cost[0] = 0;
        uint32_t skipTo = 0;  // positions inside a long match taken whole offer nothing
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t pos = start + k;
            if (k < skipTo) {
                // Inside a long match: only its last nice-length positions join the trees (a
                // run of one byte would otherwise cost a long comparison per position).
                if (skipTo - k <= niceLength) matcher.Insert(pos, [](uint32_t, uint32_t) {});
                continue;
            }
            const uint64_t here = cost[k];
            offer(k + 1, here + (data[pos] == escape ? escapedLiteral : literal), 1, 0);
            uint32_t shortest = kEngineLzMinMatch;
            matcher.Insert(pos, [&](uint32_t found, uint32_t dist) {
                if (found >= niceLength) {
                    // Taken whole, up to the block's end when it runs past it.
                    found = std::min(matcher.Extend(pos, found, dist), n - k);
                    if (found >= kEngineLzMinMatch) {
                        offer(k + found, here + Price(MatchCost(found, dist), 1), found, dist);
                        skipTo = k + found;
                        return;
                    }
                }
                const uint32_t longest = std::min(found, n - k);
                for (uint32_t l = shortest; l <= longest; ++l) offer(k + l, here + Price(MatchCost(l, dist), 1), l, dist);
                shortest = std::max(shortest, longest + 1);
            });
        }
        steps.clear();
        for (uint32_t k = n; k > 0; k -= length[k]) steps.push_back({length[k], length[k] == 1 ? 0 : distance[k]});
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (it->distance == 0 && !parse.empty() && parse.back().distance == 0) {
                ++parse.back().length;  // literals join the run before them
            } else {
                parse.push_back(*it);
            }
        }
        start = end;
    }
    return true;
}

// The byte the parse leaves as a literal least often (each such literal costs a second
// byte; the matches cost the same whatever the escape), the parse's own escape on a tie.
uint8_t RarestLiteral(const std::vector<Step>& parse, const uint8_t* data, uint8_t parsed) {
    uint32_t counts[256] = {};
    uint32_t pos = 0;
    for (const Step& step : parse) {
        if (step.distance == 0)
            for (uint32_t i = 0; i < step.length; ++i) ++counts[data[pos + i]];
        pos += step.length;
    }
    uint32_t best = parsed;
    for (uint32_t b = 0; b < 256; ++b)
        if (counts[b] < counts[best]) best = b;
    return uint8_t(best);
}

bool WriteParse(const std::vector<Step>& parse, const uint8_t* data, Writer& writer) {
    uint32_t pos = 0;
    for (const Step& step : parse) {
        if (step.distance == 0) {
            for (uint32_t i = 0; i < step.length; ++i)
                if (!writer.Literal(data[pos + i])) return false;
        } else if (!writer.MatchCode(step.length, step.distance)) {
            return false;
        }
        pos += step.length;
    }
    return true;
}

}  // namespace

uint32_t EncodeEngineLz(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationCapacity,
                        int level) {
    if ((!source && sourceSize) || !destination || destinationCapacity < kEngineLzHeaderSize) return kEngineLzError;
    if (level < 0 || level > 9) level = 0;
    const uint8_t* data = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint8_t escape = RarestByte(data, sourceSize);
    const EncoderParams& params = kLevels[level];

    EncoderTables& tables = Tables();
    bool ok;
    uint8_t* end;
    if (params.optimal && sourceSize >= kEngineLzMinMatch) {
        TreeMatcher matcher(tables, data, sourceSize, params);
        if (!matcher.Init()) return kEngineLzError;
        try {
            std::vector<Step>& parse = tables.parse;
            parse.clear();
            if (!ParseOptimal(matcher, tables, data, sourceSize, escape, params.niceLength, parse)) return kEngineLzError;
            escape = RarestLiteral(parse, data, escape);
            Writer writer(out + kEngineLzHeaderSize, destinationCapacity - kEngineLzHeaderSize, escape);
            ok = WriteParse(parse, data, writer);
            end = writer.Position();
        } catch (const std::bad_alloc&) {
            return kEngineLzError;
        }
    } else {
        Writer writer(out + kEngineLzHeaderSize, destinationCapacity - kEngineLzHeaderSize, escape);
        Matcher matcher(tables, data, sourceSize, params, escape);
        if (sourceSize >= kEngineLzMinMatch && !matcher.Init()) return kEngineLzError;
        ok = ParseLazy(matcher, params, data, sourceSize, escape, writer);
        end = writer.Position();
    }
    if (!ok) return kEngineLzError;

    const uint32_t encodedSize = uint32_t(end - out);
    StoreU32(out, sourceSize);
    StoreU32(out + 4, encodedSize);
    out[8] = escape;
    return encodedSize;
}

}  // namespace pusher_engine
