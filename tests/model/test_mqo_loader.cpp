// The Metasequoia loader, on files made by the shared writer: what it reads
// into the intermediate record, and the files it refuses without leaking.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "support/engine_test_support.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Wraps one object in a document whose single material has number 0, so a face of the object may
// name material 0 or, with -1, none. Callers that need a special material change d.materials[0]
// afterwards.
mqo::Document OneObject(const mqo::ObjectDesc& object) {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"mat"}};
    d.objects = {object};
    return d;
}

// Loads, checks the load made a base, frees it, and checks the heap is back.
CapturedModel LoadAndCapture(const mqo::Document& document) {
    // Counted before the load, so the balance at the end covers the loader's scratch blocks as
    // well as the base itself.
    const int live = GetTrackedAllocCount();
    CapturedModel captured;
    const int base = LoadMqoText(mqo::WriteDocument(document), &captured);
    CHECK(base >= 0);
    // A refused load has no base to delete, but the count below is still compared, so a leak on
    // the failing path shows up too.
    if (base >= 0) CHECK(DeleteModelBase(base) == 0);
    CHECK(GetTrackedAllocCount() == live);
    return captured;
}

// Exact comparison with no tolerance. Since -0.0f == 0.0f, an expected z of -0.0f only records
// that the loader negates z; a plain zero passes as well.
bool SameVec(const Vec3& v, float x, float y, float z) { return v.x == x && v.y == y && v.z == z; }


}  // namespace

TEST_CASE("positions and the object's placement are stored left-handed, angles in radians") {
    StartedModelSystem started;
    mqo::ObjectDesc o = SquareObject("obj");
    // The mirrored coordinate is z alone: this vertex must come out as (1, 2, -3), still at index
    // 2.
    o.vertices[2] = {1, 2, 3};
    o.translation[0] = 4, o.translation[1] = 5, o.translation[2] = 6;
    // Three different angles make a swapped axis visible: 90 becomes -pi/2 on x, 30 becomes -pi/6
    // on y and 45 becomes +pi/4 on z.
    o.rotation[0] = 90, o.rotation[1] = 30, o.rotation[2] = 45;
    o.scale[0] = 2, o.scale[1] = 3, o.scale[2] = 4;
    o.facet = 59.5f;
    const CapturedModel m = LoadAndCapture(OneObject(o));
    REQUIRE(m.frames.size() == 1);
    const CapturedFrame& f = m.frames[0];
    REQUIRE(f.meshes.size() == 1);
    CHECK(SameVec(f.meshes[0].positions[2], 1, 2, -3));
    CHECK(SameVec(f.translation, 4, 5, -6));
    CHECK(SameVec(f.scale, 2, 3, 4));
    // Mirroring z turns rotations about x and y around; z keeps its sense.
    CHECK(f.rotation.x == doctest::Approx(-kPi / 2));
    CHECK(f.rotation.y == doctest::Approx(-kPi / 6));
    CHECK(f.rotation.z == doctest::Approx(kPi / 4));
    // Compared exactly, unlike the rotations. 59.5 degrees is about 1.0385 radians, and the loader
    // must reach the same float as a calculation in double that is rounded once at the end.
    CHECK(f.smoothingAngle == float(59.5 * kPi / 180));
    CHECK(m.rebuildNormals == 1);
}

TEST_CASE("the visible flag is set by 15 alone") {
    StartedModelSystem started;
    // 14 has three of the four bits of 15 and 1 has the lowest, yet both give 0. The loader must
    // compare the whole value, not test a bit or ask for non-zero.
    const struct {
        int value, flag;
    } cases[] = {{15, 1}, {1, 0}, {0, 0}, {14, 0}};
    for (const auto& c : cases) {
        mqo::ObjectDesc o = SquareObject("obj");
        o.visible = c.value;
        const CapturedModel m = LoadAndCapture(OneObject(o));
        REQUIRE(m.frames.size() == 1);
        CHECK(m.frames[0].flag == c.flag);
    }
}

