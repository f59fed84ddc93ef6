// The model system beside the Direct3D device: it starts only with one, model
// textures become graphics (read back from the screen), a texture file that
// cannot be read falls back to the built-in image, the textures come back
// from their kept file images after their pixels were lost, and a small
// texture keeps its own size on the device and covers the whole UV square.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <string>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/draw_2d.h"
#include "testing/graphics/graphics_testing.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/model/model.h"
#include "engine/model/mqo_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "support/model_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "model texture test";

Bytes Tga24(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    TgaFixture t;
    t.width = uint16_t(width);
    t.height = uint16_t(height);
    for (int i = 0; i < width * height; ++i) t.data.insert(t.data.end(), {blue, green, red});
    return MakeTga(t);
}

std::string TexturedModel(std::initializer_list<const char*> files) {
    mqo::Document d;
    int i = 0;
    for (const char* file : files) {
        mqo::MaterialDesc m("m" + std::to_string(i));
        m.texture = file;
        d.materials.push_back(m);
        d.objects.push_back(fixtures::SquareObject("o" + std::to_string(i), i));
        ++i;
    }
    return mqo::WriteDocument(d);
}

// An image of `side` x `side` whose quadrants are red, green (top), blue and
// white (bottom); a 1 x 1 image is red alone.
Bytes QuadrantTga(int side) {
    TgaFixture t;
    t.width = t.height = uint16_t(side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool right = 2 * x >= side && side > 1, bottom = 2 * y >= side && side > 1;
            const uint8_t r = !bottom && !right ? 255 : bottom && right ? 255
                                                                        : 0;
            const uint8_t g = !bottom && right ? 255 : bottom && right ? 255
                                                                       : 0;
            const uint8_t b = bottom ? 255 : 0;
            t.data.insert(t.data.end(), {b, g, r});
        }
    return MakeTga(t);
}

// The unit square of SquareObject, glowing white under its texture, its UV
// square laid so that the image stands upright: v = 0 at the top.
std::string UprightTexturedSquare(const char* file) {
    mqo::Document d;
    mqo::MaterialDesc m("lit");
    m.color[0] = m.color[1] = m.color[2] = m.color[3] = 1;
    m.diffuse = 0, m.ambient = 0, m.emissive = 1, m.specular = 0;
    m.texture = file;
    d.materials = {m};
    mqo::ObjectDesc o = fixtures::SquareObject("square", 0);
    o.faces[0].uv = {0, 1, 1, 1, 1, 0};  // corners (0, 0), (1, 0), (1, 1)
    o.faces[1].uv = {0, 1, 1, 0, 0, 0};  // corners (0, 0), (1, 1), (0, 1)
    d.objects = {o};
    return mqo::WriteDocument(d);
}

// The graphic's storage is one texture: its size as the storage records it and as the device reports it.
struct TextureSize {
    int recordedWidth, recordedHeight, deviceWidth, deviceHeight;
};

TextureSize OneTextureSize(int graph) {
    const GraphicHandleRecord* r = GetGraphData(graph);
    REQUIRE(r);
    REQUIRE(r->drawInfo);
    REQUIRE(r->drawInfo->tileCount == 1);
    const GraphTextureTile& tile = r->drawInfo->tiles[0];
    REQUIRE(tile.texture);
    D3DSURFACE_DESC desc{};
    REQUIRE(SUCCEEDED(tile.texture->GetLevelDesc(0, &desc)));
    return {tile.textureWidth, tile.textureHeight, int(desc.Width), int(desc.Height)};
}

bool ScreenHolds(int width, int height, int red, int green, int blue) {
    DrawTargetPixels pixels = ReadDrawTarget(IntRect{0, 0, width, height});
    return pixels.ok && pixels.CountHolding(red, green, blue) == width * height;
}

}  // namespace

TEST_CASE("the model system starts with the Direct3D device and ends with the engine") {
    {
        GraphicsEngine engine(kTitle, 640, 480, 32);
        REQUIRE(engine.ok);
        REQUIRE(HasDirect3DDevice() == 1);
        CHECK(IsModelSystemStarted() == 1);
    }
    CHECK(IsModelSystemStarted() == 0);
    {
        GraphicsEngine engine(kTitle, 640, 480, 32, false);
        REQUIRE(engine.ok);
        CHECK(IsModelSystemStarted() == 0);
        REQUIRE(fixtures::WriteFileBytes("plain.mqo", fixtures::ToBytes(TexturedModel({}))));
        CHECK(LoadModel("plain.mqo") == -1);
    }
}

