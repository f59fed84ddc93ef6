// Models as a game meets them under Wine: draws of both roads mixed in one frame
// (compared with the same frame on a device without pixel shader 2.0), textures
// found beside a model loaded from another folder, and models packed by om1pack
// (a process without graphics) drawn again.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/device_light_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/x_writer.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "support/test_process.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

namespace {

constexpr char kTitle[] = "model in use test";
constexpr int kWidth = 320, kHeight = 240;
constexpr int kTolerance = 3;  // per channel, as in the other road comparisons

using Picture = std::vector<uint32_t>;

Picture ReadPicture() {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    REQUIRE(p.ok);
    Picture out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.push_back(Rgb(p, x, y));
    return out;
}

int Channel(uint32_t c, int channel) { return int(c >> (16 - 8 * channel) & 0xFF); }

int Worst(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int channel = 0; channel < 3; ++channel) worst = std::max(worst, std::abs(Channel(a, channel) - Channel(b, channel)));
    return worst;
}

struct Difference {
    int over, largest;
};

// Pixels of columns [x0, x0 + width) of `a` against those `shift` columns on in `b`.
Difference Compare(const Picture& a, const Picture& b, int x0 = 0, int width = kWidth, int shift = 0) {
    Difference d{0, 0};
    for (int y = 0; y < kHeight; ++y)
        for (int x = x0; x < x0 + width; ++x) {
            const int worst = Worst(a[size_t(y * kWidth + x)], b[size_t(y * kWidth + x + shift)]);
            d.largest = std::max(d.largest, worst);
            d.over += worst > kTolerance;
        }
    return d;
}

// Pixels of columns [x0, x0 + width) with a channel above 40.
int Lit(const Picture& p, int x0, int width) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = x0; x < x0 + width; ++x) {
            const uint32_t c = p[size_t(y * kWidth + x)];
            n += Channel(c, 0) > 40 || Channel(c, 1) > 40 || Channel(c, 2) > 40;
        }
    return n;
}

struct Rgb8 {
    uint8_t r, g, b;
};

Bytes SolidTga(Rgb8 c, int side = 8) {
    TgaFixture t;
    t.width = t.height = uint16_t(side);
    for (int i = 0; i < side * side; ++i) t.data.insert(t.data.end(), {c.b, c.g, c.r});
    return MakeTga(t);
}

// Quadrants of four colours, so that the sampling of a texture shows.
Bytes QuadrantTga(int side) {
    constexpr Rgb8 kQuadrants[4] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 210}, {230, 210, 40}};
    TgaFixture t;
    t.width = t.height = uint16_t(side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const Rgb8& c = kQuadrants[(y >= side / 2 ? 2 : 0) + (x >= side / 2 ? 1 : 0)];
            t.data.insert(t.data.end(), {c.b, c.g, c.r});
        }
    return MakeTga(t);
}

// Heights that rise and fall four times across: a normal map of slopes facing left and right.
Bytes RidgeTga() {
    constexpr int kSide = 32;
    TgaFixture t;
    t.width = t.height = kSide;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const uint8_t h = uint8_t(128.0 + 100.0 * std::sin(6.283185307 * x / 8.0));
            t.data.insert(t.data.end(), {h, h, h});
        }
    return MakeTga(t);
}

// ---------------------------------------------------------------- mixed roads

// Squares of side 2 x kHalf about the origin at depth 0.5, their normals +z (as a
// Metasequoia square's), lit from behind; placed by SetModelPosition at x = -kPlace,
// 0 and kPlace.
constexpr float kHalf = 0.25f, kPlace = 0.6f;
// Where each place's square lands in pixels (the identity view and projection): x of
// -1..1 spans the width, so kPlace moves a square 96 columns.
constexpr int kShift = int(kPlace * kWidth / 2), kSquareWidth = int(2 * kHalf * kWidth / 2);
constexpr int ColumnOf(int place) { return kWidth / 2 + place * kShift - kSquareWidth / 2; }

