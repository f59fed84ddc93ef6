// Model materials under Wine, each drawn by DrawModel through the shader road and
// on a device without pixel shader 2.0 (fixed function, CPU vertices), read back
// and compared channel by channel.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/device_light_state.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/mqo_writer.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "model material road test";
constexpr int kWidth = 320, kHeight = 240;
constexpr int kTolerance = 3;  // per channel, as in the pack's own drawing tests

struct Rgb8 {
    uint8_t r, g, b;
};
// The four quadrants of the test texture: top left, top right, bottom left, bottom right.
constexpr Rgb8 kQuadrants[4] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 210}, {230, 210, 40}};

Bytes QuadrantTga(int side) {
    TgaFixture t;
    t.width = t.height = uint16_t(side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const Rgb8& c = kQuadrants[(y >= side / 2 ? 2 : 0) + (x >= side / 2 ? 1 : 0)];
            t.data.insert(t.data.end(), {c.b, c.g, c.r});
        }
    return MakeTga(t);
}

// A square facing the camera over most of the screen, its texture's top left at the top left.
std::string SquareModel(const mqo::MaterialDesc& material) {
    mqo::Document d;
    d.materials = {material};
    mqo::ObjectDesc o;
    o.name = "square";
    // The file stores z negated.
    o.vertices = {{-0.8f, -0.8f, -0.5f}, {0.8f, -0.8f, -0.5f}, {0.8f, 0.8f, -0.5f}, {-0.8f, 0.8f, -0.5f}};
    o.faces = {{{0, 1, 2, 3}, 0, {0, 1, 1, 1, 1, 0, 0, 0}, {}}};
    d.objects = {o};
    return mqo::WriteDocument(d);
}

// Heights in red that rise and fall four times across, the same in every row: turned
// into a normal map, slopes that face left and right in turn.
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

// The square as a 9 x 9 grid, raised towards the camera in the middle by `bulge`
// (a dome whose normals spread the sphere map's coordinates), the texture as on the square.
std::string GridModel(const mqo::MaterialDesc& material, float bulge) {
    mqo::Document d;
    d.materials = {material};
    mqo::ObjectDesc o;
    o.name = "grid";
    constexpr int kSide = 9;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const float x = -0.8f + 1.6f * float(i) / (kSide - 1), y = -0.8f + 1.6f * float(j) / (kSide - 1);
            o.vertices.push_back({x, y, -(0.5f - bulge * std::sqrt(std::max(0.0f, 1.3f - x * x - y * y)))});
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

// A cube of side 0.6 about the origin with smoothed corners: moved along its
// normals it makes a closed, larger shell, whose far side rings the silhouette.
std::string CubeModel(const mqo::MaterialDesc& material) {
    mqo::Document d;
    d.materials = {material};
    mqo::ObjectDesc o;
    o.name = "cube";
    o.facet = 120.0f;
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& c : corner)
        o.vertices.push_back({0.6f * float(c[0]) - 0.3f, 0.6f * float(c[1]) - 0.3f, 0.6f * float(c[2]) - 0.3f});
    // Counter-clockwise from outside, each then written backwards (outward once z is negated).
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& q : quads) o.faces.push_back({{q[3], q[2], q[1], q[0]}, 0, {}, {}});
    d.objects = {o};
    return mqo::WriteDocument(d);
}

using Picture = std::vector<uint32_t>;
using Scene = std::function<void()>;

// Each scene drawn on a fresh frame and read back.
std::vector<Picture> DrawScenes(bool shaders, const std::vector<Scene>& scenes) {
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    std::vector<Picture> out;
    {
        GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
        REQUIRE(engine.ok);
        CHECK(TestRenderer().stateCache.shadersInUse == (shaders ? 1 : 0));
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        REQUIRE(fixtures::WriteFileBytes("quadrants.tga", QuadrantTga(8)));
        REQUIRE(fixtures::WriteFileBytes("ridges.tga", RidgeTga()));
        for (const Scene& scene : scenes) {
            StartModelFrame();
            scene();
            DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
            REQUIRE(p.ok);
            Picture picture;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) picture.push_back(Rgb(p, x, y));
            out.push_back(picture);
        }
    }
    SetShaderCapsForTesting(0, 0);
    return out;
}

struct Difference {
    int over, largest, drawn;
};