TEST_CASE("model textures: graphics from their files, the fallback image, and the restore") {
    GraphicsEngine engine(kTitle, 640, 480, 32);
    REQUIRE(engine.ok);
    REQUIRE(IsModelSystemStarted() == 1);
    const Bytes wood = Tga24(4, 8, 200, 40, 90);
    REQUIRE(fixtures::WriteFileBytes("wood.tga", wood));
    REQUIRE(fixtures::WriteFileBytes("odd.tga", Tga24(3, 5, 10, 20, 30)));
    REQUIRE(fixtures::WriteFileBytes("model.mqo",
                                     fixtures::ToBytes(TexturedModel({"wood.tga", "odd.tga", "missing.tga"}))));

    const int model = LoadModel("model.mqo");
    REQUIRE(model >= 0);
    ModelBaseRecord* base = GetModelRecord(model)->base;
    REQUIRE(base->textureCount == 3);
    const ModelBaseTexture& t0 = base->textures[0];
    int w = 0, h = 0;
    REQUIRE(t0.graph >= 0);
    CHECK(QueryGraphSize(t0.graph, &w, &h) == 0);
    CHECK((w == 4 && h == 8));  // powers of two already
    CHECK(t0.colorFileSize == int(wood.size()));
    CHECK(t0.transparent == 0);
    CHECK(std::string(t0.colorPath) == "wood.tga");
    CHECK(QueryGraphSize(base->textures[1].graph, &w, &h) == 0);
    CHECK((w == 4 && h == 8));  // 3 x 5 stretched to the next powers of two
    CHECK(QueryGraphSize(base->textures[2].graph, &w, &h) == 0);
    CHECK((w == 8 && h == 8));  // the built-in white image
    CHECK(ReadFileText("Log.txt").find("Load Texture Error : カラーチャンネル画像ファイル") != std::string::npos);

    SetBackgroundColorForTest(0, 0, 0);
    REQUIRE(ClearDrawTarget() == 0);
    REQUIRE(DrawGraphAt(0, 0, t0.graph, 0) == 0);
    CHECK(ScreenHolds(4, 8, 200, 40, 90));
    REQUIRE(DrawGraphAt(0, 0, base->textures[2].graph, 0) == 0);
    CHECK(ScreenHolds(8, 8, 255, 255, 255));

    // Lose the pixels, then make them again from the kept file image: by the
    // restore itself and through the device-resource list, as after a lost device.
    int (*const throughList)() = [] {
        ReleaseDeviceResources();
        return RestoreDeviceResources();
    };
    for (int (*restore)() : {RestoreModelTextures, throughList}) {
        BASEIMAGE black{};
        REQUIRE(CreateXRGB8BaseImage(4, 8, &black) == 0);
        ClearRectBaseImage(&black, 0, 0, 4, 8);
        REQUIRE(RewriteGraphFromImage(&black, nullptr, t0.graph, 1, 0, 1) == 0);
        FreeBaseImage(&black);
        REQUIRE(ClearDrawTarget() == 0);
        DrawGraphAt(0, 0, t0.graph, 0);
        CHECK(ScreenHolds(4, 8, 0, 0, 0));
        CHECK(restore() == 0);
        REQUIRE(ClearDrawTarget() == 0);
        DrawGraphAt(0, 0, t0.graph, 0);
        CHECK(ScreenHolds(4, 8, 200, 40, 90));
        // The restore fills the texture the graphic was made with: still 4 x 8 on the device.
        const TextureSize size = OneTextureSize(t0.graph);
        CHECK(size.deviceWidth == 4);
        CHECK(size.deviceHeight == 8);
    }

    const int graph = t0.graph;
    const int copy = DuplicateModel(model);
    CHECK(DeleteModel(model) == 0);
    CHECK(IsValidGraphHandle(graph) == 1);  // the copy still holds the base
    CHECK(DeleteModel(copy) == 0);
    CHECK(IsValidGraphHandle(graph) == 0);
}