// A PMD square whose four corners hang on bone "arm" (skinned), both windings.
std::string SkinnedSquare() {
    pmd::ModelDesc m;
    const float corners[4][2] = {{-kHalf, -kHalf}, {kHalf, -kHalf}, {kHalf, kHalf}, {-kHalf, kHalf}};
    for (const auto& c : corners) {
        pmd::VertexDesc v;
        v.position = {c[0], c[1], 0.5f};
        v.normal = {0, 0, 1};
        v.bone0 = v.bone1 = 1;
        m.vertices.push_back(v);
    }
    m.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    pmd::MaterialDesc material;
    material.diffuse = {0.9f, 0.7f, 0.5f, 1.0f};
    material.ambient = {0.1f, 0.1f, 0.2f};
    material.indexCount = 12;
    m.materials = {material};
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}, {"arm", 0, 0, {0, 0, 0}}};
    return pmd::WritePmd(m);
}

// A Metasequoia square as a 5 x 5 grid (a bulge towards the camera spreads a sphere
// map's coordinates), the quadrant texture upright on it.
std::string GridSquare(const mqo::MaterialDesc& material, float bulge) {
    mqo::Document d;
    d.materials = {material};
    mqo::ObjectDesc o;
    o.name = "grid";
    constexpr int kSide = 5;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const float x = -kHalf + 2 * kHalf * float(i) / (kSide - 1), y = -kHalf + 2 * kHalf * float(j) / (kSide - 1);
            const float r = (x * x + y * y) / (2 * kHalf * kHalf);
            o.vertices.push_back({x, y, -(0.5f - bulge * std::max(0.0f, 1.0f - r))});  // the file stores z negated
        }
    auto uv = [](int i, int j, std::vector<float>& out) {
        out.push_back(float(i) / (kSide - 1));
        out.push_back(1.0f - float(j) / (kSide - 1));
    };
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            const int a = j * kSide + i;
            mqo::FaceDesc f{{a, a + 1, a + kSide + 1, a + kSide}, 0, {}, {}};
            uv(i, j, f.uv), uv(i + 1, j, f.uv), uv(i + 1, j + 1, f.uv), uv(i, j + 1, f.uv);
            o.faces.push_back(f);
        }
    d.objects = {o};
    return mqo::WriteDocument(d);
}

enum class Kind { kTextured,
                  kSkinned,
                  kToon1,
                  kToon2,
                  kBump,
                  kSphere };

// Loads a model of the kind (files written beside the test first).
int LoadKind(Kind kind) {
    mqo::MaterialDesc m("textured");
    m.texture = "quadrants.tga";
    m.diffuse = 0.9f, m.ambient = 0.4f;
    float bulge = 0.0f;
    if (kind == Kind::kSkinned) return LoadModel("skinned.pmd");
    if (kind == Kind::kBump) m.bump = "ridges.tga";
    if (kind == Kind::kSphere) bulge = 0.15f;
    REQUIRE(fixtures::WriteFileBytes("grid.mqo", fixtures::ToBytes(GridSquare(m, bulge))));
    const int model = LoadModel("grid.mqo");
    REQUIRE(model >= 0);
    ModelBaseMaterial& b = GetModelRecord(model)->base->materials[0];
    if (kind == Kind::kToon1 || kind == Kind::kToon2) {
        b.kind = 1;
        b.toonMode = kind == Kind::kToon1 ? 1 : 2;
        b.toonTexture = b.toonTexture2 = -1;  // the built-in grey ramps
        b.outlineSize = 0;
    }
    if (kind == Kind::kSphere) {
        b.sphereMap = 1;
        b.sphereTexture = b.texture;  // the quadrants again, looked up by the normal
    }
    return model;
}

// A directional light of grey diffuse `level` (no highlight, no ambient of its own).
int DimLight(float x, float y, float z, float level) {
    const int handle = AddDirectionalLight(x, y, z);
    LightHandleRecord* r = GetLightData(handle);
    REQUIRE(r);
    for (int i = 0; i < 3; ++i) r->light.diffuse[i] = level, r->light.specular[i] = 0, r->light.ambient[i] = 0;
    r->changed = 1;
    TestRenderer().lights.lightsChanged = 1;
    return handle;
}

enum class Lights { kFour,
                    kThree,
                    kOff };

struct Step {
    Kind kind;
    Lights lights;
    bool copy;  // DuplicateModel of the first step's model, not a model of its own
};

