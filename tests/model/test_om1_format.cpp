// The engine's own compressed model format: bases written out and read back
// equal, the packed forms decoding as the format defines them, and damaged
// images refused with nothing left behind.
#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/engine_lz.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "testing/core/core_testing.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_format.h"
#include "engine/model/om1_writer.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"


using namespace pusher_engine;

using namespace fixtures;

namespace {

using Bytes = std::vector<uint8_t>;

// A loader is handed size + 1 bytes, the last 0, as LoadModel does.
int LoadImage(int (*loader)(const uint8_t*, int, const char*, const char*, const char*), const Bytes& bytes) {
    // This copy is gone when the function returns, while the tests go on reading the loaded base,
    // so a loader may not keep pointers into it. The size passed on leaves out the added 0.
    Bytes image = bytes;
    image.push_back(0);
    return loader(image.data(), int(bytes.size()), "models/model.bin", "model", "models");
}
int LoadOm1(const Bytes& file) { return LoadImage(LoadModelFromOM1Image, file); }

// Object b is nested in a and has its own material, a fifth vertex and a third face, so the two
// frames differ in their counts as well as their values. A mix-up between them shows when the
// bases are compared.
mqo::Document TwoObjects() {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"red"}, mqo::MaterialDesc{"blue"}};
    d.materials[0].color[1] = 0.25f;
    d.materials[1].power = 12;
    mqo::ObjectDesc a = SquareObject("a", 0);
    a.translation[0] = 3;
    mqo::ObjectDesc b = SquareObject("b", 1);
    b.depth = 1;
    b.rotation[1] = 30;
    b.vertices.push_back({0.5f, 2, 0.125f});
    b.faces.push_back({{1, 2, 4}, 1, {0, 0, 1, 0, 0.5f, 1}, {}});
    d.objects = {a, b};
    return d;
}

// Two frames, of which only Root has a mesh, so Arm is a frame with no positions. The mesh mixes a
// quad with a triangle and gives each its own normal.
xfile::Document SkinnedX() {
    xfile::Document d;
    xfile::MeshDesc m;
    m.name = "Body";
    m.vertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}, {{0.5f, 2, 0}}};
    m.faces = {{0, 1, 2, 3}, {2, 4, 3}};
    m.normals = {{{0, 0, -1}}, {{0.6f, 0, -0.8f}}};
    m.normalFaces = {{0, 0, 0, 0}, {1, 1, 1}};
    m.uv = {{{0, 0}}, {{1, 0}}, {{1, 1}}, {{0, 1}}, {{0.3f, 0.7f}}};
    m.materialList = true;
    m.faceMaterials = {0, 0};
    m.materials = {{"Skin", {{1, 0.5f, 0, 1}}, 5, {{0.1f, 0.1f, 0.1f}}, {{0, 0, 0.2f}}, ""}};
    // Vertex 2 is held half by each bone and vertex 4 by Arm alone. The weights of each vertex sum
    // to 1, and the 0.5 cannot be stored exactly, which makes the writer choose its wider weights.
    m.skins = {{"Arm", {2, 4}, {0.5f, 1}, {}}, {"Root", {0, 1, 2, 3}, {1, 1, 0.5f, 1}, {}}};
    // The translation sits in the last row. This offset of (-1, -2, -3) undoes the Arm frame's own
    // (1, 2, 3), so the skin is undisturbed in the rest pose.
    m.skins[0].offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
    m.skins[1].offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    xfile::FrameDesc arm;
    arm.name = "Arm";
    arm.hasMatrix = true;
    arm.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    xfile::FrameDesc root;
    root.name = "Root";
    root.meshes = {m};
    root.children = {arm};
    d.frames = {root};
    xfile::AnimationDesc a{"", "Arm", {}};
    a.keys.push_back({2, {0, 5, 10}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});
    d.animationSets = {{"Walk", {a}}};
    return d;
}

int LoadMqoBase(const mqo::Document& d) { return LoadMqoText(mqo::WriteDocument(d)); }
int LoadXBase(const xfile::Document& d) {
    const std::string text = xfile::WriteDocument(d, xfile::Form::kText);
    return LoadImage(LoadXFile, Bytes(text.begin(), text.end()));
}

// Pointers from two bases cannot be compared directly, so each is turned into its place in its own
// table. Null becomes -1, which makes "none" in one base equal only to "none" in the other.
template <typename T>
int IndexIn(const T* item, const T* table) {
    return item ? int(item - table) : -1;
}

// Compares bits, not values: 0.0 and -0.0 differ here, while two NaNs with the same bits agree.
bool SameFloats(const float* a, const float* b, int n) { return std::memcmp(a, b, size_t(n) * 4) == 0; }

// Faces as sorted triples of vertex numbers: the format rebuilds them in list order.
std::vector<std::array<int32_t, 3>> FaceSet(const ModelBaseMesh& m) {
    // A face takes four words, of which the last three are its vertex numbers. Only the faces are
    // sorted, not the corners within one, so a reversed or rotated face still counts as different.
    // Repeated faces are kept and must occur equally often.
    std::vector<std::array<int32_t, 3>> out;
    const auto* w = static_cast<const int32_t*>(m.faces);
    for (int f = 0; f < m.faceCount; ++f) out.push_back({w[f * 4 + 1], w[f * 4 + 2], w[f * 4 + 3]});
    std::sort(out.begin(), out.end());
    return out;
}