TEST_CASE("faces of 3 to 32 corners stay in corner order; lines and points are dropped") {
    StartedModelSystem started;
    mqo::ObjectDesc o;
    o.name = "poly";
    // Forty points on the unit circle, 0.15 radians apart. The last lies at 39 x 0.15 = 5.85,
    // short of a full turn, so no two vertices coincide.
    for (int i = 0; i < 40; ++i) o.vertices.push_back({float(std::cos(i * 0.15)), float(std::sin(i * 0.15)), 0});
    // Both long faces count downwards, so a loader that sorted or restarted the corners would give
    // a different list.
    std::vector<int> five = {4, 3, 2, 1, 0}, thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo.push_back(31 - i);
    // The faces have 2, 3, 1, 4, 5 and 32 corners. The first and third are too short to be
    // polygons and vanish, and the others close up, so file face 1 becomes face 0 and file face 3
    // becomes face 1.
    o.faces = {{{0, 1}, -1, {}, {}}, {{0, 1, 2}, -1, {}, {}}, {{3}, -1, {}, {}}, {{0, 1, 2, 3}, -1, {}, {}}, {five, -1, {}, {}}, {thirtyTwo, -1, {}, {}}};
    const CapturedModel m = LoadAndCapture(OneObject(o));
    REQUIRE(m.frames.size() == 1);
    const std::vector<CapturedFace>& faces = m.frames[0].meshes.at(0).faces;
    REQUIRE(faces.size() == 4);
    CHECK(faces[0].positions == std::vector<int>{0, 1, 2});
    CHECK(faces[1].positions == std::vector<int>{0, 1, 2, 3});
    CHECK(faces[2].positions == five);
    CHECK(faces[3].positions == thirtyTwo);
}

TEST_CASE("mirroring copies the object per axis subset, sharing vertices on the mirror planes") {
    StartedModelSystem started;
    mqo::ObjectDesc o;
    o.name = "half";
    // Each vertex has its own relation to the mirror planes: 0 lies on both x = 0 and y = 0, 1
    // lies on y = 0 only, and 2 lies on neither. The shared numbers expected below follow from
    // this.
    o.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    o.faces = {{{0, 1, 2}, -1, {0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f}, {}}};

    SUBCASE("mirror 1 about x: doubled, x = 0 shared, the copy reversed") {
        o.mirror = 1;
        o.mirrorAxis = 1;
        const CapturedModel m = LoadAndCapture(OneObject(o));
        const CapturedMesh& mesh = m.frames.at(0).meshes.at(0);
        // Each copy gets a full set of three slots, even for vertices it shares. Copy c of vertex
        // v sits at 3c + v, so vertex 1 of the first copy is at 4, while slot 3 exists without
        // being named by the copied face.
        REQUIRE(mesh.positions.size() == 6);
        CHECK(SameVec(mesh.positions[4], -1, 0, -0.0f));
        CHECK(SameVec(mesh.positions[5], -1, 1, -0.0f));
        REQUIRE(mesh.faces.size() == 2);
        CHECK(mesh.faces[0].positions == std::vector<int>{0, 1, 2});
        // The copy's corners would be 0, 4, 5, with vertex 0 shared. One mirrored axis turns the
        // winding over, so they are stored backwards as 5, 4, 0, and the UV pairs must be reversed
        // along with them.
        CHECK(mesh.faces[1].positions == std::vector<int>{5, 4, 0});
        CHECK(mesh.faces[1].uv == std::vector<float>{0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f});
    }
    SUBCASE("mirror 1 about x and y: four sets; two axes keep the winding") {
        o.mirror = 1;
        // The axis value is a set of bits, 1 for x and 2 for y, so 3 asks for both. The sets then
        // start at 0 for the original, 3 for x, 6 for y and 9 for x with y: 12 positions in all.
        o.mirrorAxis = 3;
        const CapturedModel m = LoadAndCapture(OneObject(o));
        const CapturedMesh& mesh = m.frames.at(0).meshes.at(0);
        REQUIRE(mesh.positions.size() == 12);
        REQUIRE(mesh.faces.size() == 4);
        CHECK(mesh.faces[1].positions == std::vector<int>{5, 4, 0});    // x: vertex 1 lies on y = 0 but not x = 0
        CHECK(mesh.faces[2].positions == std::vector<int>{8, 1, 0});    // y: vertex 1 shared on y = 0
        // Vertex 1 takes slot 10 although it lies on y = 0, because sharing with the original
        // needs a vertex to lie on both planes of this copy. Only vertex 0 does.
        CHECK(mesh.faces[3].positions == std::vector<int>{0, 10, 11});  // x and y: not reversed
        CHECK(SameVec(mesh.positions[11], -1, -1, -0.0f));
    }
    SUBCASE("mirror 2 makes no copies") {
        o.mirror = 2;
        const CapturedModel m = LoadAndCapture(OneObject(o));
        CHECK(m.frames.at(0).meshes.at(0).positions.size() == 3);
        CHECK(m.frames.at(0).meshes.at(0).faces.size() == 1);
    }
}