struct MixedCase {
    const char* name;
    Step steps[3];  // drawn at x = -kPlace, 0 and kPlace
};

// The sequence drawn in one frame: the first and third steps on fixed function
// (four lights are more than the programs light, or lighting is off), the middle
// one a skinned model through the programs on a device that has them.
Picture DrawMixed(const MixedCase& c) {
    StartModelFrame();
    REQUIRE(EnableDefaultLight(0) == 0);
    SetDeviceAmbient(0xFF202020);
    const int lights[4] = {DimLight(0.3f, 0.2f, -1.0f, 0.2f), DimLight(-0.3f, 0.1f, -1.0f, 0.2f),
                           DimLight(0.1f, -0.4f, -1.0f, 0.15f), DimLight(0.0f, 0.0f, -1.0f, 0.2f)};
    std::vector<int> models;
    for (int i = 0; i < 3; ++i) {
        const Step& s = c.steps[i];
        const int model = s.copy ? DuplicateModel(models[0]) : LoadKind(s.kind);
        REQUIRE(model >= 0);
        models.push_back(model);
        REQUIRE(EnableLightHandle(lights[3], s.lights == Lights::kThree ? 0 : 1) == 0);
        SetLightingSwitch(s.lights == Lights::kOff ? 0 : 1);
        REQUIRE(SetModelPosition(model, float(i - 1) * kPlace, 0.0f, 0.0f) == 0);
        CHECK(DrawModel(model) == 0);
    }
    SetLightingSwitch(1);
    Picture picture = ReadPicture();
    for (int i = 2; i >= 0; --i) DeleteModel(models[size_t(i)]);
    for (int h : lights) REQUIRE(DeleteLightHandle(h) == 0);
    REQUIRE(EnableDefaultLight(1) == 0);
    return picture;
}

// The pictures of the cases, and the programs the device made for them.
std::vector<Picture> DrawMixedCases(bool shaders, const std::vector<MixedCase>& cases, int* programs) {
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    std::vector<Picture> out;
    {
        GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
        REQUIRE(engine.ok);
        CHECK(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        REQUIRE(fixtures::WriteFileBytes("quadrants.tga", QuadrantTga(8)));
        REQUIRE(fixtures::WriteFileBytes("ridges.tga", RidgeTga()));
        REQUIRE(fixtures::WriteFileBytes("skinned.pmd", fixtures::ToBytes(SkinnedSquare())));
        for (const MixedCase& c : cases) out.push_back(DrawMixed(c));
        *programs = CountShaderPackObjects();
    }
    SetShaderCapsForTesting(0, 0);
    return out;
}

// ---------------------------------------------------------------- textured squares of each format

constexpr Rgb8 kBeside = {30, 200, 40};  // the texture beside the model: green
constexpr Rgb8 kDecoy = {220, 30, 30};   // one of the same name in the current folder: red

// A square over the middle of the screen at depth 0.5, both windings, that shows its
// texture's colour whatever the lights: no diffuse, full emissive (PMD: full ambient,
// under the white device ambient the frame sets).
std::string TexturedSquare(const std::string& format, const std::string& texture) {
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    if (format == "mqo") {
        mqo::Document d;
        mqo::MaterialDesc m("glow");
        m.diffuse = 0, m.ambient = 0, m.emissive = 1, m.specular = 0;
        m.texture = texture;
        d.materials = {m};
        mqo::ObjectDesc o;
        o.name = "square";
        for (const auto& c : corners) o.vertices.push_back({c[0], c[1], -0.5f});
        o.faces = {{{0, 1, 2, 3}, 0, {0, 1, 1, 1, 1, 0, 0, 0}, {}}, {{3, 2, 1, 0}, 0, {0, 0, 1, 0, 1, 1, 0, 1}, {}}};
        d.objects = {o};
        return mqo::WriteDocument(d);
    }
    if (format == "x") {
        xfile::Document d;
        xfile::MeshDesc mesh;
        mesh.name = "square";
        for (const auto& c : corners) mesh.vertices.push_back({c[0], c[1], 0.5f});
        mesh.faces = {{0, 1, 2, 3}, {3, 2, 1, 0}};
        mesh.uv = {{{0, 1}}, {{1, 1}}, {{1, 0}}, {{0, 0}}};
        mesh.materialList = true;
        mesh.faceMaterials = {0, 0};
        xfile::MaterialDesc m;
        m.name = "glow";
        m.face = {0, 0, 0, 1};
        m.emissive = {1, 1, 1};
        m.texture = texture;
        mesh.materials = {m};
        xfile::FrameDesc frame;
        frame.name = "root";
        frame.meshes = {mesh};
        d.frames = {frame};
        return xfile::WriteDocument(d, xfile::Form::kText);
    }
    pmd::ModelDesc m;
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        pmd::VertexDesc v;
        v.position = {corners[i][0], corners[i][1], 0.5f};
        v.uv = {uv[i][0], uv[i][1]};
        m.vertices.push_back(v);
    }
    m.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    pmd::MaterialDesc material;
    material.diffuse = {0, 0, 0, 1};
    material.ambient = {1, 1, 1};
    material.indexCount = 12;
    material.texture = texture;
    m.materials = {material};
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}};
    return pmd::WritePmd(m);
}

