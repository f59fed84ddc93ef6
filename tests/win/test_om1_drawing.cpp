// Models written out in the engine's own format and loaded back draw the same
// pixels under Wine as the models they were written from.
#include <doctest/doctest.h>

#include <direct.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/engine_lz.h"
#include "engine/graphics/graph_handles.h"
#include "engine/model/model.h"
#include "engine/model/model_draw.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "support/model_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "engine model format drawing test";
// A step of 8 turns this target into 80 by 60 samples, so a difference lying wholly between
// sampled pixels is not seen.
constexpr int kWidth = 640, kHeight = 480;

// Every 8th pixel of the draw target, row by row.
std::vector<Shade> Sample() { return SampleShades(kWidth, kHeight, 8); }
// Here x and y are pixels of the draw target, not sample indexes. The points used below are
// multiples of 8, so each names a pixel that was sampled.
Shade At(const std::vector<Shade>& s, int x, int y) { return ShadeAt(s, kWidth, 8, x, y); }

// The model's base written out, loaded back through LoadModel as a new model.
int Rewritten(int model, const char* path, bool lossy = false) {
    std::vector<uint8_t> file;
    Om1WriteOptions options;
    options.lossy = lossy;
    // Only the base goes to the writer. What is set on a model handle, such as a position or a
    // bone's user matrix, has to be set on the copy again before the two are compared.
    REQUIRE(WriteModelBaseOM1(GetModelRecord(model)->baseHandle, &file, &options) == 0);
    REQUIRE(fixtures::WriteFileBytes(path, file));
    const int back = LoadModel(path);
    REQUIRE(back >= 0);
    return back;
}

// Colour comes from the emissive part alone, with diffuse, ambient and specular at zero. Lights
// thus add nothing, and a test can expect exact shades such as 255, 0, 0.
mqo::MaterialDesc Glow(const char* name, float r, float g, float b) {
    mqo::MaterialDesc m(name);
    m.color[0] = r, m.color[1] = g, m.color[2] = b, m.color[3] = 1;
    m.diffuse = 0, m.ambient = 0, m.emissive = 1, m.specular = 0;
    return m;
}

}  // namespace

TEST_CASE("a Metasequoia model and its rewritten copy draw the same pixels") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    mqo::Document d;
    d.materials = {Glow("red", 1, 0, 0), Glow("green", 0, 1, 0)};
    mqo::ObjectDesc red = fixtures::SquareObject("red", 0);
    mqo::ObjectDesc green = fixtures::SquareObject("green", 1);
    // Shifting by -1 in x and y puts the green square in the lower left quarter, clear of the red
    // one. The fifth vertex is added after the shift, so its coordinates stay as written, and face
    // {1, 4, 2} reaches it by index 4.
    for (auto& v : green.vertices) v.x -= 1, v.y -= 1;
    green.vertices.push_back({-0.5f, 0.25f, 0});
    green.faces.push_back({{1, 4, 2}, 1, {}, {}});
    d.objects = {red, green};
    REQUIRE(fixtures::WriteFileBytes("om1_squares.mqo", fixtures::ToBytes(mqo::WriteDocument(d))));
    const int model = LoadModel("om1_squares.mqo");
    REQUIRE(model >= 0);
    StartModelFrame();
    CHECK(DrawModel(model) == 0);
    const std::vector<Shade> original = Sample();
    // Known colours are checked first, because two empty pictures would also compare equal. The
    // points are (480, 120) for red and (160, 360) for green.
    CHECK(At(original, kWidth * 3 / 4, kHeight / 4) == Shade{255, 0, 0});
    CHECK(At(original, kWidth / 4, kHeight * 3 / 4) == Shade{0, 255, 0});
    // Both passes write to the same path, and each copy is deleted before the next is written. The
    // lossy form is held to the same exact pixels as the lossless one.
    for (bool lossy : {false, true}) {
        CAPTURE(lossy);
        const int copy = Rewritten(model, "om1_squares.om1", lossy);
        StartModelFrame();
        CHECK(DrawModel(copy) == 0);
        CHECK(Sample() == original);
        CHECK(DeleteModel(copy) == 0);
    }
    CHECK(DeleteModel(model) == 0);
    std::remove("om1_squares.mqo");
    std::remove("om1_squares.om1");
}