Difference Compare(const Picture& a, const Picture& b) {
    Difference d{0, 0, 0};
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)));
        d.largest = std::max(d.largest, worst);
        d.over += worst > kTolerance;
        d.drawn += b[i] != 0;
    }
    return d;
}

// The channel (0 red, 1 green, 2 blue) that is largest at (x, y).
int Strongest(const Picture& p, int x, int y) {
    const uint32_t c = p[size_t(y * kWidth + x)];
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return r >= g && r >= b ? 0 : g >= b ? 1
                                         : 2;
}

// Draws the square (or the cube, or the grid raised by `bulge` when that is not
// negative); `edit` may change its base material first; `linear`: every texture
// of the model sampled linearly without mip levels.
void DrawSquare(const mqo::MaterialDesc& material, const std::function<void(ModelBaseMaterial&)>& edit = nullptr,
                bool cube = false, float bulge = -1, bool linear = false) {
    const std::string text = cube ? CubeModel(material) : bulge >= 0 ? GridModel(material, bulge)
                                                                     : SquareModel(material);
    REQUIRE(fixtures::WriteFileBytes("square.mqo", fixtures::ToBytes(text)));
    const int model = LoadModel("square.mqo");
    REQUIRE(model >= 0);
    if (edit) edit(GetModelRecord(model)->base->materials[0]);
    if (linear)
        for (int i = 0; i < GetModelRecord(model)->base->textureCount; ++i)
            GetModelRecord(model)->base->textures[i].filterMode = 1;
    CHECK(DrawModel(model) == 0);
    DeleteModel(model);
}

// A light with its own colours (the diffuse, highlight and ambient of every channel).
int AddLight(bool directional, Vec3 v, float diffuse, float specular, float ambient) {
    const int handle = directional ? AddDirectionalLight(v.x, v.y, v.z) : AddPointLight(v.x, v.y, v.z, 10, 0.6f, 0.5f, 0);
    LightHandleRecord* r = GetLightData(handle);
    REQUIRE(r);
    for (int i = 0; i < 3; ++i) r->light.diffuse[i] = diffuse, r->light.specular[i] = specular, r->light.ambient[i] = ambient;
    r->changed = 1;
    TestRenderer().lights.lightsChanged = 1;
    return handle;
}

// A point light near the square's top left and a slanting directional light, on
// the side its normals face (+z): the lighting sums run across the ramps' bands
// and stay below saturation.
std::vector<int> SceneLights() {
    REQUIRE(EnableDefaultLight(0) == 0);
    SetDeviceAmbient(0xFF202020);
    return {AddLight(false, {-0.5f, 0.5f, 0.9f}, 0.45f, 0.35f, 0.05f), AddLight(true, {0.8f, -0.2f, -0.6f}, 0.25f, 0.2f, 0.03f)};
}

void RemoveLights(const std::vector<int>& lights) {
    for (int h : lights) REQUIRE(DeleteLightHandle(h) == 0);
    REQUIRE(EnableDefaultLight(1) == 0);
}

void MakeToon(ModelBaseMaterial& m, int toonMode) {
    m.kind = 1;
    m.toonMode = toonMode;
    m.toonTexture = m.toonTexture2 = -1;  // the built-in grey ramps
    m.outlineSize = 0;
}

mqo::MaterialDesc Textured() {
    mqo::MaterialDesc m("textured");
    m.texture = "quadrants.tga";
    m.diffuse = 0.9f, m.ambient = 0.4f;
    return m;
}

}  // namespace

