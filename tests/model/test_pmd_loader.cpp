// The PMD loader and VMD motions, on files made by the shared writer: what
// reaches the intermediate record, the IK baking, the motion files found
// beside a model, and the files refused without leaking.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "testing/model/model_testing.h"
#include "engine/model/pmd_format.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/read_model.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

template <typename T>
T* Head(const ReadModelList& list) {
    return reinterpret_cast<T*>(list.head);
}

// What the tests look at in the record, copied as the conversion begins.
struct Keys {
    int kind, target, word;
    std::vector<float> times, values;
};
struct Anim {
    std::string target;
    std::vector<Keys> keys;
};
struct Set {
    std::string name;
    float length;
    std::vector<Anim> anims;
};
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<std::vector<int>> faces;  // three positions, then the material's list entry
    std::vector<std::string> materials;
    std::vector<std::vector<std::pair<int, float>>> skins;  // per record: (position, weight)
    std::vector<int> skinFrames;
};
struct Shape {
    std::string name;
    int mesh;  // position of the target among the record's meshes
    std::vector<ReadModelShapeEntry> entries;
};
struct Record {
    bool filled = false;
    std::vector<std::string> frames;  // "name<parent"
    std::vector<Vec3> frameTranslations;
    std::vector<Mesh> meshes;
    std::vector<ReadModelMaterial> materials;  // names not kept: the record is gone
    std::vector<std::string> textures;
    std::vector<Shape> shapes;
    std::vector<Set> sets;
    int animCount = 0, keySetCount = 0;
};

void Capture(const ReadModelData* data, void* context) {
    auto* out = static_cast<Record*>(context);
    out->filled = true;
    for (auto* f = Head<ReadModelFrame>(data->frames); f; f = f->next) {
        out->frames.push_back(std::string(f->name) + "<" + (f->parent ? f->parent->name : ""));
        out->frameTranslations.push_back(f->translation);
    }
    for (auto* m = Head<ReadModelMesh>(data->meshes); m; m = m->next) {
        Mesh mesh;
        mesh.positions.assign(m->positions, m->positions + m->positionCount);
        for (int i = 0; i < m->faceCount; ++i) {
            const ReadModelFace& face = m->faces[i];
            mesh.faces.push_back({face.positionIndex[0], face.positionIndex[1], face.positionIndex[2], face.materialIndex});
        }
        for (int i = 0; i < m->materialCount; ++i) mesh.materials.push_back(m->materials[i]->name);
        for (int i = 0; i < m->skinWeightCount; ++i) {
            std::vector<std::pair<int, float>> pairs;
            for (int p = 0; p < m->skinWeights[i]->pairCount; ++p)
                pairs.push_back({m->skinWeights[i]->pairs[p].position, m->skinWeights[i]->pairs[p].weight});
            mesh.skins.push_back(pairs);
            mesh.skinFrames.push_back(m->skinWeights[i]->boneFrame);
        }
        out->meshes.push_back(mesh);
    }
    for (auto* m = Head<ReadModelMaterial>(data->materials); m; m = m->next) out->materials.push_back(*m);
    for (auto* t = Head<ReadModelTexture>(data->textures); t; t = t->next) out->textures.push_back(t->name);
    for (auto* s = Head<ReadModelFrameSubNode>(data->shapes); s; s = s->next) {
        Shape shape{s->name, s->targetMesh ? s->targetMesh->index : -1, {}};
        shape.entries.assign(s->entries, s->entries + s->entryCount);
        out->shapes.push_back(shape);
    }
    for (auto* s = Head<ReadModelAnimSet>(data->animSets); s; s = s->next) {
        Set set{s->name, s->length, {}};
        for (auto* a = Head<ReadModelAnim>(s->anims); a; a = a->nextInSet) {
            Anim anim{a->targetName, {}};
            for (auto* k = Head<ReadModelAnimKeySet>(a->keySets); k; k = k->nextInAnim) {
                const int width = k->kind == 1 ? 3 : k->kind == 7 ? 4
                                                                  : 1;
                Keys keys{k->kind, k->target, k->word, {k->times, k->times + k->keyCount}, {}};
                const auto* v = static_cast<const float*>(k->keys);
                keys.values.assign(v, v + k->keyCount * width);
                anim.keys.push_back(keys);
            }
            set.anims.push_back(anim);
        }
        out->sets.push_back(set);
    }
    out->animCount = data->anims.count;
    out->keySetCount = data->keySets.count;
}

struct Motions {
    std::vector<std::string> files;
    static int Open(void* context, int number, uint8_t** image, int* size) {
        const auto* m = static_cast<const Motions*>(context);
        if (number >= int(m->files.size()) || m->files[size_t(number)].empty()) return -1;
        const std::string& bytes = m->files[size_t(number)];
        *image = static_cast<uint8_t*>(TrackedCalloc(bytes.size() + 1, __FILE__, __LINE__));
        std::memcpy(*image, bytes.data(), bytes.size());
        *size = int(bytes.size());
        return 0;
    }
};

// Loads as LoadModel hands an image over, with the motions given; the base
// handle (the caller deletes it) or a negative value.
int LoadPmd(const std::string& bytes, Record* record = nullptr, const std::vector<std::string>& motions = {}) {
    auto* image = static_cast<uint8_t*>(TrackedAlloc(bytes.size() + 1, __FILE__, __LINE__));
    std::memcpy(image, bytes.data(), bytes.size());
    image[bytes.size()] = 0;
    Motions m{motions};
    if (record) SetReadModelInspectorForTest(Capture, record);
    const int handle =
        LoadPmdModelWithMotions(image, int(bytes.size()), "models\\test.pmd", "test", "models", Motions::Open, &m);
    SetReadModelInspectorForTest(nullptr, nullptr);
    TrackedFree(image);
    return handle;
}

