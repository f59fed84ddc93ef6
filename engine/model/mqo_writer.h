// mqo_writer.h - writes Metasequoia text models (test fixtures, fuzz seeds,
// the asset generator). Build-time code: it allocates with the standard
// library. The layout is the one of mqo_format.h, read back by LoadMqoModel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pusher_engine {

namespace mqo {

struct MaterialDesc {
    MaterialDesc() = default;
    explicit MaterialDesc(std::string materialName) : name(std::move(materialName)) {}
    std::string name;
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // col r g b a
    float diffuse = 0.8f, ambient = 0.6f, emissive = 0.0f, specular = 0.0f, power = 5.0f;
    std::string texture, alphaPlane, bump;  // written when not empty
};

struct FaceDesc {
    std::vector<int> vertices;     // V
    int material = -1;             // M, written when 0 or more
    std::vector<float> uv;         // UV: u v per corner, written when not empty
    std::vector<uint32_t> colors;  // COL per corner, written when not empty
};

struct Vertex {
    float x, y, z;
};

struct ObjectDesc {
    std::string name;
    int depth = 0;
    bool writeDepth = true;
    int visible = 15;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float rotation[3] = {0.0f, 0.0f, 0.0f};  // degrees
    float translation[3] = {0.0f, 0.0f, 0.0f};
    float facet = 59.5f;  // degrees
    int mirror = 0;       // 1: mirrored copies
    int mirrorAxis = 1;   // written with a mirror
    std::vector<Vertex> vertices;
    std::vector<FaceDesc> faces;
};

struct Document {
    std::string secondLine = "Format Text Ver 1.0";
    bool materialChunk = true;  // false: no "Material" chunk at all
    std::vector<MaterialDesc> materials;
    std::vector<ObjectDesc> objects;
};

std::string WriteDocument(const Document& document);

// A number as the format writes it: fixed point, no exponent, trailing zeros dropped.
std::string FormatNumber(double value);

}  // namespace mqo

}  // namespace pusher_engine
