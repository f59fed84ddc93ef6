// Models drawn on the Direct3D device under Wine, read back from the draw target.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/model_draw.h"
#include "engine/model/mqo_writer.h"
#include "graphics/recording_device.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"
#include "testing/graphics/renderer_testing.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "model drawing test";
constexpr int kWidth = 640, kHeight = 480;

// A unit square in x and y at depth z, its material red and glowing: with
// lighting on and no lights, it shows the material colour alone.
int LoadRedSquare(float z = 0) {
    mqo::Document d;
    mqo::MaterialDesc m("red");
    m.color[0] = 1, m.color[1] = 0, m.color[2] = 0, m.color[3] = 1;
    m.diffuse = 0, m.ambient = 0, m.emissive = 1, m.specular = 0;
    d.materials = {m};
    d.objects = {fixtures::SquareObject("square", 0)};
    for (auto& v : d.objects[0].vertices) v.z = -z;  // the file's z axis points the other way
    REQUIRE(fixtures::WriteFileBytes("square.mqo", fixtures::ToBytes(mqo::WriteDocument(d))));
    const int model = LoadModel("square.mqo");
    REQUIRE(model >= 0);
    return model;
}


// Red, green, blue of one pixel of the draw target.
void PixelAt(int x, int y, int* r, int* g, int* b) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{x, y, x + 1, y + 1});
    REQUIRE(p.ok);
    int a;
    GetColorFromFormatValue(&p.format, p.At(0, 0), r, g, b, &a);
}

bool Red(int x, int y) {
    int r, g, b;
    PixelAt(x, y, &r, &g, &b);
    return r == 255 && g == 0 && b == 0;
}

bool Black(int x, int y) {
    int r, g, b;
    PixelAt(x, y, &r, &g, &b);
    return r == 0 && g == 0 && b == 0;
}

// The screen's quadrants: the square at the origin covers the upper right one.
constexpr int kUpperRight[2] = {kWidth * 3 / 4, kHeight / 4};
constexpr int kLowerLeft[2] = {kWidth / 4, kHeight * 3 / 4};

// A cube of side 0.6 about the origin, white, diffuse 1, ambient 0.4, no
// glow; its quads wound clockwise seen from outside in the file's space
// (outward once z is negated). Facet above 90 degrees smooths its corners.
int LoadCube(const char* file, float facet = 59.5f, float power = 5.0f) {
    mqo::Document d;
    mqo::MaterialDesc m("white");
    m.diffuse = 1, m.ambient = 0.4f, m.emissive = 0, m.specular = 0, m.power = power;
    d.materials = {m};
    mqo::ObjectDesc o;
    o.name = "cube";
    o.facet = facet;
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& c : corner)
        o.vertices.push_back({0.6f * float(c[0]) - 0.3f, 0.6f * float(c[1]) - 0.3f, 0.6f * float(c[2]) - 0.3f});
    // Counter-clockwise from outside, each then written backwards.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& q : quads) o.faces.push_back({{q[3], q[2], q[1], q[0]}, 0, {}, {}});
    d.objects = {o};
    REQUIRE(fixtures::WriteFileBytes(file, fixtures::ToBytes(mqo::WriteDocument(d))));
    const int model = LoadModel(file);
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r->materials[0].diffuse[0] == 1.0f);
    REQUIRE(std::fabs(r->materials[0].ambient[0] - 0.4f) < 1e-6f);
    REQUIRE(r->materials[0].emissive[0] == 0.0f);
    return model;
}

// Views turned by quarter turns about y or x, moved 0.5 into the depth
// range: the face seen squarely has the world normal -(third column).
Matrix4x4 QuarterTurnView(char axis, int quarter) {
    const float angle = float(quarter) * 1.57079633f, c = std::cos(angle), s = std::sin(angle);
    Matrix4x4 v{};
    v.m[3][3] = 1;
    if (axis == 'y') {
        v.m[0][0] = c, v.m[0][2] = -s, v.m[1][1] = 1, v.m[2][0] = s, v.m[2][2] = c;
    } else {
        v.m[0][0] = 1, v.m[1][1] = c, v.m[1][2] = s, v.m[2][1] = -s, v.m[2][2] = c;
    }
    v.m[3][2] = 0.5f;
    return v;
}

const Matrix4x4 kFaceViews[6] = {QuarterTurnView('y', 0), QuarterTurnView('y', 1), QuarterTurnView('y', 2),
                                 QuarterTurnView('y', 3), QuarterTurnView('x', 1), QuarterTurnView('x', -1)};

// The default light: directional along (1, -1, 1), diffuse 1, ambient 0.33.
float DefaultLightLambert(const Matrix4x4& view) {
    const float toLight[3] = {-0.57735027f, 0.57735027f, -0.57735027f};
    const float n[3] = {-view.m[0][2], -view.m[1][2], -view.m[2][2]};
    return std::fmax(0.0f, n[0] * toLight[0] + n[1] * toLight[1] + n[2] * toLight[2]);
}

