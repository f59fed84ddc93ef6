// x_writer.h - writes DirectX models as text, "bin 0032" or "bin 0064" from
// one description (test fixtures, fuzz seeds, benchmarks). Build-time code:
// it allocates with the standard library. Each template's data is written
// once, through an emitter that is either form; LoadXFile reads it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pusher_engine {

namespace xfile {

enum class Form { kText,
                  kBinary32,
                  kBinary64 };

struct MaterialDesc {
    std::string name;
    std::array<float, 4> face{1, 1, 1, 1};
    float power = 0;
    std::array<float, 3> specular{0, 0, 0};
    std::array<float, 3> emissive{0, 0, 0};
    std::string texture;  // a TextureFilename child when not empty
};

struct SkinDesc {
    std::string frame;
    std::vector<int> vertices;
    std::vector<float> weights;
    std::array<float, 16> offset{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct MeshDesc {
    std::string name;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::vector<int>> faces;
    std::vector<std::array<float, 3>> normals;  // a MeshNormals child when not empty
    std::vector<std::vector<int>> normalFaces;
    std::vector<std::array<float, 2>> uv;  // a MeshTextureCoords child when not empty
    struct Color {
        int vertex;
        std::array<float, 4> rgba;
    };
    std::vector<Color> colors;  // a MeshVertexColors child when not empty
    bool materialList = false;
    int materialCount = -1;  // -1: materials + references
    std::vector<int> faceMaterials;
    std::vector<MaterialDesc> materials;    // inside the list
    std::vector<std::string> materialRefs;  // {name} inside the list
    std::vector<SkinDesc> skins;
};

struct FrameDesc {
    std::string name;
    bool hasMatrix = false;
    std::array<float, 16> matrix{};
    std::vector<MeshDesc> meshes;
    std::vector<std::string> meshRefs;
    std::vector<FrameDesc> children;
};

struct KeysDesc {
    int type = 0;  // KeyType
    std::vector<uint32_t> times;
    std::vector<std::vector<float>> values;  // per key, KeyValueCount(type) values
};

struct AnimationDesc {
    std::string name;
    std::string frame;  // the {name} of the target frame
    std::vector<KeysDesc> keys;
};

struct AnimationSetDesc {
    std::string name;
    std::vector<AnimationDesc> animations;
};

struct Document {
    bool templates = true;                // a template block and a Header first
    std::vector<MaterialDesc> materials;  // top level
    std::vector<MeshDesc> meshes;         // top level
    std::vector<FrameDesc> frames;
    std::vector<AnimationSetDesc> animationSets;
};

// splitLists: binary integers in one list per face or key (the reader streams across lists).
std::string WriteDocument(const Document& document, Form form, bool splitLists = false);

}  // namespace xfile

}  // namespace pusher_engine
