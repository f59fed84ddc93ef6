// pmd_writer.h - writes PMD models and VMD motions from a description (test
// fixtures, fuzz seeds, benchmarks). Build-time code: it allocates with the
// standard library. The layouts are those of pmd_format.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pusher_engine {

namespace pmd {

struct VertexDesc {
    std::array<float, 3> position{};
    std::array<float, 3> normal{0, 0, -1};
    std::array<float, 2> uv{};
    uint16_t bone0 = 0, bone1 = 0;
    uint8_t weight = 100;  // percent of bone 0
};

struct MaterialDesc {
    std::array<float, 4> diffuse{1, 1, 1, 1};
    float power = 5;
    std::array<float, 3> specular{0, 0, 0};
    std::array<float, 3> ambient{0, 0, 0};
    uint8_t toon = 0;
    uint32_t indexCount = 0;
    std::string texture;
};

struct BoneDesc {
    std::string name;  // bytes as stored (Shift-JIS)
    uint16_t parent = 0xFFFF;
    uint8_t type = 0;
    std::array<float, 3> position{};
};

struct IkDesc {
    uint16_t bone = 0, target = 0;
    uint16_t iterations = 10;
    float weight = 1;             // angle limit / pi
    std::vector<uint16_t> chain;  // nearest the target first
};

struct MorphDesc {
    std::string name;
    struct Entry {
        uint32_t index;
        std::array<float, 3> value;
    };
    std::vector<Entry> entries;  // the first morph: base vertices and positions
};

struct ModelDesc {
    float version = 1.0f;
    std::vector<VertexDesc> vertices;
    std::vector<uint16_t> indices;
    std::vector<MaterialDesc> materials;
    std::vector<BoneDesc> bones;
    std::vector<IkDesc> iks;
    std::vector<MorphDesc> morphs;
};

struct BoneKeyDesc {
    std::string bone;
    uint32_t frame = 0;
    std::array<float, 3> position{};
    std::array<float, 4> rotation{0, 0, 0, 1};
    // x1, y1, x2, y2 of channels x, y, z, rotation (signed bytes; value / 127 is the control point).
    std::array<std::array<int8_t, 4>, 4> curves{{{20, 20, 107, 107}, {20, 20, 107, 107}, {20, 20, 107, 107}, {20, 20, 107, 107}}};
};

struct MorphKeyDesc {
    std::string morph;
    uint32_t frame = 0;
    float weight = 0;
};

struct MotionDesc {
    std::vector<BoneKeyDesc> boneKeys;
    std::vector<MorphKeyDesc> morphKeys;
};

std::string WritePmd(const ModelDesc& model);
std::string WriteVmd(const MotionDesc& motion);

}  // namespace pmd

}  // namespace pusher_engine