// The model drawn alone on a fresh frame under a white device ambient.
Picture DrawAlone(int model) {
    StartModelFrame();
    SetDeviceAmbient(0xFFFFFFFF);
    CHECK(DrawModel(model) == 0);
    SetDeviceAmbient(0xFF000000);
    return ReadPicture();
}

// The middle of the square shows `c` (within the tolerance) at five points.
void CheckShows(const Picture& p, Rgb8 c) {
    for (const auto& [x, y] : {std::pair{kWidth / 2, kHeight / 2}, std::pair{kWidth * 3 / 8, kHeight * 3 / 8},
                               std::pair{kWidth * 5 / 8, kHeight * 3 / 8}, std::pair{kWidth * 3 / 8, kHeight * 5 / 8},
                               std::pair{kWidth * 5 / 8, kHeight * 5 / 8}}) {
        const uint32_t shown = p[size_t(y * kWidth + x)];
        CAPTURE(x);
        CAPTURE(y);
        CAPTURE(shown);
        CHECK(std::abs(Channel(shown, 0) - c.r) <= kTolerance);
        CHECK(std::abs(Channel(shown, 1) - c.g) <= kTolerance);
        CHECK(std::abs(Channel(shown, 2) - c.b) <= kTolerance);
    }
}

std::string CurrentFolder() {
    char buffer[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
    REQUIRE(n > 0);
    REQUIRE(n < MAX_PATH);
    return std::string(buffer, n);
}

// Runs a program of the build (beside this test program) with `arguments`; its exit code, -1 when it cannot start.
int RunBuiltProgram(const std::string& program, const std::string& arguments) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    REQUIRE(n > 0);
    std::string folder(self, n);
    folder.erase(folder.find_last_of("\\/") + 1);
    std::string command = "\"" + folder + program + "\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!StartTestProcess(nullptr, &command[0], nullptr, &process)) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

const char* const kFormats[] = {"mqo", "x", "pmd"};

}  // namespace

