// The model and motion the PMD and VMD fuzz targets start from, written by
// the shared writer: bones with a knee, an IK chain, two materials, morphs;
// a motion with curved bone keys and morph keys.
#pragma once

#include <cstdio>
#include <string>

#include "engine/model/pmd_writer.h"

using namespace pusher_engine;

namespace fuzz_pmd {

inline pmd::ModelDesc SeedModel() {
    pmd::ModelDesc m;
    auto vertex = [](float x, float y, uint16_t bone0, uint16_t bone1, uint8_t weight) {
        pmd::VertexDesc v;
        v.position = {x, y, 0};
        v.uv = {x, y};
        v.bone0 = bone0, v.bone1 = bone1, v.weight = weight;
        return v;
    };
    m.vertices = {vertex(0, 10, 0, 0, 100), vertex(1, 10, 0, 1, 50), vertex(0, 5, 1, 1, 100),
                  vertex(1, 5, 1, 2, 30), vertex(0, 0, 2, 2, 100), vertex(1, 0, 2, 2, 100)};
    m.indices = {0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5};
    pmd::MaterialDesc a, b;
    a.indexCount = 4;  // two faces: a count not a multiple of 3
    b.indexCount = 6;
    b.diffuse = {0, 1, 0, 1};
    m.materials = {a, b};
    m.bones = {{"左足", 0xFFFF, 0, {0, 10, 0}}, {"左ひざ", 0, 0, {0, 5, 0}}, {"左足首", 1, 0, {0, 0, 0}}, {"左足ＩＫ", 0xFFFF, 0, {0, 0, 0}}};
    m.iks = {{3, 2, 20, 0.5f, {1, 0}}};
    m.morphs = {{"base", {{4, {0, 0, 0}}, {5, {1, 0, 0}}}}, {"open", {{0, {0, 0.5f, 0}}, {1, {0, 0.5f, 0}}}}};
    return m;
}

inline pmd::MotionDesc SeedMotion() {
    pmd::MotionDesc motion;
    pmd::BoneKeyDesc ik, hip, later;
    ik.bone = "左足ＩＫ";
    ik.frame = 0;
    later = ik;
    later.frame = 12;
    later.position = {0, 4, -2};
    later.curves[1] = {{127, 0, 0, 127}};
    hip.bone = "左足";
    hip.frame = 6;
    hip.rotation = {0.1f, 0, 0, 0.995f};
    motion.boneKeys = {ik, later, hip};
    motion.morphKeys = {{"open", 0, 0}, {"open", 8, 1}};
    return motion;
}

inline void WriteSeed(const std::string& folder, const char* name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// The first corpus folder on the command line.
inline const char* CorpusFolder(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    return nullptr;
}

}  // namespace fuzz_pmd