TEST_CASE("a texture transform of stage 0 moves a model's texture alike on the shader road and on fixed function") {
    // Half a texture to the right, by the third row as two-coordinate transforms take it.
    Matrix4x4 shift;
    MakeIdentityMatrix(&shift);
    shift.m[2][0] = 0.5f;
    const std::vector<Scene> scenes = {
        [] { DrawSquare(Textured()); },
        [&] {
            REQUIRE(SetTextureTransformMatrix(1, &shift, 0) == 0);
            DrawSquare(Textured());
            REQUIRE(SetTextureTransformMatrix(0, nullptr, 0) == 0);
        },
    };
    const std::vector<Picture> shaded = DrawScenes(true, scenes), fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == 2);
    REQUIRE(fixed.size() == 2);
    for (size_t i = 0; i < 2; ++i) {
        CAPTURE(i);
        const Difference d = Compare(shaded[i], fixed[i]);
        CAPTURE(d.largest);
        CHECK(d.drawn > kWidth * kHeight / 3);
        CHECK(d.over == 0);
    }
    // Quadrant centres of the square: untransformed each shows its own colour, moved
    // half a texture the left and right halves trade places (the texture wraps).
    const int xs[2] = {kWidth * 3 / 10, kWidth * 7 / 10}, ys[2] = {kHeight * 3 / 10, kHeight * 7 / 10};
    const int strongest[4] = {0, 1, 2, 0};  // red, green, blue, yellow (red just above green)
    for (const Picture* p : {&shaded[0], &shaded[1], &fixed[0], &fixed[1]}) {
        const bool moved = p == &shaded[1] || p == &fixed[1];
        for (int q = 0; q < 4; ++q) {
            CAPTURE(q);
            CAPTURE(moved);
            const int shown = moved ? q ^ 1 : q;
            CHECK(Strongest(*p, xs[q & 1], ys[q >> 1]) == strongest[shown]);
        }
    }
}

TEST_CASE("toon materials draw alike through the shader road and the CPU road, in toon modes 0 and 2") {
    std::vector<int> programsMade;
    const auto scene = [&](int toonMode) {
        return [&programsMade, toonMode] {
            const std::vector<int> lights = SceneLights();
            mqo::MaterialDesc m = Textured();
            m.specular = 0.5f, m.power = 8;
            DrawSquare(m, [toonMode](ModelBaseMaterial& b) { MakeToon(b, toonMode); });
            programsMade.push_back(CountShaderPackObjects());
            RemoveLights(lights);
        };
    };
    const std::vector<Scene> scenes = {scene(0), scene(2),
                                       [] {
                                           const std::vector<int> lights = SceneLights();
                                           DrawSquare(Textured());
                                           RemoveLights(lights);
                                       }};
    const std::vector<Picture> shaded = DrawScenes(true, scenes);
    REQUIRE(programsMade.size() == 2);
    // The toon draws made programs of their own (the built-in ones and the plain model's aside).
    CHECK(programsMade[0] >= 4);
    CHECK(programsMade[1] > programsMade[0]);
    const std::vector<Picture> fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == 3);
    REQUIRE(fixed.size() == 3);
    for (size_t i = 0; i < 2; ++i) {
        CAPTURE(i);
        const Difference d = Compare(shaded[i], fixed[i]);
        CAPTURE(d.largest);
        CHECK(d.drawn > kWidth * kHeight / 3);
        CHECK(d.over == 0);
        // The ramps show: toon shading is not the plain lit square.
        CHECK(Compare(fixed[i], fixed[2]).over > kWidth * kHeight / 10);
    }
    CHECK(Compare(fixed[0], fixed[1]).over > kWidth * kHeight / 10);
}

namespace {

Bytes SolidTga(Rgb8 c) {
    TgaFixture t;
    t.width = t.height = 8;
    for (int i = 0; i < 64; ++i) t.data.insert(t.data.end(), {c.b, c.g, c.r});
    return MakeTga(t);
}

// The square of one texture colour as a toon material of mode `toonMode` with the built-in
// ramps, its specular colour and power set on the model, its specular mode `specularMode`.
void DrawToonSquare(int toonMode, int specularMode, const float specular[3], float power) {
    mqo::MaterialDesc m("toon");
    m.texture = "solid.tga";
    m.diffuse = 1.0f, m.ambient = 0.0f;
    REQUIRE(fixtures::WriteFileBytes("toon.mqo", fixtures::ToBytes(SquareModel(m))));
    const int model = LoadModel("toon.mqo");
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    MakeToon(r->base->materials[0], toonMode);
    r->base->materials[0].toonSpecularMode = specularMode;
    for (int c = 0; c < 3; ++c) r->materials[0].specular[c] = specular[c];
    r->materials[0].power = power;
    CHECK(DrawModel(model) == 0);
    CHECK(DeleteModel(model) == 0);
}

}  // namespace

