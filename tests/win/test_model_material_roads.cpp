// Model materials under Wine, each drawn by DrawModel through the shader road and
// on a device without pixel shader 2.0 (fixed function, CPU vertices), read back
// and compared channel by channel.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/graphics_testing.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/mqo_writer.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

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

using Picture = std::vector<uint32_t>;
using Scene = std::function<void()>;

// Each scene drawn on a fresh frame and read back.
std::vector<Picture> DrawScenes(bool shaders, const std::vector<Scene>& scenes) {
    if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
    std::vector<Picture> out;
    {
        GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
        REQUIRE(engine.ok);
        CHECK(g_stateCache.shadersInUse == (shaders ? 1 : 0));
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
        REQUIRE(fixtures::WriteFileBytes("quadrants.tga", QuadrantTga(8)));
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

void DrawSquare(const mqo::MaterialDesc& material) {
    REQUIRE(fixtures::WriteFileBytes("square.mqo", fixtures::ToBytes(SquareModel(material))));
    const int model = LoadModel("square.mqo");
    REQUIRE(model >= 0);
    CHECK(DrawModel(model) == 0);
    DeleteModel(model);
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