// Loads, checks that a base was made, deletes it and checks the heap is back.
Record LoadRecord(const std::string& bytes, const std::vector<std::string>& motions = {}) {
    const int live = GetTrackedAllocCount();
    Record record;
    const int base = LoadPmd(bytes, &record, motions);
    CHECK(base >= 0);
    if (base >= 0) CHECK(DeleteModelBase(base) == 0);
    CHECK(GetTrackedAllocCount() == live);
    return record;
}

pmd::VertexDesc Vertex(float x, float y, float z, uint16_t bone0 = 0, uint16_t bone1 = 0, uint8_t weight = 100) {
    pmd::VertexDesc v;
    v.position = {x, y, z};
    v.bone0 = bone0, v.bone1 = bone1, v.weight = weight;
    return v;
}

// A strip of two squares along y (vertices 0-1 at y 0, 2-3 at 1, 4-5 at 2),
// the lower half on bone "root", the upper on bone "arm" at (0, 1, 0), the
// middle row shared half and half.
pmd::ModelDesc Strip() {
    pmd::ModelDesc m;
    m.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0, 1, 0, 50), Vertex(1, 1, 0, 1, 0, 50),
                  Vertex(0, 2, 0, 1, 1), Vertex(1, 2, 0, 1, 1)};
    m.indices = {0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5};
    pmd::MaterialDesc lower, upper;
    lower.diffuse = {1, 0, 0, 1};
    lower.specular = {0.5f, 0.25f, 0};
    lower.power = 4;
    lower.ambient = {0.5f, 0, 0};
    lower.indexCount = 6;
    upper.diffuse = {0, 1, 0, 0.5f};
    upper.ambient = {0, 0.5f, 0};
    upper.indexCount = 6;
    m.materials = {lower, upper};
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}, {"arm", 0, 0, {0, 1, 0}}};
    return m;
}

pmd::BoneKeyDesc Key(const std::string& bone, uint32_t frame, std::array<float, 3> position,
                     std::array<float, 4> rotation = {0, 0, 0, 1}) {
    pmd::BoneKeyDesc k;
    k.bone = bone;
    k.frame = frame;
    k.position = position;
    k.rotation = rotation;
    return k;
}

const Anim* FindAnim(const Set& set, const std::string& target) {
    for (const Anim& a : set.anims)
        if (a.target == target) return &a;
    return nullptr;
}

bool Near(float a, float b, float tolerance = 1e-4f) { return std::fabs(a - b) <= tolerance; }

// Rotates v by the unit quaternion q (x, y, z, w), the direct form.
Vec3 Rotate(const float* q, Vec3 v) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // v + 2 w (u x v) + 2 u x (u x v), u = (x, y, z)
    const Vec3 c = {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
    const Vec3 cc = {y * c.z - z * c.y, z * c.x - x * c.z, x * c.y - y * c.x};
    return {v.x + 2 * (w * c.x + cc.x), v.y + 2 * (w * c.y + cc.y), v.z + 2 * (w * c.z + cc.z)};
}

}  // namespace

TEST_CASE("a PMD model's bones, mesh, skin weights and materials in the record") {
    StartedModelSystem started;
    pmd::ModelDesc m = Strip();
    // An index count of 4 takes two faces; the last material takes the rest.
    m.materials[0].indexCount = 4;
    m.materials[1].indexCount = 6;
    const Record r = LoadRecord(pmd::WritePmd(m));
    REQUIRE(r.filled);
    CHECK(r.frames == std::vector<std::string>{"Mesh<", "root<", "arm<root"});
    CHECK(Near(r.frameTranslations[2].y, 1.0f));
    REQUIRE(r.meshes.size() == 1);
    const Mesh& mesh = r.meshes[0];
    CHECK(mesh.positions.size() == 6);
    REQUIRE(mesh.faces.size() == 4);
    CHECK(mesh.faces[0] == std::vector<int>{0, 2, 1, 0});
    CHECK(mesh.faces[1] == std::vector<int>{1, 2, 3, 0});
    CHECK(mesh.faces[2] == std::vector<int>{2, 4, 3, 1});
    CHECK(mesh.faces[3] == std::vector<int>{3, 4, 5, 1});
    REQUIRE(mesh.materials.size() == 2);
    CHECK(mesh.materials[0] == "Mat_0");
    CHECK(mesh.materials[1] == "Mat_1");
    // Bone 0 moves rows 0 and 1 (half of row 1); bone 1 half of row 1 and all of row 2.
    REQUIRE(mesh.skins.size() == 2);
    CHECK(mesh.skinFrames == std::vector<int>{1, 2});
    CHECK(mesh.skins[0] == std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 1.0f}, {2, 0.5f}, {3, 0.5f}});
    CHECK(mesh.skins[1] == std::vector<std::pair<int, float>>{{2, 0.5f}, {3, 0.5f}, {4, 1.0f}, {5, 1.0f}});
    REQUIRE(r.materials.size() == 2);
    const ReadModelMaterial& lower = r.materials[0];
    // Specular is the file's colour times its power, the power itself 16.
    CHECK((Near(lower.specular.r, 2.0f) && Near(lower.specular.g, 1.0f) && Near(lower.specular.a, 0.0f)));
    CHECK(lower.power == 16.0f);
    CHECK((Near(lower.ambient.r, 0.5f) && lower.ambient.a == 0.0f));
    CHECK(r.materials[1].diffuse.a == 0.5f);
}