TEST_CASE("a toon material of specular mode 1 adds the lighting's highlights to its ramps, alike on both roads and as computed") {
    // The texture (200, 160, 100); one directional light straight along -z onto the square's
    // normal (+z): diffuse 0.6, no ambient, highlight 0.8 a channel. The eye at the origin sees
    // each corner (+-0.8, +-0.8, 0.5) alike, so the highlight is one colour over the square.
    constexpr Rgb8 kTexture = {200, 160, 100};
    const float specular[3] = {0.9f, 0.6f, 0.3f}, none[3] = {0, 0, 0};
    constexpr float kPower = 2.0f, kLightSpecular = 0.8f;
    const auto lit = [](const std::function<void()>& draw) {
        return [draw] {
            REQUIRE(fixtures::WriteFileBytes("solid.tga", SolidTga(kTexture)));
            REQUIRE(EnableDefaultLight(0) == 0);
            SetDeviceAmbient(0xFF000000);
            const std::vector<int> lights = {AddLight(true, {0, 0, -1}, 0.6f, kLightSpecular, 0.0f)};
            draw();
            RemoveLights(lights);
        };
    };
    const std::vector<Scene> scenes = {
        lit([&] { DrawToonSquare(2, 1, specular, kPower); }),
        lit([&] { DrawToonSquare(2, 0, specular, kPower); }),  // mode 0: the ramps alone
        lit([&] { DrawToonSquare(2, 1, none, kPower); }),      // no specular colour: no highlight
        lit([&] { DrawToonSquare(0, 1, specular, kPower); }),  // toon mode 0 adds it too
        // Under the two lights of the other toon scenes, a point light among them: the roads agree.
        [&] {
            REQUIRE(fixtures::WriteFileBytes("solid.tga", SolidTga(kTexture)));
            const std::vector<int> lights = SceneLights();
            DrawToonSquare(2, 1, specular, 8.0f);
            RemoveLights(lights);
        },
    };
    const std::vector<Picture> shaded = DrawScenes(true, scenes), fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == scenes.size());
    REQUIRE(fixed.size() == scenes.size());
    for (size_t i = 0; i < scenes.size(); ++i) {
        CAPTURE(i);
        const Difference d = Compare(shaded[i], fixed[i]);
        CAPTURE(d.largest);
        CHECK(d.drawn > kWidth * kHeight / 3);
        CHECK(d.over == 0);
    }
    // By hand: at a corner the direction to the eye V = -p / |p|, towards the light L = (0, 0, 1),
    // H = (V + L) / |V + L|, N = (0, 0, 1); highlight = (N.H)^2 x 0.8 x the material's specular.
    const double px = 0.8, pz = 0.5, length = std::sqrt(2 * px * px + pz * pz);
    const double vx = -px / length, vz = -pz / length;
    const double h = std::sqrt(2 * vx * vx + (vz + 1) * (vz + 1));
    const double shine = std::pow((vz + 1) / h, kPower) * kLightSpecular;
    // The first ramp at 0.6: its third band, 0xAA; the second ramp at shine x 0.8 (below a
    // quarter): its first band, black.
    REQUIRE(shine < 0.25);
    const int texture[3] = {kTexture.r, kTexture.g, kTexture.b};
    const auto expected = [&](int channel, bool highlight) {
        const double ramped = texture[channel] * 170.0 / 255.0;  // toon mode 2 multiplies by the ramp
        return std::min(255.0, ramped + (highlight ? 255.0 * shine * specular[channel] : 0.0));
    };
    const int probes[3][2] = {{kWidth / 2, kHeight / 2}, {kWidth / 4, kHeight / 4}, {kWidth * 3 / 4, kHeight * 2 / 3}};
    for (size_t i = 0; i < 3; ++i) {
        const bool highlight = i == 0;
        for (const Picture* p : {&shaded[i], &fixed[i]}) {
            CAPTURE(i);
            CAPTURE(p == &shaded[i]);
            for (const auto& probe : probes) {
                const uint32_t shown = (*p)[size_t(probe[1] * kWidth + probe[0])];
                for (int c = 0; c < 3; ++c) {
                    CAPTURE(c);
                    CAPTURE(shown);
                    const int got = int(shown >> (16 - 8 * c) & 0xFF);
                    CHECK(std::abs(got - expected(c, highlight)) <= kTolerance);
                }
            }
        }
    }
    // The highlight shows: mode 1 differs from mode 0 all over the square, on both roads.
    for (const std::vector<Picture>* road : {&shaded, &fixed}) CHECK(Compare((*road)[0], (*road)[1]).over > kWidth * kHeight / 3);
    // Toon mode 0 with the built-in ramp (opaque): the ramp replaces the colour, and the highlight is added.
    for (const Picture* p : {&shaded[3], &fixed[3]}) {
        const uint32_t shown = (*p)[size_t(kHeight / 2 * kWidth + kWidth / 2)];
        for (int c = 0; c < 3; ++c) {
            CAPTURE(c);
            CAPTURE(shown);
            CHECK(std::abs(int(shown >> (16 - 8 * c) & 0xFF) - int(std::lround(170.0 + 255.0 * shine * specular[c]))) <= kTolerance);
        }
    }
}

