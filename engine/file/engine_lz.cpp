// Engine LZ decoder and encoder (format in engine_lz.h).
//
// The decoder is one forward pass without tables or allocation; every read of the source and
// every write of the destination is bounds-checked, so damaged streams are rejected instead of
// trusted. The encoder is a hash-chain matcher with one step of lazy evaluation that prices
// each match by its exact code size against the literals it replaces.
#include "engine/file/engine_lz.h"

#include <cstring>

#include "engine/core/tracked_heap.h"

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

// Copies a match of len bytes from dist bytes back. The caller has checked that
// dist <= out - start and len <= end - out.
inline void CopyMatch(uint8_t* out, uint8_t* end, uint32_t dist, uint32_t len) {
    const uint8_t* from = out - dist;
    if (dist >= 16 && len <= 16 && end - out >= 16) {
        std::memcpy(out, from, 16);  // fixed size: two moves, no call
    } else if (dist >= len) {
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

}  // namespace

uint32_t DecodeEngineLz(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationSize) {
    if (!source || sourceSize < kEngineLzHeaderSize) return kEngineLzError;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    const uint32_t decodedSize = LoadU32(src);
    const uint32_t encodedSize = LoadU32(src + 4);
    if (encodedSize < kEngineLzHeaderSize || encodedSize > sourceSize) return kEngineLzError;
    if (decodedSize > EngineLzMaxDecodedSize(encodedSize)) return kEngineLzError;
    if (!destination) return decodedSize;
    if (decodedSize > destinationSize || decodedSize == kEngineLzError) return kEngineLzError;

    const uint8_t escape = src[8];
    const uint8_t* in = src + kEngineLzHeaderSize;
    const uint8_t* const inEnd = src + encodedSize;
    uint8_t* const start = static_cast<uint8_t*>(destination);
    uint8_t* out = start;
    uint8_t* const outEnd = start + decodedSize;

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
        length += kEngineLzMinMatch;
        uint32_t distance = p[0];
        if (distBytes > 1) distance |= uint32_t(p[1]) << 8;
        if (distBytes > 2) distance |= uint32_t(p[2]) << 16;
        distance += 1;
        in += codeSize;
        if (distance > uint32_t(out - start) || length > uint32_t(outEnd - out)) return kEngineLzError;
        CopyMatch(out, outEnd, distance, length);
        out += length;
    }
    if (out != outEnd) return kEngineLzError;
    return decodedSize;
}

uint64_t EngineLzMaxDecodedSize(uint32_t encodedSize) {
    if (encodedSize <= kEngineLzHeaderSize) return 0;
    // A longest match costs 4 bytes: escape, code, length extension, one distance byte.
    return (uint64_t(encodedSize - kEngineLzHeaderSize) * kEngineLzMaxMatch + 3) / 4;
}

uint64_t EngineLzBound(uint32_t size) { return uint64_t(size) * 2 + kEngineLzHeaderSize; }

// ---------------------------------------------------------------------------- encoder
namespace {

constexpr int kHashBits = 16;
constexpr uint32_t kNoPos = 0xFFFFFFFFu;

struct EncoderParams {
    uint32_t chainDepth;  // candidates tried per position
    uint32_t niceLength;  // a match this long is taken without looking further
    bool lazy;
};

constexpr EncoderParams kLevels[10] = {
    {64, 258, true},     // 0: default (= 6)
    {4, 32, false},      // 1
    {8, 64, false},      // 2
    {16, 64, true},      // 3
    {24, 128, true},     // 4
    {32, 128, true},     // 5
    {64, 258, true},     // 6
    {128, 1024, true},   // 7
    {256, 4096, true},   // 8
    {1024, 8195, true},  // 9
};

inline uint32_t Hash4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
}

uint32_t DistanceBytes(uint32_t distance) {
    uint32_t field = distance - 1;
    return field < 0x100 ? 1 : field < 0x10000 ? 2 : 3;
}

uint32_t MatchCost(uint32_t length, uint32_t distance) {
    return 2 + (length - kEngineLzMinMatch >= 32 ? 1 : 0) + DistanceBytes(distance);
}

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;  // literal bytes saved against coding the same bytes as literals
};

class Matcher {
public:
    Matcher(const uint8_t* data, uint32_t size, const EncoderParams& params, uint8_t escape)
        : data_(data), size_(size), params_(params), escape_(escape) {}
    ~Matcher() {
        TrackedFree(head_);
        TrackedFree(prev_);
    }

    bool Init() {
        window_ = 1;
        while (window_ < size_ && window_ < (1u << 20)) window_ <<= 1;
        head_ = static_cast<uint32_t*>(TrackedAlloc(sizeof(uint32_t) << kHashBits, __FILE__, __LINE__));
        prev_ = static_cast<uint32_t*>(TrackedAlloc(sizeof(uint32_t) * window_, __FILE__, __LINE__));
        if (!head_ || !prev_) return false;
        std::memset(head_, 0xFF, sizeof(uint32_t) << kHashBits);
        return true;
    }