TEST_CASE("version 1.1 gives its message; a file not starting \"Pmd\" is refused silently") {
    StartedModelSystem started;
    pmd::ModelDesc m = Strip();
    m.version = 1.1f;
    const std::string before = FreshLog();
    CHECK(LoadPmd(pmd::WritePmd(m)) == -1);
    const std::string after = ReadFileText("Log.txt");
    CHECK(after.find("PMD Load Error : バージョン１．０以外は読み込めません") != std::string::npos);
    std::string other = pmd::WritePmd(Strip());
    other[2] = 'x';
    CHECK(LoadPmd(other) == -1);
    CHECK(LoadPmd("Pm") == -1);
    CHECK(ReadFileText("Log.txt") == after);
}

TEST_CASE("malformed PMD files give -1 and their message, with nothing leaked") {
    StartedModelSystem started;
    const std::string good = pmd::WritePmd(Strip());
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::string s = good;
        for (size_t i = 0; i < bytes.size(); ++i) s[at + i] = char(bytes[i]);
        return s;
    };
    const size_t vertices = pmd::kHeaderBytes + 4;
    const size_t indexCount = vertices + 6 * pmd::kVertexBytes;
    const size_t materialCount = indexCount + 4 + 12 * 2;
    const size_t boneCount = materialCount + 4 + 2 * pmd::kMaterialBytes;
    const size_t bones = boneCount + 2;
    auto withIk = [&](pmd::IkDesc ik) {
        pmd::ModelDesc m = Strip();
        m.iks = {ik};
        return pmd::WritePmd(m);
    };
    auto withMorphs = [&](std::vector<pmd::MorphDesc> morphs) {
        pmd::ModelDesc m = Strip();
        m.morphs = morphs;
        return pmd::WritePmd(m);
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"cut in the header", good.substr(0, 100), "ファイルのデータが足りません"},
        {"cut in the vertices", good.substr(0, vertices + 50), "ファイルのデータが足りません"},
        {"cut before the morph count", good.substr(0, good.size() - 2), "ファイルのデータが足りません"},
        {"huge vertex count", patched(pmd::kHeaderBytes, {0xFF, 0xFF, 0xFF, 0x7F}), "ファイルのデータが足りません"},
        {"huge index count", patched(indexCount, {0xFF, 0xFF, 0xFF, 0xFF}), "ファイルのデータが足りません"},
        {"huge material count", patched(materialCount, {0xFF, 0xFF, 0xFF, 0x0F}), "ファイルのデータが足りません"},
        {"huge bone count", patched(boneCount, {0xFF, 0xFF}), "ファイルのデータが足りません"},
        {"face index past the vertices", patched(indexCount + 4, {6, 0}), "面の頂点番号が頂点の数を超えています"},
        {"vertex bone past the bones", patched(vertices + 32, {2, 0}), "頂点のボーン番号がボーンの数を超えています"},
        {"parent after its child", patched(bones + 20, {1, 0}), "ボーンの親の番号が不正です"},
        {"parent out of range", patched(bones + pmd::kBoneBytes + 20, {9, 0}), "ボーンの親の番号が不正です"},
        {"material faces past the face count", patched(materialCount + 4 + pmd::kMaterialIndexCountOffset, {7, 0, 0, 0}),
         "マテリアルの面の数が面の総数を超えています"},
        {"IK bone out of range", withIk({5, 1, 10, 1, {0}}), "ＩＫのボーン番号がボーンの数を超えています"},
        {"IK chain bone out of range", withIk({0, 1, 10, 1, {2}}), "ＩＫのボーン番号がボーンの数を超えています"},
        {"base morph vertex out of range", withMorphs({{"base", {{6, {0, 0, 0}}}}}), "表情の頂点番号が不正です"},
        {"morph entry past the base", withMorphs({{"base", {{1, {0, 0, 0}}}}, {"m", {{1, {0, 1, 0}}}}}),
         "表情の頂点番号が不正です"},
        {"IK chain cut short", withIk({0, 1, 10, 1, {0, 1}}).substr(0, bones + 2 * pmd::kBoneBytes + 2 + 12),
         "ファイルのデータが足りません"},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.what));
        FreshLog();
        const int live = GetTrackedAllocCount();
        CHECK(LoadPmd(c.bytes) == -1);
        CHECK(GetTrackedAllocCount() == live);
        CHECK(ReadFileText("Log.txt").find(c.message) != std::string::npos);
    }
}