// Makes the model's only material a toon one with the built-in ramps.
void MakeToon(int model, int toonMode, float outlineSize, float outlineBlue) {
    ModelBaseMaterial& m = GetModelRecord(model)->base->materials[0];
    m.kind = 1;
    m.toonMode = toonMode;
    m.toonTexture = m.toonTexture2 = -1;
    m.outlineSize = outlineSize;
    m.outlineColor[0] = 0, m.outlineColor[1] = 0, m.outlineColor[2] = outlineBlue, m.outlineColor[3] = 1;
}

}  // namespace

TEST_CASE("a square model: its material colour through the white built-in texture, and its placement") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = LoadRedSquare();
    StartModelFrame();
    CHECK(DrawModel(model) == 0);
    CHECK(Red(kUpperRight[0], kUpperRight[1]));
    CHECK(Black(kLowerLeft[0], kLowerLeft[1]));
    CHECK(Black(kWidth / 4, kHeight / 4));

    // A duplicate shares the base and draws where it is placed.
    const int copy = DuplicateModel(model);
    REQUIRE(copy >= 0);
    CHECK(GetModelRecord(copy)->base == GetModelRecord(model)->base);
    REQUIRE(SetModelPosition(copy, -1, -1, 0) == 0);
    StartModelFrame();
    CHECK(DrawModel(model) == 0);
    CHECK(DrawModel(copy) == 0);
    CHECK(Red(kUpperRight[0], kUpperRight[1]));
    CHECK(Red(kLowerLeft[0], kLowerLeft[1]));
    CHECK(Black(kWidth / 4, kHeight / 4));
    // One software draw per model.
    CHECK(DrawModelFrame(copy, 0) == 0);
    CHECK(DrawModelFrame(copy, 5) == -1);
    CHECK(DrawModelFrame(copy + 1, 0) == -1);
}

TEST_CASE("hidden frames and models beyond the far plane draw nothing") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    SUBCASE("a frame with visible 0 hides its meshes") {
        const int model = LoadRedSquare();
        ModelHandleRecord* r = GetModelRecord(model);
        r->frames[0].draw.visible = 0;
        std::memset(r->changeBits, 0xFF, size_t(r->changeBitsBytes));
        StartModelFrame();
        CHECK(DrawModel(model) == 0);
        CHECK(DrawModelFrame(model, 0) == 0);
        CHECK(Black(kUpperRight[0], kUpperRight[1]));
        r->frames[0].draw.visible = 1;
        std::memset(r->changeBits, 0xFF, size_t(r->changeBitsBytes));
        CHECK(DrawModel(model) == 0);
        CHECK(Red(kUpperRight[0], kUpperRight[1]));
    }
    SUBCASE("beyond the far plane") {
        const int model = LoadRedSquare(2.0f);
        StartModelFrame();
        CHECK(DrawModelFrame(model, 0) == -1);
        CHECK(DrawModel(model) == 0);
        CHECK(Black(kUpperRight[0], kUpperRight[1]));
        // Partly inside the view volume is drawn.
        REQUIRE(SetModelPosition(model, 0.5f, 0, -1.5f) == 0);
        CHECK(DrawModelFrame(model, 0) == 0);
        CHECK(Red(kWidth * 7 / 8, kHeight / 4));
    }
}

TEST_CASE("opacity 0.5 on the model and 0.5 on its frame give texture-factor alpha 63") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = LoadRedSquare();
    ModelHandleRecord* r = GetModelRecord(model);
    r->draw.opacity = 0.5f;
    r->frames[0].draw.opacity = 0.5f;
    std::memset(r->changeBits, 0xFF, size_t(r->changeBitsBytes));
    RecordingDevice recorder(GetDeviceCalls());
    StartModelFrame();
    CHECK(DrawModelRecorded(model, &recorder) == 0);
    CHECK(recorder.Count("SetRenderState", d3d::kRsTextureFactor, 0x3FFFFFFFu) == 1);
    int red, green, blue;
    PixelAt(kUpperRight[0], kUpperRight[1], &red, &green, &blue);
    CHECK(red >= 62);
    CHECK(red <= 64);
    CHECK(green == 0);
}

TEST_CASE("a skinned strip drawn on the CPU reads back where its bone put it") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = fixtures::MakeSkinnedStripModel();
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    REQUIRE(r->base->triangleLists[0].type == 1);
    // The strip spans the screen's width, from y -0.5 to 0.5.
    REQUIRE(SetModelPosition(model, -1, -0.5f, 0.5f) == 0);
    auto white = [](int x, int y) {
        int red, green, blue;
        PixelAt(x, y, &red, &green, &blue);
        return red == 255 && green == 255 && blue == 255;
    };
    const int rightHigh[2] = {608, 72}, leftHigh[2] = {32, 72}, middle[2] = {kWidth / 2, kHeight / 2};
    StartModelFrame();
    SetLightingSwitch(0);  // the strip's white vertex colour as it is
    CHECK(DrawModel(model) == 0);
    CHECK(white(middle[0], middle[1]));
    CHECK(Black(rightHigh[0], rightHigh[1]));

    // The bone lifts the strip's right end by 0.4; the left end stays.
    ModelFrameState& bone = r->frames[1];
    std::memset(&bone.userMatrix, 0, sizeof bone.userMatrix);
    bone.userMatrix.m[0][0] = bone.userMatrix.m[1][1] = bone.userMatrix.m[2][2] = 1;
    bone.userMatrix.m[1][3] = 0.4f;
    bone.userMatrixInUse = 1;
    std::memset(r->staleBits, 0xFF, size_t(r->staleBitsBytes));
    r->matricesValid = 0;
    StartModelFrame();
    SetLightingSwitch(0);
    CHECK(DrawModel(model) == 0);
    CHECK(white(rightHigh[0], rightHigh[1]));
    CHECK(Black(leftHigh[0], leftHigh[1]));
    CHECK(white(middle[0], middle[1]));
}

