// load_x.cpp - DirectX model files (text and uncompressed binary) into the
// intermediate record.
//
// Two stages: the file becomes a tree of typed objects (references by name
// resolved at the end), then the tree fills the record. Both forms share one
// data reader: in binary, integers and floats stream across list tokens, so a
// writer may split a face list over one integer list or several. Every count
// and index read from the file is checked against what the file holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/read_model.h"
#include "engine/model/x_format.h"

namespace pusher_engine {

namespace {

using namespace xfile;

// One object of the file, whatever its kind: parsing fills the links and data, conversion fills
// the record pointers at the end. NewObject sets just the kind, the name and the links, so the
// other fields count on Alloc's memory coming zeroed. The nodes and their arrays belong to the
// loader's block list and go away with it.
struct XObject {
    int kind;
    const char* name;  // "" when the file gives none
    XObject* parent;
    XObject* firstChild;
    XObject* lastChild;
    XObject* nextSibling;
    XObject* prevSibling;
    // Threads the objects in the order they were opened, so a parent comes before its children.
    // The conversion passes walk this list instead of recursing through the tree.
    XObject* nextInFile;
    int refCount, refCapacity;
    // Runs parallel to refNames. Parsing stores the names, ResolveReferences the pointers; an
    // entry stays null when no object bears the name, so whoever walks refs has to test for null.
    XObject** refs;
    const char** refNames;
    // Data, by kind (see ReadData).
    int count, count2;
    // These are the lengths of the arrays below, while count is the number the file gave. A Mesh
    // with count 8 has a floatCount of 24.
    int floatCount, intCount, faceCount;
    float* floats;
    int32_t* ints;
    int32_t* faces;  // per face: corner count, then the corners
    // The file name of a TextureFilename, or the bone's name of a SkinWeights object.
    const char* text;
    uint32_t lastTime;
    // Filled while the tree becomes the record.
    ReadModelMaterial* material;
    // A SkinWeights object also keeps its bone's frame here, and an Animation its target's, until
    // FinishIndices turns the pointer into a number.
    ReadModelFrame* frame;      // a Frame's record frame
    ReadModelFrame* meshFrame;  // a Mesh's own frame
    ReadModelSkinWeight* weight;
    ReadModelAnim* anim;
    // Set once a mesh's geometry is in the record, so that a mesh reached through several frames
    // is converted once.
    bool added;
};

// Returns false so that a caller can log and give up in one return statement.
bool Fail(const char* message) {
    LogAdd(message);
    return false;
}

// strchr also matches the zero that ends kSeparators. Without the second test a zero byte would be
// skipped as a separator, while NextText needs it to mean the end of the text.
bool IsSeparator(uint8_t c) { return std::strchr(kSeparators, c) != nullptr && c != 0; }
// These are the lead byte ranges of Shift-JIS. The second byte of such a character may have the
// value of a backslash or a brace, so scanners must step over both bytes together.
bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A doubled backslash becomes one, in place; a single one (files that do not escape)
// stays, and so does a double-byte character whose second byte is a backslash's.
void UnescapeBackslashes(char* text) {
    // The output never grows longer than the input, so writing behind the read position in the
    // same buffer cannot overtake it.
    char* out = text;
    for (const char* in = text; *in;) {
        // The test of in[1] keeps a lead byte standing last in the string from pulling the copy
        // past the terminator.
        if (IsLeadByte(uint8_t(*in)) && in[1]) {
            *out++ = *in++;
            *out++ = *in++;
            continue;
        }
        // Skips the first of a pair and lets the copy below take the second. Four backslashes in a
        // row give two; three also give two, one from the pair and the single one left over.
        if (in[0] == '\\' && in[1] == '\\') ++in;
        *out++ = *in++;
    }
    *out = 0;
}

// The tokens of both forms. Text yields no kGuid, kData or kBare; in binary, kBare stands for a
// code without a case of its own and is taken to carry no data.
enum class Tok { kEnd,
                 kOpen,
                 kClose,
                 kWord,
                 kString,
                 kGuid,
                 kData,
                 kBare,
                 kBad };

// A cursor over the file image, which it does not own. Nothing moves the position back after a
// failed read, so a false result has to end the parse. Token text points into the image without a
// terminator and must be copied before the next word or string is read.
struct Reader {
    const uint8_t* p;
    int size;
    int pos;
    bool binary;
    bool doubles;
    // At most one of the two is above zero, because ReadInt and ReadFloat refuse to open a list
    // while the other kind still has values left. In text both stay zero.
    uint32_t intsLeft = 0, floatsLeft = 0;  // of the binary list being streamed
    // The last token's text (a word or a string).
    const char* tokenText = nullptr;
    int tokenLength = 0;

    int Remaining() const { return size - pos; }
    // The least bytes one number takes in this form: a check on counts.
    int MinNumberBytes() const { return binary ? 4 : 2; }
    // Rejects a count the rest of the file cannot hold, before memory is asked for. The product is
    // taken in 64 bits, and a small slack of 4 bytes is allowed. In binary, 1000 vectors of 3 need
    // 12000 bytes; in text 6000, a digit and a separator for each number.
    bool Fits(int64_t count, int numbersEach) const {
        return count >= 0 && count * numbersEach * MinNumberBytes() <= int64_t(Remaining()) + 4;
    }