TEST_CASE("a morph splits the faces it moves into a second mesh and becomes a shape") {
    StartedModelSystem started;
    pmd::ModelDesc m = Strip();
    // The base holds vertices 4 and 5 (the top row); "smile" lifts vertex 5 by 0.5.
    m.morphs = {{"base", {{4, {0, 2, 0}}, {5, {1, 2, 0}}}}, {"smile", {{1, {0, 0.5f, 0}}}}};
    pmd::MotionDesc motion;
    motion.morphKeys = {{"smile", 10, 1.0f}, {"smile", 0, 0.0f}, {"frown", 5, 1.0f}};
    const Record r = LoadRecord(pmd::WritePmd(m), {pmd::WriteVmd(motion)});
    REQUIRE(r.meshes.size() == 2);
    // Faces 2 and 3 touch the top row and leave the first mesh.
    const Mesh& body = r.meshes[0];
    CHECK(body.faces == std::vector<std::vector<int>>{{0, 2, 1, 0}, {1, 2, 3, 0}});
    CHECK(body.skins == std::vector<std::vector<std::pair<int, float>>>{{{0, 1.0f}, {1, 1.0f}, {2, 0.5f}, {3, 0.5f}},
                                                                        {{2, 0.5f}, {3, 0.5f}}});
    // Base vertices first (4, 5), then the others in order of first use (2, 3).
    const Mesh& face = r.meshes[1];
    REQUIRE(face.positions.size() == 4);
    CHECK((face.positions[0].y == 2 && face.positions[1].x == 1 && face.positions[1].y == 2));
    CHECK((face.positions[2].x == 0 && face.positions[2].y == 1 && face.positions[3].x == 1 && face.positions[3].y == 1));
    CHECK(face.faces == std::vector<std::vector<int>>{{2, 0, 3, 0}, {3, 0, 1, 0}});
    CHECK(face.materials == std::vector<std::string>{"Mat_1"});
    CHECK(face.skins == std::vector<std::vector<std::pair<int, float>>>{{{2, 0.5f}, {3, 0.5f}},
                                                                        {{2, 0.5f}, {3, 0.5f}, {0, 1.0f}, {1, 1.0f}}});
    CHECK(face.skinFrames == std::vector<int>{1, 2});
    // The shape moves vertex 5 (the second mesh's vertex 1) by the morph's offset.
    REQUIRE(r.shapes.size() == 1);
    CHECK(r.shapes[0].name == "smile");
    CHECK(r.shapes[0].mesh == 1);
    REQUIRE(r.shapes[0].entries.size() == 1);
    const ReadModelShapeEntry& e = r.shapes[0].entries[0];
    CHECK(e.positionIndex == 1);
    CHECK((Near(e.position.x, 0) && Near(e.position.y, 0.5f) && Near(e.position.z, 0)));
    // Morph keys of a matching name drive the shape; "frown" matches none.
    REQUIRE(r.sets.size() == 1);
    CHECK(r.sets[0].length == 10.0f);
    const Anim* mesh = FindAnim(r.sets[0], "Mesh");
    REQUIRE(mesh);
    REQUIRE(mesh->keys.size() == 1);
    CHECK((mesh->keys[0].kind == 5 && mesh->keys[0].target == 18 && mesh->keys[0].word == 0));
    CHECK(mesh->keys[0].times == std::vector<float>{0, 10});
    CHECK(mesh->keys[0].values == std::vector<float>{0, 1});
}

TEST_CASE("a model with the base morph alone keeps one mesh and has no shapes") {
    StartedModelSystem started;
    pmd::ModelDesc m = Strip();
    m.morphs = {{"base", {{4, {0, 2, 0}}}}};
    const Record r = LoadRecord(pmd::WritePmd(m));
    CHECK(r.meshes.size() == 1);
    CHECK(r.shapes.empty());
}

// An independent reference for a key pair's curve: the Bezier from (0,0) to
// (1,1) with control points (x1, y1), (x2, y2) solved for x = s by bisection.
float BezierAt(float x1, float y1, float x2, float y2, float s) {
    auto curve = [](double p1, double p2, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (curve(x1, x2, mid) < s ? lo : hi) = mid;
    }
    return float(curve(y1, y2, (lo + hi) / 2));
}

TEST_CASE("VMD bone keys are resampled per frame by each channel's curve, plus the rest translation") {
    StartedModelSystem started;
    struct Case {
        const char* what;
        std::array<int8_t, 4> curve;  // x1, y1, x2, y2
    } cases[] = {
        {"linear by its flag", {20, 20, 107, 107}},
        {"linear with other control points", {64, 64, 64, 64}},
        {"ease in and out", {127, 0, 0, 127}},
        {"fast start", {0, 127, 64, 127}},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.what));
        pmd::MotionDesc motion;
        pmd::BoneKeyDesc a = Key("arm", 2, {0, 0, 0}), b = Key("arm", 12, {10, 0, 0});
        a.curves[0] = c.curve;
        motion.boneKeys = {b, a};  // file order does not matter
        const Record r = LoadRecord(pmd::WritePmd(Strip()), {pmd::WriteVmd(motion)});
        REQUIRE(r.sets.size() == 1);
        const Anim* arm = FindAnim(r.sets[0], "arm");
        REQUIRE(arm);
        REQUIRE(arm->keys.size() == 2);
        const Keys& t = arm->keys[0];
        CHECK((t.kind == 1 && t.target == 10));
        CHECK((arm->keys[1].kind == 7 && arm->keys[1].target == 0));
        // Keys from the bone's first key frame to its last.
        REQUIRE(t.times.size() == 11);
        CHECK(t.times.front() == 2.0f);
        CHECK(t.times.back() == 12.0f);
        for (int f = 0; f <= 10; ++f) {
            CAPTURE(f);
            const float s = f / 10.0f;
            const bool linear = c.curve[0] == c.curve[1] && c.curve[2] == c.curve[3];
            const float y = linear ? s : BezierAt(c.curve[0] / 127.0f, c.curve[1] / 127.0f, c.curve[2] / 127.0f, c.curve[3] / 127.0f, s);
            CHECK(Near(t.values[size_t(3 * f)], 10 * y, 0.02f));
            // The arm's rest translation (0, 1, 0) is added.
            CHECK(Near(t.values[size_t(3 * f + 1)], 1.0f));
        }
    }
}

