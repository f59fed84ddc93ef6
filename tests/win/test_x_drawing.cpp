// DirectX models drawn on the Direct3D device under Wine, read back from the
// draw target: the text and both binary forms of one model draw the same pixels.
#include <doctest/doctest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/model_draw.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "DirectX model drawing test";
constexpr int kWidth = 640, kHeight = 480;

// A unit square in x and y, its material glowing in `color`: with lighting on
// and no lights, it shows that colour alone.
xfile::MeshDesc GlowingSquare(const std::string& name, float r, float g, float b) {
    xfile::MeshDesc m;
    m.name = name;
    m.vertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    m.faces = {{0, 3, 2, 1}};  // clockwise seen from the camera: the front
    m.materialList = true;
    m.faceMaterials = {0};
    m.materials = {{name + "Glow", {{0, 0, 0, 1}}, 0, {{0, 0, 0}}, {{r, g, b}}, ""}};
    return m;
}

// A red square at the origin (the upper right quadrant) and a green one moved
// by its frame's matrix to the lower left quadrant.
xfile::Document TwoSquares() {
    xfile::Document d;
    xfile::FrameDesc red;
    red.name = "Red";
    red.meshes = {GlowingSquare("RedSquare", 1, 0, 0)};
    xfile::FrameDesc green;
    green.name = "Green";
    green.hasMatrix = true;
    green.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    green.meshes = {GlowingSquare("GreenSquare", 0, 1, 0)};
    d.frames = {red, green};
    return d;
}


// Every 16th pixel of the draw target, row by row.
std::vector<Shade> Sample() { return SampleShades(kWidth, kHeight, 16); }
Shade At(const std::vector<Shade>& s, int x, int y) { return ShadeAt(s, kWidth, 16, x, y); }

}  // namespace

TEST_CASE("text, bin 0032 and bin 0064 of one model draw the same pixels") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const xfile::Form forms[] = {xfile::Form::kText, xfile::Form::kBinary32, xfile::Form::kBinary64};
    std::vector<Shade> first;
    for (xfile::Form form : forms) {
        CAPTURE(int(form));
        REQUIRE(fixtures::WriteFileBytes("squares.x", fixtures::ToBytes(xfile::WriteDocument(TwoSquares(), form))));
        const int model = LoadModel("squares.x");
        REQUIRE(model >= 0);
        StartModelFrame();
        CHECK(DrawModel(model) == 0);
        const std::vector<Shade> sample = Sample();
        CHECK(At(sample, kWidth * 3 / 4, kHeight / 4) == Shade{255, 0, 0});
        CHECK(At(sample, kWidth / 4, kHeight * 3 / 4) == Shade{0, 255, 0});
        CHECK(At(sample, kWidth / 4, kHeight / 4) == Shade{0, 0, 0});
        CHECK(At(sample, kWidth * 3 / 4, kHeight * 3 / 4) == Shade{0, 0, 0});
        if (first.empty())
            first = sample;
        else
            CHECK(sample == first);
        CHECK(DeleteModel(model) == 0);
    }
    std::remove("squares.x");
}