    // Values are put together from bytes, low byte first, so the position needs no alignment. On
    // failure neither the position nor the output changes.
    bool U16(uint16_t* out) {
        if (Remaining() < 2) return false;
        *out = uint16_t(p[pos] | p[pos + 1] << 8);
        pos += 2;
        return true;
    }
    bool U32(uint32_t* out) {
        if (Remaining() < 4) return false;
        *out = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8 | uint32_t(p[pos + 2]) << 16 | uint32_t(p[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    bool BinaryFloat(float* out) {
        // The header's float size applies to the whole file. Doubles are narrowed to float here,
        // so the callers need not know which size was stored.
        if (doubles) {
            if (Remaining() < 8) return false;
            double d;
            std::memcpy(&d, p + pos, 8);
            pos += 8;
            *out = float(d);
            return true;
        }
        uint32_t bits;
        if (!U32(&bits)) return false;
        std::memcpy(out, &bits, 4);
        return true;
    }
    // A length or count followed by that many units of unitBytes: checked against the bytes left.
    bool Length(uint32_t* out, int unitBytes) {
        // The length is read first, so Remaining counts the bytes after it. The 64-bit product
        // cannot wrap, and passing this check is what makes the later casts of n to int and the
        // steps over the data fit.
        return U32(out) && uint64_t(*out) * uint64_t(unitBytes) <= uint64_t(Remaining());
    }

    Tok NextText() {
        for (;;) {
            while (pos < size && IsSeparator(p[pos])) ++pos;
            // A zero byte ends the text even when more bytes follow it.
            if (pos >= size || p[pos] == 0) return Tok::kEnd;
            const uint8_t c = p[pos];
            // A comment is recognised where a token could start; two slashes inside a word belong
            // to the word. The newline is left for the next round of the loop.
            if (c == '#' || (c == '/' && pos + 1 < size && p[pos + 1] == '/')) {
                while (pos < size && p[pos] != '\n') ++pos;
                continue;
            }
            if (c == '{' || c == '}') {
                ++pos;
                return c == '{' ? Tok::kOpen : Tok::kClose;
            }
            if (c == '"') {
                // The string starts after the quote and its closing quote is stepped over but not
                // counted. A string without a closing quote is a bad token, not the end of the
                // file.
                const int start = ++pos;
                while (pos < size && p[pos] != '"') pos += IsLeadByte(p[pos]) ? 2 : 1;
                if (pos >= size) return Tok::kBad;
                tokenText = reinterpret_cast<const char*>(p + start);
                tokenLength = pos - start;
                ++pos;
                return Tok::kString;
            }
            // The first character is none of those that stop the loop below, so a word has at
            // least one byte and each call moves forward. A pair is stepped over whole, because
            // 0x7B and 0x7D, the two braces, may be second bytes.
            const int start = pos;
            while (pos < size && p[pos] != 0 && !IsSeparator(p[pos]) && p[pos] != '{' && p[pos] != '}' &&
                   p[pos] != '"')
                pos += IsLeadByte(p[pos]) ? 2 : 1;
            if (pos > size) return Tok::kBad;  // a lead byte cut by the end
            tokenText = reinterpret_cast<const char*>(p + start);
            tokenLength = pos - start;
            return Tok::kWord;
        }
    }

    // One binary token, its data stepped over (names and strings kept as the token text).
    Tok NextBinary() {
        uint16_t code;
        // A single byte left over also counts as the end, since no token code fits in it.
        if (!U16(&code)) return Tok::kEnd;
        uint32_t n;
        switch (code) {
            case kName:
            case kString:
                if (!Length(&n, 1)) return Tok::kBad;
                tokenText = reinterpret_cast<const char*>(p + pos);
                tokenLength = int(n);
                pos += int(n);
                // A string carries one more token code after its characters. It is consumed here,
                // whatever its value, so that it does not turn up as a token of its own; a name
                // has none.
                if (code == kString) {
                    uint16_t terminator;
                    if (!U16(&terminator)) return Tok::kBad;
                    return Tok::kString;
                }
                return Tok::kWord;
            case kInteger:
                // Stepping over data this way serves SkipObject. The data of known kinds goes
                // through ReadInt and ReadFloat instead, which read the token codes themselves.
                return U32(&n) ? Tok::kData : Tok::kBad;
            case kGuid:
                if (Remaining() < 16) return Tok::kBad;
                pos += 16;
                return Tok::kGuid;
            case kIntegerList:
                if (!Length(&n, 4)) return Tok::kBad;
                pos += int(n) * 4;
                return Tok::kData;
            case kFloatList:
                if (!Length(&n, doubles ? 8 : 4)) return Tok::kBad;
                pos += int(n) * (doubles ? 8 : 4);
                return Tok::kData;
            case kOpenBrace:
                return Tok::kOpen;
            case kCloseBrace:
                return Tok::kClose;
            default:
                // Nothing is consumed beyond the code itself. Parse answers such a token by
                // skipping to the next open brace and past its block.
                return Tok::kBare;
        }
    }

    Tok Next() { return binary ? NextBinary() : NextText(); }

    // Binary: the next token that is not a GUID.
    Tok NextSkippingGuids() {
        // Binary files may put a GUID after a name, in front of the brace that opens or closes;
        // callers looking for a name or a brace have no use for it.
        Tok t;
        do t = Next();
        while (t == Tok::kGuid);
        return t;
    }

    bool ReadInt(int32_t* out) {
        if (!binary) {
            // The limit leaves room for the terminator in the 16 bytes. A copy is needed because
            // strtoll wants a terminated string and the token runs straight into the rest of the
            // file.
            if (NextText() != Tok::kWord || tokenLength > 15) return false;
            char buffer[16];
            std::memcpy(buffer, tokenText, size_t(tokenLength));
            buffer[tokenLength] = 0;
            char* end;
            const long long v = std::strtoll(buffer, &end, 10);
            // Both signed and unsigned 32-bit values are accepted, and those above INT32_MAX keep
            // their bits: 4294967295 becomes -1. Key times are cast back to uint32_t later, while
            // counts and indices are rejected when negative.
            if (end == buffer || *end || v < INT32_MIN || v > UINT32_MAX) return false;
            *out = int32_t(uint32_t(v));
            return true;
        }
        // A loop rather than a test, so that an empty integer list is passed over and the next one
        // opened.
        while (intsLeft == 0) {
            if (floatsLeft) return false;
            uint16_t code;
            if (!U16(&code)) return false;
            // A lone integer token holds one value and leaves no list open, so intsLeft stays at
            // zero.
            if (code == kInteger) return U32(reinterpret_cast<uint32_t*>(out));
            if (code != kIntegerList || !Length(&intsLeft, 4)) return false;
        }
        --intsLeft;
        return U32(reinterpret_cast<uint32_t*>(out));
    }

    bool ReadFloat(float* out) {
        if (!binary) {
            if (NextText() != Tok::kWord || tokenLength > 63) return false;
            char buffer[64];
            std::memcpy(buffer, tokenText, size_t(tokenLength));
            buffer[tokenLength] = 0;
            char* end;
            *out = std::strtof(buffer, &end);
            return end != buffer && *end == 0;
        }
        // The counterpart of the loop in ReadInt, except that there is no token for a lone float:
        // a value has to come from a float list.
        while (floatsLeft == 0) {
            if (intsLeft) return false;
            uint16_t code;
            if (!U16(&code)) return false;
            if (code != kFloatList || !Length(&floatsLeft, doubles ? 8 : 4)) return false;
        }
        --floatsLeft;
        return BinaryFloat(out);
    }

    bool ReadFloats(float* out, int count) {
        for (int i = 0; i < count; ++i)
            if (!ReadFloat(&out[i])) return false;
        return true;
    }

    // Takes any other token as a failure, even in front of a string that follows.
    bool ReadString() { return Next() == Tok::kString; }

    // Binary: every list opened by the data was read to its end.
    bool DataClosed() const { return intsLeft == 0 && floatsLeft == 0; }
};

// The 32-bit FNV-1a hash. It only picks the starting slot, and names are still compared in full,
// so a collision costs a few steps and no wrong match.
uint32_t Hash(const char* s) {
    uint32_t h = 2166136261u;
    while (*s) h = (h ^ uint8_t(*s++)) * 16777619u;
    return h;
}

// Names to the first object in file order that bears them (of one kind, or of any
// below 0): lookups stay linear in the file, however many names it holds.
struct NameTable {
    XObject** slots = nullptr;
    uint32_t mask = 0;
    XObject* Find(const char* name) const {
        // Ends at an empty slot, which exists because BuildNames makes the table at least twice as
        // large as the number of objects. Empty names are not entered, so looking one up gives
        // null.
        uint32_t i = Hash(name) & mask;
        while (slots[i] && std::strcmp(slots[i]->name, name) != 0) i = (i + 1) & mask;
        return slots[i];
    }
};

// Holds one load from the parse to the finished record. The object tree and the name tables live
// in blocks and are freed together by the destructor, while memory meant for the record is taken
// from data->blocks, since the record is still used after the loader is gone.
class XLoader {
public:
    TrackedMemoryBlock* blocks = nullptr;
    XObject* root = nullptr;
    XObject* firstInFile = nullptr;
    XObject* lastInFile = nullptr;
    int objectCount = 0;
    Reader reader{};
    NameTable frameNames;  // skin weights find their bone frame by name

    ~XLoader() { FreeTrackedMemoryList(&blocks); }

    template <typename T>
    T* Alloc(int64_t count) {
        // A zero count still asks for one byte, so an empty array has a non-null pointer and null
        // means failure. Callers count on the memory being zeroed: Copy for its terminator,
        // BuildNames for its empty slots.
        if (count < 0 || uint64_t(count) * sizeof(T) > kTrackedMaxSize) return nullptr;
        return static_cast<T*>(AllocTrackedMemory(count ? size_t(count) * sizeof(T) : 1, &blocks));
    }

    const char* Copy(const char* text, int length) {
        char* out = Alloc<char>(length + 1);
        if (!out) {
            LogPrintf("Load XFile : 文字列 %.*s を格納するメモリ領域の確保に失敗しました", length, text);
            return nullptr;
        }
        // The byte after the text is not written here; the zeroed block supplies the terminator.
        std::memcpy(out, text, size_t(length));
        return out;
    }

    XObject* NewObject(int kind, const char* name, XObject* parent) {
        auto* o = Alloc<XObject>(1);
        if (!o) {
            LogAdd("Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
            return nullptr;
        }
        o->kind = kind;
        o->name = name;
        o->parent = parent;
        // Links the object at the end of its parent's children, so the order of the siblings is
        // that of the file. ConvertMaterials depends on this when it looks at prevSibling.
        if (parent) {
            o->prevSibling = parent->lastChild;
            if (parent->lastChild)
                parent->lastChild->nextSibling = o;
            else
                parent->firstChild = o;
            parent->lastChild = o;
        }
        // The root is made before parsing starts, so it is also the first entry of this list.
        if (lastInFile)
            lastInFile->nextInFile = o;
        else
            firstInFile = o;
        lastInFile = o;
        ++objectCount;
        return o;
    }

    bool AddReference(XObject* o, const char* name) {
        if (o->refCount == o->refCapacity) {
            // Doubling from two: the outgrown arrays stay in the block list until the load ends,
            // and a frame naming one mesh (10 bytes of file) must not cost a 32-entry pair of them.
            const int capacity = o->refCapacity ? o->refCapacity * 2 : 2;
            auto** refs = Alloc<XObject*>(capacity);
            auto** names = Alloc<const char*>(capacity);
            if (!refs || !names)
                return Fail("Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
            if (o->refCount) {
                std::memcpy(refs, o->refs, sizeof(XObject*) * size_t(o->refCount));
                std::memcpy(names, o->refNames, sizeof(char*) * size_t(o->refCount));
            }
            o->refs = refs;
            o->refNames = names;
            o->refCapacity = capacity;
        }
        // The pointer has to wait for ResolveReferences, as the name may belong to an object
        // further down the file.
        o->refNames[o->refCount++] = name;
        return true;
    }

    static int KindOf(const char* text, int length) {
        for (int kind = kCoords2d; kind < kKindCount; ++kind) {
            const char* name = kTemplateNames[kind];
            // The length is compared first because text has no terminator. Setting bit 0x20 then
            // makes the comparison ignore the case of ASCII letters.
            if (int(std::strlen(name)) != length) continue;
            int i = 0;
            while (i < length && (text[i] | 0x20) == (name[i] | 0x20)) ++i;
            if (i == length) return kind;
        }
        return -1;
    }

    // Skips an object the reader does not know: up to its "{", then its whole block.
    bool SkipObject() {
        Tok t;
        // Passes over an optional name and GUIDs on the way to the brace. A closing brace here
        // means the object had no block at all.
        while ((t = reader.Next()) != Tok::kOpen)
            if (t == Tok::kEnd || t == Tok::kBad || t == Tok::kClose) return false;
        // Counts braces as tokens, so one inside a quoted string does not disturb the depth.
        // Objects of known kinds inside the block are dropped with it.
        for (int depth = 1; depth > 0;) {
            t = reader.Next();
            if (t == Tok::kEnd || t == Tok::kBad) return false;
            if (t == Tok::kOpen) ++depth;
            if (t == Tok::kClose) --depth;
        }
        return true;
    }

    // Faces: per face the corner count (3 to 32) and corners below limit.
    bool ReadFaces(XObject* o, int limit) {
        int32_t faceCount;
        // A face takes at least four numbers, its corner count and three corners. This bound also
        // keeps faceCount * 4 below from overflowing.
        if (!reader.ReadInt(&faceCount) || !reader.Fits(faceCount, 4)) return false;
        // Sized for triangles and grown for larger faces. With 10 quads the capacity is 44; after
        // eight of them 40 entries are used, the ninth would need 45, and the array grows to 44 *
        // 2 + 5 = 93.
        int capacity = faceCount * 4 + 4, used = 0;
        int32_t* faces = Alloc<int32_t>(capacity);
        if (!faces) return Fail("Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
        for (int f = 0; f < faceCount; ++f) {
            int32_t corners;
            if (!reader.ReadInt(&corners)) return false;
            if (corners > kMaxCorners || corners < 0) {
                LogPrintf("Load XFile : 一つの面で使用できる頂点数の最大数 %d を超えた面がありました( %d 個の頂点 )",
                          kMaxCorners, corners);
                return false;
            }
            if (corners < 3 || !reader.Fits(corners, 1)) return false;
            if (used + corners + 1 > capacity) {
                const int grown = capacity * 2 + corners + 1;
                int32_t* bigger = Alloc<int32_t>(grown);
                if (!bigger) return Fail("Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
                std::memcpy(bigger, faces, sizeof(int32_t) * size_t(used));
                faces = bigger;
                capacity = grown;
            }
            faces[used++] = corners;
            for (int c = 0; c < corners; ++c) {
                int32_t index;
                if (!reader.ReadInt(&index)) return false;
                if (index < 0 || index >= limit) return Fail("Load XFile : 頂点インデックスが頂点の数を超えています\n");
                faces[used++] = index;
            }
        }
        // Stored after the last face has been read, so a failed read leaves the object without a
        // half-filled list.
        o->faces = faces;
        o->faceCount = faceCount;
        return true;
    }

    bool ReadFloatArray(XObject* o, int32_t count, int each) {
        if (!reader.Fits(count, each)) return false;
        // The product fits an int because Fits has just bounded it by the size of the file. A
        // negative count has been refused there too.
        o->floatCount = count * each;
        o->floats = Alloc<float>(o->floatCount);
        if (!o->floats) return Fail("Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n");
        return reader.ReadFloats(o->floats, o->floatCount);
    }

    bool ReadIntArray(XObject* o, int32_t count) {
        if (!reader.Fits(count, 1)) return false;
        o->intCount = count;
        o->ints = Alloc<int32_t>(count);
        if (!o->ints) return Fail("Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n");
        for (int i = 0; i < count; ++i)
            if (!reader.ReadInt(&o->ints[i])) return false;
        return true;
    }

    bool ReadData(XObject* o) {
        Reader& r = reader;
        switch (o->kind) {
            case kMaterial:
                // Eleven floats: the diffuse colour with its fourth value, the power, then three
                // each for specular and emissive. ConvertMaterials takes them apart by these
                // positions.
                return ReadFloatArray(o, 1, 11);
            case kTextureFilename:
                if (!r.ReadString() || !(o->text = Copy(r.tokenText, r.tokenLength))) return false;
                // Text files escape a backslash as exporters write C strings: "tex\\a.bmp".
                if (!r.binary) UnescapeBackslashes(const_cast<char*>(o->text));
                return true;
            case kMeshFace: {
                // A lone face: corner count and corners, kept as a face list of one.
                int32_t corners;
                if (!r.ReadInt(&corners) || corners < 3 || corners > kMaxCorners) return false;
                o->faceCount = 1;
                o->faces = Alloc<int32_t>(corners + 1);
                if (!o->faces) return false;
                o->faces[0] = corners;
                for (int c = 0; c < corners; ++c)
                    if (!r.ReadInt(&o->faces[c + 1])) return false;
                return true;
            }
            case kMeshTextureCoords:
                return r.ReadInt(&o->count) && ReadFloatArray(o, o->count, 2);
            case kMeshNormals:
            case kMesh:
                // Both kinds hold vectors followed by faces that index them. The limit passed to
                // ReadFaces is the object's own count, so a normal's index is checked against the
                // normals and not against the mesh's vertices.
                if (!r.ReadInt(&o->count) || !ReadFloatArray(o, o->count, 3) || !ReadFaces(o, o->count)) return false;
                return true;
            case kMeshMaterialList: {
                if (!r.ReadInt(&o->count) || o->count < 0) return false;
                if (o->count > kReadModelMeshMaterialMax)
                    return Fail("Load XFile : 一つのメッシュで使用できるマテリアルの数を超えています\n");
                int32_t faceCount;
                // The number of indices may differ from the mesh's face count, which is not known
                // here; ConvertMesh decides what to do then.
                if (!r.ReadInt(&faceCount) || !ReadIntArray(o, faceCount)) return false;
                for (int i = 0; i < faceCount; ++i)
                    if (o->ints[i] < 0 || o->ints[i] >= o->count)
                        return Fail("Load XFile : nMaterials より大きいマテリアルインデックスがありました\n");
                return true;
            }
            case kIndexedColor:
                return ReadIntArray(o, 1) && ReadFloatArray(o, 1, 4);
            case kMeshVertexColors: {
                // Each entry is a vertex index followed by four colour values. Because the two
                // kinds of number alternate, the array readers cannot be used, and in binary a new
                // list is opened at each change.
                if (!r.ReadInt(&o->count) || !r.Fits(o->count, 5)) return false;
                o->ints = Alloc<int32_t>(o->count);
                o->floats = Alloc<float>(int64_t(o->count) * 4);
                if (!o->ints || !o->floats)
                    return Fail("Load XFile : 頂点カラーを格納するメモリ領域の確保に失敗しました\n");
                o->intCount = o->count;
                o->floatCount = o->count * 4;
                for (int i = 0; i < o->count; ++i)
                    if (!r.ReadInt(&o->ints[i]) || !r.ReadFloats(&o->floats[i * 4], 4)) return false;
                return true;
            }
            case kFrameTransformMatrix:
                return ReadFloatArray(o, 1, 16);
            case kFloatKeys:
                return r.ReadInt(&o->count) && ReadFloatArray(o, o->count, 1);
            case kTimedFloatKeys:
                return ReadIntArray(o, 1) && r.ReadInt(&o->count) && ReadFloatArray(o, o->count, 1);
            case kAnimationKey: {
                // The type is checked before KeyValueCount is asked about it. ConvertKeys relies
                // on this range when it picks its layout by comparing types.
                if (!r.ReadInt(&o->count2) || o->count2 < kKeyRotation || o->count2 > kKeyMatrix2) return false;
                const int values = KeyValueCount(o->count2);
                // Besides its values, a key has a time and a value count. With four values that
                // makes six numbers for each key.
                if (!r.ReadInt(&o->count) || !r.Fits(o->count, values + 2)) return false;
                o->intCount = o->count;
                o->floatCount = o->count * values;
                o->ints = Alloc<int32_t>(o->count);
                o->floats = Alloc<float>(o->floatCount);
                if (!o->ints || !o->floats)
                    return Fail("Load XFile : アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました\n");
                for (int k = 0; k < o->count; ++k) {
                    int32_t valueCount;
                    // The value count repeated in each key must match the type, since the floats
                    // are stored with a fixed stride and no count of their own.
                    if (!r.ReadInt(&o->ints[k]) || !r.ReadInt(&valueCount) || valueCount != values ||
                        !r.ReadFloats(&o->floats[k * values], values))
                        return false;
                }
                // The time of the last key in the file, not the largest one found; zero for an
                // empty list.
                o->lastTime = o->count ? uint32_t(o->ints[o->count - 1]) : 0;
                return true;
            }
            case kAnimationOption:
                return ReadIntArray(o, 2);
            case kXSkinMeshHeader:
                return ReadIntArray(o, 3);
            case kSkinWeights:
                if (!r.ReadString() || !(o->text = Copy(r.tokenText, r.tokenLength))) return false;
                // The weights and the 16 values of the offset matrix are read as one run, so a
                // list may cross from one into the other. With two weights, floats[0] and [1] are
                // the weights and the matrix starts at floats[2].
                return r.ReadInt(&o->count) && ReadIntArray(o, o->count) && ReadFloatArray(o, o->count + 16, 1);
            default:
                return true;  // no data of its own
        }
    }

    bool Parse(const uint8_t* image, int size) {
        // The caller has made sure that the image holds the full header, so the fixed offsets can
        // be read without a check.
        if (std::memcmp(image + kFormatOffset, kText, 4) != 0 && std::memcmp(image + kFormatOffset, kBinary, 4) != 0)
            return Fail("対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです\n");
        reader.p = image;
        reader.size = size;
        reader.pos = kHeaderBytes;
        reader.binary = image[kFormatOffset] == 'b';
        reader.doubles = std::memcmp(image + kFloatSizeOffset, kDoubleFloats, 4) == 0;

        XObject* stack[kMaxNesting];
        int depth = 0;
        // The root sits at the bottom of the stack and is not popped, so top-level objects and
        // references get it as their parent.
        stack[depth++] = root;
        for (;;) {
            const Tok t = reader.Next();
            if (t == Tok::kEnd) break;
            if (t == Tok::kClose) {
                if (depth <= 1) return Fail("Load XFile : 対応する { の無い } がありました\n");
                --depth;
                continue;
            }
            // A brace without a template name in front is a reference: the name of an object, then
            // the closing brace, and nothing is pushed on the stack.
            if (t == Tok::kOpen) {
                if (reader.NextSkippingGuids() != Tok::kWord) return Fail("予期しない EOF です\n");
                const char* name = Copy(reader.tokenText, reader.tokenLength);
                if (!name || !AddReference(stack[depth - 1], name)) return false;
                if (reader.NextSkippingGuids() != Tok::kClose) return Fail("予期しない EOF です\n");
                continue;
            }
            if (t == Tok::kBare || t == Tok::kGuid) {
                if (!SkipObject()) return Fail("予期しない EOF です\n");
                continue;
            }
            if (t != Tok::kWord) return Fail("Load XFile : 解析できないトークンがありました\n");
            const int kind = KindOf(reader.tokenText, reader.tokenLength);
            if (kind < 0) {
                if (!SkipObject()) return Fail("予期しない EOF です\n");
                continue;
            }
            const char* name = "";
            Tok after = reader.NextSkippingGuids();
            if (after == Tok::kWord) {
                // The name has to be copied at once, because the next word replaces tokenText and
                // this one has no terminator.
                if (!(name = Copy(reader.tokenText, reader.tokenLength))) return false;
                after = reader.NextSkippingGuids();
            }
            if (after != Tok::kOpen) return Fail("予期しない EOF です\n");
            if (depth == kMaxNesting) {
                LogPrintf("階層構造の限界数 %d を超えました", kMaxNesting);
                LogPrintf("Load XFile : オブジェクト %s ( %s ) のネストが深すぎます", kTemplateNames[kind], name);
                return false;
            }
            XObject* o = NewObject(kind, name, stack[depth - 1]);
            if (!o) {
                LogPrintf("Load XFile : オブジェクト %s ( %s ) の追加に失敗しました", kTemplateNames[kind], name);
                return false;
            }
            stack[depth++] = o;
            // ReadData takes just the object's leading numbers or string. Its children, references
            // and closing brace come back to this loop as ordinary tokens, which needs the binary
            // lists to be used up first.
            if (!ReadData(o) || !reader.DataClosed()) {
                LogPrintf("Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", kTemplateNames[kind], name);
                return false;
            }
        }
        // A depth above one means the file ended inside an object.
        if (depth != 1) return Fail("予期しない EOF です\n");
        return ResolveReferences();
    }

    bool BuildNames(NameTable* table, int kind) {
        // A power of two, so that size - 1 works as a mask, and at most half full. For 100 objects
        // the size goes 64, 128, 256 and stops, as 256 is not below 200.
        uint32_t size = 64;
        while (size < uint32_t(objectCount) * 2) size *= 2;
        table->slots = Alloc<XObject*>(size);
        if (!table->slots) return Fail("Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
        table->mask = size - 1;
        for (XObject* o = firstInFile; o; o = o->nextInFile) {
            if (!o->name[0] || (kind >= 0 && o->kind != kind)) continue;
            uint32_t i = Hash(o->name) & table->mask;
            while (table->slots[i] && std::strcmp(table->slots[i]->name, o->name) != 0) i = (i + 1) & table->mask;
            // Writes to an empty slot and leaves a taken one alone, so a later object with the
            // same name does not replace the first.
            if (!table->slots[i]) table->slots[i] = o;
        }
        return true;
    }

    bool ResolveReferences() {
        NameTable names;
        // Two tables, because a mesh may bear the name of a frame. If mesh "Arm" stands before
        // frame "Arm", a reference finds the mesh, while skin weights still find the frame.
        if (!BuildNames(&names, -1) || !BuildNames(&frameNames, kFrame)) return false;
        for (XObject* o = firstInFile; o; o = o->nextInFile) {
            for (int n = 0; n < o->refCount; ++n) {
                o->refs[n] = names.Find(o->refNames[n]);
                // A dangling reference is logged and does not fail the load; the null entry is
                // passed over by FirstOf and EachOf.
                if (!o->refs[n]) LogAdd("Load XFile : 間接参照が失敗しました\n");
            }
        }
        return true;
    }

    // The first child of a kind, else the first reference of that kind.
    static XObject* FirstOf(const XObject* o, int kind) {
        for (XObject* c = o->firstChild; c; c = c->nextSibling)
            if (c->kind == kind) return c;
        for (int n = 0; n < o->refCount; ++n)
            if (o->refs[n] && o->refs[n]->kind == kind) return o->refs[n];
        return nullptr;
    }

    // Children of a kind, then references of that kind, in order.
    template <typename F>
    static bool EachOf(const XObject* o, int kind, F&& f) {
        // When f returns false the walk stops and the result is false. An object that is both a
        // child and referenced, or referenced twice, is visited twice, so f must cope with a
        // repeat.
        for (XObject* c = o->firstChild; c; c = c->nextSibling)
            if (c->kind == kind && !f(c)) return false;
        for (int n = 0; n < o->refCount; ++n)
            if (o->refs[n] && o->refs[n]->kind == kind && !f(o->refs[n])) return false;
        return true;
    }

    bool ConvertMaterials(ReadModelData* data) {
        for (XObject* o = firstInFile; o; o = o->nextInFile) {
            if (o->kind != kMaterial) continue;
            XObject* texture = FirstOf(o, kTextureFilename);
            // A nested material without a file name takes the one of the material just before it.
            if (!texture && o->parent != root) {
                XObject* before = o->prevSibling;
                // Looks back one material and no further. With A naming a texture and B and C
                // without one, B takes A's file, but C looks at B, finds none and stays without a
                // texture.
                if (before && before->kind == kMaterial) texture = FirstOf(before, kTextureFilename);
            }
            ReadModelMaterial* m = AddReadModelMaterial(data, o->name);
            if (!m) return Fail("Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
            const float* f = o->floats;
            m->ambient = {0, 0, 0, 0};
            // The fourth value, f[3], is not used; the alpha is set to 1 for each material of the
            // file.
            m->diffuse = {f[0], f[1], f[2], 1.0f};
            m->power = f[4];
            m->specular = {f[5], f[6], f[7], 0};
            m->emissive = {f[8], f[9], f[10], 0};
            if (texture) {
                ReadModelTexture* t = AddReadModelTexture(data, texture->text, texture->text, nullptr, 0, 0.1f, 1);
                if (!t) return Fail("Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
                if (SetReadModelLayerTexture(data, m, 0, t) != 0)
                    return Fail("Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
            }
            o->material = m;
        }
        return true;
    }

    bool ConvertFrames(ReadModelData* data) {
        for (XObject* o = firstInFile; o; o = o->nextInFile) {
            if (o->kind != kFrame || o == root) continue;
            // The file order guarantees that an enclosing frame already has its record frame. A
            // frame directly below the root becomes a top-level one.
            ReadModelFrame* parent = o->parent != root && o->parent->kind == kFrame ? o->parent->frame : nullptr;
            o->frame = AddReadModelFrame(data, o->name, parent);
            if (!o->frame) return Fail("Load XFile : フレームオブジェクトの追加に失敗しました\n");
            if (XObject* matrix = FirstOf(o, kFrameTransformMatrix))
                std::memcpy(&o->frame->matrix, matrix->floats, sizeof(Matrix4x4));
            // A named mesh gets a frame of its own below this one, while an unnamed one inside a
            // frame will hang on that frame directly. If frames A and then B refer to one mesh,
            // both get such a frame, but meshFrame keeps B's, and ConvertMeshes puts the geometry
            // there.
            const bool ok = EachOf(o, kMesh, [&](XObject* mesh) {
                const bool referredTopLevel = mesh->parent == root && mesh->parent != o;
                if (!mesh->name[0] && !referredTopLevel) return true;
                if (mesh->meshFrame && mesh->meshFrame->parent == o->frame) return true;  // named twice here
                mesh->meshFrame = AddReadModelFrame(data, mesh->name[0] ? mesh->name : "Mesh", o->frame);
                return mesh->meshFrame != nullptr;
            });
            if (!ok) return Fail("Load XFile : フレームオブジェクトの追加に失敗しました\n");
        }
        return true;
    }

    // Copies one mesh into the record below the given frame. The materials must have been
    // converted before, as o->material is handed on from here.
    bool ConvertMesh(ReadModelData* data, XObject* o, ReadModelFrame* frame) {
        ReadModelMesh* mesh = AddReadModelMesh(data, frame);
        if (!mesh) return Fail("Load XFile : メッシュオブジェクトの追加に失敗しました\n");
        const int vertexCount = o->count;
        XObject* list = FirstOf(o, kMeshMaterialList);
        if (list) {
            int found = 0;
            const bool listed = EachOf(list, kMaterial, [&](XObject* m) {
                if (found < kReadModelMeshMaterialMax && AddReadModelMeshMaterial(mesh, m->material) < 0) return false;
                return ++found, true;
            });
            if (!listed) return Fail("Load XFile : マテリアルリストの追加に失敗しました\n");
            // The list's face indices were checked against its declared count, so they are valid
            // only if that many materials were found.
            if (found != list->count) {
                LogPrintf("Load XFile : マテリアルリストのマテリアル数( %d )と実際のマテリアルの数( %d )が違いました",
                          list->count, found);
                return false;
            }
        } else {
            // Without a list the mesh gets one default material, and its faces fall back to index
            // 0.
            ReadModelMaterial* normal = AddReadModelMaterial(data, "Normal");
            if (!normal || AddReadModelMeshMaterial(mesh, normal) < 0)
                return Fail("Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
        }

        mesh->positionCount = vertexCount;
        // The extra byte keeps the request above zero for a mesh without vertices, so null still
        // means failure.
        mesh->positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * size_t(vertexCount) + 1, &data->blocks));
        if (!mesh->positions) return Fail("Load XFile : 頂点座標を格納するメモリの確保に失敗しました\n");
        std::memcpy(mesh->positions, o->floats, sizeof(Vec3) * size_t(vertexCount));

        XObject* normals = FirstOf(o, kMeshNormals);
        if (normals) {
            // Normals are matched to the mesh by face and corner. Their number may differ from the
            // vertex count, but the faces have to run in step.
            if (normals->faceCount != o->faceCount) {
                LogPrintf("Load XFile : メッシュリストの面の数( %d )と法線の面の数( %d )が違いました", o->faceCount,
                          normals->faceCount);
                return false;
            }
            mesh->normalCount = normals->count;
            mesh->normals =
                static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * size_t(normals->count) + 1, &data->blocks));
            if (!mesh->normals) return Fail("Load XFile : 法線を格納するメモリの確保に失敗しました\n");
            std::memcpy(mesh->normals, normals->floats, sizeof(Vec3) * size_t(normals->count));
        }

        XObject* uvs = FirstOf(o, kMeshTextureCoords);
        if (uvs) {
            // Texture coordinates have no indices of their own and are looked up by position index
            // below, so there must be one for each vertex.
            if (uvs->count != vertexCount) {
                LogPrintf("Load XFile : テクスチャ座標の数( %d )と頂点座標の数( %d )が違いました", uvs->count,
                          vertexCount);
                return false;
            }
            mesh->texCoordCount[0] = vertexCount;
            mesh->texCoords[0] = static_cast<ReadModelTexCoord*>(
                AllocTrackedMemory(sizeof(ReadModelTexCoord) * size_t(vertexCount) + 1, &data->blocks));
            if (!mesh->texCoords[0]) return Fail("Load XFile : ＵＶ座標を格納するメモリの確保に失敗しました\n");
            for (int i = 0; i < vertexCount; ++i) mesh->texCoords[0][i] = {uvs->floats[i * 2], uvs->floats[i * 2 + 1], 0};
        }

        // Vertex colours: one entry per indexed colour, then white for every other corner.
        XObject* colors = FirstOf(o, kMeshVertexColors);
        int32_t* colorOf = nullptr;
        if (colors) {
            mesh->colorCount = colors->count + 1;
            mesh->colors = static_cast<ReadModelColor*>(
                AllocTrackedMemory(sizeof(ReadModelColor) * size_t(mesh->colorCount), &data->blocks));
            colorOf = Alloc<int32_t>(vertexCount);
            if (!mesh->colors || !colorOf) return Fail("Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
            // Vertices without a colour point at the white entry behind the file's colours. With
            // three vertices and one colour, for vertex 2, colorOf becomes {1, 1, 0} and colors[1]
            // is white. If a vertex is listed twice, the later entry wins.
            for (int i = 0; i < vertexCount; ++i) colorOf[i] = colors->count;
            for (int i = 0; i < colors->count; ++i) {
                const float* c = &colors->floats[i * 4];
                mesh->colors[i] = {c[0], c[1], c[2], c[3]};
                const int32_t vertex = colors->ints[i];
                if (vertex < 0 || vertex >= vertexCount)
                    return Fail("Load XFile : 頂点カラーの頂点インデックスが頂点の数を超えています\n");
                colorOf[vertex] = i;
            }
            mesh->colors[colors->count] = {1.0f, 1.0f, 1.0f, 1.0f};
        }

        mesh->faceCount = o->faceCount;
        int64_t cornerTotal = 0;
        // Hops from one corner count to the next. For {3, 0, 1, 2, 4, 0, 2, 3, 1} it reads 3 at 0
        // and 4 at 4, which gives 7 corners to reserve before the faces are filled.
        for (int f = 0, at = 0; f < o->faceCount; ++f) cornerTotal += o->faces[at], at += 1 + o->faces[at];
        mesh->faces = AddReadModelFaces(data, o->faceCount, 0);
        if (!mesh->faces || ReserveReadModelCorners(data, cornerTotal) != 0)
            return Fail("Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
        // The material indices count just when there is one for each face; with any other number,
        // the whole mesh uses material 0.
        const bool perFace = list && list->intCount == o->faceCount;
        const int32_t* corners = o->faces;
        const int32_t* normalCorners = normals ? normals->faces : nullptr;
        for (int f = 0; f < o->faceCount; ++f) {
            ReadModelFace& face = mesh->faces[f];
            const int n = *corners++;
            // Both pointers now stand on the first corner of the face. Differing corner counts
            // must fail, as the two lists would no longer advance together.
            if (normalCorners && *normalCorners++ != n)
                return Fail("Load XFile : 法線の面の頂点数がメッシュの面と違いました\n");
            if (SetReadModelFaceCorners(data, &face, n) != 0)
                return Fail("Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
            for (int c = 0; c < n; ++c) {
                face.positionIndex[c] = corners[c];
                face.uvIndex[0][c] = corners[c];
                face.normalIndex[c] = normalCorners ? normalCorners[c] : 0;
                face.colorIndex[c] = colorOf ? colorOf[corners[c]] : 0;
            }
            corners += n;
            if (normalCorners) normalCorners += n;
            face.materialIndex = perFace ? list->ints[f] : 0;
        }

        return EachOf(o, kSkinWeights, [&](XObject* s) {
            ReadModelSkinWeight* w = AllocReadModelBlock(data);
            if (!w) return Fail("Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
            // The offset matrix lies directly behind the weights, where ReadData left it.
            std::memcpy(&w->offset, s->floats + s->count, sizeof(Matrix4x4));
            w->boneFrame = -1;  // set by FinishIndices, once every frame is in
            s->weight = w;
            // An unknown bone name is no error: the frame stays null and the bone's number ends up
            // as -1.
            if (XObject* bone = frameNames.Find(s->text)) s->frame = bone->frame;  // the root has no record frame
            w->pairCount = s->count;
            w->pairs = static_cast<ReadModelSkinWeight::Pair*>(
                AllocTrackedMemory(sizeof(ReadModelSkinWeight::Pair) * size_t(s->count) + 1, &data->blocks));
            if (!w->pairs) return Fail("Load XFile : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
            for (int i = 0; i < s->count; ++i) {
                // The indices could not be checked while parsing, since a SkinWeights object does
                // not know its mesh's vertex count.
                if (s->ints[i] < 0 || s->ints[i] >= vertexCount)
                    return Fail("Load XFile : スキンウエイトの頂点インデックスが頂点の数を超えています\n");
                w->pairs[i] = {s->ints[i], s->floats[i]};
            }
            if (AddReadModelMeshSkinWeight(mesh, w) < 0)
                return Fail("Load XFile : スキンウエイトデータを格納するメモリの確保に失敗しました\n");
            return true;
        });
    }

    bool ConvertMeshes(ReadModelData* data) {
        // Starts at the root to catch meshes that lie outside any frame; ConvertFrames has already
        // marked those that a frame refers to.
        for (XObject* o = root; o; o = o->nextInFile) {
            if (o->kind != kFrame) continue;
            const bool ok = EachOf(o, kMesh, [&](XObject* mesh) {
                if (mesh->added) return true;
                ReadModelFrame* frame = mesh->meshFrame;
                // At the root, a mesh with a meshFrame is left for the frame that refers to it.
                // Elsewhere, this passes over a frame whose own copy of the mesh frame was
                // replaced by a later reference.
                if (frame && (o == root || frame->parent != o->frame)) return true;  // its frame's turn adds it
                if (!frame) frame = o->frame;
                if (o == root) {
                    // A mesh that no frame claims gets a top-level frame of its own. Frames may
                    // thus still be added during this pass, so frame numbers cannot be taken yet.
                    frame = AddReadModelFrame(data, mesh->name[0] ? mesh->name : "Mesh", nullptr);
                    if (!frame) return Fail("Load XFile : フレームオブジェクトの追加に失敗しました\n");
                }
                mesh->added = true;
                return ConvertMesh(data, mesh, frame);
            });
            if (!ok) return false;
        }
        return true;
    }

    bool ConvertAnimation(ReadModelData* data) {
        for (XObject* o = firstInFile; o; o = o->nextInFile) {
            if (o->kind != kAnimationSet) continue;
            ReadModelAnimSet* set = AddReadModelAnimSet(data, o->name);
            if (!set) return Fail("Load XFile : アニメーションセットオブジェクトの追加に失敗しました\n");
            uint32_t longest = 0;
            const bool ok = EachOf(o, kAnimation, [&](XObject* a) {
                ReadModelAnim* anim = AddReadModelAnim(data, set);
                if (!anim) return Fail("Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
                XObject* target = FirstOf(a, kFrame);
                // An animation without a target keeps an empty name and the number -1, and does
                // not fail the load.
                anim->targetName = AddReadModelString(data, target ? target->name : "");
                if (!anim->targetName) return false;
                anim->targetFrame = -1;
                a->frame = target ? target->frame : nullptr;
                a->anim = anim;
                uint32_t animLength = 0;
                const bool keysOk = EachOf(a, kAnimationKey, [&](XObject* k) { return ConvertKeys(data, anim, k, &animLength); });
                anim->length = float(animLength);
                // The set lasts as long as its longest animation, and an animation as long as its
                // longest key list.
                if (animLength > longest) longest = animLength;
                return keysOk;
            });
            if (!ok) return false;
            set->length = float(longest);
        }
        return true;
    }

    // Turns one AnimationKey into a key set of the record and raises the caller's longest time if
    // this one ends later.
    static bool ConvertKeys(ReadModelData* data, ReadModelAnim* anim, const XObject* k, uint32_t* longest) {
        ReadModelAnimKeySet* keys = AddReadModelAnimKeySet(data, anim);
        if (!keys) return Fail("Load XFile : アニメーションキーセットオブジェクトの追加に失敗しました\n");
        const int type = k->count2;
        const int values = KeyValueCount(type);
        // The number of floats kept for each key: 4 for a rotation, 3 for a scale or position, 12
        // for a matrix. The comparison needs the matrix types to be numbered above kKeyPosition.
        const int stored = type == kKeyRotation ? 4 : type <= kKeyPosition ? 3
                                                                           : 12;
        keys->kind = uint8_t(type == kKeyRotation ? 0 : type <= kKeyPosition ? 1
                                                                             : 2);
        keys->target = uint8_t(type == kKeyRotation ? 0 : type == kKeyScale  ? 5
                                                      : type == kKeyPosition ? 10
                                                                             : 15);
        keys->timed = 1;
        keys->keyCount = k->count;
        keys->length = float(k->lastTime);
        if (k->lastTime > *longest) *longest = k->lastTime;
        keys->times = static_cast<float*>(AllocTrackedMemory(sizeof(float) * size_t(k->count) + 1, &data->blocks));
        auto* out = static_cast<float*>(AllocTrackedMemory(sizeof(float) * size_t(k->count * stored) + 1, &data->blocks));
        if (!keys->times || !out) return Fail("Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
        keys->keys = out;
        for (int i = 0; i < k->count; ++i) {
            // Goes through uint32_t so that a time above INT32_MAX, held as a negative number in
            // ints, comes out positive again.
            keys->times[i] = float(uint32_t(k->ints[i]));
            const float* in = &k->floats[i * values];
            float* key = &out[i * stored];
            if (type == kKeyRotation) {
                // The record wants x, y, z, w, so the file's 1 0 0 0, a rotation by nothing, is
                // stored as 0 0 0 1.
                key[0] = in[1], key[1] = in[2], key[2] = in[3], key[3] = in[0];  // w first in the file
            } else if (stored == 3) {
                key[0] = in[0], key[1] = in[1], key[2] = in[2];
            } else {
                // Keeps the first three columns of each row. The translation in in[12] to in[14]
                // moves to key[9] to key[11], and the fourth column is dropped.
                for (int row = 0; row < 4; ++row)
                    for (int col = 0; col < 3; ++col) key[row * 3 + col] = in[row * 4 + col];
            }
        }
        // Counts the stored floats and the time of each key in bytes: a rotation takes 20, so ten
        // of them add 200.
        data->keyDataBytes += (stored * 4 + 4) * k->count;
        return true;
    }

    // Frame numbers are final once every frame is in (frames are inserted in pre-order).
    void FinishIndices() {
        for (XObject* o = firstInFile; o; o = o->nextInFile) {
            // A null frame means that the bone was not found or is the root, which has no frame in
            // the record.
            if (o->weight) o->weight->boneFrame = o->frame ? o->frame->index : -1;
            if (o->anim) o->anim->targetFrame = o->frame ? o->frame->index : -1;
        }
    }

    bool Convert(ReadModelData* data) {
        // The order matters: meshes need the converted materials and frames, and animations need
        // the frames they target.
        if (!ConvertMaterials(data) || !ConvertFrames(data) || !ConvertMeshes(data) || !ConvertAnimation(data))
            return false;
        // Has to follow the last pass that adds frames and precede FinishIndices, which copies the
        // index of each frame.
        OrderReadModelFrames(data);
        FinishIndices();
        return true;
    }
};

}  // namespace

// Gives the handle of the new model, or -1 when the image is not such a file, memory runs out, or
// parsing or conversion fails. The image must stay in place during the call, as the reader works
// on it directly.
int LoadXFile(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    if (size < kHeaderBytes || std::memcmp(image, kMagic, 4) != 0) return -1;
    auto* loader = static_cast<XLoader*>(TrackedCalloc(sizeof(XLoader), __FILE__, __LINE__));
    if (!loader) return -1;
    // The block comes from the tracked heap without a constructor call, so the loader is built in
    // place here, and below its destructor and the release of the memory are two separate steps.
    new (loader) XLoader();
    ReadModelData data;
    InitReadModelData(&data);
    data.filePath = AddReadModelString(&data, path);
    data.name = AddReadModelString(&data, name);
    data.fileBytes = size;
    data.cornerTexCoordSets = 1;

    // The root must exist before Parse, which puts it at the bottom of its stack. It has kind
    // kFrame, so that meshes directly below it are found like those of any other frame.
    loader->root = loader->NewObject(kFrame, kRootName, nullptr);
    const bool read = data.filePath && data.name && loader->root && loader->Parse(image, size) && loader->Convert(&data);
    // The record holds copies of all it needs: the object tree goes before the conversion's peak.
    loader->~XLoader();
    TrackedFree(loader);
    const int handle = read ? ConvertReadModelToModelBase(&data, folder) : -1;
    // Runs after success and failure alike, so a record filled in part is released too.
    TerminateReadModelData(&data);
    return handle;
}

}  // namespace pusher_engine