// Every field of the two bases that the format carries, compared. Weights are
// stored in 8 or 16 bits; `weightStep` is the largest rounding allowed.
void CheckSameBase(const ModelBaseRecord& a, const ModelBaseRecord& b, float weightStep = 0.0f) {
    // The counts stop the test when they differ because they bound the loops below. Most single
    // fields use CHECK instead, so one run reports more than the first difference.
    REQUIRE(a.frameCount == b.frameCount);
    REQUIRE(a.meshCount == b.meshCount);
    REQUIRE(a.materialCount == b.materialCount);
    REQUIRE(a.textureCount == b.textureCount);
    REQUIRE(a.triangleListCount == b.triangleListCount);
    REQUIRE(a.skinBoneCount == b.skinBoneCount);
    CHECK(a.topFrameCount == b.topFrameCount);
    CHECK(a.vertexTotals[0] == b.vertexTotals[0]);
    CHECK(a.vertexTotals[1] == b.vertexTotals[1]);
    CHECK(a.vertexTotals[2] == b.vertexTotals[2]);
    CHECK(SameFloats(&a.boxMax.x, &b.boxMax.x, 3));
    CHECK(SameFloats(&a.boxMin.x, &b.boxMin.x, 3));
    CHECK(a.boxValid == b.boxValid);
    for (int i = 0; i < a.frameCount; ++i) {
        const ModelBaseFrame &fa = a.frames[i], &fb = b.frames[i];
        CAPTURE(i);
        CHECK(std::string(fa.name) == fb.name);
        CHECK(IndexIn(fa.parent, a.frames) == IndexIn(fb.parent, b.frames));
        CHECK(IndexIn(fa.firstChild, a.frames) == IndexIn(fb.firstChild, b.frames));
        CHECK(IndexIn(fa.nextSibling, a.frames) == IndexIn(fb.nextSibling, b.frames));
        CHECK(SameFloats(&fa.translation.x, &fb.translation.x, 3));
        CHECK(SameFloats(&fa.scale.x, &fb.scale.x, 3));
        CHECK(SameFloats(&fa.rotation.x, &fb.rotation.x, 3));
        CHECK(SameFloats(fa.quaternion, fb.quaternion, 4));
        CHECK(fa.rotationOrder == fb.rotationOrder);
        CHECK(std::memcmp(&fa.worldMatrix, &fb.worldMatrix, sizeof fa.worldMatrix) == 0);
        CHECK(fa.flags == fb.flags);
        CHECK(fa.smoothingAngle == fb.smoothingAngle);
        CHECK(fa.normalsRecalculated == fb.normalsRecalculated);
        CHECK(fa.meshCount == fb.meshCount);
        CHECK(IndexIn(fa.firstMesh, a.meshes) == IndexIn(fb.firstMesh, b.meshes));
        CHECK(fa.skinBoneCount == fb.skinBoneCount);
        CHECK(IndexIn(fa.firstSkinBone, a.skinBones) == IndexIn(fb.firstSkinBone, b.skinBones));
        REQUIRE(fa.skinBoneUseCount == fb.skinBoneUseCount);
        for (int k = 0; k < fa.skinBoneUseCount; ++k)
            CHECK(IndexIn(fa.skinBoneUses[k], a.skinBones) == IndexIn(fb.skinBoneUses[k], b.skinBones));
        // One pass for each of the frame's two ranges, the change bits and then the stale bits.
        for (int r = 0; r < 2; ++r) {
            const BitRange &ra = r ? fa.staleBits : fa.changeBits, &rb = r ? fb.staleBits : fb.changeBits;
            CHECK(ra.firstWord == rb.firstWord);
            CHECK(ra.maskWordCount == rb.maskWordCount);
            CHECK(ra.ownMask == rb.ownMask);
            REQUIRE((ra.maskWords == nullptr) == (rb.maskWords == nullptr));
            if (ra.maskWords) {
                // The words each range sets, however the base holds them (shared or its own).
                std::vector<uint32_t> wa(size_t(ra.maskWordCount)), wb(size_t(rb.maskWordCount));
                GetBitRangeWords(&ra, wa.data());
                GetBitRangeWords(&rb, wb.data());
                CHECK(wa == wb);
            }
        }
        REQUIRE(fa.positionCount == fb.positionCount);
        REQUIRE(fa.maxBonesPerVertex == fb.maxBonesPerVertex);
        // Differences are counted over the frame and checked once at its end, so a large grid with
        // 66,049 positions does not make a check for each of them.
        int pairsApart = 0, positionsApart = 0;
        for (int p = 0; p < fa.positionCount; ++p) {
            // A record is 12 bytes of position and then pairs of a bone number and a weight, 8
            // bytes each: pair 0 lies at 12 and 16, pair 1 at 20 and 24. Each base is walked with
            // its own record size.
            const auto* pa = static_cast<const uint8_t*>(fa.positions) + size_t(p) * size_t(fa.positionRecordBytes);
            const auto* pb = static_cast<const uint8_t*>(fb.positions) + size_t(p) * size_t(fb.positionRecordBytes);
            if (std::memcmp(pa, pb, 12) != 0) ++positionsApart;
            for (int k = 0; k < fa.maxBonesPerVertex; ++k) {
                int32_t boneA, boneB;
                float wa, wb;
                std::memcpy(&boneA, pa + 12 + 8 * k, 4), std::memcpy(&wa, pa + 16 + 8 * k, 4);
                std::memcpy(&boneB, pb + 12 + 8 * k, 4), std::memcpy(&wb, pb + 16 + 8 * k, 4);
                // Counted before the end mark is looked at, so a list that ends sooner in one base
                // than in the other is caught at the pair where they part.
                if (boneA != boneB) ++pairsApart;
                if (boneA < 0) break;  // what follows the end mark is not a pair
                // Written as "not within the step" so that a NaN weight, for which every
                // comparison is false, counts as a difference.
                if (!(std::fabs(wa - wb) <= weightStep)) ++pairsApart;
            }
        }
        CHECK(positionsApart == 0);
        CHECK(pairsApart == 0);
        REQUIRE(fa.normalCount == fb.normalCount);
        int normalsApart = 0;
        // A normal's record is nine floats, and these may differ slightly, unlike the positions.
        // The tolerance has a fixed and a relative part: 0.00001 near zero, 0.00002 at a value of
        // 1.
        for (int n = 0; n < fa.normalCount * 9; ++n)
            if (!(std::fabs(fa.normals[n] - fb.normals[n]) <= 1e-5f * (1 + std::fabs(fa.normals[n])))) ++normalsApart;
        CHECK(normalsApart == 0);
    }
    for (int i = 0; i < a.meshCount; ++i) {
        const ModelBaseMesh &ma = a.meshes[i], &mb = b.meshes[i];
        CAPTURE(i);
        CHECK(IndexIn(ma.frame, a.frames) == IndexIn(mb.frame, b.frames));
        CHECK(IndexIn(ma.material, a.materials) == IndexIn(mb.material, b.materials));
        CHECK(ma.hasDiffuseColors == mb.hasDiffuseColors);
        CHECK(ma.hasVertexAlpha == mb.hasVertexAlpha);
        CHECK(ma.visible == mb.visible);
        CHECK(ma.texCoordSets == mb.texCoordSets);
        REQUIRE(ma.vertexCount == mb.vertexCount);
        REQUIRE(ma.faceVertexBytes == mb.faceVertexBytes);
        // The face vertices must match byte for byte and in order, because faces and triangle
        // lists refer to them by number.
        CHECK(std::memcmp(ma.faceVertices, mb.faceVertices, size_t(ma.vertexCount) * size_t(ma.faceVertexBytes)) == 0);
        CHECK(FaceSet(ma) == FaceSet(mb));
        CHECK(ma.triangleListCount == mb.triangleListCount);
        CHECK(IndexIn(ma.firstTriangleList, a.triangleLists) == IndexIn(mb.firstTriangleList, b.triangleLists));
    }
    for (int i = 0; i < a.triangleListCount; ++i) {
        const ModelBaseTriangleList &la = a.triangleLists[i], &lb = b.triangleLists[i];
        CAPTURE(i);
        CHECK(la.type == lb.type);
        CHECK(la.softwareStride == lb.softwareStride);
        REQUIRE(la.vertexCount == lb.vertexCount);
        REQUIRE(la.indexCount == lb.indexCount);
        REQUIRE(la.boneCount == lb.boneCount);
        CHECK(std::memcmp(la.bones, lb.bones, size_t(la.boneCount) * 4) == 0);
        CHECK(std::memcmp(la.faceVertexNumbers, lb.faceVertexNumbers, size_t(la.vertexCount) * 4) == 0);
        CHECK(std::memcmp(la.indices, lb.indices, size_t(la.indexCount) * 2) == 0);
        // The vertices made from the records: every word the same, weights rounded at most so.
        const size_t words = size_t(la.vertexCount) * size_t(la.softwareStride) / 4;
        const auto* va = static_cast<const uint32_t*>(la.vertices);
        const auto* vb = static_cast<const uint32_t*>(lb.vertices);
        size_t wordsApart = 0;
        for (size_t w = 0; w < words; ++w) {
            float fa, fb;
            std::memcpy(&fa, &va[w], 4), std::memcpy(&fb, &vb[w], 4);
            // Equal bits pass whatever the word holds, even if it is no float. Only words that
            // differ are read as floats and given the weight tolerance; a NaN then counts as a
            // difference. With a step of 0, the two zeros still agree.
            if (!(va[w] == vb[w] || std::fabs(fa - fb) <= weightStep)) ++wordsApart;
        }
        CHECK(wordsApart == 0);
    }
    for (int i = 0; i < a.materialCount; ++i) {
        const ModelBaseMaterial &ma = a.materials[i], &mb = b.materials[i];
        CAPTURE(i);
        CHECK(std::string(ma.name) == mb.name);
        CHECK(SameFloats(ma.diffuse, mb.diffuse, 4));
        CHECK(SameFloats(ma.ambient, mb.ambient, 4));
        CHECK(SameFloats(ma.specular, mb.specular, 4));
        CHECK(SameFloats(ma.emissive, mb.emissive, 4));
        CHECK(ma.power == mb.power);
        CHECK(std::memcmp(ma.layerCount, mb.layerCount, sizeof ma.layerCount) == 0);
        CHECK(std::memcmp(ma.layers, mb.layers, sizeof ma.layers) == 0);
        CHECK(std::memcmp(ma.singleTextures, mb.singleTextures, sizeof ma.singleTextures) == 0);
        CHECK(ma.word == mb.word);
        CHECK(ma.kind == mb.kind);
        CHECK(ma.mode0 == mb.mode0);
        CHECK(ma.mode1 == mb.mode1);
        CHECK(std::memcmp(ma.words, mb.words, sizeof ma.words) == 0);
        CHECK(ma.flag == mb.flag);
        CHECK(ma.value == mb.value);
        CHECK(ma.hasTexture == mb.hasTexture);
        CHECK(ma.texture == mb.texture);
        CHECK(ma.bumpMapped == mb.bumpMapped);
        CHECK(ma.toonTexture == mb.toonTexture);
        CHECK(ma.toonTexture2 == mb.toonTexture2);
        CHECK(ma.toonMode == mb.toonMode);
        CHECK(ma.sphereMap == mb.sphereMap);
        CHECK(ma.outlineSize == mb.outlineSize);
        CHECK(SameFloats(ma.outlineColor, mb.outlineColor, 4));
        CHECK(ma.blendMode == mb.blendMode);
        CHECK(ma.opacity == mb.opacity);
    }
    for (int i = 0; i < a.skinBoneCount; ++i) {
        const ModelBaseSkinBone &sa = a.skinBones[i], &sb = b.skinBones[i];
        CHECK(std::memcmp(&sa.offset, &sb.offset, sizeof sa.offset) == 0);
        CHECK(sa.translationOnly == sb.translationOnly);
        CHECK(sa.boneFrame == sb.boneFrame);
        CHECK(sa.useCount == sb.useCount);
    }
}