TEST_CASE("VMD rotations take the short way and are normalised; bones named by no key stay unanimated") {
    StartedModelSystem started;
    pmd::MotionDesc motion;
    const float h = 0.70710678f;
    // From no turn to minus a quarter turn about z: the negated key is the short way.
    motion.boneKeys = {Key("arm", 0, {0, 0, 0}), Key("arm", 2, {0, 0, 0}, {0, 0, -h, -h}), Key("nobody", 1, {1, 1, 1})};
    const Record r = LoadRecord(pmd::WritePmd(Strip()), {pmd::WriteVmd(motion)});
    REQUIRE(r.sets.size() == 1);
    CHECK(r.sets[0].anims.size() == 1);
    const Anim* arm = FindAnim(r.sets[0], "arm");
    REQUIRE(arm);
    const std::vector<float>& q = arm->keys[1].values;
    REQUIRE(q.size() == 12);
    // Halfway: an eighth turn about z, (0, 0, sin 22.5, cos 22.5) up to sign.
    const float sign = q[7] < 0 ? -1.0f : 1.0f;
    CHECK(Near(sign * q[6], 0.38268343f));
    CHECK(Near(sign * q[7], 0.92387953f));
}

TEST_CASE("motions 000, 001 and 003 beside a model give two sets: the gap ends the search") {
    StartedModelSystem started;
    REQUIRE(WriteFileBytes("walker.pmd", ToBytes(pmd::WritePmd(Strip()))));
    pmd::MotionDesc motion;
    motion.boneKeys = {Key("arm", 0, {0, 0, 0}), Key("arm", 4, {1, 0, 0})};
    for (const char* name : {"walker000.vmd", "walker001.vmd", "walker003.vmd"})
        REQUIRE(WriteFileBytes(name, ToBytes(pmd::WriteVmd(motion))));
    Record r;
    SetReadModelInspectorForTest(Capture, &r);
    const int model = LoadModel("walker.pmd");
    SetReadModelInspectorForTest(nullptr, nullptr);
    REQUIRE(model >= 0);
    REQUIRE(r.sets.size() == 2);
    CHECK(r.sets[0].name == "Anim000");
    CHECK(r.sets[1].name == "Anim001");
    CHECK(GetModelRecord(model)->base->animSetCount == 2);
    CHECK(DeleteModel(model) == 0);
    for (const char* name : {"walker.pmd", "walker000.vmd", "walker001.vmd", "walker003.vmd"}) std::remove(name);
}

TEST_CASE("a failed motion is dropped whole and logged; the model loads with the motions before it") {
    StartedModelSystem started;
    pmd::MotionDesc motion;
    motion.boneKeys = {Key("arm", 0, {0, 0, 0}), Key("arm", 4, {1, 0, 0})};
    const std::string good = pmd::WriteVmd(motion);
    pmd::MotionDesc far = motion;
    far.boneKeys[1].frame = pmd::kVmdMaxFrame + 1;
    struct Case {
        const char* what;
        std::string second;
        const char* message;  // null: none of its own
    } cases[] = {
        {"cut in the bone keys", good.substr(0, good.size() - 30), "VMD Load Error : ファイルのデータが足りません"},
        {"bone key count past the end", good.substr(0, 50) + std::string("\xff\xff\xff\x0f", 4) + good.substr(54),
         "VMD Load Error : ファイルのデータが足りません"},
        {"a frame past the limit", pmd::WriteVmd(far), "VMD Load Error : モーションのフレーム番号が大きすぎます"},
        {"another header", "Vocaloid Motion Data file\0\0\0\0\0" + good.substr(30), nullptr},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.what));
        FreshLog();
        const Record r = LoadRecord(pmd::WritePmd(Strip()), {good, c.second, good});
        REQUIRE(r.sets.size() == 1);
        CHECK(r.sets[0].name == "Anim000");
        // Nothing of the failed motion is left in the record's lists.
        CHECK(r.animCount == int(r.sets[0].anims.size()));
        CHECK(r.keySetCount == 2);
        const std::string log = ReadFileText("Log.txt");
        if (c.message) CHECK(log.find(c.message) != std::string::npos);
        CHECK(log.find("test001.vmd を読み込めませんでした") != std::string::npos);
    }
}

namespace {

// Where a chain's end lands: each bone's translation from its parent turned
// by the rotations of the bones above it (direct-form quaternions).
Vec3 ChainEnd(const std::vector<Vec3>& translations, const std::vector<const float*>& rotations) {
    Vec3 p = translations.back();
    for (size_t i = translations.size() - 1; i-- > 0;) {
        p = Rotate(rotations[i], p);
        p = {p.x + translations[i].x, p.y + translations[i].y, p.z + translations[i].z};
    }
    return p;
}

struct Arm {
    PmdBoneInfo bones[4] = {};
    uint16_t chain[2] = {1, 0};
    PmdIkInfo ik{3, 2, 40, 0.5f * 3.14159265f, 2, chain, nullptr, nullptr};