TEST_CASE("draws of both roads in one frame each take their own vertex layout, as on a device without the programs") {
    const Step skinned4{Kind::kSkinned, Lights::kFour, false}, skinned3{Kind::kSkinned, Lights::kThree, false};
    const Step again4{Kind::kSkinned, Lights::kFour, true}, again3{Kind::kSkinned, Lights::kThree, true};
    const Step againOff{Kind::kSkinned, Lights::kOff, true};
    const std::vector<MixedCase> cases = {
        {"a skinned model under four lights, a skinned one under three, a copy of the first under four",
         {skinned4, skinned3, again4}},
        {"toon mode 2 under four lights around a skinned model", {{Kind::kToon2, Lights::kFour, false}, skinned3, again4}},
        {"toon mode 1 around a skinned model", {{Kind::kToon1, Lights::kThree, false}, skinned3, again3}},
        {"a bump map under four lights around a skinned model", {{Kind::kBump, Lights::kFour, false}, skinned3, again4}},
        {"a bump map with lighting off around a skinned model", {{Kind::kBump, Lights::kOff, false}, skinned3, againOff}},
        {"a sphere map under four lights around a skinned model",
         {{Kind::kSphere, Lights::kFour, false}, skinned3, again4}},
    };
    int programs = 0, noPrograms = 0;
    const std::vector<Picture> shaded = DrawMixedCases(true, cases, &programs);
    const std::vector<Picture> fixed = DrawMixedCases(false, cases, &noPrograms);
    REQUIRE(shaded.size() == cases.size());
    REQUIRE(fixed.size() == cases.size());
    // The middle draws went through the programs, on the device that has them only.
    CHECK(programs > 0);
    CHECK(noPrograms == 0);
    const int area = kSquareWidth * kSquareWidth;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = cases[i].name;
        CAPTURE(name);
        const Difference roads = Compare(shaded[i], fixed[i]);
        CAPTURE(roads.largest);
        CHECK(roads.over == 0);
        for (const Picture* p : {&shaded[i], &fixed[i]}) {
            // Every square shows (a sphere map multiplies the quadrants darker), and the
            // third (the same model, the same lights) looks like the first, two places on.
            for (int place = -1; place <= 1; ++place) {
                CAPTURE(place);
                CHECK(Lit(*p, ColumnOf(place), kSquareWidth) > area / 3);
            }
            const Difference firstAndThird = Compare(*p, *p, ColumnOf(-1) - 8, kSquareWidth + 16, 2 * kShift);
            CAPTURE(firstAndThird.largest);
            CHECK(firstAndThird.over == 0);
        }
    }
}

TEST_CASE("toon mode 1 draws as it does alone after every other material's draw, in one frame and across frames") {
    const Kind others[] = {Kind::kTextured, Kind::kSkinned, Kind::kToon2, Kind::kBump, Kind::kSphere};
    for (bool shaders : {true, false}) {
        CAPTURE(shaders);
        if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
        {
            GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
            REQUIRE(engine.ok);
            REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
            REQUIRE(fixtures::WriteFileBytes("quadrants.tga", QuadrantTga(8)));
            REQUIRE(fixtures::WriteFileBytes("ridges.tga", RidgeTga()));
            REQUIRE(fixtures::WriteFileBytes("skinned.pmd", fixtures::ToBytes(SkinnedSquare())));
            // Four lights (more than the programs light, so every draw but the skinned one
            // goes by fixed function or the CPU road); `before` drawn first at the left.
            const auto draw = [](Kind before, bool newFrame) {
                StartModelFrame();
                REQUIRE(EnableDefaultLight(0) == 0);
                SetDeviceAmbient(0xFF202020);
                const int lights[4] = {DimLight(0.3f, 0.2f, -1.0f, 0.2f), DimLight(-0.3f, 0.1f, -1.0f, 0.2f),
                                       DimLight(0.1f, -0.4f, -1.0f, 0.15f), DimLight(0.0f, 0.0f, -1.0f, 0.2f)};
                if (before != Kind::kToon1) {
                    const int first = LoadKind(before);
                    REQUIRE(first >= 0);
                    REQUIRE(SetModelPosition(first, -kPlace, 0.0f, 0.0f) == 0);
                    CHECK(DrawModel(first) == 0);
                    CHECK(DeleteModel(first) == 0);
                    if (newFrame) {
                        CHECK(PresentFrame() == 0);
                        StartModelFrame();
                    }
                }
                const int toon = LoadKind(Kind::kToon1);
                CHECK(DrawModel(toon) == 0);
                Picture picture = ReadPicture();
                CHECK(DeleteModel(toon) == 0);
                for (int h : lights) REQUIRE(DeleteLightHandle(h) == 0);
                REQUIRE(EnableDefaultLight(1) == 0);
                return picture;
            };
            const Picture alone = draw(Kind::kToon1, false);
            CHECK(Lit(alone, ColumnOf(0), kSquareWidth) > kSquareWidth * kSquareWidth / 3);
            for (Kind before : others) {
                CAPTURE(int(before));
                for (bool newFrame : {false, true}) {
                    CAPTURE(newFrame);
                    const Difference d = Compare(draw(before, newFrame), alone, ColumnOf(0) - 8, kSquareWidth + 16);
                    CAPTURE(d.largest);
                    CHECK(d.over == 0);
                }
            }
        }
        SetShaderCapsForTesting(0, 0);
    }
}