TEST_CASE("a skinned model and its rewritten copy draw the same pixels with the bone moved") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = fixtures::MakeSkinnedStripModel();
    REQUIRE(model >= 0);
    const int copy = Rewritten(model, "om1_strip.om1");
    // The list must still be a skinned one in the copy, so that the comparison below tests bone
    // movement and not a strip with fixed vertices.
    REQUIRE(GetModelRecord(copy)->base->triangleLists[0].type == 1);
    std::vector<Shade> samples[2];
    const int models[2] = {model, copy};
    for (int i = 0; i < 2; ++i) {
        REQUIRE(SetModelPosition(models[i], -1, -0.5f, 0.5f) == 0);
        // The bone lifts the strip's right end by 0.4.
        ModelHandleRecord* r = GetModelRecord(models[i]);
        ModelFrameState& bone = r->frames[1];
        // Clearing the matrix and setting its diagonal leaves no turn or scaling. The fourth
        // column holds the shift, so m[1][3] = 0.4 moves the bone up in y only.
        std::memset(&bone.userMatrix, 0, sizeof bone.userMatrix);
        bone.userMatrix.m[0][0] = bone.userMatrix.m[1][1] = bone.userMatrix.m[2][2] = 1;
        bone.userMatrix.m[1][3] = 0.4f;
        bone.userMatrixInUse = 1;
        // The matrix was written straight into the record, so the record's own marks are set by
        // hand as well: every stale bit on and the matrices invalid. Otherwise the draw could go
        // on using matrices worked out before the bone moved.
        std::memset(r->staleBits, 0xFF, size_t(r->staleBitsBytes));
        r->matricesValid = 0;
        StartModelFrame();
        SetLightingSwitch(0);
        CHECK(DrawModel(models[i]) == 0);
        samples[i] = Sample();
    }
    // Both points lie at the same height. White near the right edge and black near the left show
    // that the strip was bent by its bone, not lifted as a whole.
    CHECK(At(samples[0], 608, 72) == Shade{255, 255, 255});
    CHECK(At(samples[0], 32, 72) == Shade{0, 0, 0});
    CHECK(samples[1] == samples[0]);
    CHECK(DeleteModel(copy) == 0);
    CHECK(DeleteModel(model) == 0);
    std::remove("om1_strip.om1");
}

namespace {

Bytes SmallTga(uint8_t red, uint8_t green) {
    TgaFixture t;
    t.width = 2, t.height = 2;
    // Each of the four pixels is three bytes in the order blue, green, red, with blue at zero.
    for (int i = 0; i < 4; ++i) t.data.insert(t.data.end(), {0x00, green, red});
    return MakeTga(t);
}

}  // namespace