TEST_CASE("a model texture smaller than 8 texels is a texture of its own size and covers the whole UV square") {
    GraphicsEngine engine(kTitle, 640, 480, 32);
    REQUIRE(engine.ok);
    REQUIRE(IsModelSystemStarted() == 1);
    // With identity view and projection the square fills the screen's upper
    // right quadrant, x 320..640 and y 0..240; a point an eighth of the square
    // in from each corner lies well inside each quarter of the image. The
    // texture is point sampled: a texture of 2 x 2 texels, linearly filtered,
    // blends its quarters there.
    struct Point {
        int x, y;
        Shade image;  // the quarter of the image it shows
    };
    const Shade red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    for (int side : {1, 2, 4}) {
        CAPTURE(side);
        const std::string name = "small" + std::to_string(side) + ".tga";
        REQUIRE(fixtures::WriteFileBytes(name, QuadrantTga(side)));
        REQUIRE(fixtures::WriteFileBytes("small.mqo", fixtures::ToBytes(UprightTexturedSquare(name.c_str()))));
        const int model = LoadModel("small.mqo");
        REQUIRE(model >= 0);
        const TextureSize size = OneTextureSize(GetModelRecord(model)->base->textures[0].graph);
        CHECK(size.recordedWidth == side);
        CHECK(size.recordedHeight == side);
        CHECK(size.deviceWidth == side);
        CHECK(size.deviceHeight == side);
        GetModelRecord(model)->base->textures[0].filterMode = 0;
        const bool one = side == 1;
        const Point points[] = {{360, 30, red}, {600, 30, one ? red : green}, {360, 210, one ? red : blue}, {600, 210, one ? red : white}};
        StartModelFrame();
        REQUIRE(DrawModel(model) == 0);
        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 640, 480});
        REQUIRE(p.ok);
        for (const Point& q : points) {
            CAPTURE(q.x);
            CAPTURE(q.y);
            Shade c{};
            int a;
            GetColorFromFormatValue(&p.format, p.At(q.x, q.y), &c.r, &c.g, &c.b, &a);
            CAPTURE(c.r);
            CAPTURE(c.g);
            CAPTURE(c.b);
            CHECK(c == q.image);
        }
        CHECK(DeleteModel(model) == 0);
    }
}

TEST_CASE("a 3 x 5 model texture becomes a 4 x 8 texture and a 1 x 1 one stays 1 x 1, both drawn whole") {
    GraphicsEngine engine(kTitle, 640, 480, 32);
    REQUIRE(engine.ok);
    REQUIRE(IsModelSystemStarted() == 1);
    // 3 x 5: the left column red and the other two blue in the top four rows, the
    // bottom row green. Stretched, its left and right edges and its bottom keep
    // those colours; an image in a corner of a larger texture would leave the
    // square's right or lower part without them.
    TgaFixture odd;
    odd.width = 3;
    odd.height = 5;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t r = y < 4 && x == 0 ? 230 : 0, g = y == 4 ? 220 : 0, b = y < 4 && x > 0 ? 210 : 0;
            odd.data.insert(odd.data.end(), {b, g, r});
        }
    REQUIRE(fixtures::WriteFileBytes("odd.tga", MakeTga(odd)));
    REQUIRE(fixtures::WriteFileBytes("one.tga", Tga24(1, 1, 40, 170, 120)));
    struct Case {
        const char* file;
        int width, height;  // of the texture
        // Pixels of the square (x 320..640, y 0..240) and the channel that must lead
        // there (0 red, 1 green, 2 blue) by at least 100 levels; -1: exactly `color`.
        struct Probe {
            int x, y, leads;
        } probes[4];
        Shade color;
    };
    const Case cases[] = {
        // At the centres of the 4 x 8 texture's columns 0 and 3, between its rows 0
        // and 1, and at the centre of row 7.
        {"odd.tga", 4, 8, {{360, 30, 0}, {600, 30, 2}, {360, 225, 1}, {600, 225, 1}}, {}},
        {"one.tga", 1, 1, {{330, 4, -1}, {630, 4, -1}, {330, 236, -1}, {630, 236, -1}}, {40, 170, 120}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.file);
        REQUIRE(fixtures::WriteFileBytes("small.mqo", fixtures::ToBytes(UprightTexturedSquare(c.file))));
        const int model = LoadModel("small.mqo");
        REQUIRE(model >= 0);
        const int graph = GetModelRecord(model)->base->textures[0].graph;
        int w = 0, h = 0;
        REQUIRE(QueryGraphSize(graph, &w, &h) == 0);
        CHECK(w == c.width);
        CHECK(h == c.height);
        const TextureSize size = OneTextureSize(graph);
        CHECK(size.recordedWidth == c.width);
        CHECK(size.recordedHeight == c.height);
        CHECK(size.deviceWidth == c.width);
        CHECK(size.deviceHeight == c.height);
        StartModelFrame();
        REQUIRE(DrawModel(model) == 0);
        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 640, 480});
        REQUIRE(p.ok);
        for (const auto& q : c.probes) {
            CAPTURE(q.x);
            CAPTURE(q.y);
            int v[3], a;
            GetColorFromFormatValue(&p.format, p.At(q.x, q.y), &v[0], &v[1], &v[2], &a);
            CAPTURE(v[0]);
            CAPTURE(v[1]);
            CAPTURE(v[2]);
            if (q.leads < 0) {
                CHECK((Shade{v[0], v[1], v[2]} == c.color));
            } else {
                for (int other = 0; other < 3; ++other)
                    if (other != q.leads) CHECK(v[q.leads] >= v[other] + 100);
            }
        }
        CHECK(DeleteModel(model) == 0);
    }
}