// Writes a base, reads it back, compares, and frees both; the heap is as before.
void RoundTrip(int base, float weightStep, const Om1WriteOptions* options = nullptr, std::set<std::string>* forms = nullptr) {
    REQUIRE(base >= 0);
    Bytes file;
    REQUIRE(WriteModelBaseOM1(base, &file, options, forms) == 0);
    // Counted with the first base still loaded: the balance covers just what reading back
    // allocates and deleting returns.
    const int live = GetTrackedAllocCount();
    const int back = LoadOm1(file);
    REQUIRE(back >= 0);
    // Both bases must be alive here, since the comparison follows pointers into each of them.
    CheckSameBase(*GetModelBaseRecord(base), *GetModelBaseRecord(back), weightStep);
    CHECK(DeleteModelBase(back) == 0);
    CHECK(GetTrackedAllocCount() == live);
    CHECK(DeleteModelBase(base) == 0);
}

// The decoded image of a file, with the four magic bytes in front as the reader sees it.
Bytes Decode(const Bytes& file) {
    // With no output buffer the decoder only reports the decoded size; the second call fills the
    // buffer and must arrive at the same number.
    const uint32_t size = DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), nullptr, 0);
    Bytes image(size + 4);
    // The magic is not compressed. Keeping it in front makes offsets in this image count from the
    // start of the file, which is how the header fields and record links are addressed.
    std::memcpy(image.data(), file.data(), 4);
    REQUIRE(DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), image.data() + 4, size) == size);
    return image;
}
// A base's file, the base deleted.
Bytes WrittenAndDropped(int base) {
    REQUIRE(base >= 0);
    Bytes file;
    REQUIRE(WriteModelBaseOM1(base, &file) == 0);
    DeleteModelBase(base);
    return file;
}
// The reverse of Decode, used to turn an edited image into a file again.
Bytes Encode(const Bytes& image) {
    // Sized for the worst case, in which the data does not shrink, and cut to the real length
    // after encoding. The magic's four bytes are added on top and copied as they are.
    Bytes file(size_t(EngineLzBound(uint32_t(image.size() - 4))) + 4);
    std::memcpy(file.data(), image.data(), 4);
    const uint32_t n = EncodeEngineLz(image.data() + 4, uint32_t(image.size() - 4), file.data() + 4, uint32_t(file.size() - 4));
    REQUIRE(n != kEngineLzError);
    file.resize(n + 4);
    return file;
}
// Put together from single bytes, lowest first, so the host's byte order and the alignment of the
// offset do not matter: 78 56 34 12 reads as 0x12345678.
uint32_t Get32(const Bytes& b, uint32_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; }
void Put32(Bytes& b, uint32_t at, uint32_t v) {
    // The cast keeps the low eight bits of each shift, so the lowest byte lands first, matching
    // Get32.
    for (int i = 0; i < 4; ++i) b[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST_CASE("a Metasequoia model written out reads back as the same base") {
    StartedModelSystem started;
    std::set<std::string> forms;
    // No weights are involved, so the step is 0 and no rounding is allowed in the vertices.
    RoundTrip(LoadMqoBase(TwoObjects()), 0.0f, nullptr, &forms);
    CHECK(forms.count("weights/none"));
}

TEST_CASE("a skinned DirectX model reads back with its bones, weights within their 16-bit step") {
    StartedModelSystem started;
    std::set<std::string> forms;
    // Half of one 16-bit step, about 0.0000076, is the most that rounding can cost. The skin
    // reaches it: 0.5 x 65535 = 32767.5 falls exactly between two storable values.
    RoundTrip(LoadXBase(SkinnedX()), 0.5f / 65535.0f, nullptr, &forms);
    CHECK(forms.count("weights/index8"));
    // 0.5 has no exact 8-bit form.
    CHECK(forms.count("weights/weight16"));
}

TEST_CASE("the writer compresses with real matches and a valid file wins over the text loaders") {
    StartedModelSystem started;
    const int base = LoadMqoBase(TwoObjects());
    REQUIRE(base >= 0);
    Bytes file;
    REQUIRE(WriteModelBaseOM1(base, &file) == 0);
    const Bytes image = Decode(file);
    // Bytes that were merely passed through would leave the file about as long as the image, so
    // saving a quarter shows that repeats were really found.
    CHECK(file.size() < image.size() * 3 / 4);
    CHECK(DeleteModelBase(base) == 0);
    // Named as a Metasequoia file, it is still read as the engine's own format.
    REQUIRE(WriteFileBytes("om1_as.mqo", file));
    // Goes through the general loader, which has to recognise the contents before the extension
    // can send the file to the text reader.
    const int model = LoadModel("om1_as.mqo");
    CHECK(model >= 0);
    if (model >= 0) {
        CHECK(std::string(GetModelRecord(model)->base->name) == "om1_as");
        CHECK(GetModelRecord(model)->base->frameCount == 2);
        CHECK(DeleteModel(model) == 0);
    }
    // Reached after a failed load too, since the checks above do not end the test.
    std::remove("om1_as.mqo");
}

TEST_CASE("a magic differing in any byte is left to the next loader with nothing logged") {
    StartedModelSystem started;
    const Bytes file = WrittenAndDropped(LoadMqoBase(TwoObjects()));
    FreshLog();
    const int live = GetTrackedAllocCount();
    for (int i = 0; i < 4; ++i) {
        // Flips the lowest bit, the bit that separates upper from lower case in ASCII, and the top
        // bit, so a comparison that ignores case or the high bit would be caught. That makes
        // twelve altered files.
        for (uint8_t change : {uint8_t(1), uint8_t(0x20), uint8_t(0x80)}) {
            Bytes other = file;
            other[size_t(i)] ^= change;
            CAPTURE(i);
            CHECK(LoadOm1(other) == -1);
        }
    }
    // Three bytes cannot hold the four-byte magic, so the length has to be looked at before the
    // comparison.
    CHECK(LoadOm1(Bytes{'O', 'M', '1'}) == -1);
    CHECK(GetTrackedAllocCount() == live);
    CHECK(FreshLog().find("OM1") == std::string::npos);
}

TEST_CASE("packed positions decode as value x extent / 60000 + minimum; lossy forms stay within a step") {
    StartedModelSystem started;
    mqo::Document d = TwoObjects();
    // Gives the second object coordinates that do not fall neatly on its packed steps, so decoding
    // really has to round.
    d.objects[1].vertices[4] = {0.3f, 2.7f, 0.1f};
    const int base = LoadMqoBase(d);
    REQUIRE(base >= 0);
    Bytes file;
    std::set<std::string> forms;
    Om1WriteOptions lossy;
    lossy.lossy = true;
    REQUIRE(WriteModelBaseOM1(base, &file, &lossy, &forms) == 0);
    CHECK(forms.count("positions/packed"));
    CHECK(forms.count("normals/short"));
    const int back = LoadOm1(file);
    REQUIRE(back >= 0);
    const ModelBaseRecord &a = *GetModelBaseRecord(base), &b = *GetModelBaseRecord(back);
    for (int i = 0; i < a.frameCount; ++i) {
        const ModelBaseFrame &fa = a.frames[i], &fb = b.frames[i];
        for (int axis = 0; axis < 3; ++axis) {
            // The extent is worked out again from the original positions, one axis at a time,
            // rather than read from the file, so the expected values do not depend on what the
            // writer stored.
            float low = 1e30f, high = -1e30f;
            for (int p = 0; p < fa.positionCount; ++p) {
                const float c = static_cast<const float*>(fa.positions)[size_t(p) * size_t(fa.positionRecordBytes) / 4 + size_t(axis)];
                low = std::min(low, c), high = std::max(high, c);
            }
            // An extent of 2.7 gives steps of 0.000045.
            const double step = double(high - low) / 60000.0;
            for (int p = 0; p < fa.positionCount; ++p) {
                const size_t at = size_t(p) * size_t(fa.positionRecordBytes) / 4 + size_t(axis);
                const float want = static_cast<const float*>(fa.positions)[at];
                const float got = static_cast<const float*>(fb.positions)[at];
                // An independent decode: the nearest step of the 60000 across the extent.
                const double value = std::nearbyint((double(want) - low) / (double(high) - low) * 60000.0);
                const double expected = high > low ? value * (double(high) - low) / 60000.0 + low : double(low);
                CHECK(std::fabs(double(got) - expected) <= 1e-6 + 1e-6 * std::fabs(expected));
                // Rounding to the nearest step moves a value by half a step at most. The added
                // millionth leaves room for the float arithmetic of the decoding.
                CHECK(std::fabs(double(got) - double(want)) <= step / 2 + 1e-6);
            }
        }
    }
    DeleteModelBase(back);
    DeleteModelBase(base);
}

namespace {

// Key sets of every form, attached to a base for the writer and taken off again.
struct KeyFixture {
    // The key sets point into these arrays and the frames point into the array of sets, so an
    // array must have its final size before its address is taken.
    std::vector<float> times, values[8];
    std::vector<ModelAnimKeySet> sets;
    std::vector<ModelAnimFrameBase> frames;
    ModelAnimSetBase set{};
};

}  // namespace

TEST_CASE("key sets in every form read back to the same times and values") {
    StartedModelSystem started;
    const int base = LoadMqoBase(TwoObjects());
    REQUIRE(base >= 0);
    ModelBaseRecord* record = GetModelBaseRecord(base);
    const float pi = 3.14159265358979f;
    KeyFixture k;
    // Shared by the timed sets with packed times; a set with three keys reads only the first
    // three.
    k.times = {0, 10, 20, 30};
    // Test angles are made with the decoding formula itself, so they can come back bit for bit.
    // With minusPi, 0 gives -pi, 65535 gives pi and 32768 gives a value just above zero.
    auto angle = [&](uint16_t v, bool minusPi) { return float(v) * (2.0f * pi) / 65535.0f - (minusPi ? pi : 0.0f); };
    k.values[0] = {angle(0, true), angle(32768, true), angle(65535, true)};   // angles about zero
    k.values[1] = {angle(100, false), angle(40000, false), angle(1, false)};  // angles from zero
    // In steps of 0.5 these are 1, 3, 5 and 200, small whole numbers that pack without loss.
    k.values[2] = {0.5f, 1.5f, 2.5f, 100.0f};                                 // a packed array, step 0.5
    k.values[3] = {0.123456f, 7.654321f, -3.3333f};                           // floats only
    k.values[4] = {1, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f};                       // quaternions, packed
    k.values[5] = {0.25f};
    struct Form {
        uint8_t kind, target, timed;
        int count;
        float start, step;
        // Chooses which of the fixture's value arrays the keys are read from, so two forms may
        // share one array.
        int values;
    };
    // One row for each key set. A row with `timed` set takes its times from an array, and the
    // others give a start and a step. Together the rows must lead the writer through the form
    // names checked further down.
    const Form forms[] = {
        {5, 1, 0, 3, 0.0f, 1.0f, 0},      // evenly spaced from 0, whole step; angle - pi
        {5, 2, 1, 3, 0, 0, 1},            // packed times; angle
        {5, 11, 0, 4, 7.0f, 2.5f, 2},     // 16-bit start, float step; packed values
        {5, 12, 1, 3, 0, 0, 3},           // float values
        {0, 0, 0, 2, 0.75f, 300.0f, 4},   // float start, 16-bit step; quaternions
        {5, 13, 0, 1, 0.0f, 1.0f, 5},     // a single key
        {5, 18, 0, 300, 0.0f, 1.0f, 6},   // a shape's weights; a 16-bit count
        {5, 1, 0, 70000, 0.0f, 1.0f, 7},  // a 32-bit count
        {1, 0, 1, 3, 0, 0, 0},            // three values a key, timed
    };
    // 300 keys do not fit an 8-bit count.
    for (int i = 0; i < 300; ++i) k.values[6].push_back(float(i % 7) * 0.125f);
    // 70,000 keys exceed 65,535, so the count needs 32 bits.
    for (int i = 0; i < 70000; ++i) k.values[7].push_back(float(i % 1000) * 0.001f + 0.5f);
    // The row of kind 1 reads three values for each of its three keys, nine in all, but only three
    // were set. The array must be lengthened before the loop below takes its address.
    k.values[0].resize(9, 0.0f);
    // Times that pack as nothing but floats.
    const std::vector<float> oddTimes = {0.1234567f, 3.7654321f, 9.999001f};
    for (const Form& f : forms) {
        ModelAnimKeySet s{};
        s.kind = f.kind, s.target = f.target, s.timed = f.timed, s.keyCount = f.count;
        s.startTime = f.start, s.timeStep = f.step;
        s.times = f.values == 3 ? oddTimes.data() : k.times.data();
        s.keys = k.values[f.values].data();
        s.shape = f.target == 18 ? 5 : -1;  // a shape key names its shape in the base
        k.sets.push_back(s);
    }
    // Run after the last set has been added, since growing the array would move it. Each entry
    // covers three sets in a row, so entry 1 has sets 3 to 5. The last names frame -1, which must
    // survive the round trip as well.
    for (int a = 0; a < 3; ++a) k.frames.push_back({a == 2 ? -1 : a, 3, k.sets.data() + 3 * a});
    k.set = {3, 1, 0, k.frames.data(), "Walk"};
    // The animation is lent to the loaded base for the writing only; its memory belongs to the
    // fixture.
    record->animSetCount = 1;
    record->animSets = &k.set;
    Bytes file;
    std::set<std::string> written;
    const int wrote = WriteModelBaseOM1(base, &file, nullptr, &written);
    // Taken off before the result is checked. A failed check would otherwise leave the base
    // pointing at arrays that die with this test, and deleting the base must not meet them either.
    record->animSetCount = 0;
    record->animSets = nullptr;
    REQUIRE(wrote == 0);
    // Every build writes this file from the same model; the test command compares the copies
    // the native, x86_64 and i686 builds wrote, byte for byte.
    REQUIRE(WriteFileBytes("every_key_form.om1", file));
    for (const char* name : {"keys/single", "keys/count/8", "keys/times/packed", "keys/times/float", "keys/start/zero",
                             "keys/start/16", "keys/start/float", "keys/step/16", "keys/step/float", "keys/values/angle-pi",
                             "keys/values/angle", "keys/values/packed", "keys/values/float", "keys/count/16",
                             "keys/count/32", "keys/shape"}) {
        const std::string form = name;
        CAPTURE(form);
        CHECK(written.count(form));
    }
    const int back = LoadOm1(file);
    REQUIRE(back >= 0);
    const ModelBaseRecord& b = *GetModelBaseRecord(back);
    REQUIRE(b.animSetCount == 1);
    const auto* set = static_cast<const ModelAnimSetBase*>(b.animSets);
    CHECK(set->frameCount == 3);
    CHECK(set->additive == 1);
    CHECK(set->matrixMode == 0);
    CHECK(std::string(set->name) == "Walk");
    // Counts through the nine sets in the order they were added, so set s of entry a is compared
    // with number 3a + s.
    int n = 0;
    for (int a = 0; a < 3; ++a) {
        CHECK(set->frames[a].frameIndex == (a == 2 ? -1 : a));
        REQUIRE(set->frames[a].keySetCount == 3);
        for (int s = 0; s < 3; ++s, ++n) {
            const ModelAnimKeySet &want = k.sets[size_t(n)], &got = set->frames[a].keySets[s];
            CAPTURE(n);
            CHECK(got.kind == want.kind);
            CHECK(got.target == want.target);
            CHECK(got.timed == want.timed);
            CHECK(got.shape == want.shape);
            REQUIRE(got.keyCount == want.keyCount);
            if (want.timed)
                CHECK(SameFloats(got.times, want.times, want.keyCount));
            else
                CHECK((got.startTime == want.startTime && got.timeStep == want.timeStep));
            // Four values a key for kind 0, three for kind 1 and one otherwise. The quaternion set
            // with two keys thus compares eight floats.
            const int values = want.keyCount * (want.kind == 0 ? 4 : want.kind == 1 ? 3
                                                                                    : 1);
            // Compared by bits: the writer may pack values only where decoding gives back the same
            // float.
            CHECK(SameFloats(got.keys, want.keys, values));
        }
    }
    DeleteModelBase(back);
    DeleteModelBase(base);
}

TEST_CASE("damaged images give -1 and leave nothing behind") {
    StartedModelSystem started;
    const Bytes file = WrittenAndDropped(LoadXBase(SkinnedX()));
    const Bytes image = Decode(file);
    // Offsets of the first mesh record and the first triangle list, read from the header so that
    // the cases below hit real records wherever the writer placed them.
    const uint32_t firstMesh = Get32(image, 80), firstList = Get32(image, 112);
    // The frame that holds the positions (frame records link on at 4).
    uint32_t firstFrame = Get32(image, 36);
    while (Get32(image, firstFrame + 188) == 0) firstFrame = Get32(image, firstFrame + 4);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // Several values sit right at a limit: an offset equal to the image's size is the first one
    // outside it, and the size less 2 starts inside but leaves no room for the data. Others are
    // counts far beyond what their areas hold.
    const Case cases[] = {
        {"frame count past the image", [](Bytes& b) { Put32(b, 32, 100000); }},
        {"first frame past the end", [](Bytes& b) { Put32(b, 36, uint32_t(b.size())); }},
        {"string pool past the end", [](Bytes& b) { Put32(b, 172, uint32_t(b.size())); }},
        {"frame name outside the pool", [&](Bytes& b) { Put32(b, firstFrame + 8, 0x7FFFFFF0); }},
        {"change-bit range past the bit set", [&](Bytes& b) { Put32(b, firstFrame + 16, 1000); }},
        {"stale-bit mask words outside their block", [&](Bytes& b) { Put32(b, firstFrame + 36, 8), Put32(b, firstFrame + 40, 4); }},
        {"parent reference to no frame", [&](Bytes& b) { Put32(b, firstFrame + 56, firstFrame + 4); }},
        {"frame vertex data past the end", [&](Bytes& b) { Put32(b, firstFrame + 196, uint32_t(b.size()) - 2); }},
        {"position count beyond its data", [&](Bytes& b) { Put32(b, firstFrame + 188, 5000); }},
        {"mesh vertex count beyond its area", [&](Bytes& b) { Put32(b, firstMesh + 64, 70000); }},
        {"list vertex count beyond its area", [&](Bytes& b) { b[firstList + 20] = 0xFF, b[firstList + 21] = 0x7F; }},
        {"list data past the end", [&](Bytes& b) { Put32(b, firstList + 24, uint32_t(b.size()) - 1); }},
        {"vertex total too large to allocate", [](Bytes& b) { Put32(b, 124, 0xFFFFFFF0u); }},
        {"face total short of the lists' faces", [](Bytes& b) { Put32(b, 152, 1); }},
        {"key-set stride below a record", [](Bytes& b) { Put32(b, 192, 1), Put32(b, 196, 2), Put32(b, 200, 256); }},
        {"shape header past the end", [](Bytes& b) { Put32(b, 240, uint32_t(b.size())); }},
    };
    const int live = GetTrackedAllocCount();
    for (const Case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        // Each case damages its own copy, which is then compressed again. The stream itself is
        // therefore sound, and the refusal has to come from checks on the decoded fields.
        Bytes damaged = image;
        c.damage(damaged);
        CHECK(LoadOm1(Encode(damaged)) == -1);
        CHECK(GetTrackedAllocCount() == live);
    }
    // The LZ stream itself: cut short, and a decoded size near 4 GiB.
    Bytes shortFile(file.begin(), file.end() - 3);
    CHECK(LoadOm1(shortFile) == -1);
    Bytes huge = file;
    // Written into the file rather than the image, because the stream starts with its decoded
    // size. Adding the magic's 4 bytes to 0xFFFFFFFE in 32 bits would wrap round to 2 and give a
    // far too small buffer.
    Put32(huge, 4, 0xFFFFFFFEu);
    CHECK(LoadOm1(huge) == -1);
    CHECK(GetTrackedAllocCount() == live);
    // The undamaged image still loads.
    const int back = LoadOm1(Encode(image));
    // Shows that the refusals above come from the damage and not from taking the image apart and
    // compressing it again.
    CHECK(back >= 0);
    DeleteModelBase(back);
}

TEST_CASE("key-set numbers follow the header's stride; packed bases past the power table are refused") {
    StartedModelSystem started;
    const int base = LoadMqoBase(TwoObjects());
    REQUIRE(base >= 0);
    ModelBaseRecord* record = GetModelBaseRecord(base);
    const std::vector<float> values = {0.5f, 1.5f, 2.5f};
    ModelAnimKeySet sets[2] = {};
    // Both sets are alike and have whole steps starting at 0, so their stored data has a known
    // layout that the last case below can address.
    for (ModelAnimKeySet& k : sets) k.kind = 5, k.target = 11, k.keyCount = 3, k.timeStep = 1, k.keys = values.data();
    ModelAnimFrameBase frames[2] = {{0, 1, &sets[0]}, {1, 1, &sets[1]}};
    ModelAnimSetBase set = {2, 0, 0, frames, nullptr};
    record->animSetCount = 1;
    record->animSets = &set;
    Bytes file;
    const int wrote = WriteModelBaseOM1(base, &file);
    // As with any lent animation, the record lets go of the local arrays before the base is
    // deleted and before a check can end the test.
    record->animSetCount = 0;
    record->animSets = nullptr;
    DeleteModelBase(base);
    REQUIRE(wrote == 0);
    const Bytes image = Decode(file);
    // Numbers of key sets are file offsets: set n lies at firstKey + n x stride. The distance is
    // read from the header because the records need not be packed tightly.
    const uint32_t stride = Get32(image, 196), firstKey = Get32(image, 200), firstAnim = Get32(image, 212);
    REQUIRE(Get32(image, 192) == 2);
    // The second animation names the second key set, one stride on (not 20 bytes on).
    REQUIRE(stride != 20);
    CHECK(Get32(image, firstAnim + Get32(image, 208) + 24) == firstKey + stride);
    const int good = LoadOm1(file);
    REQUIRE(good >= 0);
    const auto* loaded = static_cast<const ModelAnimSetBase*>(GetModelBaseRecord(good)->animSets);
    // Once loaded, the sets stand in one array, so the offset one stride on has become the next
    // element.
    CHECK(loaded->frames[1].keySets == loaded->frames[0].keySets + 1);
    DeleteModelBase(good);
    const int live = GetTrackedAllocCount();
    struct Case {
        const char* what;
        uint32_t at, value;
    };
    // The second animation's reference to its key sets: one animation record past the first, whose
    // size the header gives at 208, and 24 bytes into it.
    const uint32_t secondAnimKeys = firstAnim + Get32(image, 208) + 24;
    const uint32_t keyData = Get32(image, firstKey + 4);
    // The first three values are each off by a different amount: 4 bytes inside a record, one
    // record past the two that exist, and one before the first. A check on the range alone would
    // miss the first of these.
    const Case cases[] = {
        {"a key set between two records", secondAnimKeys, firstKey + 4},
        {"a key set past the last", secondAnimKeys, firstKey + 2 * stride},
        {"a key set before the first", secondAnimKeys, firstKey - stride},
        // Values packed with base byte 0x3F: index 15 + 16 = 31 fits, 0x30 | 0x1F (31 + 16) does not.
        {"a packed base index past the table", keyData + 3, 0x3Fu},
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        CAPTURE(what);
        Bytes damaged = image;
        // This case changes a single byte, since a whole word would overwrite the packed values
        // behind it. The form flags are checked first because the offset depends on them: one byte
        // of count and two of step put the base byte at 3.
        if (what == "a packed base index past the table") {
            // An 8-bit count, start 0 (nothing stored), a 16-bit step, then the packed values' base byte.
            REQUIRE((Get32(image, firstKey) >> 16) == (0x2 | 0x8 | 0x20 | 0x40 | 0x100));
            damaged[c.at] = uint8_t(c.value);  // bits 0-4 = 31 with bit 5: index 47
        } else {
            Put32(damaged, c.at, c.value);
        }
        CHECK(LoadOm1(Encode(damaged)) == -1);
        CHECK(GetTrackedAllocCount() == live);
    }
}

TEST_CASE("regions of the vertex area with no data are null, and a frame without positions has none") {
    StartedModelSystem started;
    const Bytes file = WrittenAndDropped(LoadXBase(SkinnedX()));
    const int back = LoadOm1(file);
    REQUIRE(back >= 0);
    const ModelBaseRecord& b = *GetModelBaseRecord(back);
    int frameless = 0;
    for (int i = 0; i < b.frameCount; ++i) {
        if (b.frames[i].positionCount) continue;
        // Counted so that the check after the loop can show the null pointers were really looked
        // at; the Arm frame provides at least one such case.
        ++frameless;
        CHECK(b.frames[i].positions == nullptr);
        CHECK(b.frames[i].normals == nullptr);
    }
    CHECK(frameless > 0);
    CHECK(b.shapes == nullptr);
    CHECK(b.attachments == nullptr);
    CHECK((b.animSetCount == 0) == (b.animSets == nullptr));
    DeleteModelBase(back);
    // A frame with nothing stored reads nothing, whatever its flags and data offset say.
    Bytes image = Decode(file);
    uint32_t empty = Get32(image, 36);
    while (Get32(image, empty + 188) != 0) empty = Get32(image, empty + 4);
    image[empty + 176] = 0x04 | 0x03;  // packed positions, float normals
    // An offset 64 bytes past the end, which would be refused for a frame that has positions. With
    // a count of 0 there is nothing to fetch, so the load must go through.
    Put32(image, empty + 196, uint32_t(image.size()) + 64);
    const int again = LoadOm1(Encode(image));
    CHECK(again >= 0);
    DeleteModelBase(again);
}

namespace {

// A grid of columns x rows quads with texture coordinates; `colored` gives
// every corner its own vertex colour.
mqo::Document Grid(int columns, int rows, bool colored) {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"grid"}};
    mqo::ObjectDesc o;
    o.name = "grid";
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) o.vertices.push_back({float(x), float(y), 0});
    const int stride = columns + 1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            // The quad's first corner. With 20 columns a row has 21 vertices, so the quad at x =
            // 2, y = 1 starts at 23 and uses 23, 24, 45 and 44, going round its edge.
            const int a = y * stride + x;
            mqo::FaceDesc f{{a, a + 1, a + stride + 1, a + stride}, 0, {0, 0, 0.3f, 0, 0.3f, 0.7f, 0, 0.7f}, {}};
            if (colored) f.colors = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF808080u};
            o.faces.push_back(f);
        }
    d.objects = {o};
    return d;
}

}  // namespace