    // Shoulder at y 10, elbow at 5, wrist at 0; the IK bone at the goal.
    explicit Arm(Vec3 goal) {
        const Vec3 rest[4] = {{0, 10, 0}, {0, -5, 0}, {0, -5, 0}, goal};
        const int parents[4] = {-1, 0, 1, -1};
        for (int i = 0; i < 4; ++i) {
            bones[i].parent = parents[i];
            bones[i].rest = rest[i];
            bones[i].translation[0] = rest[i].x, bones[i].translation[1] = rest[i].y, bones[i].translation[2] = rest[i].z;
            bones[i].rotation[3] = 1;
            bones[i].ikMoved = i != 3;
        }
        UpdatePmdBoneMatrices(4, bones);
    }
    Vec3 Wrist() const {
        return ChainEnd({bones[0].rest, bones[1].rest, bones[2].rest},
                        {bones[0].rotation, bones[1].rotation, bones[2].rotation});
    }
};

float Distance(Vec3 a, Vec3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

}  // namespace

TEST_CASE("a two-bone IK chain brings its end to the goal within 0.01") {
    StartedModelSystem started;
    const Vec3 goals[] = {{3, 4, 1}, {-2, 6, -3}, {4, 8, 2}, {0, 3, 5}};
    for (const Vec3& goal : goals) {
        CAPTURE(goal.x);
        CAPTURE(goal.y);
        CAPTURE(goal.z);
        Arm arm(goal);
        ApplyPmdIkList(&arm.ik, 0, arm.bones);
        CHECK(Distance(arm.Wrist(), goal) < 0.01f);
        // The solver's own matrices agree with the chain's rotations.
        CHECK(Distance({arm.bones[2].world.m[3][0], arm.bones[2].world.m[3][1], arm.bones[2].world.m[3][2]}, goal) < 0.01f);
    }
}

TEST_CASE("a knee, found by its Shift-JIS name, turns about x alone, within -pi to -0.002") {
    StartedModelSystem started;
    struct Case {
        const char* middle;
        bool knee;
    } cases[] = {{"左ひざ", true}, {"右ひざ下", true}, {"左ひじ", false}};
    for (const Case& c : cases) {
        CAPTURE(c.middle);
        pmd::ModelDesc m;
        m.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
        m.indices = {0, 2, 1};
        m.bones = {{"左足", 0xFFFF, 0, {0, 10, 0}}, {c.middle, 0, 0, {0, 5, 0}}, {"左足首", 1, 0, {0, 0, 0}}, {"左足ＩＫ", 0xFFFF, 0, {0, 0, 0}}};
        m.iks = {{3, 2, 40, 0.5f, {1, 0}}};
        // The goal in front of the leg (-z) and up: a free knee bends forward to reach it.
        pmd::MotionDesc motion;
        motion.boneKeys = {Key("左足ＩＫ", 0, {0, 4, -2}), Key("左足ＩＫ", 1, {0, 4, -2})};
        const Record r = LoadRecord(pmd::WritePmd(m), {pmd::WriteVmd(motion)});
        REQUIRE(r.sets.size() == 1);
        const Anim* hip = FindAnim(r.sets[0], "左足");
        const Anim* middle = FindAnim(r.sets[0], c.middle);
        const Anim* ankle = FindAnim(r.sets[0], "左足首");
        REQUIRE((hip && middle && ankle));
        // Moved by IK: keys for every frame of the motion, 0 and 1.
        CHECK(middle->keys[1].times == std::vector<float>{0, 1});
        const float* q = middle->keys[1].values.data();
        if (c.knee) {
            CHECK(Near(q[1], 0, 1e-5f));
            CHECK(Near(q[2], 0, 1e-5f));
            const float x = 2 * std::atan2(q[0], q[3]);
            CHECK(x >= -3.1416f);
            CHECK(x <= -0.002f);
        } else {
            auto at = [](const Anim* a) { return Vec3{a->keys[0].values[0], a->keys[0].values[1], a->keys[0].values[2]}; };
            const Vec3 end = ChainEnd({at(hip), at(middle), at(ankle)},
                                      {hip->keys[1].values.data(), q, ankle->keys[1].values.data()});
            CHECK(Distance(end, {0, 4, -2}) < 0.01f);
        }
    }
}

TEST_CASE("an IK solve stops once an iteration turns no bone: the goal reached or out of reach") {
    StartedModelSystem started;
    struct Case {
        Vec3 goal;
        float reach;  // where the wrist ends: the goal when reachable, else 10 from the shoulder towards it
    } cases[] = {{{3, 4, 1}, 0}, {{-2, 6, -3}, 0}, {{4, 8, 2}, 0}, {{0, 3, 5}, 0}, {{0, -20, 0}, 10}, {{30, 10, 0}, 10}};
    for (const Case& c : cases) {
        CAPTURE(c.goal.x);
        CAPTURE(c.goal.y);
        Arm arm(c.goal);
        arm.ik.iterations = 65535;
        const int64_t before = GetPmdIkStepsForTest();
        REQUIRE(ApplyPmdIkList(&arm.ik, 0, arm.bones) == 0);
        // Two links: without the stop, 131,070 steps.
        CHECK(GetPmdIkStepsForTest() - before < 2000);
        Vec3 expected = c.goal;
        if (c.reach > 0) {
            const Vec3 d = {c.goal.x, c.goal.y - 10, c.goal.z};
            const float length = Distance(d, {0, 0, 0});
            expected = {d.x * c.reach / length, 10 + d.y * c.reach / length, d.z * c.reach / length};
        }
        CHECK(Distance(arm.Wrist(), expected) < 0.01f);
    }
}

TEST_CASE("IK baking stops at the load's work budget, logged, and the model loads without the motion") {
    StartedModelSystem started;
    // 65,535 iterations of steps too small to ever arrive, over 30,001 frames:
    // about 8 billion steps unbounded, from a 600-byte model and a 300-byte motion.
    pmd::ModelDesc m;
    m.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    m.indices = {0, 2, 1};
    m.bones = {{"左足", 0xFFFF, 0, {0, 10, 0}}, {"左ひざ", 0, 0, {0, 5, 0}}, {"左足首", 1, 0, {0, 0, 0}}, {"左足ＩＫ", 0xFFFF, 0, {0, 0, 0}}};
    m.iks = {{3, 2, 65535, 0.000001f, {1, 0}}};
    pmd::MotionDesc motion;
    motion.boneKeys = {Key("左足ＩＫ", 0, {0, 4, -2}), Key("左足ＩＫ", pmd::kVmdMaxFrame, {0, 4, -2})};
    const std::string model = pmd::WritePmd(m), vmd = pmd::WriteVmd(motion);
    CHECK(model.size() < 1000);
    CHECK(vmd.size() < 400);
    const int64_t before = GetPmdBakeWorkForTest();
    const Record r = LoadRecord(model, {vmd, vmd});
    const int64_t work = GetPmdBakeWorkForTest() - before;
    MESSAGE("work units spent on the hostile pair: ", work);
    // The refused motion ends the search: the second is never read.
    CHECK(work <= PmdMotionBudget::kFixedWork + PmdMotionBudget::kWorkPerMotionByte * int64_t(vmd.size()));
    CHECK(work > PmdMotionBudget::kFixedWork / 2);
    CHECK(r.sets.empty());
    CHECK(ReadFileText("Log.txt").find("VMD Load Error : ＩＫの計算量が上限を超えました") != std::string::npos);
}

namespace {

// A motion of one key (169 bytes) or of one bone keyed at two frames (280 bytes).
std::string KeyedAt(const std::string& bone, uint32_t frame, bool twoKeys = false) {
    pmd::MotionDesc motion;
    if (twoKeys) motion.boneKeys.push_back(Key(bone, 0, {0, 0, 0}));
    motion.boneKeys.push_back(Key(bone, frame, {0, 1, 0}));
    return pmd::WriteVmd(motion);
}

// A straight chain of `links` bones hanging from "root", its end the target of
// an IK bone that sits on it already (so each solve stops at once); "x" stands
// apart. `links` + 1 bones are IK-moved.
pmd::ModelDesc ChainModel(int links) {
    pmd::ModelDesc m;
    m.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    m.indices = {0, 2, 1};
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}, {"x", 0xFFFF, 0, {5, 0, 0}}};
    pmd::IkDesc ik;
    for (int i = 0; i <= links; ++i) {
        m.bones.push_back({"c" + std::to_string(i), uint16_t(i == 0 ? 0 : m.bones.size() - 1), 0, {0, -float(i), 0}});
        if (i < links) ik.chain.insert(ik.chain.begin(), uint16_t(m.bones.size() - 1));
    }
    ik.target = uint16_t(m.bones.size() - 1);
    ik.bone = uint16_t(m.bones.size());
    m.bones.push_back({"goal", 0xFFFF, 0, {0, -float(links), 0}});
    ik.iterations = 10;
    m.iks = {ik};
    return m;
}