TEST_CASE("textures read back with their file images and draw alike; a failing texture frees those before it") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    _mkdir("om1tex");
    REQUIRE(WriteWholeFile("om1tex/a.tga", SmallTga(0xFF, 0)));
    REQUIRE(WriteWholeFile("om1tex/b.tga", SmallTga(0, 0xFF)));
    mqo::Document d;
    // White materials leave the colour to the textures. The texture names are bare, so the images,
    // m.mqo and m.om1 are all kept in om1tex.
    d.materials = {Glow("ma", 1, 1, 1), Glow("mb", 1, 1, 1)};
    d.materials[0].texture = "a.tga";
    d.materials[1].texture = "b.tga";
    mqo::ObjectDesc a = fixtures::SquareObject("a", 0);
    mqo::ObjectDesc b = fixtures::SquareObject("b", 1);
    for (auto& v : b.vertices) v.x -= 1, v.y -= 1;
    d.objects = {a, b};
    REQUIRE(fixtures::WriteFileBytes("om1tex/m.mqo", fixtures::ToBytes(mqo::WriteDocument(d))));
    const int model = LoadModel("om1tex/m.mqo");
    REQUIRE(model >= 0);
    const ModelBaseRecord& original = *GetModelRecord(model)->base;
    REQUIRE(original.textureCount == 2);
    StartModelFrame();
    CHECK(DrawModel(model) == 0);
    const std::vector<Shade> first = Sample();
    CHECK(!(At(first, kWidth * 3 / 4, kHeight / 4) == Shade{0, 0, 0}));
    CHECK(!(At(first, kWidth / 4, kHeight * 3 / 4) == Shade{0, 0, 0}));
    const int copy = Rewritten(model, "om1tex/m.om1");
    // This reference and the one named original point into the bases of live models, so their last
    // use has to come before the DeleteModel calls.
    const ModelBaseRecord& back = *GetModelRecord(copy)->base;
    REQUIRE(back.textureCount == 2);
    for (int i = 0; i < 2; ++i) {
        const ModelBaseTexture &ta = original.textures[i], &tb = back.textures[i];
        CAPTURE(i);
        CHECK(std::string(ta.name) == tb.name);
        CHECK(std::string(ta.colorPath) == tb.colorPath);
        CHECK(tb.graph >= 0);
        // Equal sizes are required, not just checked, since the memcmp below reads that many bytes
        // from both images.
        REQUIRE(ta.colorFileSize == tb.colorFileSize);
        CHECK(std::memcmp(ta.colorFileImage, tb.colorFileImage, size_t(ta.colorFileSize)) == 0);
    }
    StartModelFrame();
    CHECK(DrawModel(copy) == 0);
    CHECK(Sample() == first);
    CHECK(DeleteModel(copy) == 0);
    CHECK(DeleteModel(model) == 0);
    // The second texture names no file at all: it is not found, so it is the stand-in, and the model loads.
    Bytes file = ReadWholeFile("om1tex/m.om1");
    REQUIRE(file.size() > 4);
    // The first 4 bytes of the file stand outside the compressed data. A call with no output
    // buffer returns the decoded size, which then sizes the buffer for the real decode.
    const uint32_t decoded = DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), nullptr, 0);
    REQUIRE(decoded != kEngineLzError);
    // The 4 extra bytes in front keep offsets counted from the start of the file usable as indexes
    // into the image.
    Bytes image(decoded + 4);
    REQUIRE(DecodeEngineLz(file.data() + 4, uint32_t(file.size() - 4), image.data() + 4, decoded) == decoded);
    auto get32 = [&](uint32_t at) { uint32_t v; std::memcpy(&v, &image[at], 4); return v; };
    // Offset 72 holds the offset of the first texture record, and the 4 bytes at that record's
    // offset 4 lead to the second.
    const uint32_t second = get32(get32(72) + 4);  // the first texture record's next link
    std::memset(&image[second + 16], 0, 8);        // colour and alpha file names: none
    // The buffer is sized for the encoder's bound plus the 4 leading bytes, which are copied
    // unchanged, and is cut to the real length after encoding.
    Bytes damaged(size_t(EngineLzBound(decoded)) + 4);
    std::memcpy(damaged.data(), file.data(), 4);
    const uint32_t encoded = EncodeEngineLz(image.data() + 4, decoded, damaged.data() + 4, uint32_t(damaged.size() - 4));
    REQUIRE(encoded != kEngineLzError);
    damaged.resize(encoded + 4);
    REQUIRE(WriteWholeFile("om1tex/m.om1", damaged));
    const int nameless = LoadModel("om1tex/m.om1");
    REQUIRE(nameless >= 0);
    int w = 0, h = 0;
    CHECK(QueryGraphSize(GetModelRecord(nameless)->base->textures[1].graph, &w, &h) == 0);
    CHECK((w == 8 && h == 8));  // the built-in image
    CHECK(DeleteModel(nameless) == 0);
    // The second texture's file is no image: the first, already loaded, goes with the failed load.
    REQUIRE(WriteWholeFile("om1tex/m.om1", file));
    REQUIRE(WriteWholeFile("om1tex/b.tga", Bytes(40, 0x5A)));
    // The count is taken with the earlier models deleted and just before the load, so an equal
    // count afterwards means the failed load gave back its tracked memory, the first texture's
    // included.
    const int live = GetTrackedAllocCount();
    CHECK(LoadModel("om1tex/m.om1") == -1);
    CHECK(GetTrackedAllocCount() == live);
    // The files go first, because _rmdir removes only an empty directory.
    for (const char* name : {"om1tex/a.tga", "om1tex/b.tga", "om1tex/m.mqo", "om1tex/m.om1"}) std::remove(name);
    _rmdir("om1tex");
}