TEST_CASE("a model loaded from another folder finds its textures beside it, by a relative and by an absolute path") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    const std::string here = CurrentFolder();
    CreateDirectoryA("beside", nullptr);
    // A texture of the same name in the current folder: found there, the model would show red.
    REQUIRE(fixtures::WriteFileBytes("tex.tga", SolidTga(kDecoy)));
    REQUIRE(fixtures::WriteFileBytes("beside\\tex.tga", SolidTga(kBeside)));
    for (const char* format : kFormats) {
        const std::string file = std::string("square.") + format;
        REQUIRE(fixtures::WriteFileBytes("beside\\" + file, fixtures::ToBytes(TexturedSquare(format, "tex.tga"))));
        struct Road {
            const char* how;
            std::string path;
            const char* folder;  // the current folder while it loads, relative to the test's
        };
        const Road roads[] = {
            {"relative", "beside\\" + file, "."},
            {"absolute", here + "\\beside\\" + file, "."},
            {"from the current folder", file, "beside"},
        };
        for (const Road& road : roads) {
            const std::string how = road.how;
            const std::string formatName = format;
            CAPTURE(formatName);
            CAPTURE(how);
            REQUIRE(SetCurrentDirectoryA(road.folder));
            const int model = LoadModel(road.path.c_str());
            REQUIRE(SetCurrentDirectoryA(here.c_str()));
            REQUIRE(model >= 0);
            CheckShows(DrawAlone(model), kBeside);
            CHECK(DeleteModel(model) == 0);
        }
    }
}

TEST_CASE("a texture named with a folder part draws the file its name leads to from the model's folder, not one of its bare name here") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    const std::string here = CurrentFolder();
    for (const char* folder : {"deep", "deep\\sub", "deep\\sub\\tex", "deep\\shared", "deep\\sub\\表"}) CreateDirectoryA(folder, nullptr);
    constexpr Rgb8 kShared = {40, 60, 210};  // the parent folder's texture: blue
    // The files the names lead to, and files of their bare names in the current folder (red).
    REQUIRE(fixtures::WriteFileBytes("deep\\sub\\tex\\green.tga", SolidTga(kBeside)));
    REQUIRE(fixtures::WriteFileBytes("deep\\shared\\blue.tga", SolidTga(kShared)));
    REQUIRE(fixtures::WriteFileBytes("deep\\sub\\表\\表示.tga", SolidTga(kBeside)));
    for (const char* decoy : {"green.tga", "blue.tga", "表示.tga"}) REQUIRE(fixtures::WriteFileBytes(decoy, SolidTga(kDecoy)));
    struct Case {
        const char* format;
        const char* texture;  // as the file names it
        Rgb8 shown;
    };
    const Case cases[] = {
        {"mqo", "tex\\green.tga", kBeside},
        {"mqo", "..\\shared\\blue.tga", kShared},
        {"mqo", "表\\表示.tga", kBeside},
        {"x", "tex/green.tga", kBeside},
        // A text file's escaped backslashes, as exporters write them.
        {"x", "tex\\\\green.tga", kBeside},
        {"x", "..\\\\shared\\\\blue.tga", kShared},
        {"pmd", "tex\\green.tga", kBeside},
        {"pmd", "..\\shared\\blue.tga", kShared},
    };
    for (const Case& c : cases) {
        const std::string format = c.format, named = c.texture, file = std::string("square.") + c.format;
        CAPTURE(format);
        CAPTURE(named);
        REQUIRE(fixtures::WriteFileBytes("deep\\sub\\" + file, fixtures::ToBytes(TexturedSquare(format, c.texture))));
        for (const std::string& path : {"deep\\sub\\" + file, here + "\\deep\\sub\\" + file, "deep/sub/" + file}) {
            CAPTURE(path);
            const int model = LoadModel(path.c_str());
            REQUIRE(model >= 0);
            CheckShows(DrawAlone(model), c.shown);
            CHECK(DeleteModel(model) == 0);
        }
    }
}