TEST_CASE("an object whose only material is fully transparent is left out") {
    StartedModelSystem started;
    // Only an alpha of exactly 0 drops the mesh; 0.01 already keeps it.
    const struct {
        float alpha;
        size_t meshes;
    } cases[] = {{0.0f, 0}, {0.01f, 1}, {1.0f, 1}};
    for (const auto& c : cases) {
        mqo::Document d = OneObject(SquareObject("glass", 0));
        d.materials[0].color[3] = c.alpha;
        const CapturedModel m = LoadAndCapture(d);
        // The frame stays even when its mesh is left out, so frame numbers still follow the
        // objects. The material keeps its alpha as well.
        REQUIRE(m.frames.size() == 1);
        CHECK(m.frames[0].meshes.size() == c.meshes);
        CHECK(m.materials[0].diffuse[3] == c.alpha);
    }
}

TEST_CASE("materials: col, dif, amb, emi, spc and power; NoMaterial last") {
    StartedModelSystem started;
    mqo::Document d = OneObject(SquareObject("obj", 1));
    mqo::MaterialDesc paint{"paint"};
    paint.color[0] = 0.5f, paint.color[1] = 0.25f, paint.color[2] = 1.0f, paint.color[3] = 0.5f;
    paint.diffuse = 0.8f, paint.ambient = 0.6f, paint.emissive = 0.2f, paint.specular = 0.3f, paint.power = 7;
    d.materials.push_back(paint);
    d.objects.push_back(SquareObject("plain"));
    const CapturedModel m = LoadAndCapture(d);
    // Two materials are written and NoMaterial is appended after them, so its number equals the
    // count in the file, here 2. Faces without a material number resolve to it, as the object
    // "plain" shows.
    REQUIRE(m.materials.size() == 3);
    CHECK(m.materials[2].name == "NoMaterial");
    CHECK(m.materials[2].diffuse[3] == 1.0f);
    const CapturedMaterial& p = m.materials[1];
    // The colour is multiplied by dif: 0.5 x 0.8 = 0.4, 0.25 x 0.8 = 0.2 and 1.0 x 0.8 = 0.8.
    // Alpha is taken over unscaled.
    CHECK(p.diffuse[0] == doctest::Approx(0.4f));
    CHECK(p.diffuse[1] == doctest::Approx(0.2f));
    CHECK(p.diffuse[2] == doctest::Approx(0.8f));
    CHECK(p.diffuse[3] == 0.5f);
    // Ambient ignores the colour: red stays 0.6, where a product with 0.5 would give 0.3. Specular
    // is flat in the same way.
    CHECK(p.ambient[0] == doctest::Approx(0.6f));
    CHECK(p.ambient[3] == 0.0f);
    // Emission does follow the colour: 0.5 x 0.2 = 0.1 in red and 1.0 x 0.2 = 0.2 in blue.
    CHECK(p.emissive[0] == doctest::Approx(0.1f));
    CHECK(p.emissive[2] == doctest::Approx(0.2f));
    CHECK(p.specular[1] == doctest::Approx(0.3f));
    CHECK(p.power == 7.0f);
    REQUIRE(m.frames.size() == 2);
    CHECK(m.frames[0].meshes.at(0).materials == std::vector<std::string>{"paint"});
    CHECK(m.frames[1].meshes.at(0).materials == std::vector<std::string>{"NoMaterial"});
}

TEST_CASE("a file without a Material chunk has NoMaterial alone, used by every face") {
    StartedModelSystem started;
    mqo::Document d;
    d.materialChunk = false;
    d.objects = {SquareObject("a"), SquareObject("b")};
    const CapturedModel m = LoadAndCapture(d);
    REQUIRE(m.materials.size() == 1);
    CHECK(m.materials[0].name == "NoMaterial");
    for (const CapturedFrame& f : m.frames) {
        CHECK(f.meshes.at(0).materials == std::vector<std::string>{"NoMaterial"});
        // With nothing read before it, NoMaterial has number 0 in the mesh's list and in the
        // model's list alike.
        for (const CapturedFace& face : f.meshes[0].faces) CHECK(face.material == 0);
    }
}