TEST_CASE("the writer's choices together use every vertex and list form the reader knows") {
    StartedModelSystem started;
    // Gathers the form names from all the models written below. Each model needs only a few, and
    // the list at the end is checked against the union.
    std::set<std::string> forms;
    // A big grid (32-bit numbers), a middling one (16-bit), and the small models in both modes.
    RoundTrip(LoadMqoBase(Grid(256, 256, false)), 0.0f, nullptr, &forms);
    // One normal for the whole mesh: no normal numbers stored.
    xfile::Document flat;
    xfile::MeshDesc square;
    square.name = "Flat";
    square.vertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    square.faces = {{0, 1, 2, 3}};
    // One normal, named by each of the four corners.
    square.normals = {{{0, 0, -1}}};
    square.normalFaces = {{0, 0, 0, 0}};
    xfile::FrameDesc frame;
    frame.name = "Frame";
    frame.meshes = {square};
    flat.frames = {frame};
    RoundTrip(LoadXBase(flat), 0.0f, nullptr, &forms);
    // 21 x 21 = 441 vertices are too many for 8-bit numbers and few enough for 16-bit ones, while
    // the larger grid's 257 x 257 = 66,049 exceed 16 bits.
    RoundTrip(LoadMqoBase(Grid(20, 20, true)), 0.0f, nullptr, &forms);
    RoundTrip(LoadMqoBase(TwoObjects()), 0.0f, nullptr, &forms);
    RoundTrip(LoadXBase(SkinnedX()), 0.5f / 65535.0f, nullptr, &forms);
    // Comes as a model that holds its base, so RoundTrip, which deletes the base it is given,
    // cannot be used. The same steps are spelled out and the model is deleted at the end.
    const int strip = MakeSkinnedStripModel();  // its weights are whole ones
    REQUIRE(strip >= 0);
    Bytes stripFile;
    REQUIRE(WriteModelBaseOM1(GetModelRecord(strip)->baseHandle, &stripFile, nullptr, &forms) == 0);
    const int stripBack = LoadOm1(stripFile);
    REQUIRE(stripBack >= 0);
    // Uses the default step of 0: weights of 0 and 1 are stored without rounding.
    CheckSameBase(*GetModelRecord(strip)->base, *GetModelBaseRecord(stripBack));
    DeleteModelBase(stripBack);
    DeleteModel(strip);
    Om1WriteOptions lossy;
    lossy.lossy = true;
    const int base = LoadMqoBase(TwoObjects());
    Bytes file;
    // Written just to record the lossy forms; how these decode is checked in the test of packed
    // positions.
    REQUIRE(WriteModelBaseOM1(base, &file, &lossy, &forms) == 0);
    DeleteModelBase(base);
    // If the writer stopped choosing one of these forms, the code that reads it would no longer be
    // exercised, and this is where that would show.
    for (const char* name :
         {"positions/float", "positions/packed", "weights/none", "weights/index8", "weights/weight8", "weights/weight16",
          "normals/byte", "normals/short", "normals/float", "mesh/positions/8", "mesh/positions/16", "mesh/positions/32",
          "mesh/normals/none", "mesh/normals/8", "mesh/normals/16", "mesh/uv/float", "mesh/uv/packed", "mesh/colors/shared",
          "mesh/colors/each", "list/vertices/8", "list/vertices/16", "list/vertices/32", "list/indices/8",
          "list/indices/16"}) {
        const std::string form = name;
        CAPTURE(form);
        CHECK(forms.count(form));
    }
}