TEST_CASE("om1pack packs a textured model of each format without graphics, and the packed model draws as the source") {
    CreateDirectoryA("pack", nullptr);
    REQUIRE(fixtures::WriteFileBytes("pack\\tex.tga", SolidTga(kBeside)));
    for (const char* format : kFormats) {
        const std::string source = std::string("pack\\square.") + format, packed = std::string("pack\\square_") + format + ".om1";
        REQUIRE(fixtures::WriteFileBytes(source, fixtures::ToBytes(TexturedSquare(format, "tex.tga"))));
        std::remove(packed.c_str());
        const std::string formatName = format;
        CAPTURE(formatName);
        CHECK(RunBuiltProgram("om1pack.exe", source + " " + packed) == 0);
    }
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    for (const char* format : kFormats) {
        const std::string formatName = format;
        CAPTURE(formatName);
        const int source = LoadModel((std::string("pack\\square.") + format).c_str());
        const int packed = LoadModel((std::string("pack\\square_") + format + ".om1").c_str());
        REQUIRE(source >= 0);
        REQUIRE(packed >= 0);
        const Picture a = DrawAlone(source), b = DrawAlone(packed);
        CheckShows(a, kBeside);
        CHECK(a == b);
        CHECK(DeleteModel(source) == 0);
        CHECK(DeleteModel(packed) == 0);
    }
}

TEST_CASE("om1pack writing into another folder names the textures from there, and the packed model draws with them") {
    for (const char* folder : {"repack", "repack\\src", "repack\\src\\tex", "repack\\out", "repack\\out\\deeper"})
        CreateDirectoryA(folder, nullptr);
    REQUIRE(fixtures::WriteFileBytes("repack\\src\\tex\\green.tga", SolidTga(kBeside)));
    const std::string here = CurrentFolder();
    struct Road {
        const char* how;
        std::string output;  // om1pack's second argument, for a model of extension %s
    };
    const Road roads[] = {{"a sibling folder", "repack\\out\\square_%s.om1"},
                          {"a folder below it, by an absolute path", here + "\\repack\\out\\deeper\\square_%s.om1"},
                          {"the source's own folder", "repack\\src\\square_%s.om1"}};
    std::vector<std::string> packed;
    for (const char* format : kFormats) {
        const std::string source = std::string("repack\\src\\square.") + format;
        REQUIRE(fixtures::WriteFileBytes(source, fixtures::ToBytes(TexturedSquare(format, "tex\\green.tga"))));
        for (const Road& road : roads) {
            char output[MAX_PATH];
            std::snprintf(output, sizeof output, road.output.c_str(), format);
            std::remove(output);
            const std::string formatName = format, how = road.how;
            CAPTURE(formatName);
            CAPTURE(how);
            CHECK(RunBuiltProgram("om1pack.exe", source + " \"" + output + "\"") == 0);
            packed.push_back(output);
        }
    }
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    for (const std::string& path : packed) {
        CAPTURE(path);
        const int model = LoadModel(path.c_str());
        REQUIRE(model >= 0);
        CheckShows(DrawAlone(model), kBeside);
        CHECK(DeleteModel(model) == 0);
    }
}