TEST_CASE("objects become frames in file order, nested by depth") {
    StartedModelSystem started;
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"m"}};
    // An object hangs from the nearest earlier object one level above it. o3 steps back from depth
    // 2 to 1 and so joins o0, not o2, while o5 joins o4, because a later object at depth 0 has
    // replaced o0 by then.
    const int depths[] = {0, 1, 2, 1, 0, 1, 0};
    const char* parents[] = {"", "o0", "o1", "o0", "", "o4", ""};
    for (int i = 0; i < 7; ++i) {
        d.objects.push_back(SquareObject("o" + std::to_string(i)));
        d.objects.back().depth = depths[i];
    }
    // LoadAndCapture would delete the base before returning, and the checks here read the live
    // record, so the heap balance is kept by hand.
    const int live = GetTrackedAllocCount();
    CapturedModel m;
    const int base = LoadMqoText(mqo::WriteDocument(d), &m);
    REQUIRE(base >= 0);
    ModelBaseRecord* record = GetModelBaseRecord(base);
    REQUIRE(record);
    REQUIRE(record->frameCount == 7);
    for (int i = 0; i < 7; ++i) {
        CHECK(std::string(record->frames[i].name) == "o" + std::to_string(i));
        CHECK(m.frames[i].parent == parents[i]);
    }
    // The three objects at depth 0 are o0, o4 and o6.
    CHECK(record->topFrameCount == 3);
    CHECK(std::string(record->name) == "test");
    DeleteModelBase(base);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("an empty object costs its frame and a mesh record sized to nothing: a few hundred bytes") {
    StartedModelSystem started;
    // Many objects make the fixed cost of a load negligible in the averages: 40,000 bytes of it
    // would add only 10 bytes to each object.
    constexpr int kObjects = 4000;
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"m"}};
    for (int i = 0; i < kObjects; ++i) {
        mqo::ObjectDesc object;
        object.name = "o" + std::to_string(i);
        d.objects.push_back(object);
    }
    const std::string text = mqo::WriteDocument(d);
    // The record's bytes as the conversion begins, and the peak of the whole load (the
    // model base's own frames included), both over the text's bytes.
    struct Seen {
        int64_t atConversion = 0;
    } seen;
    auto inspect = [](const ReadModelData*, void* context) { static_cast<Seen*>(context)->atConversion = GetTrackedAllocSize(); };
    // The loader's input is allocated before the starting size is read, so its own bytes stay out
    // of both figures. It remains the test's block and is freed here after the load. The extra
    // byte copies the string's terminating 0.
    auto* image = static_cast<uint8_t*>(TrackedAlloc(text.size() + 1, __FILE__, __LINE__));
    std::memcpy(image, text.data(), text.size() + 1);
    // The result is dropped; the call is made so that the next one reports the peak of this load
    // and not of earlier work.
    TakeTrackedAllocPeakForTest();
    const int64_t live = GetTrackedAllocSize();
    SetReadModelInspectorForTest(inspect, &seen);
    const int base = LoadMqoModel(image, int(text.size()), "models\\test.mqo", "test", "models");
    // The inspector holds a pointer to a local variable, so it is taken off before that variable
    // goes out of scope; a later load would otherwise write through it.
    SetReadModelInspectorForTest(nullptr, nullptr);
    const double peak = double(TakeTrackedAllocPeakForTest() - live) / kObjects;
    const double record = double(seen.atConversion - live) / kObjects;
    TrackedFree(image);
    CHECK(base >= 0);
    if (base >= 0) DeleteModelBase(base);
    MESSAGE("bytes an empty object: ", record, " in the record, ", peak, " at the peak of the load");
    CHECK(record < 1024);
    CHECK(peak < 2048);
}

TEST_CASE("an object without depth sits at the top level") {
    StartedModelSystem started;
    mqo::Document d = OneObject(SquareObject("first"));
    d.objects.push_back(SquareObject("second"));
    d.objects[1].depth = 1;
    d.objects.push_back(SquareObject("third"));
    // The object before this one sits at depth 1. Leaving the depth line out must mean level 0,
    // not whatever level the previous object had.
    d.objects[2].writeDepth = false;
    const CapturedModel m = LoadAndCapture(d);
    REQUIRE(m.frames.size() == 3);
    CHECK(m.frames[1].parent == "first");
    CHECK(m.frames[2].parent == "");
}