TEST_CASE("header claims past what the records hold are refused before anything is allocated for them") {
    StartedModelSystem started;
    const Bytes file = WrittenAndDropped(LoadMqoBase(TwoObjects()));
    // Keeps the contrast honest: less than a kilobyte of file stands against claims of nearly 200
    // MB.
    CHECK(file.size() < 1024);
    const Bytes image = Decode(file);
    // The file as written loads.
    const int good = LoadOm1(file);
    REQUIRE(good >= 0);
    DeleteModelBase(good);
    // Each claim made about 200 MB of its region (under the 256 MB block limit).
    struct Claim {
        const char* name;
        uint32_t field;
        // For example, 6u << 20 is 6,291,456 vertices, at 32 bytes each 192 MB. Such a size would
        // pass the limit on a single block, so the claim has to be refused by comparing it with
        // the records.
        uint32_t value;
    } claims[] = {
        {"type-0 list vertices (32 bytes)", om1::header::kType0Vertices, 6u << 20},
        {"type-1 list vertices (48 bytes)", om1::header::kType1Vertices, 4u << 20},
        {"type-2 list vertices (64 bytes)", om1::header::kType2Vertices, 3u << 20},
        {"type-3 list bytes", om1::header::kType3Bytes, 200u << 20},
        {"list vertex numbers (4 bytes)", om1::header::kListVertexCount, 50u << 20},
        {"faces (16 bytes)", om1::header::kFaceCount, 12u << 20},
        {"normals (36 bytes)", om1::header::kNormalCount, 5u << 20},
        {"position bytes", om1::header::kPositionBytes, 200u << 20},
        {"mesh vertex bytes", om1::header::kMeshVertexBytes, 200u << 20},
        {"indices (2 bytes, in the base block)", om1::header::kIndexCount, 100u << 20},
        {"key data bytes (in the base block)", om1::header::kKeyDataBytes, 200u << 20},
    };
    for (const Claim& c : claims) {
        CAPTURE(std::string(c.name));
        Bytes claimed = image;
        Put32(claimed, c.field, c.value);
        const Bytes hostile = Encode(claimed);
        CHECK(hostile.size() < 1024);
        // Emptied for each claim, so the message found afterwards belongs to this load.
        FreshLog();
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        const int base = LoadOm1(hostile);
        // The compressed input was built before the starting size was read, so this is what the
        // load itself added at its highest point.
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        CHECK(base < 0);
        if (base >= 0) DeleteModelBase(base);
        // The decoded image and the tables' offsets, nothing sized by the claim.
        CHECK(peak < (int64_t(1) << 20));
        CHECK(ReadFileText("Log.txt").find("OM1 LoadModel Error : モデルデータが壊れています") != std::string::npos);
    }
}