TEST_CASE("a toon outline draws alike through its program and on the CPU road") {
    int programs = 0;
    // `bump`: the cube's buffers in the bump layout, whose normal 0 is the tangent.
    const auto scene = [&programs](float outline, bool bump) {
        return [&programs, outline, bump] {
            const std::vector<int> lights = SceneLights();
            SetDeviceAmbient(0xFF808080);  // the cube's whole face in the ramps' upper bands
            // The cube half way into the depth range, turned a little to show three faces.
            Matrix4x4 view;
            MakeIdentityMatrix(&view);
            const float c = 0.9f, s = 0.43588989f;
            view.m[0][0] = c, view.m[0][2] = -s, view.m[2][0] = s, view.m[2][2] = c, view.m[3][2] = 0.5f;
            SetViewTransform(&view);
            mqo::MaterialDesc m = Textured();
            if (bump) m.bump = "ridges.tga";
            DrawSquare(
                m,
                [outline](ModelBaseMaterial& b) {
                    MakeToon(b, 0);
                    b.outlineSize = outline;
                    b.outlineColor[0] = 0.2f, b.outlineColor[1] = 0.8f, b.outlineColor[2] = 0.4f, b.outlineColor[3] = 1;
                },
                true);
            if (!bump) programs = CountShaderPackObjects();
            RemoveLights(lights);
        };
    };
    const std::vector<Scene> scenes = {scene(0.0f, false), scene(0.08f, false), scene(0.08f, true)};
    const std::vector<Picture> shaded = DrawScenes(true, scenes);
    const int programsWithOutline = programs;
    const std::vector<Picture> fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == 3);
    REQUIRE(fixed.size() == 3);
    CHECK(programsWithOutline >= 6);  // the outline's vertex and pixel programs beside the toon pair
    for (size_t i = 0; i < 3; ++i) {
        CAPTURE(i);
        const Difference d = Compare(shaded[i], fixed[i]);
        CAPTURE(d.largest);
        CHECK(d.drawn > kWidth * kHeight / 20);
        CHECK(d.over == 0);
    }
    // The outline shows in its colour (0.2, 0.8, 0.4 of 255, truncated) on both roads.
    for (const Picture* p : {&shaded[1], &fixed[1], &shaded[2], &fixed[2]})
        CHECK(std::count(p->begin(), p->end(), 0x33CC66u) > 100);
    CHECK(std::count(fixed[0].begin(), fixed[0].end(), 0x33CC66u) == 0);
}