TEST_CASE("textures: tex, aplane and bump; an alpha plane never changes another material's texture") {
    StartedModelSystem started;
    mqo::Document d = OneObject(SquareObject("obj", 0));
    d.materials[0].texture = "wood.bmp";
    // This material repeats the first one's colour image but adds an alpha plane, so a texture
    // looked up by its colour name alone would be shared by mistake.
    mqo::MaterialDesc second{"second"};
    second.texture = "wood.bmp";
    second.alphaPlane = "wood_a.bmp";
    mqo::MaterialDesc third{"third"};
    third.bump = "maps\\height.bmp";
    mqo::MaterialDesc fourth{"fourth"};
    fourth.alphaPlane = "mask.bmp";
    d.materials.insert(d.materials.end(), {second, third, fourth});
    CapturedModel m;
    // No device here, so the textures cannot be made: the record is what is looked at.
    const int live = GetTrackedAllocCount();
    const int base = LoadMqoText(mqo::WriteDocument(d), &m);
    // Whether the load succeeds is left open; either way the heap must return to its earlier
    // count.
    if (base >= 0) DeleteModelBase(base);
    CHECK(GetTrackedAllocCount() == live);
    REQUIRE(m.materials.size() == 5);
    const int wood = m.materials[0].layerTextures[0].at(0);
    const CapturedTexture& t = m.textures.at(size_t(wood));
    CHECK(t.name == "wood.bmp");
    CHECK(t.colorPath == "wood.bmp");
    CHECK(t.alphaPath == "<null>");
    CHECK(t.normalMap == 0);
    CHECK(t.bumpScale == 0.1f);
    const int woodWithAlpha = m.materials[1].layerTextures[0].at(0);
    CHECK(woodWithAlpha != wood);
    CHECK(m.textures.at(size_t(woodWithAlpha)).colorPath == "wood.bmp");
    CHECK(m.textures.at(size_t(woodWithAlpha)).alphaPath == "wood_a.bmp");
    const CapturedTexture& bump = m.textures.at(size_t(m.materials[2].layerTextures[2].at(0)));
    // Only the last part of the path becomes the name: "maps\height.bmp" gives "height.bmp". The
    // bump texture goes into layer 2, and layer 0 stays empty because the material has no colour
    // image.
    CHECK(bump.name == "height.bmp");
    CHECK(bump.normalMap == 1);
    CHECK(m.materials[2].layerTextures[0].empty());
    const CapturedTexture& mask = m.textures.at(size_t(m.materials[3].layerTextures[0].at(0)));
    CHECK(mask.name == "mask.bmp");
    CHECK(mask.colorPath == "");
    CHECK(mask.alphaPath == "mask.bmp");
}

TEST_CASE("face colours are scaled by the face material's diffuse colour; UVs per corner") {
    StartedModelSystem started;
    mqo::ObjectDesc o = SquareObject("obj", 0);
    // The lowest byte is red. 0x80FF4020 therefore holds red 0x20, green 0x40, blue 0xFF and alpha
    // 0x80, and each corner becomes four floats in that order, so c[4] to c[7] belong to corner 1.
    o.faces[0].colors = {0xFF0000FFu, 0x80FF4020u, 0x00000000u};
    o.faces[0].uv = {0.25f, 0.5f, 1, 0, 0, 1};
    o.faces[1].material = -1;
    o.faces[1].colors = {0x80FF4020u, 0x80FF4020u, 0x80FF4020u};
    mqo::Document d = OneObject(o);
    d.materials[0].color[0] = 0.5f;
    d.materials[0].diffuse = 1.0f;
    const CapturedModel m = LoadAndCapture(d);
    const CapturedMesh& mesh = m.frames.at(0).meshes.at(0);
    REQUIRE(mesh.faces.size() == 2);
    const std::vector<float>& c = mesh.faces[0].colors;
    CHECK(c[0] == doctest::Approx(0.5f));  // red 255 x diffuse red 0.5
    CHECK(c[3] == doctest::Approx(1.0f));
    // 32 / 255 x 0.5 is about 0.063. Red alone is halved, because red is the only part of the
    // material's colour that was lowered.
    CHECK(c[4] == doctest::Approx(0x20 / 255.0 * 0.5));
    CHECK(c[5] == doctest::Approx(0x40 / 255.0));
    CHECK(c[6] == doctest::Approx(1.0f));
    CHECK(c[7] == doctest::Approx(0x80 / 255.0));
    CHECK(mesh.faces[0].uv == std::vector<float>{0.25f, 0.5f, 1, 0, 0, 1});
    CHECK(mesh.faces[1].colors[0] == doctest::Approx(0x20 / 255.0));  // no M: scaled by 1.0
    // This face was given no UVs, yet each of its three corners gets a pair, filled with zeros.
    CHECK(mesh.faces[1].uv == std::vector<float>(6, 0.0f));
}