    // Adds positions up to (not including) pos to the chains.
    void InsertUpTo(uint32_t pos) {
        const uint32_t last = size_ >= 4 ? size_ - 3 : 0;
        if (pos > last) pos = last;
        for (; next_ < pos; ++next_) {
            uint32_t h = Hash4(data_ + next_);
            prev_[next_ & (window_ - 1)] = head_[h];
            head_[h] = next_;
        }
    }

    // Best match at pos by gain; pos must already be inserted.
    Match Find(uint32_t pos) const {
        Match best;
        if (pos + kEngineLzMinMatch > size_) return best;
        uint32_t maxLength = size_ - pos;
        if (maxLength > kEngineLzMaxMatch) maxLength = kEngineLzMaxMatch;
        const uint8_t* here = data_ + pos;
        uint32_t candidate = prev_[pos & (window_ - 1)];
        uint32_t depth = params_.chainDepth;
        uint32_t longest = kEngineLzMinMatch - 1;
        while (candidate != kNoPos && depth-- > 0) {
            uint32_t distance = pos - candidate;
            if (distance >= window_ || distance > kEngineLzMaxDistance) break;
            const uint8_t* there = data_ + candidate;
            if (there[longest] == here[longest] && std::memcmp(there, here, kEngineLzMinMatch) == 0) {
                uint32_t length = kEngineLzMinMatch;
                while (length < maxLength && there[length] == here[length]) ++length;
                if (length > longest) {
                    int32_t gain = int32_t(LiteralCost(pos, length)) - int32_t(MatchCost(length, distance));
                    if (gain > best.gain) best = {length, distance, gain};
                    longest = length;
                    if (length >= params_.niceLength || length == maxLength) break;
                }
            }
            uint32_t next = prev_[candidate & (window_ - 1)];
            if (next != kNoPos && next >= candidate) break;
            candidate = next;
        }
        return best;
    }

    uint32_t LiteralCost(uint32_t pos, uint32_t length) const {
        uint32_t cost = length;
        for (uint32_t i = 0; i < length; ++i) cost += data_[pos + i] == escape_;
        return cost;
    }

private:
    const uint8_t* data_;
    uint32_t size_;
    EncoderParams params_;
    uint8_t escape_;
    uint32_t window_ = 0;
    uint32_t next_ = 0;
    uint32_t* head_ = nullptr;
    uint32_t* prev_ = nullptr;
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
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < size; ++i) ++counts[data[i]];
    uint32_t best = 0;
    for (uint32_t b = 1; b < 256; ++b)
        if (counts[b] < counts[best]) best = b;
    return uint8_t(best);
}

}  // namespace

uint32_t EncodeEngineLz(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationCapacity,
                        int level) {
    if ((!source && sourceSize) || !destination || destinationCapacity < kEngineLzHeaderSize) return kEngineLzError;
    if (level < 0 || level > 9) level = 0;
    const uint8_t* data = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t escape = RarestByte(data, sourceSize);

    Matcher matcher(data, sourceSize, kLevels[level], escape);
    if (sourceSize >= kEngineLzMinMatch && !matcher.Init()) return kEngineLzError;
    Writer writer(out + kEngineLzHeaderSize, destinationCapacity - kEngineLzHeaderSize, escape);

    uint32_t pos = 0;
    Match pending;  // the match found at pos (lazy evaluation looks one byte further)
    bool havePending = false;
    while (pos < sourceSize) {
        Match match;
        if (havePending) {
            match = pending;
            havePending = false;
        } else if (sourceSize >= kEngineLzMinMatch) {
            matcher.InsertUpTo(pos + 1);
            match = matcher.Find(pos);
        }
        if (match.gain > 0 && kLevels[level].lazy && match.length < kLevels[level].niceLength &&
            pos + 1 < sourceSize) {
            matcher.InsertUpTo(pos + 2);
            Match next = matcher.Find(pos + 1);
            // Emitting a literal first costs its own byte(s); take the later match only when
            // it still saves more.
            int32_t literalCost = data[pos] == escape ? 2 : 1;
            if (next.gain > match.gain + literalCost - 1) {
                if (!writer.Literal(data[pos])) return kEngineLzError;
                ++pos;
                pending = next;
                havePending = true;
                continue;
            }
        }
        if (match.gain > 0) {
            if (!writer.MatchCode(match.length, match.distance)) return kEngineLzError;
            pos += match.length;
        } else {
            if (!writer.Literal(data[pos])) return kEngineLzError;
            ++pos;
        }
    }

    const uint32_t encodedSize = uint32_t(writer.Position() - out);
    StoreU32(out, sourceSize);
    StoreU32(out + 4, encodedSize);
    out[8] = escape;
    return encodedSize;
}
