// vorbis_setup.cpp - the setup header walked as the decoder reads it (least significant bit
// first), refusing what it would divide by, loop on, or index out of range with.
#include "engine/sound/vorbis_setup.h"

#include <cmath>
#include <cstring>

namespace pusher_engine {

namespace {

// Bits of a packet, least significant first; a read past the end sets `over` and gives 0.
class PacketBits {
public:
    // Keeps the pointer without copying, so the packet must outlive the reader.
    PacketBits(const uint8_t* p, size_t bytes) : p_(p), bits_(uint64_t(bytes) * 8) {}
    // Gathers up to 32 bits byte by byte, lower bits first. Read(5) at bit 6 takes the top 2 bits
    // of byte 0, then the low 3 bits of byte 1, shifted up by 2.
    uint32_t Read(int count) {
        if (count == 0) return 0;
        if (over || pos_ + uint64_t(count) > bits_) {
            over = true;
            return 0;
        }
        uint32_t v = 0;
        for (int got = 0; got < count;) {
            const int off = int(pos_ & 7);
            const int take = 8 - off < count - got ? 8 - off : count - got;
            v |= uint32_t((p_[pos_ >> 3] >> off) & ((1u << take) - 1)) << got;
            got += take;
            pos_ += uint64_t(take);
        }
        return v;
    }
    void Skip(uint64_t count) {
        // Compared by subtraction, which cannot wrap because pos_ never passes bits_; adding a
        // huge count to pos_ could.
        if (over || count > bits_ - pos_)
            over = true;
        else
            pos_ += count;
    }
    // Stays set once raised, so callers may read several fields and test it once afterwards.
    bool over = false;

private:
    const uint8_t* p_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// The number of bits needed to write v: 0 gives 0, 7 gives 3, 8 gives 4.
int ILog(uint32_t v) {
    int n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

// True when v^dim <= limit.
bool PowerAtMost(uint64_t v, uint32_t dim, uint64_t limit) {
    uint64_t acc = 1;
    for (uint32_t i = 0; i < dim; ++i) {
        acc *= v;
        // Stopping as soon as the limit is passed also keeps acc from overflowing: limits here fit
        // in 32 bits, so the next product still fits in 64.
        if (acc > limit) return false;
        if (v == 1) break;
    }
    return true;
}

// The values of a lookup-type-1 table: the largest v with v^dim <= entries.
uint64_t Lookup1Values(uint32_t entries, uint32_t dim) {
    if (entries == 0) return 0;
    // Only a first guess, since pow may round either way: the cube root of 125 can come out just
    // below 5 and floor to 4. The two loops below settle it with whole numbers. The division needs
    // dim above 0, which ReadBook checks first.
    uint64_t v = uint64_t(std::floor(std::pow(double(entries), 1.0 / dim)));
    if (v < 1) v = 1;
    while (v > 1 && !PowerAtMost(v, dim, entries)) --v;
    while (PowerAtMost(v + 1, dim, entries)) ++v;
    return v;
}

struct Book {
    uint32_t dim;
    uint32_t entries;
    uint32_t lookup;
};

constexpr const char* kTruncated = "セットアップヘッダが途中で切れています";
constexpr const char* kBookIndex = "存在しないコードブックを使っています";
constexpr int kFloor1PostsMax = 63;  // the decoder's table of posts, the two ends aside

const char* ReadBook(PacketBits& b, Book* book) {
    // The pattern is the bytes "BCV" read low byte first. A packet that ran out reads as 0, so
    // truncation is told apart from a wrong pattern.
    if (b.Read(24) != 0x564342) return b.over ? kTruncated : "コードブックの同期パターンが違います";
    book->dim = b.Read(16);
    book->entries = b.Read(24);
    if (b.over) return kTruncated;
    // A vector of no values: the residue decode divides by it, a value table's set-up loops on it.
    if (book->dim == 0) return "次元 0 のコードブックがあります";
    // Bounds the bit lengths of both together: dimension 4 with 65536 entries gives 3 + 17 = 20
    // and passes, dimension 256 gives 9 + 17 = 26 and is refused.
    if (ILog(book->dim) + ILog(book->entries) > 24) return "コードブックのエントリ数と次元が大きすぎます";
    if (book->entries > kVorbisBookEntriesMax) return "コードブックのエントリが 65536 を越えます";
    // The codeword lengths must make a whole code tree (each length L takes 2^(32 - L) of
    // 2^32): the decoder's set-up refuses any other, and a decoder set up again after such a
    // refusal goes on with the books it had not set up yet, all zero.
    uint64_t space = 0, used = 0;
    if (b.Read(1) == 0) {
        const bool sparse = b.Read(1) != 0;
        for (uint32_t i = 0; i < book->entries && !b.over; ++i) {
            // In a sparse book a clear bit marks an unused entry, which has no length stored and
            // takes no code space.
            if (sparse && !b.Read(1)) continue;
            space += 1ull << (32 - (b.Read(5) + 1));
            ++used;
        }
    } else {
        // Ordered form: the lengths rise by one a turn, and each turn stores how many entries have
        // that length.
        uint32_t length = b.Read(5) + 1;
        for (uint32_t i = 0; i < book->entries && !b.over; ++length) {
            // A count of 0 does not advance i, so this ends the loop, and it keeps the shift below
            // from going negative.
            if (length > 32) return "コードブックの符号長が 32 ビットを越えます";
            // The field narrows as entries are used up: 4 bits with 8 entries left, 2 bits with 2
            // left. Four bits can hold 15, hence the check that follows.
            const uint32_t n = b.Read(ILog(book->entries - i));
            if (n > book->entries - i) return "コードブックの符号長がエントリ数を越えます";
            space += uint64_t(n) << (32 - length);
            used += n;
            i += n;
        }
    }
    if (b.over) return kTruncated;
    // One entry alone is a code of no bits, which the decoder takes.
    if (used > 1 && space != 1ull << 32) return "コードブックの符号長が符号木になりません";
    book->lookup = b.Read(4);
    if (book->lookup == 1 || book->lookup == 2) {
        b.Skip(64);  // minimum and delta
        const uint32_t valueBits = b.Read(4) + 1;
        b.Skip(1);
        // Type 1 stores one short list shared by all dimensions, type 2 a value for each entry and
        // dimension. With 8 entries of dimension 2 that is 2 values (2^2 <= 8 < 3^2) against 16.
        const uint64_t values =
            book->lookup == 1 ? Lookup1Values(book->entries, book->dim) : uint64_t(book->entries) * book->dim;
        b.Skip(values * valueBits);
    } else if (book->lookup != 0) {
        return "コードブックの値表の種類が不明です";
    }
    return b.over ? kTruncated : nullptr;
}

const char* ReadFloor(PacketBits& b, const Book* books, uint32_t bookCount) {
    const uint32_t type = b.Read(16);
    if (type == 0) {
        const uint32_t order = b.Read(8), rate = b.Read(16), bark = b.Read(16);
        b.Skip(6 + 8);
        const uint32_t count = b.Read(4) + 1;
        // Tested before the zero checks, because reads past the end give 0 and would be blamed on
        // the wrong field.
        if (b.over) return kTruncated;
        if (order == 0 || rate == 0 || bark == 0) return "フロア 0 の次数・レート・バーク表の大きさに 0 があります";
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t book = b.Read(8);
            if (b.over) return kTruncated;
            if (book >= bookCount) return kBookIndex;
            if (books[book].lookup == 0) return "値表のないコードブックでフロアを復号しようとしています";
        }
        return nullptr;
    }
    if (type != 1) return "フロアの種類が不明です";
    const uint32_t partitions = b.Read(5);
    uint32_t partitionClass[32];
    // Stays -1 when there are no partitions, so no class is read and only the two end posts
    // remain.
    int maxClass = -1;
    for (uint32_t i = 0; i < partitions; ++i) {
        partitionClass[i] = b.Read(4);
        if (int(partitionClass[i]) > maxClass) maxClass = int(partitionClass[i]);
    }
    uint32_t classDim[16];
    // Classes up to the highest one used are all stored, even those no partition names, so each
    // must be read to keep the position right.
    for (int c = 0; c <= maxClass; ++c) {
        classDim[c] = b.Read(3) + 1;
        const uint32_t subclasses = b.Read(2);
        // The class's master book is stored only when it has subclasses; the short circuit leaves
        // those 8 bits unread otherwise.
        if (subclasses && b.Read(8) >= bookCount && !b.over) return kBookIndex;
        for (uint32_t k = 0; k < (1u << subclasses); ++k)
            if (int(b.Read(8)) - 1 >= int(bookCount) && !b.over) return kBookIndex;
    }
    b.Skip(2);  // multiplier
    const int rangeBits = int(b.Read(4));
    // The two ends of the curve are implied, not stored. rangeBits is at most 15, so the far end
    // is at most 32768.
    uint32_t posts[kFloor1PostsMax + 2] = {0, 1u << rangeBits};
    uint32_t count = 2;
    for (uint32_t i = 0; i < partitions; ++i) {
        // Checked before the posts are written, which keeps count within the 65 places of the
        // array.
        if (count - 2 + classDim[partitionClass[i]] > uint32_t(kFloor1PostsMax))
            return "フロア 1 の点が多すぎます";
        for (uint32_t k = 0; k < classDim[partitionClass[i]]; ++k) posts[count++] = b.Read(rangeBits);
    }
    if (b.over) return kTruncated;
    // Two posts at one place make a segment of no length, which the curve divides by.
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            if (posts[i] == posts[j]) return "フロア 1 の点が重なっています";
    return nullptr;
}

const char* ReadResidue(PacketBits& b, const Book* books, uint32_t bookCount) {
    if (b.Read(16) > 2) return "残差の種類が不明です";
    b.Skip(24 + 24 + 24);  // begin, end, partition size
    const uint32_t classifications = b.Read(6) + 1;
    const uint32_t classBook = b.Read(8);
    // 64 places are enough, as the count is a 6-bit value plus 1.
    uint32_t cascade[64];
    for (uint32_t c = 0; c < classifications; ++c) {
        cascade[c] = b.Read(3);
        // Bits 3 to 7 are stored only when the flag is set. Low bits 5 and high bits 1 give 5 | 8
        // = 13, meaning stages 0, 2 and 3 have a book.
        if (b.Read(1)) cascade[c] |= b.Read(5) << 3;
    }
    // A second pass, because the books follow only after the cascades of all classifications.
    for (uint32_t c = 0; c < classifications; ++c)
        for (int stage = 0; stage < 8; ++stage) {
            if (!(cascade[c] & (1u << stage))) continue;
            const uint32_t book = b.Read(8);
            if (b.over) return kTruncated;
            if (book >= bookCount) return kBookIndex;
            if (books[book].lookup == 0) return "値表のないコードブックで残差を復号しようとしています";
        }
    if (b.over) return kTruncated;
    // Must come before the power check below, which indexes books with it. There, 10
    // classifications with a class book of dimension 2 need at least 100 entries.
    if (classBook >= bookCount) return kBookIndex;
    // Every combination of classifications the class book's vector holds must be an entry of it.
    if (!PowerAtMost(classifications, books[classBook].dim, books[classBook].entries))
        return "残差の分類コードブックのエントリが分類の組み合わせに足りません";
    return nullptr;
}

const char* ReadMapping(PacketBits& b, int channels, uint32_t floors, uint32_t residues) {
    constexpr const char* kBad = "マッピングの値が不正です";
    if (b.Read(16) != 0) return b.over ? kTruncated : kBad;
    const uint32_t submaps = b.Read(1) ? b.Read(4) + 1 : 1;
    if (b.Read(1)) {
        const uint32_t steps = b.Read(8) + 1;
        // Six channels give ILog(5) = 3 bits, which can still hold 6 or 7, so the range is checked
        // too. Mono gives 0 bits: both numbers read as 0, are equal, and the coupling is refused.
        const int bits = ILog(uint32_t(channels - 1));
        for (uint32_t i = 0; i < steps; ++i) {
            const uint32_t magnitude = b.Read(bits), angle = b.Read(bits);
            if (b.over) return kTruncated;
            if (magnitude == angle || magnitude >= uint32_t(channels) || angle >= uint32_t(channels)) return kBad;
        }
    }
    if (b.Read(2) != 0) return b.over ? kTruncated : kBad;
    // The channel assignments are stored only when there is more than one submap.
    if (submaps > 1)
        for (int i = 0; i < channels; ++i)
            if (b.Read(4) >= submaps && !b.over) return kBad;
    for (uint32_t i = 0; i < submaps; ++i) {
        b.Skip(8);
        const uint32_t floor = b.Read(8), residue = b.Read(8);
        if (!b.over && (floor >= floors || residue >= residues)) return kBad;
    }
    return b.over ? kTruncated : nullptr;
}

}  // namespace

// Returns null when the header is accepted, otherwise a constant message the caller must not free.
// The parts are read in stored order, and the counts gathered on the way (books, floors, residues,
// mappings) limit the indices in later parts.
const char* CheckVorbisSetupHeader(const uint8_t* packet, size_t bytes, int channels) {
    // The length is tested before the bytes are touched; the seven are the packet type 5 and
    // "vorbis".
    if (!packet || bytes < 7 || packet[0] != 5 || std::memcmp(packet + 1, "vorbis", 6) != 0)
        return "セットアップヘッダではありません";
    if (channels < 1 || channels > 255) return "チャンネル数が 1 から 255 の外です";
    PacketBits b(packet + 7, bytes - 7);
    Book books[256];
    // An 8-bit value plus 1, so 1 to 256, which fits the array.
    const uint32_t bookCount = b.Read(8) + 1;
    uint64_t entries = 0, values = 0;
    for (uint32_t i = 0; i < bookCount; ++i) {
        if (const char* reason = ReadBook(b, &books[i])) return reason;
        entries += books[i].entries;
        // Counts entries times dimension for type 1 as well, though its stored list is shorter: 8
        // entries of dimension 2 count as 16, not 2.
        if (books[i].lookup) values += uint64_t(books[i].entries) * books[i].dim;
    }
    if (entries > kVorbisSetupEntriesMax) return "コードブックのエントリが合わせて 262144 を越えます";
    if (values > kVorbisSetupValuesMax) return "コードブックの値が合わせて 2097152 を越えます";
    const uint32_t times = b.Read(6) + 1;
    for (uint32_t i = 0; i < times; ++i)
        if (b.Read(16) != 0) return b.over ? kTruncated : "時間領域の種類が 0 ではありません";
    const uint32_t floors = b.Read(6) + 1;
    for (uint32_t i = 0; i < floors; ++i)
        if (const char* reason = ReadFloor(b, books, bookCount)) return reason;
    const uint32_t residues = b.Read(6) + 1;
    for (uint32_t i = 0; i < residues; ++i)
        if (const char* reason = ReadResidue(b, books, bookCount)) return reason;
    const uint32_t mappings = b.Read(6) + 1;
    for (uint32_t i = 0; i < mappings; ++i)
        if (const char* reason = ReadMapping(b, channels, floors, residues)) return reason;
    const uint32_t modes = b.Read(6) + 1;
    for (uint32_t i = 0; i < modes; ++i) {
        b.Skip(1);
        const uint32_t window = b.Read(16), transform = b.Read(16), mapping = b.Read(8);
        // Needed before the value check, since the zeros of a spent packet would pass it.
        if (b.over) return kTruncated;
        if (window != 0 || transform != 0 || mapping >= mappings) return "モードの値が不正です";
    }
    // The closing framing bit must be 1, so a packet that ends just before it is reported as
    // truncated.
    if (b.Read(1) != 1) return b.over ? kTruncated : "セットアップヘッダのフレーミングビットがありません";
    return nullptr;
}

}  // namespace pusher_engine