TEST_CASE("bump- and sphere-mapped materials draw alike through their programs and on fixed function") {
    // Lights from the right, nearly along the square: a flat surface is dimly lit, the
    // ridges' slopes facing the light brightly and those facing away not at all.
    const auto grazing = [] {
        REQUIRE(EnableDefaultLight(0) == 0);
        SetDeviceAmbient(0xFF303030);
        return std::vector<int>{AddLight(true, {-1.0f, 0.0f, 0.15f}, 0.9f, 0.0f, 0.0f)};
    };
    // The textures sample with the loaders' default filter (anisotropic, mip levels
    // blended) on whichever stage each road puts them.
    const auto draw = [](const mqo::MaterialDesc& m, const std::function<void(ModelBaseMaterial&)>& edit, float bulge) {
        DrawSquare(m, edit, false, bulge);
    };
    const auto bumped = [] {
        mqo::MaterialDesc m = Textured();
        m.bump = "ridges.tga";
        return m;
    };
    // Programs made by the bump draw (after a plain one under the same lights: its vertex
    // and pixel programs), by the sphere-mapped one (at least its pixel program) and by
    // the unlit bump draw (none).
    std::vector<int> programsMade;
    const auto counted = [&programsMade](const std::function<void()>& drawing) {
        const int before = CountShaderPackObjects();
        drawing();
        programsMade.push_back(CountShaderPackObjects() - before);
    };
    const auto sphere = [](ModelBaseMaterial& b) {
        b.sphereMap = 1;
        b.sphereTexture = b.texture;  // the quadrants again, looked up by the normal
    };
    const std::vector<Scene> scenes = {
        // 0: the plain square and 1: the bump-mapped one under the grazing light.
        [&] {
            const std::vector<int> lights = grazing();
            draw(Textured(), nullptr, 0.0f);
            RemoveLights(lights);
        },
        [&] {
            const std::vector<int> lights = grazing();
            counted([&] { draw(bumped(), nullptr, 0.0f); });
            RemoveLights(lights);
        },
        // 2: the bump map under a point light and a directional one (attenuation, two directions).
        [&] {
            const std::vector<int> lights = SceneLights();
            draw(bumped(), nullptr, 0.0f);
            RemoveLights(lights);
        },
        // 3: a sphere-mapped dome, lit; 4: the same without its sphere map; 5: bump and sphere map.
        [&] {
            const std::vector<int> lights = SceneLights();
            counted([&] { draw(Textured(), sphere, 0.3f); });
            RemoveLights(lights);
        },
        [&] {
            const std::vector<int> lights = SceneLights();
            draw(Textured(), nullptr, 0.3f);
            RemoveLights(lights);
        },
        [&] {
            const std::vector<int> lights = grazing();
            draw(bumped(), sphere, 0.3f);
            RemoveLights(lights);
        },
        // 6: with the user's lighting off the bump map is not lit: the square draws unlit,
        // by fixed function on both roads (its buffers' layout is the bump programs').
        [&] {
            const std::vector<int> lights = grazing();
            SetLightingSwitch(0);
            counted([&] { draw(bumped(), nullptr, 0.0f); });
            SetLightingSwitch(1);
            RemoveLights(lights);
        },
    };
    const std::vector<Picture> shaded = DrawScenes(true, scenes);
    REQUIRE(programsMade.size() == 3);
    CHECK(programsMade[0] == 2);
    CHECK(programsMade[1] >= 1);
    CHECK(programsMade[2] == 0);
    const std::vector<Picture> fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == scenes.size());
    REQUIRE(fixed.size() == scenes.size());
    for (size_t i = 0; i < scenes.size(); ++i) {
        CAPTURE(i);
        const Difference d = Compare(shaded[i], fixed[i]);
        CAPTURE(d.largest);
        CAPTURE(d.over);
        CHECK(d.drawn > kWidth * kHeight / 3);
        CHECK(d.over == 0);
    }
    // The ridges show under the grazing light, on both roads; the sphere map shows.
    for (const std::vector<Picture>* road : {&shaded, &fixed}) {
        CHECK(Compare((*road)[0], (*road)[1]).over > kWidth * kHeight / 5);
        CHECK(Compare((*road)[3], (*road)[4]).over > kWidth * kHeight / 5);
    }
}

TEST_CASE("a toon material of a mode the pack does not carry draws on the CPU road, as on fixed function") {
    // Mode 1: the pack carries programs for modes 0 and 2 only (what draws before it
    // changes nothing: test_model_in_use draws it after every other material).
    int programsMade = -1;
    const std::vector<Scene> scenes = {[&programsMade] {
        const std::vector<int> lights = SceneLights();
        const int before = CountShaderPackObjects();
        DrawSquare(Textured(), [](ModelBaseMaterial& b) { MakeToon(b, 1); });
        programsMade = CountShaderPackObjects() - before;
        RemoveLights(lights);
    }};
    const std::vector<Picture> shaded = DrawScenes(true, scenes);
    CHECK(programsMade == 0);
    const std::vector<Picture> fixed = DrawScenes(false, scenes);
    REQUIRE(shaded.size() == 1);
    REQUIRE(fixed.size() == 1);
    const Difference d = Compare(shaded[0], fixed[0]);
    CAPTURE(d.largest);
    CHECK(d.drawn > kWidth * kHeight / 3);
    CHECK(d.over == 0);
}