TEST_CASE("a skinned DirectX model and its rewritten copy draw the same pixels") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    xfile::MeshDesc m;
    m.name = "Body";
    m.vertices = {{{0, 0, 0}}, {{0.5f, 0, 0}}, {{0.5f, 0.5f, 0}}, {{0, 0.5f, 0}}, {{0.25f, 0.9f, 0}}};
    m.faces = {{0, 3, 2, 1}, {2, 3, 4}};
    m.materialList = true;
    m.faceMaterials = {0, 0};
    m.materials = {{"Glow", {{0, 0, 0, 1}}, 0, {{0, 0, 0}}, {{1, 0.5f, 0.25f}}, ""}};
    // Weights of a half: stored in 16 bits, they must still draw alike.
    m.skins = {{"Arm", {2, 4}, {0.5f, 1}, {}}, {"Root", {0, 1, 2, 3}, {1, 1, 0.5f, 1}, {}}};
    m.skins[0].offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m.skins[1].offset = m.skins[0].offset;
    xfile::FrameDesc arm;
    arm.name = "Arm";
    arm.hasMatrix = true;
    // In this matrix the shift stands in the last row. With identity offsets, vertex 4 moves from
    // (0.25, 0.9) to (-0.35, 0.6), while vertex 2 goes only half the way, from (0.5, 0.5) to (0.2,
    // 0.35).
    arm.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.6f, -0.3f, 0, 1};
    xfile::FrameDesc root;
    root.name = "Root";
    // The mesh and the arm are copied into the root, and the root into the document, so each has
    // to be complete before it is put into the next.
    root.meshes = {m};
    root.children = {arm};
    xfile::Document d;
    d.frames = {root};
    REQUIRE(fixtures::WriteFileBytes("om1_skin.x", fixtures::ToBytes(xfile::WriteDocument(d, xfile::Form::kText))));
    const int model = LoadModel("om1_skin.x");
    REQUIRE(model >= 0);
    StartModelFrame();
    CHECK(DrawModel(model) == 0);
    const std::vector<Shade> original = Sample();
    // Counting samples that are not black makes sure the model is in view, as the later comparison
    // would also pass on two black pictures.
    int lit = 0;
    for (const Shade& s : original) lit += s == Shade{0, 0, 0} ? 0 : 1;
    CHECK(lit > 0);
    const int copy = Rewritten(model, "om1_skin.om1");
    const ModelBaseRecord& base = *GetModelRecord(copy)->base;
    int skinned = 0;
    // At least one list of the copy must have kept its skinning, or equal pixels would say nothing
    // about the stored weights.
    for (int i = 0; i < base.triangleListCount; ++i) skinned += base.triangleLists[i].type > 0 ? 1 : 0;
    CHECK(skinned > 0);
    StartModelFrame();
    CHECK(DrawModel(copy) == 0);
    CHECK(Sample() == original);
    CHECK(DeleteModel(copy) == 0);
    CHECK(DeleteModel(model) == 0);
    std::remove("om1_skin.x");
    std::remove("om1_skin.om1");
}