namespace {

// Each scene drawn on a fresh frame of its own engine's device and read back.
std::vector<Picture> DrawScenes(bool shaders, const std::vector<std::function<void()>>& scenes) {
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    std::vector<Picture> out;
    {
        GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
        REQUIRE(engine.ok);
        CHECK(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        REQUIRE(fixtures::WriteFileBytes("quadrants.tga", QuadrantTga(8)));
        REQUIRE(fixtures::WriteFileBytes("toon.tga", SolidTga({200, 160, 100})));
        for (const auto& scene : scenes) {
            StartModelFrame();
            REQUIRE(EnableDefaultLight(0) == 0);
            SetDeviceAmbient(0xFF000000);
            scene();
            out.push_back(ReadPicture());
            REQUIRE(EnableDefaultLight(1) == 0);
        }
    }
    SetShaderCapsForTesting(0, 0);
    return out;
}

// A toon square (or dome) whose sphere map is its own texture, drawn under `lights`
// (directions and grey diffuse levels) at the middle of the screen.
void DrawToonSphere(const char* texture, int toonMode, float bulge, bool sphere,
                    const std::vector<std::pair<Vec3, float>>& lights) {
    std::vector<int> handles;
    for (const auto& [d, level] : lights) handles.push_back(DimLight(d.x, d.y, d.z, level));
    mqo::MaterialDesc m("toon");
    m.texture = texture;
    m.diffuse = 1.0f, m.ambient = 0.0f;
    REQUIRE(fixtures::WriteFileBytes("toon.mqo", fixtures::ToBytes(GridSquare(m, bulge))));
    const int model = LoadModel("toon.mqo");
    REQUIRE(model >= 0);
    ModelBaseMaterial& b = GetModelRecord(model)->base->materials[0];
    b.kind = 1;
    b.toonMode = toonMode;
    b.toonTexture = b.toonTexture2 = -1;  // the built-in grey ramps
    b.outlineSize = 0;
    b.sphereMap = sphere ? 1 : 0;
    b.sphereTexture = b.texture;
    CHECK(DrawModel(model) == 0);
    CHECK(DeleteModel(model) == 0);
    for (int h : handles) REQUIRE(DeleteLightHandle(h) == 0);
}

}  // namespace

TEST_CASE("a toon material's sphere map multiplies its colour before the ramps, alike on both roads and as computed") {
    // Straight onto the square's normal (+z), diffuse 0.6, no ambient: the first ramp's
    // coordinate is 0.6, the built-in ramp's third band (0xAA); no highlight: the second
    // ramp adds its first band (0).
    const std::vector<std::pair<Vec3, float>> straight = {{{0, 0, -1}, 0.6f}};
    const std::vector<std::pair<Vec3, float>> two = {{{0.4f, 0.3f, -1}, 0.45f}, {{-0.5f, -0.2f, -1}, 0.3f}};
    const std::vector<std::function<void()>> scenes = {
        [&] { DrawToonSphere("toon.tga", 2, 0.0f, true, straight); },
        [&] { DrawToonSphere("toon.tga", 2, 0.0f, false, straight); },
        // A dome under two lights: the quadrants' sphere map spread by its normals, in mode 2,
        // the same without it, and mode 0 (the built-in ramp, opaque, replaces the colour).
        [&] { DrawToonSphere("quadrants.tga", 2, 0.15f, true, two); },
        [&] { DrawToonSphere("quadrants.tga", 2, 0.15f, false, two); },
        [&] { DrawToonSphere("quadrants.tga", 0, 0.15f, true, two); },
    };
    const std::vector<Picture> shaded = DrawScenes(true, scenes), fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == scenes.size());
    REQUIRE(fixed.size() == scenes.size());
    const int area = kSquareWidth * kSquareWidth * 3 / 4;
    for (size_t i = 0; i < scenes.size(); ++i) {
        CAPTURE(i);
        const Difference d = Compare(shaded[i], fixed[i]);
        CAPTURE(d.largest);
        CHECK(d.over == 0);
        CHECK(Lit(shaded[i], ColumnOf(0), kSquareWidth) > area / 3);
    }
    // Texture (200, 160, 100) times itself as the sphere map times 170/255; without the
    // sphere map the texture times 170/255.
    const auto expect = [](int t, bool sphere) { return double(t) * (sphere ? t / 255.0 : 1.0) * 170.0 / 255.0; };
    const int texture[3] = {200, 160, 100};
    for (const Picture* p : {&shaded[0], &fixed[0], &shaded[1], &fixed[1]}) {
        const bool sphere = p == &shaded[0] || p == &fixed[0];
        CAPTURE(sphere);
        for (const auto& [x, y] : {std::pair{kWidth / 2, kHeight / 2}, std::pair{kWidth / 2 - 20, kHeight / 2 - 15},
                                   std::pair{kWidth / 2 + 20, kHeight / 2 + 15}}) {
            const uint32_t shown = (*p)[size_t(y * kWidth + x)];
            for (int c = 0; c < 3; ++c) {
                CAPTURE(c);
                CAPTURE(shown);
                CHECK(std::abs(Channel(shown, c) - expect(texture[c], sphere)) <= kTolerance);
            }
        }
    }
    // The quadrants' sphere map shows: the dome differs with and without it.
    CHECK(Compare(shaded[2], shaded[3]).over > area / 3);
    CHECK(Compare(fixed[2], fixed[3]).over > area / 3);
}