TEST_CASE("an image is held to 64 times its file (at least 64 KB) before its buffer is allocated") {
    StartedModelSystem started;
    const Bytes model = Decode(WrittenAndDropped(LoadMqoBase(TwoObjects())));
    // The model's image followed by bytes no record names: `noise` bytes that hardly
    // compress, then `zeros` that compress about 2000 to 1.
    auto padded = [&](size_t noise, size_t zeros) {
        Bytes image = model;
        // A fixed seed gives the same bytes in each run, and so the same compressed size and
        // ratio. The high byte of the state is used because the low bits of such a generator
        // repeat after a few steps.
        uint32_t state = 12345;
        for (size_t i = 0; i < noise; ++i) {
            state = state * 1103515245u + 12345u;
            image.push_back(uint8_t(state >> 24));
        }
        image.resize(image.size() + zeros, 0);
        return image;
    };
    // Noise sets the size of the file and zeros set the size of the image. About 16 KB of noise
    // allows roughly 1 MB: 640 KB of zeros stay below that and 1500 KB go beyond. The 56 KB case
    // passes through the 64 KB floor alone, as its file is too small for the factor of 64.
    struct Case {
        const char* name;
        Bytes image;
        bool loads;
    } cases[] = {
        {"the file as written", model, true},
        {"a small file decoding to under 64 KB, past 64 times its bytes", padded(0, 56u << 10), true},
        {"decoding to about 40 times its file", padded(16u << 10, 640u << 10), true},
        {"decoding to about 90 times its file", padded(16u << 10, 1500u << 10), false},
        {"a 5 KB file decoding to 8 MB", padded(0, 8u << 20), false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const Bytes file = Encode(c.image);
        // The rule, from the sizes themselves: at most 64 bytes of image for each byte of file, or 64 KB.
        const uint64_t held = std::max<uint64_t>(64 * uint64_t(file.size()), 64u << 10);
        // Confirms the case before it is used. If the compressor's ratio changed enough to cross
        // the limit, the test stops here and does not blame the reader.
        REQUIRE((c.image.size() <= held) == c.loads);
        FreshLog();
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        const int base = LoadOm1(file);
        const int64_t peak = TakeTrackedAllocPeakForTest() - live;
        MESSAGE(std::string(c.name), ": ", file.size(), " bytes decoding to ", c.image.size(), ", peak ", peak, " tracked bytes");
        CHECK((base >= 0) == c.loads);
        if (base >= 0) {
            // The added bytes are named by no record, so the model must come out as it would
            // without them.
            CHECK(GetModelBaseRecord(base)->frameCount == 2);
            CHECK(DeleteModelBase(base) == 0);
        } else {
            // Refused from the stream's header: no buffer for the image was made.
            CHECK(peak < (int64_t(64) << 10));
            CHECK(ReadFileText("Log.txt").find("OM1 LoadModel Error") != std::string::npos);
        }
    }
}

TEST_CASE("a file holding each frame range's own words (no tree mark) reads back as the same base") {
    StartedModelSystem started;
    const int base = LoadXBase(SkinnedX());
    REQUIRE(base >= 0);
    // Refers into the loaded base, which therefore stays alive until the last comparison and is
    // deleted at the very end.
    const ModelBaseRecord& original = *GetModelBaseRecord(base);
    Bytes file;
    REQUIRE(WriteModelBaseOM1(base, &file) == 0);
    Bytes image = Decode(file);
    // Rewrite the ranges the other way: every range's words written out in the two raw
    // blocks (change ranges in the first, stale ones in the second), appended to the image.
    CHECK(Get32(image, 184) == 0x45455254u);
    // Clears the mark that says the ranges share their words, so the reader takes the offsets
    // written below as plain runs of words.
    Put32(image, 184, 0);
    Bytes raw[2];
    // Frame records are linked by the offset at 4 within each one. The number at 12 is checked at
    // every step, because the words taken from original.frames[i] must go with the matching
    // record.
    uint32_t frameAt = Get32(image, 36);
    std::vector<std::pair<uint32_t, uint32_t>> fields[2];  // (field, offset in its block)
    for (int i = 0; i < original.frameCount; ++i, frameAt = Get32(image, frameAt + 4)) {
        REQUIRE(Get32(image, frameAt + 12) == uint32_t(i));
        for (int r = 0; r < 2; ++r) {
            const BitRange& range = r ? original.frames[i].staleBits : original.frames[i].changeBits;
            std::vector<uint32_t> words(size_t(range.maskWordCount));
            GetBitRangeWords(&range, words.data());
            // The block's place in the image is not known yet, so the offset within the block is
            // noted now and made absolute later. The field is at 36 for stale bits and at 20 for
            // change bits.
            fields[r].push_back({frameAt + (r ? 36u : 20u), uint32_t(raw[r].size())});
            for (uint32_t w : words)
                for (int k = 0; k < 4; ++k) raw[r].push_back(uint8_t(w >> (8 * k)));
        }
    }
    for (int r = 0; r < 2; ++r) {
        // Taken before the insertion, so it is where this block will start. The second block
        // follows the first, which is why each start is read inside the loop.
        const uint32_t at = uint32_t(image.size());
        image.insert(image.end(), raw[r].begin(), raw[r].end());
        Put32(image, r ? 28 : 24, at);
        Put32(image, r ? 20 : 16, uint32_t(raw[r].size()));
        // With a block at 5000, a range that begins 8 bytes into it gets the offset 5008.
        for (const auto& [field, offset] : fields[r]) Put32(image, field, at + offset);
    }
    const int back = LoadOm1(Encode(image));
    REQUIRE(back >= 0);
    // GetBitRangeWords is used on both sides of this comparison, so it finds the same bits whether
    // the words are shared or held by each frame. The weights still carry their 16-bit rounding.
    CheckSameBase(original, *GetModelBaseRecord(back), 0.5f / 65535.0f);
    DeleteModelBase(back);
    DeleteModelBase(base);
}
