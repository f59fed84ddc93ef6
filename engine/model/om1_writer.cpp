// om1_writer.cpp - a model base into the engine's own compressed model format.
//
// The records are laid out in fixed tables behind the header, the variable
// data (vertex data, key data, raw blocks, string pool) after them; the whole
// image then goes through the engine-LZ encoder. Each packed form is chosen
// only where it decodes back to the same bits (unless the caller allows loss),
// using the very decode functions the reader uses.
#include "engine/model/om1_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/file/engine_lz.h"
#include "engine/file/paths.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/om1_format.h"

namespace pusher_engine {

namespace {

using namespace om1;

// The uncompressed image under construction. Records refer to each other by byte offset into it,
// with 0 for no reference, because the vector may move its storage whenever it grows. Forms
// collects the name of every packed form picked and may be null.
struct Image {
    std::vector<uint8_t> bytes;
    std::set<std::string>* forms;

    // Returns the old end of the image as the new block's offset and rounds the new end up to a
    // multiple of four, so the next block starts aligned. From 100, a block of 10 bytes ends at
    // 112. The new bytes are zero, so a field that is not written later reads as 0.
    uint32_t Reserve(size_t size) {
        const uint32_t at = uint32_t(bytes.size());
        bytes.resize((bytes.size() + size + 3) & ~size_t(3), 0);
        return at;
    }
    // Empty data reserves nothing and returns the current end, an offset that the next block then
    // shares. A caller that needs 0 for an absent block must test for emptiness itself, as the raw
    // block fields in Write do.
    uint32_t Append(const std::vector<uint8_t>& data) {
        const uint32_t at = Reserve(data.size());
        if (!data.empty()) std::memcpy(bytes.data() + at, data.data(), data.size());
        return at;
    }
    // These setters write in place and do not grow the image, so the offset must lie in a block
    // that Reserve or Append has already made.
    void W8(uint32_t at, uint8_t v) { bytes[at] = v; }
    void W16(uint32_t at, uint16_t v) { PutU16(&bytes[at], v); }
    void W32(uint32_t at, uint32_t v) { PutU32(&bytes[at], v); }
    void WF(uint32_t at, float v) { PutF32(&bytes[at], v); }
    void Form(const char* name) {
        if (forms) forms->insert(name);
    }
};

// A growing byte run of little-endian values.
struct Bytes {
    std::vector<uint8_t> b;
    void U8(uint32_t v) { b.push_back(uint8_t(v)); }
    // The low byte goes first: 0x1234 is stored as 34 12. The comma operator fixes the order of
    // the two calls.
    void U16(uint32_t v) { U8(v), U8(v >> 8); }
    void U32(uint32_t v) { U16(v), U16(v >> 16); }
    // The float is copied as its bit pattern, so negative zero and NaN bits come through
    // unchanged.
    void F(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    // Width 0 writes nothing, which is how a column of zeros takes no room.
    void Width(uint32_t v, int width) {  // 1 8-bit, 2 16-bit, 3 32-bit
        if (width == 1)
            U8(v);
        else if (width == 2)
            U16(v);
        else if (width == 3)
            U32(v);
    }
};

// Gives the width code that Bytes::Width takes, from the largest number of a column: 0 gives 0,
// 255 gives 1, 256 and 65535 give 2, 65536 gives 3.
int WidthOf(uint32_t largest) { return largest == 0 ? 0 : largest < 256 ? 1
                                                      : largest < 65536 ? 2
                                                                        : 3; }

// Zero-terminated strings, each padded to four bytes. Offsets count from the pool's own start and
// not from the image, so names can be added while the image is still growing. Equal strings are
// stored again on each Add.
class StringPool {
public:
    // The four leading zero bytes keep offset 0 free to mean a null or empty text, since the first
    // real string lands at 4.
    StringPool() : bytes_(4, 0) {}
    uint32_t Add(const char* text) {
        if (!text || !text[0]) return 0;
        const uint32_t at = uint32_t(bytes_.size());
        // The terminator is copied too, so a text of four characters takes five bytes and is
        // padded to eight.
        bytes_.insert(bytes_.end(), text, text + std::strlen(text) + 1);
        while (bytes_.size() % 4) bytes_.push_back(0);
        return at;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Finds the packed-array header bytes that give back every number; false
// when none does (with `lossy`, the nearest values of the finest fitting scale).
bool PackArray(const float* values, size_t count, bool lossy, Bytes* out) {
    float low = 0, high = 0;
    for (size_t i = 0; i < count; ++i) {
        // An infinity or NaN has no 16-bit step number, so one such value rules out the packed
        // form for the whole array.
        if (!std::isfinite(values[i])) return false;
        // The first value replaces the starting 0. Otherwise an array lying wholly above zero
        // would be given a range that reaches down to 0.
        low = i ? std::min(low, values[i]) : values[i];
        high = i ? std::max(high, values[i]) : values[i];
    }
    // Candidates in the order they are tried: 0x80, then 32 indices with and without bit 0x40. The
    // low four bits of an index stay in place and its fifth bit moves to 0x20, so index 19 with
    // the negative bit gives 3 | 0x20 | 0x40 = 0x63.
    std::vector<uint8_t> bases = {0x80};
    for (int index = 0; index < 32; ++index)
        for (int negative = 0; negative < 2; ++negative)
            bases.push_back(uint8_t((index & 15) | (index >= 16 ? 0x20 : 0) | (negative ? 0x40 : 0)));
    std::vector<uint16_t> packed(count);
    bool found = false;
    float bestScale = 0;
    uint8_t bestBase = 0, bestScaleByte = 0;
    for (uint8_t baseByte : bases) {
        float base = 0.0f;
        PackedArrayBase(baseByte, &base);
        // Packed numbers are unsigned steps up from the base, so a base above the smallest value
        // cannot serve.
        if (base > low) continue;
        for (int scaleByte = 0; scaleByte < 256; ++scaleByte) {
            // Scale bytes with four zero low bits are not tried, which leaves 240 candidates for
            // each base.
            if (!(scaleByte & 15)) continue;
            const float scale = PackedArrayScale(uint8_t(scaleByte));
            // The largest value must stay within 65535 steps of the base. With base 0 and a
            // highest value of 100, a scale of 0.001 would need 100000 steps and is passed over,
            // while 0.002 needs 50000 and is tried.
            if (double(high - base) / scale > 65535.0) continue;
            bool exact = true;
            for (size_t i = 0; i < count && exact; ++i) {
                // The quotient is taken in double so that the division does not add a float
                // rounding error of its own before the nearest step is chosen.
                const double v = std::nearbyint((double(values[i]) - base) / scale);
                if (v < 0 || v > 65535)
                    exact = false;
                else if (!SameBits(UnpackArrayValue(uint16_t(v), base, scale), values[i]))
                    exact = false;
            }
            // The first pair that fits exactly ends the search. Any exact pair takes the same
            // number of bytes, so there is no gain in looking for a better one.
            if (exact) {
                out->U8(baseByte), out->U8(uint8_t(scaleByte));
                for (size_t i = 0; i < count; ++i)
                    out->U16(uint32_t(std::nearbyint((double(values[i]) - base) / scale)));
                return true;
            }
            if (lossy && (!found || scale < bestScale)) {
                found = true;
                bestScale = scale, bestBase = baseByte, bestScaleByte = uint8_t(scaleByte);
            }
        }
    }
    if (!found) return false;
    float base = 0.0f;
    PackedArrayBase(bestBase, &base);
    out->U8(bestBase), out->U8(bestScaleByte);
    for (size_t i = 0; i < count; ++i) {
        const double v = std::nearbyint((double(values[i]) - base) / bestScale);
        out->U16(uint32_t(std::min(65535.0, std::max(0.0, v))));
    }
    return true;
}

// ---------------------------------------------------------------- frame vertex data
struct Writer {
    const ModelBaseRecord* base;
    bool lossy;
    Image img;
    StringPool pool;
    // Image offsets of the records, indexed like the base's own arrays. They are filled before any
    // record that refers to them is written.
    std::vector<uint32_t> frameAt, textureAt, materialAt, meshAt, listAt, skinAt, attachmentAt, shapeAt, shapeMeshAt;
    // Mask words of the frames' bit ranges, gathered apart from the image because their blocks
    // follow the other data. With separate words raw1 takes the change ranges and raw2 the stale
    // ranges; with ranges of the tree, raw1 alone holds the run of ones.
    std::vector<uint8_t> raw1, raw2;
    uint32_t usesAt = 0, frameSkinListAt = 0;
    // Totals for the header. The byte totals count unpacked data, not what the file stores: a
    // position with two bone pairs counts 12 + 2 * 8 = 28 bytes whichever packed form was chosen.
    uint32_t positionBytes = 0, normalTotal = 0, meshVertexBytes = 0, faceTotal = 0, listVertexTotal = 0,
             indexTotal = 0, typeTotals[3] = {0, 0, 0}, type3Bytes = 0, keyDataBytes = 0;

    template <typename T>
    int IndexOf(const T* item, const T* table) const {
        // The item must point into the array that starts at table, as this is plain pointer
        // subtraction. Null has to be ruled out before the call.
        return int(item - table);
    }
    // A null frame becomes offset 0. The frame table must have been laid out before this is used.
    uint32_t FrameRef(const ModelBaseFrame* f) const { return f ? frameAt[size_t(IndexOf(f, base->frames))] : 0; }
    uint32_t MeshRef(const ModelBaseMesh* m) const { return m ? meshAt[size_t(IndexOf(m, base->meshes))] : 0; }

    // Adds the words to a raw block and returns their offset in it plus one, so that 0 can still
    // mean no words. The first run returns 1; if the block later lands at image offset 5000, the
    // end of Write turns that into 5000 + 1 - 1 = 5000.
    uint32_t RawWords(std::vector<uint8_t>& raw, const uint32_t* words, int count) {
        if (!words || count <= 0) return 0;
        const uint32_t at = uint32_t(raw.size());
        raw.resize(raw.size() + size_t(count) * 4);
        std::memcpy(raw.data() + at, words, size_t(count) * 4);
        return at + 1;  // made an image offset once the block has its place
    }

    // Writes positions, then bone pairs, then normals, with no lengths between them: the flags and
    // the record's counts alone tell a reader where each part ends. A source position record holds
    // three floats, then pairs of a 32-bit bone number and a float weight.
    std::vector<uint8_t> FrameVertexData(const ModelBaseFrame& f, uint16_t* flags) {
        Bytes out;
        const auto* positions = static_cast<const uint8_t*>(f.positions);
        const size_t recordBytes = size_t(f.positionRecordBytes);
        auto coordinate = [&](int p, int axis) {
            float v;
            std::memcpy(&v, positions + size_t(p) * recordBytes + size_t(axis) * 4, 4);
            return v;
        };
        // Packed positions where they come back exact.
        float minimum[3] = {0, 0, 0}, extent[3] = {0, 0, 0};
        // A frame without positions takes the float path, which then writes nothing. This also
        // guards the read of position 0 that starts each axis range below.
        bool packed = f.positionCount > 0;
        for (int axis = 0; axis < 3 && packed; ++axis) {
            float low = coordinate(0, axis), high = low;
            for (int p = 0; p < f.positionCount; ++p) {
                const float c = coordinate(p, axis);
                // One coordinate that is not finite sends the whole frame to floats, as it would
                // spoil the range all the others are measured in.
                if (!std::isfinite(c)) packed = false;
                low = std::min(low, c), high = std::max(high, c);
            }
            minimum[axis] = low, extent[axis] = high - low;
            // The difference of two finite floats can still overflow: 3e38 minus -3e38 is beyond
            // the float range and becomes infinity.
            if (!std::isfinite(extent[axis])) packed = false;
        }
        std::vector<uint16_t> values(size_t(f.positionCount) * 3);
        for (int p = 0; p < f.positionCount && packed; ++p)
            for (int axis = 0; axis < 3; ++axis) {
                const float c = coordinate(p, axis);
                // The place of the coordinate within its axis range, in steps: with minimum 2 and
                // extent 4, the coordinate 3 lies a quarter of the way up. An axis on which all
                // positions agree has extent 0 and stores 0, which avoids dividing by zero.
                const double v = extent[axis] > 0 ? std::nearbyint((double(c) - minimum[axis]) / extent[axis] * kPositionSteps) : 0;
                values[size_t(p) * 3 + size_t(axis)] = uint16_t(std::min(60000.0, std::max(0.0, v)));
                // The choice is made for the frame as a whole, so a single coordinate that fails
                // to come back exactly turns all of them to floats. With loss allowed the test is
                // left out and any finite range is packed.
                if (!lossy && !SameBits(UnpackCoordinate(values[size_t(p) * 3 + size_t(axis)], minimum[axis], extent[axis]), c))
                    packed = false;
            }
        *flags = 0;
        if (packed) {
            *flags |= frame::kPackedPositions;
            img.Form("positions/packed");
            // Minimum and extent alternate axis by axis, 24 bytes in all, followed by 6 bytes per
            // position in place of 12.
            for (int axis = 0; axis < 3; ++axis) out.F(minimum[axis]), out.F(extent[axis]);
            for (uint16_t v : values) out.U16(v);
        } else {
            img.Form("positions/float");
            for (int p = 0; p < f.positionCount; ++p)
                for (int axis = 0; axis < 3; ++axis) out.F(coordinate(p, axis));
        }
        // Bone pairs up to the first empty one.
        if (f.maxBonesPerVertex <= 0) {
            *flags |= frame::kNoWeights;
            img.Form("weights/none");
        } else {
            // The pairs start after the 12 bytes of coordinates and are 8 bytes apart, so for k =
            // 1 the bone number is at byte 20 and its weight at byte 24.
            auto pair = [&](int p, int k, int32_t* bone, float* weight) {
                std::memcpy(bone, positions + size_t(p) * recordBytes + 12 + 8 * size_t(k), 4);
                std::memcpy(weight, positions + size_t(p) * recordBytes + 16 + 8 * size_t(k), 4);
            };
            // In the 8-bit form 0xFF marks the end of a vertex's pairs, so 254 is the highest bone
            // number it can hold. One bone or weight that does not fit makes its column wide for
            // the entire frame.
            bool wideBones = f.skinBoneUseCount >= 255, exact8 = true;
            for (int p = 0; p < f.positionCount; ++p)
                for (int k = 0; k < f.maxBonesPerVertex; ++k) {
                    int32_t bone;
                    float weight;
                    pair(p, k, &bone, &weight);
                    // A negative bone number ends the vertex's pairs. Whatever lies behind it is
                    // neither tested here nor written below.
                    if (bone < 0) break;
                    if (bone >= 255) wideBones = true;
                    const double v = std::nearbyint(double(weight) * 255.0);
                    // A weight of 1 becomes 255 and can pass, while 0.5 falls on 127.5, between
                    // two steps, and asks for the 16-bit form.
                    if (v < 0 || v > 255 || !SameBits(UnpackWeight(uint32_t(v), false), weight)) exact8 = false;
                }
            if (wideBones) *flags |= frame::kWideBones;
            if (!exact8) *flags |= frame::kWideWeights;
            img.Form(wideBones ? "weights/index16" : "weights/index8");
            img.Form(exact8 ? "weights/weight8" : "weights/weight16");
            for (int p = 0; p < f.positionCount; ++p)
                for (int k = 0; k < f.maxBonesPerVertex; ++k) {
                    int32_t bone;
                    float weight;
                    pair(p, k, &bone, &weight);
                    // The end mark has no weight after it and is written only when a vertex uses
                    // fewer pairs than the maximum. With a maximum of four and 8-bit columns, two
                    // pairs take 2 * 2 + 1 = 5 bytes, but four pairs take 8 with no mark, so a
                    // reader must also stop at the maximum.
                    if (bone < 0) {
                        if (wideBones)
                            out.U16(0xFFFF);
                        else
                            out.U8(0xFF);
                        break;
                    }
                    if (wideBones)
                        out.U16(uint32_t(bone));
                    else
                        out.U8(uint32_t(bone));
                    const double top = exact8 ? 255.0 : 65535.0;
                    // Rounded to the nearest step and held within 0 to top, so a weight outside 0
                    // to 1 is stored as the nearer end and does not wrap in the cast.
                    const double v = std::min(top, std::max(0.0, std::nearbyint(double(weight) * top)));
                    if (exact8)
                        out.U8(uint32_t(v));
                    else
                        out.U16(uint32_t(v));
                }
        }
        // Normals in the smallest form that keeps them (16-bit when loss is allowed).
        int form = 0;
        // The form number goes into the low bits of the flags: 0 none, 1 bytes, 2 shorts, 3
        // floats. It starts at floats, and the loop tries bytes before shorts and stops at the
        // first that holds every normal.
        if (f.normalCount > 0) {
            form = 3;
            for (int wide = 0; wide < 2 && form == 3; ++wide) {
                if (lossy && !wide) continue;
                const double top = wide ? 32767.0 : 127.0;
                bool exact = true;
                for (int n = 0; n < f.normalCount * 3 && exact; ++n) {
                    // A normal's source record is nine floats long and only the first three are
                    // used. For n = 7 this is normal 2, axis 1, at float 2 * 9 + 1 = 19.
                    const float c = f.normals[size_t(n / 3) * 9 + size_t(n % 3)];
                    const double v = std::nearbyint(double(c) * top);
                    // Put as a negated range test so that a NaN, for which both comparisons are
                    // false, is refused as well. The range holds even with loss allowed, so a
                    // component far beyond 1 keeps the normals as floats.
                    if (!(v >= -top && v <= top))
                        exact = false;
                    else if (!lossy && !SameBits(UnpackNormal(int32_t(v), wide != 0), c))
                        exact = false;
                }
                if (exact) form = wide ? 2 : 1;
            }
        }
        *flags |= uint16_t(form);
        static const char* const kNormalForms[] = {"normals/none", "normals/byte", "normals/short", "normals/float"};
        img.Form(kNormalForms[form]);
        // The short and byte forms go through a signed integer first, because converting a
        // negative double straight to unsigned is undefined. In the byte form, -1 becomes -127 and
        // is stored as 0x81.
        for (int n = 0; n < f.normalCount; ++n)
            for (int axis = 0; axis < 3; ++axis) {
                const float c = f.normals[size_t(n) * 9 + size_t(axis)];
                if (form == 3)
                    out.F(c);
                else if (form == 2)
                    out.U16(uint32_t(int32_t(std::nearbyint(double(c) * 32767.0))) & 0xFFFF);
                else if (form == 1)
                    out.U8(uint32_t(int32_t(std::nearbyint(double(c) * 127.0))) & 0xFF);
            }
        return out.b;
    }

    // Turns vertex records into columns: the position numbers of all vertices, then their normal
    // numbers, colors and texture coordinates. In a source record these are two words, two color
    // words at 8 and 12, and floats from 16 on. The flags carry the column widths and forms a
    // reader needs.
    std::vector<uint8_t> MeshVertexData(const ModelBaseMesh& m, uint32_t* flags) {
        Bytes out;
        const auto* records = static_cast<const uint8_t*>(m.faceVertices);
        const size_t recordBytes = size_t(m.faceVertexBytes);
        auto word = [&](int v, size_t at) { return U32(records + size_t(v) * recordBytes + at); };
        uint32_t maxPosition = 0, maxNormal = 0;
        // Both forms start as possible and are ruled out by the first vertex that breaks them. A
        // mesh without vertices starts with neither.
        bool shared = m.vertexCount > 0, packedUv = m.vertexCount > 0 && m.texCoordSets > 0;
        for (int v = 0; v < m.vertexCount; ++v) {
            maxPosition = std::max(maxPosition, word(v, 0));
            maxNormal = std::max(maxNormal, word(v, 4));
            // Comparing with vertex 0 is enough: if every vertex equals it, they all equal each
            // other.
            if (word(v, 8) != word(0, 8) || word(v, 12) != word(0, 12)) shared = false;
            for (int i = 0; i < 2 * m.texCoordSets; ++i) {
                const float c = F32(records + size_t(v) * recordBytes + 16 + 4 * size_t(i));
                const double q = std::nearbyint(double(c) * 65535.0);
                // A coordinate outside 0 to 1 cannot be packed even with loss allowed: 1.5 gives
                // 98302.5, beyond 16 bits. The negated test also refuses NaN. One such coordinate
                // turns all sets of the mesh to floats.
                if (!(q >= 0 && q <= 65535) || (!lossy && !SameBits(UnpackUv(uint16_t(q)), c))) packedUv = false;
            }
        }
        // A column whose largest number is 0 gets width 0 and is left out, which loses nothing as
        // all its numbers are 0.
        const int positionWidth = WidthOf(maxPosition), normalWidth = WidthOf(maxNormal);
        *flags = uint32_t(positionWidth) << mesh::kPositionWidthShift | uint32_t(normalWidth) << mesh::kNormalWidthShift |
                 (packedUv ? mesh::kPackedUv : 0) | (shared ? mesh::kSharedColors : 0);
        static const char* const kWidths[] = {"none", "8", "16", "32"};
        img.Form((std::string("mesh/positions/") + kWidths[positionWidth]).c_str());
        img.Form((std::string("mesh/normals/") + kWidths[normalWidth]).c_str());
        if (m.texCoordSets > 0) img.Form(packedUv ? "mesh/uv/packed" : "mesh/uv/float");
        img.Form(shared ? "mesh/colors/shared" : "mesh/colors/each");
        // A shared color pair stands before the position numbers, while separate colors come after
        // the normal numbers, so the flag changes the order as well as the size. For 100 vertices
        // it is 8 bytes against 800.
        if (shared) out.U32(word(0, 8)), out.U32(word(0, 12));
        for (int v = 0; v < m.vertexCount; ++v) out.Width(word(v, 0), positionWidth);
        for (int v = 0; v < m.vertexCount; ++v) out.Width(word(v, 4), normalWidth);
        if (!shared)
            for (int v = 0; v < m.vertexCount; ++v) out.U32(word(v, 8)), out.U32(word(v, 12));
        // Coordinates stay together by vertex, two values for each set, and are not split into
        // further columns.
        for (int v = 0; v < m.vertexCount; ++v)
            for (int i = 0; i < 2 * m.texCoordSets; ++i) {
                const float c = F32(records + size_t(v) * recordBytes + 16 + 4 * size_t(i));
                if (packedUv)
                    out.U16(uint32_t(std::min(65535.0, std::max(0.0, std::nearbyint(double(c) * 65535.0)))));
                else
                    out.F(c);
            }
        return out.b;
    }

    // Writes the bone part that the list's type calls for, then the vertex numbers, then the
    // indices. Type 0 has no bone part. False means the list cannot be stored, and Write then
    // gives up on the whole model. For type 3 the caller must already have checked the mesh and
    // its frame, which are read here.
    bool ListData(const ModelBaseTriangleList& l, uint8_t* widths, Bytes* out) {
        if (l.type == 1 || l.type == 2) {
            if (l.boneCount < 0 || l.boneCount > 54) return false;
            out->U16(uint32_t(l.boneCount));
            for (int b = 0; b < l.boneCount; ++b) out->U16(uint32_t(l.bones[b]));
        } else if (l.type == 3) {
            out->U16(uint32_t(l.mesh->frame->maxBonesPerVertex));
        }
        uint32_t largest = 0;
        for (int v = 0; v < l.vertexCount; ++v) largest = std::max(largest, uint32_t(l.faceVertexNumbers[v]));
        // These codes start at 0 for 8 bits, one lower than those of Bytes::Width, hence the + 1
        // in the writes below. A largest number of 300 gives code 1 and is written with width 2,
        // as 16 bits.
        const int vertexWidth = largest < 256 ? 0 : largest < 65536 ? 1
                                                                    : 2;
        // Indices count within the list's own vertices, so 256 vertices need no index above 255
        // and still fit 8 bits. Write has already refused lists of more than 65535 vertices, so 16
        // bits are the most needed. The code goes in at bit 2: with 16 bits for both, the widths
        // byte is 1 | 1 << 2 = 5.
        const int indexWidth = l.vertexCount <= 256 ? 0 : 1;
        *widths = uint8_t(vertexWidth | indexWidth << 2);
        static const char* const kVertexWidths[] = {"list/vertices/8", "list/vertices/16", "list/vertices/32"};
        img.Form(kVertexWidths[vertexWidth]);
        img.Form(indexWidth ? "list/indices/16" : "list/indices/8");
        for (int v = 0; v < l.vertexCount; ++v) out->Width(uint32_t(l.faceVertexNumbers[v]), vertexWidth + 1);
        for (int i = 0; i < l.indexCount; ++i) out->Width(l.indices[i], indexWidth + 1);
        return true;
    }

    // Writes an optional shape number, the key count, the times and then the values, each in the
    // first form that fits, and notes the choices in flags. Keys stay exact even when the caller
    // allows loss, because both PackArray calls pass false and the last resort is plain floats.
    std::vector<uint8_t> KeyData(const ModelAnimKeySet& k, uint16_t* flags) {
        Bytes out;
        *flags = 0;
        if (k.target == keyset::kShapeTarget) {
            out.U16(k.shape >= 0 && k.shape < 0xFFFF ? uint32_t(k.shape) : 0xFFFFu);  // 0xFFFF: no shape
            img.Form("keys/shape");
        }
        const int count = k.keyCount;
        // One untimed key at start 0 with step 1 is covered by the flag alone, so neither count
        // nor times are written and the values follow directly.
        if (count == 1 && !k.timed && SameBits(k.startTime, 0.0f) && k.timeStep == 1.0f) {
            *flags |= keyset::kSingle;
            img.Form("keys/single");
        } else {
            // The 32-bit count has no flag of its own: it is what remains when neither the 8-bit
            // nor the 16-bit flag is set. A count of 0 is written as an 8-bit zero.
            if (count < 256)
                *flags |= keyset::kCount8, out.U8(uint32_t(count)), img.Form("keys/count/8");
            else if (count < 65536)
                *flags |= keyset::kCount16, out.U16(uint32_t(count)), img.Form("keys/count/16");
            else
                out.U32(uint32_t(count)), img.Form("keys/count/32");
            if (k.timed) {
                Bytes packedTimes;
                // The test for zero keys comes first because PackArray can succeed on an empty
                // array and would then add two header bytes that no times follow.
                if (count > 0 && PackArray(k.times, size_t(count), false, &packedTimes)) {
                    *flags |= keyset::kPackedTimes;
                    out.b.insert(out.b.end(), packedTimes.b.begin(), packedTimes.b.end());
                    img.Form("keys/times/packed");
                } else {
                    for (int i = 0; i < count; ++i) out.F(k.times[i]);
                    img.Form("keys/times/float");
                }
            } else {
                *flags |= keyset::kEven;
                // Accepts whole numbers from 0 to 65535. Negative zero passes the comparisons but
                // would come back as positive zero, so its sign bit is tested too; NaN fails the
                // first comparison.
                auto small = [](float v) { return v >= 0 && v <= 65535 && std::floor(v) == v && !std::signbit(v); };
                // The start is compared by its bits, so a start of negative zero is not taken for
                // zero and ends up as a float.
                if (SameBits(k.startTime, 0.0f))
                    *flags |= keyset::kStartZero, img.Form("keys/start/zero");
                else if (small(k.startTime))
                    *flags |= keyset::kStart16, out.U16(uint32_t(k.startTime)), img.Form("keys/start/16");
                else
                    out.F(k.startTime), img.Form("keys/start/float");
                if (small(k.timeStep))
                    *flags |= keyset::kStep16, out.U16(uint32_t(k.timeStep)), img.Form("keys/step/16");
                else
                    out.F(k.timeStep), img.Form("keys/step/float");
            }
        }
        const size_t n = size_t(count) * size_t(keyset::ValuesPerKey(k.kind));
        if (n == 0) return out.b;
        // Stores angles as fractions of a full turn over 65535 steps, covering -pi to pi with
        // minusPi and 0 to 2 pi without. With minusPi, pi / 2 becomes 0.75 * 65535 = 49151.25, so
        // step 49151 is tried and kept only if it decodes to the same float. It stops at the first
        // misfit, with the earlier numbers already written.
        auto angles = [&](bool minusPi, Bytes* to) {
            for (size_t i = 0; i < n; ++i) {
                const double turn = (double(k.keys[i]) + (minusPi ? kPi : 0.0)) * 65535.0 / (2.0 * kPi);
                const double v = std::nearbyint(turn);
                if (!(v >= 0 && v <= 65535) || !SameBits(UnpackAngle(uint16_t(v), minusPi), k.keys[i])) return false;
                to->U16(uint32_t(v));
            }
            return true;
        };
        Bytes packed;
        // Only these two kinds are tried as angles. The range around zero comes first, and if
        // neither range is exact the values go on to the general forms below.
        if (k.kind == 1 || k.kind == 5) {
            if (angles(true, &packed)) {
                *flags |= keyset::kU16Values | keyset::kAngleMinusPi;
                img.Form("keys/values/angle-pi");
                out.b.insert(out.b.end(), packed.b.begin(), packed.b.end());
                return out.b;
            }
            // A failed attempt may have left the numbers before its misfit here, and they would
            // otherwise stand in front of the next attempt's.
            packed.b.clear();
            if (angles(false, &packed)) {
                *flags |= keyset::kU16Values | keyset::kAngle;
                img.Form("keys/values/angle");
                out.b.insert(out.b.end(), packed.b.begin(), packed.b.end());
                return out.b;
            }
            packed.b.clear();
        }
        // Without an angle flag, the 16-bit flag means that a base byte and a scale byte lead the
        // numbers. One base and scale serve all components of all keys, so a single outlying value
        // can rule this form out.
        if (PackArray(k.keys, n, false, &packed)) {
            *flags |= keyset::kU16Values;
            img.Form("keys/values/packed");
            out.b.insert(out.b.end(), packed.b.begin(), packed.b.end());
            return out.b;
        }
        // No value flag is set for plain floats. This form takes any value, so KeyData has no
        // failure to report.
        img.Form("keys/values/float");
        for (size_t i = 0; i < n; ++i) out.F(k.keys[i]);
        return out.b;
    }

    // A texture name of the base (relative to its model's folder) as the output's
    // folder sees the same file; the name unchanged when no other folder is given
    // or the name cannot be made a path.
    const char* outputFolder = nullptr;
    // TextureName may return a pointer into this buffer, so a result holds only until the next
    // call and must be copied before then.
    char nameBuffer[kModelPathAreaBytes];
    const char* TextureName(const char* name) {
        if (!outputFolder || !name || !name[0] || !base->folder) return name;
        char full[kModelPathAreaBytes];
        // Both path calls report success with 0. The name is first made a full path from the
        // base's folder, then relative to the output's folder; if either step fails the name is
        // kept as it was.
        if (MakeFullPath(name, full, sizeof full, base->folder) != 0 ||
            MakeRelativePath(full, outputFolder, nameBuffer, sizeof nameBuffer) != 0)
            return name;
        return nameBuffer;
    }

    bool Write();
};

// Fills the image in a fixed order: header, empty tables, records with their variable data, then
// raw blocks, string pool and totals. It returns false only for a triangle list that cannot be
// stored, leaving the image half built.
bool Writer::Write() {
    const ModelBaseRecord& b = *base;
    // The header takes the start of the image, so no record can have offset 0, which is free to
    // mean none.
    img.bytes.assign(header::kSize, 0);
    std::memcpy(img.bytes.data(), kMagic, 4);
    // Reserves a table's records and links each to the next; the last keeps the 0 it was created
    // with. The count and the first offset go into the header. Only positions are settled here,
    // not contents.
    auto table = [&](int count, uint32_t size, std::vector<uint32_t>* at, uint32_t countField, uint32_t firstField) {
        at->resize(size_t(count));
        for (int i = 0; i < count; ++i) (*at)[size_t(i)] = img.Reserve(size);
        for (int i = 0; i + 1 < count; ++i) img.W32((*at)[size_t(i)] + kNext, (*at)[size_t(i) + 1]);
        img.W32(countField, uint32_t(count));
        img.W32(firstField, count ? (*at)[0] : 0);
    };
    // All these tables are laid out before any record is filled, because references run both ways:
    // a frame names its first mesh and the mesh names its frame.
    table(b.frameCount, frame::kSize, &frameAt, header::kFrameCount, header::kFirstFrame);
    table(b.textureCount, texture::kSize, &textureAt, header::kTextureCount, header::kFirstTexture);
    table(b.materialCount, material::kSize, &materialAt, header::kMaterialCount, header::kFirstMaterial);
    table(b.meshCount, mesh::kSize, &meshAt, header::kMeshCount, header::kFirstMesh);
    table(b.attachmentCount, attachment::kSize, &attachmentAt, header::kAttachmentCount, header::kFirstAttachment);
    table(b.skinBoneCount, skin::kSize, &skinAt, header::kSkinBoneCount, header::kFirstSkinBone);
    table(b.triangleListCount, list::kSize, &listAt, header::kListCount, header::kFirstList);
    // Skin-bone use entries, copied as they are.
    img.W32(header::kUseCount, uint32_t(b.skinBoneUseCount));
    if (b.skinBoneUseCount > 0) {
        // The entries keep their order in one block, so the skin bones below can turn a pointer
        // into the base's array into an offset by its distance from the start.
        usesAt = img.Reserve(size_t(b.skinBoneUseCount) * skin::kUseBytes);
        std::memcpy(&img.bytes[usesAt], b.skinBoneUses, size_t(b.skinBoneUseCount) * skin::kUseBytes);
        img.W32(header::kUses, usesAt);
    }
    // The frames' skin-bone lists share one run. Its length is summed first so that it can be
    // reserved whole, and the frame loop then hands out consecutive slices.
    int skinListTotal = 0;
    for (int i = 0; i < b.frameCount; ++i) skinListTotal += b.frames[i].skinBoneUseCount;
    img.W32(header::kFrameSkinListCount, uint32_t(skinListTotal));
    if (skinListTotal) {
        frameSkinListAt = img.Reserve(size_t(skinListTotal) * 4);
        img.W32(header::kFrameSkinList, frameSkinListAt);
    }

    // Frames. Ranges that cover their frames' subtrees (as every loader makes them) are
    // written as such over one run of ones, so a chain's ranges cost words in proportion
    // to the chain; others with their own words.
    bool rangesOfTree = true;
    int onesWords = 0;
    for (int i = 0; i < b.frameCount && rangesOfTree; ++i) {
        const ModelBaseFrame& f = b.frames[i];
        for (const BitRange* range : {&f.changeBits, &f.staleBits}) {
            BitRange tree;
            // Builds the range the frame would have if it covered just its own bit and those of
            // its descendants, for comparison with the one it has. A frame with 4 descendants
            // gives 5 bits from its own.
            InitSharedBitRange(&tree, range->maskWords, ModelFrameBit(i), 1 + f.descendantCount);
            // One range that differs in any part puts all frames on separate words, because a
            // single header field states the choice for the whole file.
            if (!range->maskWords || !range->lastMask || range->lastMask != tree.lastMask ||
                range->firstWord != tree.firstWord || range->ownMask != tree.ownMask ||
                range->maskWordCount != tree.maskWordCount)
                rangesOfTree = false;
            // All ranges point to the start of the same run of ones, so it needs only the length
            // of the longest.
            onesWords = std::max(onesWords, tree.maskWordCount);
        }
    }
    if (rangesOfTree) {
        img.W32(header::kFrameRanges, header::kRangesOfTree);
        raw1.assign(size_t(onesWords) * 4, 0xFF);
    }
    // Each frame's previous sibling and last child, found in one walk of each child list.
    std::vector<const ModelBaseFrame*> prevSibling(size_t(b.frameCount), nullptr), lastChildOf(size_t(b.frameCount), nullptr);
    // For children A, B, C this sets the previous sibling of B to A and of C to B, and leaves C as
    // the last child, since each step overwrites the one before. Finding them frame by frame would
    // walk the same lists again and again.
    for (int i = 0; i < b.frameCount; ++i)
        for (const ModelBaseFrame* c = b.frames[i].firstChild; c; c = c->nextSibling) {
            if (c->nextSibling) prevSibling[size_t(IndexOf(c->nextSibling, b.frames))] = c;
            lastChildOf[size_t(i)] = c;
        }
    uint32_t skinListNext = frameSkinListAt;
    for (int i = 0; i < b.frameCount; ++i) {
        const ModelBaseFrame& f = b.frames[i];
        const uint32_t at = frameAt[size_t(i)];
        img.W32(at + kName, pool.Add(f.name));
        img.W32(at + frame::kIndex, uint32_t(i));
        const BitRange* ranges[2] = {&f.changeBits, &f.staleBits};
        const uint32_t rangeAt[2] = {frame::kChangeRange, frame::kStaleRange};
        // Of this loop and the next only one runs, depending on rangesOfTree. Both fill the same
        // four fields: first word, place of the mask words, word count and own mask.
        for (int r = 0; r < 2 && rangesOfTree; ++r) {
            img.W32(at + rangeAt[r], uint32_t(ranges[r]->firstWord));
            img.W32(at + rangeAt[r] + 4, 1);  // the run's start, made an image offset with the block's place
            img.W32(at + rangeAt[r] + 8, uint32_t(ranges[r]->maskWordCount));
            img.W32(at + rangeAt[r] + 12, ranges[r]->ownMask);
        }
        for (int r = 0; r < 2 && !rangesOfTree; ++r) {
            img.W32(at + rangeAt[r], uint32_t(ranges[r]->firstWord));
            // The file holds each range's own words, however the base shares them.
            std::vector<uint32_t> words(size_t(ranges[r]->maskWordCount > 0 ? ranges[r]->maskWordCount : 0));
            if (ranges[r]->maskWords) GetBitRangeWords(ranges[r], words.data());
            // A range without mask words stores 0, which the patch at the end of Write leaves
            // alone. Change ranges go to raw1 and stale ranges to raw2, and that patch relies on
            // the same split.
            img.W32(at + rangeAt[r] + 4, RawWords(r ? raw2 : raw1, ranges[r]->maskWords ? words.data() : nullptr, ranges[r]->maskWordCount));
            img.W32(at + rangeAt[r] + 8, uint32_t(ranges[r]->maskWordCount));
            img.W32(at + rangeAt[r] + 12, ranges[r]->ownMask);
        }
        img.W32(at + frame::kCarried, uint32_t(f.carried[0]));
        img.W32(at + frame::kCarried + 4, uint32_t(f.carried[1]));
        img.W32(at + frame::kParent, FrameRef(f.parent));
        img.W32(at + frame::kFirstChild, FrameRef(f.firstChild));
        img.W32(at + frame::kLastChild, FrameRef(lastChildOf[size_t(i)]));
        img.W32(at + frame::kPrevSibling, FrameRef(prevSibling[size_t(i)]));  // top-level frames: none
        img.W32(at + frame::kNextSibling, FrameRef(f.nextSibling));
        const float* t[] = {&f.translation.x, &f.scale.x, &f.rotation.x};
        const uint32_t tAt[] = {frame::kTranslation, frame::kScale, frame::kRotation};
        // The y and z values are read by indexing on from x, so each of these vectors must keep
        // its three floats next to each other.
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c) img.WF(at + tAt[v] + 4 * uint32_t(c), t[v][c]);
        img.W32(at + frame::kRotationOrder, uint32_t(f.rotationOrder));
        for (int c = 0; c < 4; ++c) img.WF(at + frame::kQuaternion + 4 * uint32_t(c), f.quaternion[c]);
        img.W32(at + frame::kFlags, f.flags);
        img.W32(at + frame::kNoBoxTest, uint32_t(f.noBoxTest));
        img.W32(at + frame::kDescendants, uint32_t(f.descendantCount));
        img.W32(at + frame::kTotalMeshes, uint32_t(f.totalMeshCount));
        img.W32(at + frame::kMeshCount, uint32_t(f.meshCount));
        img.W32(at + frame::kFirstMesh, f.meshCount ? MeshRef(f.firstMesh) : 0);
        img.W32(at + frame::kSkinBoneCount, uint32_t(f.skinBoneCount));
        img.W32(at + frame::kFirstSkinBone, f.firstSkinBone ? skinAt[size_t(IndexOf(f.firstSkinBone, b.skinBones))] : 0);
        img.W32(at + frame::kSkinListCount, uint32_t(f.skinBoneUseCount));
        if (f.skinBoneUseCount > 0) {
            img.W32(at + frame::kSkinList, skinListNext);
            // An empty entry is written as 0 but still takes its slot. The cursor runs on across
            // frames and so uses up exactly the run reserved from the summed counts.
            for (int k = 0; k < f.skinBoneUseCount; ++k, skinListNext += 4)
                img.W32(skinListNext, f.skinBoneUses[k] ? skinAt[size_t(IndexOf(f.skinBoneUses[k], b.skinBones))] : 0);
        }
        if (f.attachment)
            img.W32(at + frame::kAttachment,
                    attachmentAt[size_t(IndexOf(static_cast<const BaseAttachment*>(f.attachment),
                                                static_cast<const BaseAttachment*>(b.attachments)))]);
        uint16_t flags = 0;
        // The data is built before its Append because the form flags are only known once every
        // value has been tested.
        const std::vector<uint8_t> data = FrameVertexData(f, &flags);
        img.W16(at + frame::kVertexFlags, flags);
        img.W16(at + frame::kMaxWeights, uint16_t(f.maxBonesPerVertex));
        img.WF(at + frame::kSmoothing, f.smoothingAngle);
        img.W32(at + frame::kRecalculated, uint32_t(f.normalsRecalculated));
        img.W32(at + frame::kPositionCount, uint32_t(f.positionCount));
        img.W32(at + frame::kNormalCount, uint32_t(f.normalCount));
        img.W32(at + frame::kVertexData, img.Append(data));
        positionBytes += uint32_t(f.positionCount) * uint32_t(12 + 8 * f.maxBonesPerVertex);
        normalTotal += uint32_t(f.normalCount);
    }
    // The top frames: the first and last of the top level.
    img.W32(header::kTopFrameCount, uint32_t(b.topFrameCount));
    if (b.topFrameCount > 0) {
        img.W32(header::kFirstTopFrame, FrameRef(b.topFrames[0]));
        img.W32(header::kLastTopFrame, FrameRef(b.topFrames[b.topFrameCount - 1]));
    }

    for (int i = 0; i < b.textureCount; ++i) {
        const ModelBaseTexture& t = b.textures[i];
        const uint32_t at = textureAt[size_t(i)];
        img.W32(at + kName, pool.Add(t.name));
        img.W32(at + texture::kIndex, uint32_t(i));
        // The pool copies each result before TextureName runs again, which lets the color and
        // alpha names share one buffer.
        img.W32(at + texture::kColorName, pool.Add(TextureName(t.colorPath)));
        img.W32(at + texture::kAlphaName, pool.Add(TextureName(t.alphaPath)));
        img.W32(at + texture::kNormalMap, uint32_t(t.normalMap));
        img.WF(at + texture::kBumpScale, t.bumpScale);
        img.W32(at + texture::kSampler, uint32_t(t.addressU));
        img.W32(at + texture::kSampler + 4, uint32_t(t.addressV));
        img.W32(at + texture::kSampler + 8, uint32_t(t.filterMode));
    }

    for (int i = 0; i < b.materialCount; ++i) {
        const ModelBaseMaterial& m = b.materials[i];
        const uint32_t at = materialAt[size_t(i)];
        img.W32(at + kName, pool.Add(m.name));
        img.W32(at + material::kIndex, uint32_t(i));
        const float* colors[] = {m.diffuse, m.ambient, m.specular, m.emissive};
        // Sixteen floats in a row, four to a color: c = 6 is ambient[2]. The power follows
        // directly, at byte 64.
        for (int c = 0; c < 16; ++c) img.WF(at + material::kColors + 4 * uint32_t(c), colors[c / 4][c % 4]);
        img.WF(at + material::kColors + 64, m.power);
        img.W32(at + material::kBumpMapped, uint32_t(m.bumpMapped));
        for (uint32_t layer = 0; layer < 3; ++layer) {
            const uint32_t layerAt = at + material::kLayers + layer * material::kLayerStride;
            img.W32(layerAt, uint32_t(m.layerCount[layer]));
            // Every entry slot is written, whatever the layer's count says, so the layers keep a
            // fixed stride.
            for (uint32_t e = 0; e < material::kEntriesPerLayer; ++e) {
                const ModelMaterialLayerEntry& entry = m.layers[layer][e];
                const uint32_t entryAt = layerAt + 4 + e * material::kEntryBytes;
                // Textures are stored as the plain number held by the material, not as image
                // offsets like the references between frames and meshes.
                img.W32(entryAt, uint32_t(entry.texture));
                img.W32(entryAt + 4, uint32_t(entry.blendValue));
                img.W32(entryAt + 8, uint32_t(entry.words[0]));
                img.W32(entryAt + 12, uint32_t(entry.words[1]));
            }
        }
        for (uint32_t w = 0; w < 5; ++w) img.W32(at + material::kWords + 4 * w, uint32_t(m.words[w]));
        img.W32(at + material::kFlag, uint32_t(m.flag));
        img.W32(at + material::kValue, uint32_t(m.value));
        img.WF(at + material::kOutlineSize, m.outlineSize);
        img.W32(at + material::kHasTexture, uint32_t(m.hasTexture));
        img.W32(at + material::kSphereMap, uint32_t(m.sphereMap));
        img.W32(at + material::kSphereTexture, uint32_t(m.sphereTexture));
        img.W32(at + material::kToonTexture, uint32_t(m.toonTexture));
        img.W32(at + material::kToonTexture2, uint32_t(m.toonTexture2));
        img.W32(at + material::kToonSpecularMode, uint32_t(m.toonSpecularMode));
        img.W32(at + material::kTexture, uint32_t(m.texture));
        // The extra record is reserved here, behind the tables, and reached through its offset.
        // Six words fill its first 24 bytes and the four outline color floats follow.
        const uint32_t extra = img.Reserve(material::kExtraSize);
        img.W32(at + material::kExtra, extra);
        const int32_t words[6] = {m.word, m.singleTextures[0], m.singleTextures[1], m.mode0, m.mode1, 0};
        for (uint32_t w = 0; w < 6; ++w) img.W32(extra + 4 * w, uint32_t(words[w]));
        for (uint32_t c = 0; c < 4; ++c) img.WF(extra + 24 + 4 * c, m.outlineColor[c]);
    }

    for (int i = 0; i < b.attachmentCount; ++i) {
        const BaseAttachment& a = static_cast<const BaseAttachment*>(b.attachments)[i];
        img.W32(attachmentAt[size_t(i)] + kName, pool.Add(a.name));
        for (uint32_t v = 0; v < attachment::kValueCount; ++v)
            img.W32(attachmentAt[size_t(i)] + attachment::kValues + 4 * v, uint32_t(a.values[v]));
    }

    for (int i = 0; i < b.meshCount; ++i) {
        const ModelBaseMesh& m = b.meshes[i];
        const uint32_t at = meshAt[size_t(i)];
        img.W32(at + mesh::kIndex, uint32_t(i));
        img.W32(at + mesh::kFrame, FrameRef(m.frame));
        img.W32(at + mesh::kMaterial, m.material ? materialAt[size_t(IndexOf(m.material, b.materials))] : 0);
        img.W32(at + mesh::kDiffuseColors, uint32_t(m.hasDiffuseColors));
        img.W32(at + mesh::kSpecularColors, uint32_t(m.hasSpecularColors));
        img.W32(at + mesh::kVertexAlpha, uint32_t(m.hasVertexAlpha));
        img.W32(at + mesh::kShapeVertices, uint32_t(m.shapeVertexCount));
        img.W8(at + mesh::kVisible, m.visible);
        img.W8(at + mesh::kCullMode, m.cullMode);
        img.W32(at + mesh::kListCount, uint32_t(m.triangleListCount));
        img.W32(at + mesh::kFirstList,
                m.triangleListCount ? listAt[size_t(IndexOf(m.firstTriangleList, b.triangleLists))] : 0);
        img.W8(at + mesh::kHasShapes, m.hasShapes);
        img.W8(at + mesh::kUvSets, m.texCoordSets);
        img.W8(at + mesh::kUvValues, 2);
        uint32_t flags = 0;
        const std::vector<uint8_t> data = MeshVertexData(m, &flags);
        img.W32(at + mesh::kVertexFlags, flags);
        img.W32(at + mesh::kVertexCount, uint32_t(m.vertexCount));
        img.W32(at + mesh::kFaceCount, uint32_t(m.faceCount));
        img.W32(at + mesh::kVertexData, img.Append(data));
        meshVertexBytes += uint32_t(m.vertexCount) * uint32_t(m.faceVertexBytes);
        faceTotal += uint32_t(m.faceCount);
    }

    for (int i = 0; i < b.skinBoneCount; ++i) {
        const ModelBaseSkinBone& s = b.skinBones[i];
        const uint32_t at = skinAt[size_t(i)];
        img.W32(at + skin::kBoneFrame, uint32_t(s.boneFrame));
        // The first twelve floats of the matrix, read straight through from its first element.
        for (uint32_t c = 0; c < 12; ++c) img.WF(at + skin::kOffset + 4 * c, (&s.offset.m[0][0])[c]);
        img.W32(at + skin::kTranslationOnly, uint32_t(s.translationOnly));
        img.W32(at + skin::kUseCount, uint32_t(s.useCount));
        // The distance from the start of the base's array gives the entry number, at 4 bytes each:
        // a bone whose uses start at entry 2 points to usesAt + 8. Without uses the field stays 0.
        if (s.uses) img.W32(at + skin::kFirstUse, usesAt + uint32_t(s.uses - b.skinBoneUses) * 4);
    }

    for (int i = 0; i < b.triangleListCount; ++i) {
        const ModelBaseTriangleList& l = b.triangleLists[i];
        const uint32_t at = listAt[size_t(i)];
        // The vertex count has to fit its 16-bit field, and the mesh and its frame are read
        // through below. One list that fails makes the whole write fail.
        if (l.type < 0 || l.type > 3 || l.vertexCount > 65535 || !l.mesh || !l.mesh->frame) return false;
        img.W32(at + list::kIndex, uint32_t(i));
        img.W32(at + list::kMesh, MeshRef(l.mesh));
        img.W16(at + list::kType, uint16_t(l.type));
        img.W16(at + list::kVertexCount, uint16_t(l.vertexCount));
        img.W16(at + list::kIndexCount, l.indexCount);
        Bytes data;
        uint8_t widths = 0;
        if (!ListData(l, &widths, &data)) return false;
        img.W8(at + list::kWidths, widths);
        img.W32(at + list::kData, img.Append(data.b));
        const uint32_t stride = uint32_t(ModelVertexBytes(l.type, l.mesh->frame->maxBonesPerVertex));
        // Types 0 to 2 are totalled in vertices. Type 3 is totalled in bytes, because its vertex
        // size depends on the frame's bones; the sum is rounded up before each list is added, so
        // after a list of 40 bytes the next starts at 48.
        if (l.type < 3)
            typeTotals[l.type] += uint32_t(l.vertexCount);
        else
            type3Bytes = ((type3Bytes + 15) & ~15u) + uint32_t(l.vertexCount) * stride;
        listVertexTotal += uint32_t(l.vertexCount);
        indexTotal += l.indexCount;
    }
    // Each type-3 list starts on 16 bytes; the total leaves room for the last rounding.
    type3Bytes = (type3Bytes + 15) & ~15u;

    // Shapes.
    uint32_t shapeVertexTotal = 0;
    if (b.shapeCount > 0) {
        const uint32_t ext = img.Reserve(shape::kHeaderSize);
        img.W32(header::kShapeHeader, ext);
        // The mesh records are counted over all shapes first, so that both tables can be reserved
        // before any vertex data is appended.
        int shapeMeshes = 0;
        for (int i = 0; i < b.shapeCount; ++i) shapeMeshes += b.shapes[i].meshCount;
        std::vector<uint32_t> shapeAtLocal(size_t(b.shapeCount));
        std::vector<uint32_t> meshRecords(static_cast<size_t>(shapeMeshes));
        for (auto& a : shapeAtLocal) a = img.Reserve(shape::kSize);
        for (auto& a : meshRecords) a = img.Reserve(shape::kMeshSize);
        for (size_t i = 0; i + 1 < shapeAtLocal.size(); ++i) img.W32(shapeAtLocal[i] + kNext, shapeAtLocal[i + 1]);
        // The mesh records form one chain across all shapes. A shape marks out its own part by its
        // first record and its count, so following the links alone would run on into the next
        // shape's meshes.
        for (size_t i = 0; i + 1 < meshRecords.size(); ++i) img.W32(meshRecords[i] + kNext, meshRecords[i + 1]);
        img.W32(ext + shape::kShapeCount, uint32_t(b.shapeCount));
        img.W32(ext + shape::kFirstShape, shapeAtLocal[0]);
        img.W32(ext + shape::kMeshCount, uint32_t(shapeMeshes));
        img.W32(ext + shape::kFirstMesh, shapeMeshes ? meshRecords[0] : 0);
        img.W32(ext + shape::kVertexStride, shape::kVertexValues * 4);
        size_t meshNumber = 0;
        for (int i = 0; i < b.shapeCount; ++i) {
            const ModelBaseShape& s = b.shapes[i];
            const uint32_t at = shapeAtLocal[size_t(i)];
            img.W32(at + kName, pool.Add(s.name));
            img.W32(at + shape::kIndex, uint32_t(i));
            img.W32(at + shape::kFrame, FrameRef(s.frame));
            img.W32(at + shape::kShapeMeshCount, uint32_t(s.meshCount));
            // The number runs on from shape to shape: after a first shape with two meshes, the
            // second starts at record 2. The count is tested because a last shape without meshes
            // would index past the end.
            img.W32(at + shape::kFirstShapeMesh, s.meshCount ? meshRecords[meshNumber] : 0);
            for (int k = 0; k < s.meshCount; ++k, ++meshNumber) {
                const BaseShapeMesh& sm = static_cast<const BaseShapeMesh*>(s.meshes)[k];
                const uint32_t mat = meshRecords[meshNumber];
                img.W32(mat + shape::kMeshIndex, uint32_t(meshNumber));
                img.W32(mat + shape::kMesh, MeshRef(sm.mesh));
                img.W32(mat + shape::kMeshVertexCount, uint32_t(sm.vertexCount));
                std::vector<uint8_t> values(size_t(sm.vertexCount) * shape::kVertexValues * 4);
                // Shape vertices are copied as they are, with no packed form. Nothing is copied
                // for a mesh without vertices, whose source pointer need not be usable.
                if (!values.empty()) std::memcpy(values.data(), sm.vertices, values.size());
                img.W32(mat + shape::kMeshVertices, img.Append(values));
                shapeVertexTotal += uint32_t(sm.vertexCount);
            }
        }
        img.W32(ext + shape::kVertexCount, shapeVertexTotal);
        // The frames' (shape count, first shape) pairs.
        for (int f = 0; f < b.frameCount; ++f) {
            const ModelBaseFrame& fr = b.frames[f];
            // A frame without shapes gets no pair, and its field stays 0.
            if (fr.shapeCount <= 0) continue;
            const uint32_t pair = img.Reserve(8);
            img.W32(pair, uint32_t(fr.shapeCount));
            img.W32(pair + 4, shapeAtLocal[size_t(IndexOf(fr.firstShape, b.shapes))]);
            img.W32(frameAt[size_t(f)] + frame::kShapes, pair);
        }
    }

    // Animation sets, their animations (one per animated frame) and key sets.
    if (b.animSetCount > 0) {
        const auto* sets = static_cast<const ModelAnimSetBase*>(b.animSets);
        // Animations and key sets are counted over all sets first, since each kind becomes one
        // unbroken array that is addressed by number and stride. The key data itself comes behind
        // them.
        int anims = 0, keySets = 0;
        for (int s = 0; s < b.animSetCount; ++s) {
            anims += sets[s].frameCount;
            for (int a = 0; a < sets[s].frameCount; ++a) keySets += sets[s].frames[a].keySetCount;
        }
        const uint32_t setTable = img.Reserve(size_t(b.animSetCount) * animset::kSize);
        const uint32_t animTable = img.Reserve(size_t(anims) * anim::kSize);
        const uint32_t keyTable = img.Reserve(size_t(keySets) * keyset::kSize);
        // One word per set, holding the number of the set's first animation. The set record points
        // to this word and not to the animation: sets of 3 and 2 animations get the words 0 and 3.
        const uint32_t animIndices = img.Reserve(size_t(b.animSetCount) * 4);
        img.W32(header::kAnimSetCount, uint32_t(b.animSetCount));
        img.W32(header::kFirstAnimSet, setTable);
        img.W32(header::kAnimCount, uint32_t(anims));
        img.W32(header::kAnimStride, anim::kSize);
        img.W32(header::kFirstAnim, anims ? animTable : 0);
        img.W32(header::kKeySetCount, uint32_t(keySets));
        img.W32(header::kKeySetStride, keyset::kSize);
        img.W32(header::kFirstKeySet, keySets ? keyTable : 0);
        int animNumber = 0, keyNumber = 0;
        for (int s = 0; s < b.animSetCount; ++s) {
            const ModelAnimSetBase& set = sets[s];
            const uint32_t at = setTable + uint32_t(s) * animset::kSize;
            if (s + 1 < b.animSetCount) img.W32(at + kNext, at + animset::kSize);
            img.W32(at + kName, pool.Add(set.name));
            img.W32(at + animset::kIndex, uint32_t(s));
            img.W32(at + animset::kAnimCount, uint32_t(set.frameCount));
            img.W32(animIndices + 4 * uint32_t(s), uint32_t(animNumber));
            img.W32(at + animset::kFirstAnim, animIndices + 4 * uint32_t(s));
            img.W32(at + animset::kFlags, (set.additive ? animset::kAdditive : 0) | (set.matrixMode ? animset::kMatrixMode : 0));
            // The animation and key set numbers are not reset between sets, so they index the
            // arrays shared by all sets.
            for (int a = 0; a < set.frameCount; ++a, ++animNumber) {
                const ModelAnimFrameBase& af = set.frames[a];
                const uint32_t animAt = animTable + uint32_t(animNumber) * anim::kSize;
                img.W32(animAt + anim::kSet, at);
                img.W32(animAt + anim::kFrameIndex, uint32_t(af.frameIndex));
                img.W32(animAt + anim::kKeySetCount, uint32_t(af.keySetCount));
                img.W32(animAt + anim::kFirstKeySet, af.keySetCount ? keyTable + uint32_t(keyNumber) * keyset::kSize : 0);
                for (int k = 0; k < af.keySetCount; ++k, ++keyNumber) {
                    const ModelAnimKeySet& ks = af.keySets[k];
                    const uint32_t keyAt = keyTable + uint32_t(keyNumber) * keyset::kSize;
                    uint16_t flags = 0;
                    const std::vector<uint8_t> data = KeyData(ks, &flags);
                    img.W8(keyAt + keyset::kKind, ks.kind);
                    img.W8(keyAt + keyset::kTarget, ks.target);
                    img.W16(keyAt + keyset::kFlags, flags);
                    img.W32(keyAt + keyset::kData, img.Append(data));
                    // Counts the keys as plain floats, with one more per key for its time when
                    // timed: 10 timed keys of three values add 10 * 4 * 4 = 160 bytes, however
                    // they were packed.
                    keyDataBytes += uint32_t(ks.keyCount) * uint32_t((ks.timed ? 1 : 0) + keyset::ValuesPerKey(ks.kind)) * 4;
                }
            }
        }
    }

    // Raw blocks and the string pool last: their sizes are known only now.
    const uint32_t raw1At = img.Append(raw1), raw2At = img.Append(raw2);
    for (int i = 0; i < b.frameCount; ++i)
        for (uint32_t r = 0; r < 2; ++r) {
            const uint32_t field = frameAt[size_t(i)] + (r ? frame::kStaleRange : frame::kChangeRange) + 4;
            // The field holds an offset within its block plus one, and 0 means no words. With
            // ranges of the tree both fields of a frame point into raw1, as raw2 is then empty.
            const uint32_t v = U32(&img.bytes[field]);
            if (v) img.W32(field, (r && !rangesOfTree ? raw2At : raw1At) + v - 1);
        }
    img.W32(header::kRaw1Size, uint32_t(raw1.size()));
    img.W32(header::kRaw2Size, uint32_t(raw2.size()));
    // Append returns a nonzero offset even for an empty block, so absence has to be written as 0
    // here.
    img.W32(header::kRaw1, raw1.empty() ? 0 : raw1At);
    img.W32(header::kRaw2, raw2.empty() ? 0 : raw2At);
    img.W32(header::kPoolSize, uint32_t(pool.bytes().size()));
    // No name may be added after this point, as the pool is copied here. Name fields keep their
    // offsets within the pool, and this header field gives its place.
    img.W32(header::kPool, img.Append(pool.bytes()));

    img.W32(header::kType0Vertices, typeTotals[0]);
    img.W32(header::kType1Vertices, typeTotals[1]);
    img.W32(header::kType2Vertices, typeTotals[2]);
    img.W32(header::kType3Bytes, type3Bytes);
    img.W32(header::kPositionBytes, positionBytes);
    img.W32(header::kNormalCount, normalTotal);
    img.W32(header::kMeshVertexBytes, meshVertexBytes);
    img.W32(header::kFaceCount, faceTotal);
    img.W32(header::kListVertexCount, listVertexTotal);
    img.W32(header::kIndexCount, indexTotal);
    img.W32(header::kKeyDataBytes, keyDataBytes);
    return true;
}

}  // namespace

// Returns 0 on success and -1 on failure. The output is left alone until the image is complete,
// but from then on it is overwritten, so a later failure does not keep the caller's old contents.
// Without options the write is exact, at level 0, with texture names unchanged.
int WriteModelBaseOM1(int baseHandle, std::vector<uint8_t>* file, const Om1WriteOptions* options,
                      std::set<std::string>* forms) {
    const ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    if (!base || !file) return -1;
    Writer writer{};
    writer.base = base;
    writer.lossy = options && options->lossy;
    writer.outputFolder = options ? options->outputFolder : nullptr;
    writer.img.forms = forms;
    if (!writer.Write()) return -1;
    const std::vector<uint8_t>& image = writer.img.bytes;
    // This limit is tested before the size is narrowed to 32 bits for the encoder.
    if (image.size() > kMaxImageBytes) return -1;
    const uint32_t decoded = uint32_t(image.size() - kImageBase);
    // The buffer is made large enough for the encoder's bound and cut to the real size afterwards.
    // The first kImageBase bytes stay outside the encoded stream, and the magic is copied there in
    // plain form.
    file->assign(size_t(EngineLzBound(decoded)) + kImageBase, 0);
    std::memcpy(file->data(), kMagic, 4);
    const uint32_t encoded = EncodeEngineLz(image.data() + kImageBase, decoded, file->data() + kImageBase,
                                            uint32_t(file->size() - kImageBase), options ? options->level : 0);
    if (encoded == kEngineLzError) return -1;
    // The file must have its final length before the last test, which derives the permitted image
    // size from it.
    file->resize(kImageBase + encoded);
    // An image the reader would refuse as too large for its file is not written.
    if (image.size() > MaxImageBytesOfFile(file->size())) return -1;
    return 0;
}

}  // namespace pusher_engine