TEST_CASE("an object without face colours has none, so lights take its materials' colours") {
    StartedModelSystem started;
    const CapturedModel m = LoadAndCapture(OneObject(SquareObject("obj", 0)));
    const CapturedMesh& mesh = m.frames.at(0).meshes.at(0);
    REQUIRE(mesh.faces.size() == 2);
    // Missing colours stay missing, where missing UVs are filled in: an empty list is what tells
    // the two kinds of object apart.
    for (const CapturedFace& face : mesh.faces) CHECK(face.colors.empty());
}

TEST_CASE("the second line is not compared") {
    StartedModelSystem started;
    mqo::Document d = OneObject(SquareObject("obj"));
    d.secondLine = "Format Text Ver 9.9";
    CHECK(LoadAndCapture(d).frames.size() == 1);
}

TEST_CASE("malformed files give -1 with nothing leaked") {
    StartedModelSystem started;
    const std::string good = mqo::WriteDocument(OneObject(SquareObject("obj", 0)));
    // Changes the first match only, and stops the test if there is none. Each case relies on the
    // exact text the writer produces, so a change in its layout must be noticed here.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        REQUIRE(at != std::string::npos);
        return text.replace(at, from.size(), to);
    };
    std::string manyMaterials;
    {
        mqo::Document d;
        mqo::ObjectDesc o = SquareObject("obj");
        o.faces.clear();
        // The file is valid except for its size: 257 faces over the same three vertices, each with
        // a material of its own, one more than the 256 an object may use.
        for (int i = 0; i < 257; ++i) {
            d.materials.push_back(mqo::MaterialDesc{"m" + std::to_string(i)});
            o.faces.push_back({{0, 1, 2}, i, {}, {}});
        }
        d.objects = {o};
        manyMaterials = mqo::WriteDocument(d);
    }
    // The square has vertices 0 to 3 and the file one material, so V(0 1 4) and M(1) are the first
    // numbers out of range. The huge counts stand before only a few real entries, and the vertex
    // count of 2000000000 still fits in 32 bits, so a check for overflow alone would let it
    // through.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"shorter than the header's two lines", "Metasequoia Document\r\nFormat"},
        {"truncated inside the vertices", good.substr(0, good.find("vertex") + 20)},
        {"truncated inside the faces", good.substr(0, good.find("V(0 1 2)") + 4)},
        {"vertex index past the vertices", replace("V(0 1 2)", "V(0 1 4)")},
        {"negative vertex index", replace("V(0 1 2)", "V(0 -1 2)")},
        {"huge vertex count", replace("vertex 4", "vertex 2000000000")},
        {"huge face count", replace("face 2", "face 999999999")},
        {"huge material count", replace("Material 1", "Material 99999999")},
        {"count beyond 32 bits", replace("vertex 4", "vertex 99999999999999999")},
        {"a vertex that is not a number", replace("\t\t1 0 0", "\t\t1 x 0")},
        {"a lone minus sign", replace("\t\t1 0 0", "\t\t1 - 0")},
        {"two points in a number", replace("\t\t1 0 0", "\t\t1.2.3 0 0")},
        {"a corner count that is not a number", replace("\t\t3 V(0 1 2)", "\t\t. V(0 1 2)")},
        {"material number past the materials", replace("M(0)", "M(1)")},
        {"negative material number", replace("M(0)", "M(-1)")},
        {"a character no token starts with", replace("Object", "@Object")},
        {"an unclosed quote", replace("\"obj\"", "\"obj")},
        {"a material value list not closed", replace("dif(0.8)", "dif(0.8 amb")},
        {"a face without V", replace("V(0 1 2)", "(0 1 2)")},
        {"a missing closing brace", good.substr(0, good.rfind("}"))},
        {"more than 256 materials in one object", manyMaterials},
    };
    for (const auto& c : cases) {
        CAPTURE(c.what);
        // Taken anew for each case, so one leaking case does not make the following ones fail.
        const int live = GetTrackedAllocCount();
        CHECK(LoadMqoText(c.text) < 0);
        CHECK(GetTrackedAllocCount() == live);
    }
}

TEST_CASE("a file of another format is not mine: -1 without a message") {
    StartedModelSystem started;
    const std::string before = FreshLog();
    CHECK(LoadMqoText("xof 0303txt 0032\r\nFrame {}\r\n") == -1);
    // One letter short of the header word, so the comparison must cope with an input that ends
    // inside it.
    CHECK(LoadMqoText("Metasequoia Documen") == -1);
    CHECK(ReadFileText("Log.txt") == before);
}