// How many motions of `bytes` bytes, each baking `keys` keys, the key bytes of one load take before the first refused.
int MotionsThatFit(int64_t bytes, int64_t keys, int offered) {
    PmdMotionBudget budget;
    for (int n = 0; n < offered; ++n) {
        budget.Grant(bytes);
        if (keys * kPmdKeyRecordBytes > budget.keyBytesLeft) return n;
        budget.keyBytesLeft -= keys * kPmdKeyRecordBytes;
    }
    return offered;
}

}  // namespace

TEST_CASE("hostile skeletons and tiny motions keyed at frame 30,000 spend at most the load's stated work and key bytes") {
    StartedModelSystem started;
    pmd::ModelDesc emptyChains;
    emptyChains.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    emptyChains.indices = {0, 2, 1};
    emptyChains.bones = {{"a", 0xFFFF, 0, {0, 0, 0}}, {"b", 0, 0, {0, 1, 0}}};
    pmd::ModelDesc manyRecords = emptyChains;
    for (int i = 0; i < 58; ++i) emptyChains.iks.push_back({0, 1, 10, 1, {}});
    for (int i = 0; i < 65535; ++i) manyRecords.iks.push_back({0, 1, 65535, 1, {}});
    pmd::ModelDesc oneBoneChain = emptyChains;
    oneBoneChain.bones = {{"a", 0xFFFF, 0, {0, 0, 0}}, {"b", 0, 0, {0, 1, 0}}, {"t", 1, 0, {0, 1, 0}}, {"ik", 0xFFFF, 0, {3, 0, 0}}};
    // Steps of a millionth of a turn towards a goal out of reach: every step turns the bone.
    oneBoneChain.iks = {{3, 2, 65535, 0.000001f, std::vector<uint16_t>(138, 1)}};
    const pmd::ModelDesc chain5 = ChainModel(5);  // six IK-moved bones: 6 x 30,001 keys a motion

    struct Case {
        const char* name;
        std::string model;
        std::vector<std::string> motions;
        int setsAtMost;       // sets that may be made
        int setsExpected;     // -1: any number up to setsAtMost
        const char* message;  // the refusal's log line, or null
    } cases[] = {
        {"58 empty IK chains beside 139 motions of one key at frame 30,000", pmd::WritePmd(emptyChains),
         std::vector<std::string>(139, KeyedAt("a", 30000)), 138, -1, "ＩＫの計算量が上限を超えました"},
        {"65,535 empty IK records of 65,535 iterations, one key at frame 30,000", pmd::WritePmd(manyRecords), {KeyedAt("a", 30000)}, 0, 0, "ＩＫの計算量が上限を超えました"},
        {"one chain naming one bone 138 times, 65,535 iterations, one key at frame 30,000", pmd::WritePmd(oneBoneChain), {KeyedAt("ik", 30000)}, 0, 0, "ＩＫの計算量が上限を超えました"},
        {"three 169-byte motions at frame 30,000 beside six IK-moved bones", pmd::WritePmd(chain5),
         std::vector<std::string>(3, KeyedAt("x", 30000)), 3, MotionsThatFit(169, 7 * 30001 - 30000, 3),
         "キーの総数が上限を超えました"},
        {"139 motions of 280 bytes beside six IK-moved bones", pmd::WritePmd(chain5),
         std::vector<std::string>(139, KeyedAt("x", 30000, true)), 139, MotionsThatFit(280, 7 * 30001, 139),
         "キーの総数が上限を超えました"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        FreshLog();
        int64_t motionBytes = 0;
        for (const std::string& v : c.motions) motionBytes += int64_t(v.size());
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        const int64_t before = GetPmdBakeWorkForTest();
        const Record r = LoadRecord(c.model, c.motions);
        const int64_t work = GetPmdBakeWorkForTest() - before;
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        MESSAGE(std::string(c.name), ": ", r.sets.size(), " sets, ", work, " work units, peak ", peak, " tracked bytes");
        // Never more than the fixed work and the share of every motion offered.
        CHECK(work <= PmdMotionBudget::kFixedWork + PmdMotionBudget::kWorkPerMotionByte * motionBytes);
        // The goal for hostile input: 64 MB, whatever the motions ask for.
        CHECK(peak < (int64_t(64) << 20));
        CHECK(int(r.sets.size()) <= c.setsAtMost);
        if (c.setsExpected >= 0) CHECK(int(r.sets.size()) == c.setsExpected);
        if (c.message) CHECK(ReadFileText("Log.txt").find(c.message) != std::string::npos);
    }
}

TEST_CASE("a skeleton of 25,000 bones with one IK record poses only the bones IK reads, each frame") {
    StartedModelSystem started;
    pmd::ModelDesc m;
    m.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    m.indices = {0, 2, 1};
    for (int i = 0; i < 25000; ++i) m.bones.push_back({"b" + std::to_string(i), 0xFFFF, 0, {0, 0, 0}});
    m.bones[1].parent = 0;
    m.iks = {{2, 1, 10, 1, {}}};  // goal b2, target b1 (a child of b0): three bones posed a frame
    const std::string model = pmd::WritePmd(m);
    CHECK(model.size() > 900000);
    const int64_t before = GetPmdBakeWorkForTest();
    const Record r = LoadRecord(model, {KeyedAt("b7", 30000)});
    const int64_t work = GetPmdBakeWorkForTest() - before;
    // The walk of the bones and the record once, then each of 30,001 frames:
    // three bones posed and the empty chain's target composed.
    CHECK(work == 25000 + 1 + 30001 * (3 + 1));
    REQUIRE(r.sets.size() == 1);
    const Anim* target = FindAnim(r.sets[0], "b1");
    REQUIRE(target);
    CHECK(target->keys[0].times.size() == 30001);
}

TEST_CASE("a real 30,000-frame motion of two IK legs and a keyed body loads whole") {
    StartedModelSystem started;
    pmd::ModelDesc m;
    m.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    m.indices = {0, 2, 1};
    m.bones = {{"センター", 0xFFFF, 0, {0, 10, 0}}, {"下半身", 0, 0, {0, 10, 0}}};
    for (int side = 0; side < 2; ++side) {
        const float x = side ? -1.0f : 1.0f;
        const uint16_t hip = uint16_t(m.bones.size());
        m.bones.push_back({side ? "右足" : "左足", 1, 0, {x, 9, 0}});
        m.bones.push_back({side ? "右ひざ" : "左ひざ", hip, 0, {x, 5, 0}});
        m.bones.push_back({side ? "右足首" : "左足首", uint16_t(hip + 1), 0, {x, 1, 0}});
        m.bones.push_back({side ? "右足ＩＫ" : "左足ＩＫ", 0xFFFF, 0, {x, 1, 0}});
        m.iks.push_back({uint16_t(hip + 3), uint16_t(hip + 2), 40, 0.5f, {uint16_t(hip + 1), hip}});
    }
    for (int i = 0; i < 8; ++i) m.bones.push_back({"上半身" + std::to_string(i), uint16_t(i ? m.bones.size() - 1 : 0), 0, {0, 11 + float(i), 0}});
    // A key every 30 frames on the body and both IK bones (their goals stepping back and forth within reach).
    pmd::MotionDesc motion;
    for (uint32_t f = 0; f <= 30000; f += 30) {
        const float s = float(f % 120) / 120.0f;
        motion.boneKeys.push_back(Key("センター", f, {0, -0.5f * s, s}));
        motion.boneKeys.push_back(Key("左足ＩＫ", f, {0, 1.5f * s, -s}));
        motion.boneKeys.push_back(Key("右足ＩＫ", f, {0, 1.5f * (1 - s), s - 1}));
        for (int i = 0; i < 8; ++i)
            motion.boneKeys.push_back(Key("上半身" + std::to_string(i), f, {0, 0, 0}, {0.02f * s, 0, 0, 1}));
    }
    const std::string vmd = pmd::WriteVmd(motion);
    MESSAGE("motion bytes: ", vmd.size());
    FreshLog();
    const int64_t before = GetPmdBakeWorkForTest();
    const Record r = LoadRecord(pmd::WritePmd(m), {vmd});
    MESSAGE("work units: ", GetPmdBakeWorkForTest() - before);
    CHECK(ReadFileText("Log.txt").find("VMD Load Error") == std::string::npos);
    REQUIRE(r.sets.size() == 1);
    CHECK(r.sets[0].length == 30000.0f);
    for (const char* bone : {"左足", "左ひざ", "左足首", "右足", "右ひざ", "右足首"}) {
        CAPTURE(bone);
        const Anim* a = FindAnim(r.sets[0], bone);
        REQUIRE(a);
        CHECK(a->keys[1].times.size() == 30001);
    }
}
