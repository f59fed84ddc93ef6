// The model system beside the Direct3D device: it starts only with one, model
// textures become graphics (read back from the screen), a texture file that
// cannot be read falls back to the built-in image, and the textures come back
// from their kept file images after their pixels were lost.
#include <doctest/doctest.h>

#include <string>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graphics_testing.h"
#include "engine/graphics/graph_create.h"
#include "engine/model/model.h"
#include "engine/model/mqo_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "support/model_fixtures.h"
#include "win/graphics_win_support.h"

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
    CHECK((w == 4 && h == 8));
    CHECK(t0.colorFileSize == int(wood.size()));
    CHECK(t0.transparent == 0);
    CHECK(std::string(t0.colorPath) == "wood.tga");
    CHECK(QueryGraphSize(base->textures[1].graph, &w, &h) == 0);
    CHECK((w == 4 && h == 8));  // 3 x 5 stretched to powers of two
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
    }

    const int graph = t0.graph;
    const int copy = DuplicateModel(model);
    CHECK(DeleteModel(model) == 0);
    CHECK(IsValidGraphHandle(graph) == 1);  // the copy still holds the base
    CHECK(DeleteModel(copy) == 0);
    CHECK(IsValidGraphHandle(graph) == 0);
}