TEST_CASE("a lit cube: each face as bright as the default light makes it, from the buffers and in software") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = LoadCube("cube.mqo");
    ModelHandleRecord* r = GetModelRecord(model);
    for (int road = 0; road < 2; ++road) {
        CAPTURE(road);
        if (road == 1) REQUIRE(ReleaseModelBaseGraphics(r->base->handle) == 0);  // the software road
        int brightest = 0, darkest = 255;
        for (const Matrix4x4& view : kFaceViews) {
            const float expected = 255.0f * std::fmin(1.0f, 0.4f * 0.33f + DefaultLightLambert(view));
            CAPTURE(view.m[2][2]);
            StartModelFrame();
            SetViewTransform(&view);
            CHECK(DrawModel(model) == 0);
            int red, green, blue;
            PixelAt(kWidth / 2, kHeight / 2, &red, &green, &blue);
            CHECK(std::abs(float(red) - expected) <= 2.0f);
            CHECK(green == red);
            CHECK(blue == red);
            brightest = std::max(brightest, red), darkest = std::min(darkest, red);
        }
        CHECK(brightest - darkest > 100);
    }
}

TEST_CASE("a toon cube: each face shows the ramp band its lighting sum falls in") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    // A high power keeps the highlight ramp at its first (black) band.
    const int model = LoadCube("toon.mqo", 59.5f, 100.0f);
    // The built-in ramps: four bands 0x00, 0x55, 0xAA, 0xFF over u.
    auto band = [](float u) { return int(u * 4.0f) * 0x55; };
    struct Case {
        int toonMode;
        bool lit;  // lighting switched on by the user: toon drawing ignores it
    };
    const Case cases[] = {{2, true}, {2, false}, {0, true}};
    for (const Case& c : cases) {
        CAPTURE(c.toonMode);
        CAPTURE(c.lit);
        MakeToon(model, c.toonMode, 0, 0);
        for (const Matrix4x4& view : kFaceViews) {
            // Diffuse sum: the light's cosine plus its ambient 0.33, no global ambient.
            const float u = DefaultLightLambert(view) + 0.33f;
            // Mode 2 multiplies by the ramp; mode 0 blends towards it by the ramp's alpha (opaque: the ramp).
            const int expected = band(u);
            CAPTURE(u);
            StartModelFrame();
            SetLightingSwitch(c.lit ? 1 : 0);
            SetViewTransform(&view);
            CHECK(DrawModel(model) == 0);
            int red, green, blue;
            PixelAt(kWidth / 2, kHeight / 2, &red, &green, &blue);
            CHECK(std::abs(red - expected) <= 1);
            CHECK(green == red);
            CHECK(blue == red);
        }
    }
}

TEST_CASE("a toon outline: a ring of its colour around the silhouette, nothing over the model") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    // Smoothed corners: the shell moved along the normals is a closed, larger cube.
    const int model = LoadCube("outline.mqo", 120.0f, 100.0f);
    MakeToon(model, 2, 0.05f, 1.0f);
    StartModelFrame();
    SetViewTransform(&kFaceViews[0]);
    CHECK(DrawModel(model) == 0);
    // The cube spans x -0.3..0.3; its corners move out by 0.05 / sqrt(3) = 0.0289.
    auto column = [](float x) { return int((x + 1.0f) * 0.5f * kWidth); };
    int red, green, blue;
    PixelAt(column(0.314f), kHeight / 2, &red, &green, &blue);
    CHECK(red == 0);
    CHECK(green == 0);
    CHECK(blue == 255);
    PixelAt(column(0.36f), kHeight / 2, &red, &green, &blue);
    CHECK(red + green + blue == 0);
    PixelAt(kWidth / 2, kHeight / 2, &red, &green, &blue);
    CHECK(red > 0);
    CHECK(red == blue);                                                   // the model's grey, not the outline
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsLighting] == 1);  // the user's switch is back after the outline
    MakeToon(model, 2, 0, 1.0f);
    StartModelFrame();
    SetViewTransform(&kFaceViews[0]);
    CHECK(DrawModel(model) == 0);
    PixelAt(column(0.314f), kHeight / 2, &red, &green, &blue);
    CHECK(red + green + blue == 0);  // no outline without a size
}
