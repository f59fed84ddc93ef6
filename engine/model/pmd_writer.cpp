// pmd_writer.cpp - PMD and VMD files from descriptions, little-endian.
#include "engine/model/pmd_writer.h"

#include <cstring>

#include "engine/model/pmd_format.h"

namespace pusher_engine {

namespace pmd {

namespace {

// Turns a model or motion description into the bytes of one file. Out only ever appends, so the
// order of the calls below is the file layout, and moving, adding or dropping one shifts
// everything after it. Each list is written as its count and then its entries, so an empty list
// still leaves a zero count. Values go out as given, with no check of indices or ranges.
struct Out {
    std::string bytes;
    void Raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
    void U8(uint8_t v) { Raw(&v, 1); }
    void U16(uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Raw(b, 2);
    }
    void U32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Raw(b, 4);
    }
    void F32(float v) {
        // Going through the bits lets U32's shifts fix the byte order, whatever the host's.
        uint32_t u;
        std::memcpy(&u, &v, 4);
        U32(u);
    }
    template <size_t N>
    void Floats(const std::array<float, N>& v) {
        for (float f : v) F32(f);
    }
    // Fixed field: the text cut to the field, zero-padded.
    void Text(const std::string& text, size_t field) {
        // Counts bytes, not characters: in a field of 5, "abc" gets two zeros, while a text of 5
        // or more fills it with no terminator.
        const size_t n = text.size() < field ? text.size() : field;
        bytes.append(text, 0, n);
        bytes.append(field - n, '\0');
    }
};

}  // namespace

std::string WritePmd(const ModelDesc& model) {
    Out o;
    o.Raw(kMagic, kMagicBytes);
    o.F32(model.version);
    o.Text("model", kNameBytes);
    o.Text("", kCommentBytes);
    o.U32(uint32_t(model.vertices.size()));
    for (const VertexDesc& v : model.vertices) {
        o.Floats(v.position);
        o.Floats(v.normal);
        o.Floats(v.uv);
        o.U16(v.bone0);
        o.U16(v.bone1);
        o.U8(v.weight);
        o.U8(0);
    }
    o.U32(uint32_t(model.indices.size()));
    for (uint16_t i : model.indices) o.U16(i);
    o.U32(uint32_t(model.materials.size()));
    for (const MaterialDesc& m : model.materials) {
        o.Floats(m.diffuse);
        o.F32(m.power);
        o.Floats(m.specular);
        o.Floats(m.ambient);
        o.U8(m.toon);
        o.U8(0);
        // Taken from the description as it is; the caller keeps these in step with the index list
        // above.
        o.U32(m.indexCount);
        o.Text(m.texture, kNameBytes);
    }
    o.U16(uint16_t(model.bones.size()));
    for (const BoneDesc& b : model.bones) {
        o.Text(b.name, kNameBytes);
        o.U16(b.parent);
        o.U16(kNoBone);
        o.U8(b.type);
        o.U16(0);
        o.Floats(b.position);
    }
    o.U16(uint16_t(model.iks.size()));
    for (const IkDesc& k : model.iks) {
        o.U16(k.bone);
        o.U16(k.target);
        // One byte of count, but the loop below writes every link, so a chain may hold at most
        // 255: 256 would be stored as 0.
        o.U8(uint8_t(k.chain.size()));
        o.U16(k.iterations);
        o.F32(k.weight);
        for (uint16_t c : k.chain) o.U16(c);
    }
    o.U16(uint16_t(model.morphs.size()));
    for (const MorphDesc& m : model.morphs) {
        o.Text(m.name, kNameBytes);
        o.U32(uint32_t(m.entries.size()));
        o.U8(0);
        for (const MorphDesc::Entry& e : m.entries) {
            o.U32(e.index);
            o.Floats(e.value);
        }
    }
    return o.bytes;
}

// Keys keep the order of the description; nothing sorts them by frame.
std::string WriteVmd(const MotionDesc& motion) {
    Out o;
    o.Text(std::string(kVmdMagic, kVmdMagicBytes - 1), kVmdHeaderBytes);
    o.Text("model", kVmdModelNameBytes);
    o.U32(uint32_t(motion.boneKeys.size()));
    for (const BoneKeyDesc& k : motion.boneKeys) {
        o.Text(k.bone, kVmdNameBytes);
        o.U32(k.frame);
        o.Floats(k.position);
        o.Floats(k.rotation);
        uint8_t block[kVmdInterpolationBytes] = {};
        // Value i of a channel lands at byte 16 * channel + 4 * i, so y1 of channel z (2, 1) is
        // byte 36; the bytes between stay zero.
        for (int channel = 0; channel < 4; ++channel)
            for (int i = 0; i < 4; ++i) block[16 * channel + 4 * i] = uint8_t(k.curves[size_t(channel)][size_t(i)]);
        o.Raw(block, sizeof block);
    }
    o.U32(uint32_t(motion.morphKeys.size()));
    for (const MorphKeyDesc& k : motion.morphKeys) {
        o.Text(k.morph, kVmdNameBytes);
        o.U32(k.frame);
        o.F32(k.weight);
    }
    return o.bytes;
}

}  // namespace pmd

}  // namespace pusher_engine