TEST_CASE("a point light with a steep attenuation lights a model as the device's lighting equation says, on both roads") {
    // The square's four corners stand at one distance from a light on its axis, at one
    // angle to it, so each vertex gets the same colour and the whole square shows it.
    // Light 0.4 in front of the square's middle: d = sqrt(0.8^2 + 0.8^2 + 0.4^2) = 1.2, N.L = 1/3.
    constexpr float kDistance = 1.2f, kFacing = 1.0f / 3.0f;
    // The light as AddPointLight makes it: diffuse and highlight white, ambient 0.33 a channel.
    constexpr float kLightDiffuse = 1.0f, kLightAmbient = 0.33f;
    struct Case {
        const char* name;
        float color[3], diffuse, ambient, emissive;
        float attenuation1;  // 1 / (a1 d)
        int globalAmbient;   // the device ambient, grey, 0..255
    };
    const Case cases[] = {
        // The game's event light (a1 0.002) close by: 1 / (0.002 x 1.2) = 417 times its colours.
        {"pure red, no ambient, the game's attenuation", {1, 0, 0}, 1.0f, 0.0f, 0.0f, 0.002f, 0},
        {"pure red, grey ambient 0.15, the game's attenuation", {1, 0, 0}, 1.0f, 0.15f, 0.0f, 0.002f, 0},
        {"black, grey ambient 0.15, the game's attenuation", {0, 0, 0}, 0.8f, 0.15f, 0.0f, 0.002f, 0},
        // Far below saturation: every term shows.
        {"pure red, no ambient, a gentle attenuation", {1, 0, 0}, 1.0f, 0.0f, 0.0f, 2.0f, 0},
        {"orange, every term, a gentle attenuation", {0.9f, 0.3f, 0.1f}, 0.8f, 0.3f, 0.2f, 2.0f, 0x20},
    };
    // Ambient = Ma (Ga + atten La); diffuse = atten Ld max(N.L, 0) Md; plus emissive; clamped.
    const auto expected = [&](const Case& c, int channel) {
        const float attenuation = 1.0f / (c.attenuation1 * kDistance);
        const float md = c.diffuse * c.color[channel], me = c.emissive * c.color[channel];
        const float ambient = c.ambient * (float(c.globalAmbient) / 255.0f + attenuation * kLightAmbient);
        const float sum = me + ambient + attenuation * kLightDiffuse * kFacing * md;
        return int(std::lround(255.0f * std::min(1.0f, std::max(0.0f, sum))));
    };
    std::vector<Scene> scenes;
    for (const Case& c : cases)
        scenes.push_back([c] {
            REQUIRE(EnableDefaultLight(0) == 0);
            const uint32_t grey = uint32_t(c.globalAmbient);
            SetDeviceAmbient(0xFF000000u | grey << 16 | grey << 8 | grey);
            const int light = AddPointLight(0.0f, 0.0f, 0.9f, 10, 0.0f, c.attenuation1, 0.0f);
            LightHandleRecord* r = GetLightData(light);
            REQUIRE(r);
            for (int i = 0; i < 3; ++i)
                r->light.diffuse[i] = kLightDiffuse, r->light.specular[i] = 1.0f, r->light.ambient[i] = kLightAmbient;
            r->changed = 1;
            TestRenderer().lights.lightsChanged = 1;
            mqo::MaterialDesc m("lit");
            for (int i = 0; i < 3; ++i) m.color[i] = c.color[i];
            m.diffuse = c.diffuse, m.ambient = c.ambient, m.emissive = c.emissive, m.specular = 0.0f;
            DrawSquare(m);
            RemoveLights({light});
        });
    for (bool shaders : {true, false}) {
        CAPTURE(shaders);
        const std::vector<Picture> pictures = DrawScenes(shaders, scenes);
        REQUIRE(pictures.size() == std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const std::string name = c.name;
            CAPTURE(name);
            // Well inside the square (which covers x and y of -0.8..0.8).
            for (const auto& [x, y] : {std::pair{kWidth / 2, kHeight / 2}, std::pair{kWidth / 4, kHeight / 3}}) {
                const uint32_t shown = pictures[i][size_t(y * kWidth + x)];
                const int got[3] = {int(shown >> 16 & 0xFF), int(shown >> 8 & 0xFF), int(shown & 0xFF)};
                for (int channel = 0; channel < 3; ++channel) {
                    CAPTURE(channel);
                    CAPTURE(got[channel]);
                    CHECK(std::abs(got[channel] - expected(c, channel)) <= kTolerance);
                }
            }
        }
    }
}
