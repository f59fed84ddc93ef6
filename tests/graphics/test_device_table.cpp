// test_device_table.cpp - graphics reach the device only through its table: a
// recording device stands in for one on Linux, where no device code exists,
// so what the texture path and the mask screen ask of it is seen here. And
// creation settings given as a value leave the current ones alone.
#include <doctest/doctest.h>

#include <cstdint>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_mode.h"
#include "engine/image/base_image.h"
#include "graphics/recording_device.h"
#include "support/software_engine.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

// Graphics started on the Direct3D path over a recording device that makes
// every object it is asked for (and answers the given capabilities).
struct TableEngine {
    RecordingDevice device;
    explicit TableEngine(int maxTextureSize = 2048, int squareOnly = 0) {
        device.makeObjects = 1;
        device.maxTextureSize = maxTextureSize;
        device.squareTexturesOnly = squareOnly;
        device.textureFormats = 1;
        AttachRecordingDevice(device);
        InitMemImgTables();
        ResetGraphCreateSettings();
        TestRenderer().screen.started = 1;
        TestRenderer().screen.direct3D = 1;
        TestRenderer().screen.mode = ScreenMode{640, 480, 32, 0};
        TestRenderer().drawSettings.drawArea = IntRect{0, 0, 640, 480};
    }
    ~TableEngine() {
        FreeAllGraphs();
        TestRenderer().screen.direct3D = 0;
        TestRenderer().screen.started = 0;
        SetDeviceCalls(nullptr);
    }
};

bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

TEST_CASE("a graphic's textures are made through the device table, cut to the device's limits") {
    struct Case {
        int maxTextureSize, squareOnly, width, height;
    };
    // Sizes past the limit, at it, below it, odd ones, and square-only devices.
    const Case cases[] = {
        {256, 0, 300, 100},
        {256, 0, 256, 256},
        {64, 0, 200, 130},
        {2048, 0, 37, 5},
        {128, 1, 300, 40},
        {512, 1, 100, 700},
        {16, 0, 33, 17},
    };
    for (const Case& c : cases) {
        CAPTURE(c.maxTextureSize);
        CAPTURE(c.squareOnly);
        CAPTURE(c.width);
        CAPTURE(c.height);
        TableEngine engine(c.maxTextureSize, c.squareOnly);
        const int handle = MakeBlankGraph(c.width, c.height);
        REQUIRE(handle != -1);
        const GraphDrawInfo* info = GetGraphData(handle)->drawInfo;
        REQUIRE(info != nullptr);
        CHECK(info->params[kGraphParamTextures] == 1);
        // The device was asked once, for exactly the storage's tiles.
        REQUIRE(engine.device.Count("CreateGraphTextures") == 1);
        CHECK(engine.device.Named("CreateGraphTextures")[0].a == uint32_t(info->tileCount));
        int64_t covered = 0;
        for (int i = 0; i < info->tileCount; ++i) {
            const GraphTextureTile& t = info->tiles[i];
            CAPTURE(i);
            CHECK(PowerOfTwo(t.textureWidth));
            CHECK(PowerOfTwo(t.textureHeight));
            CHECK(t.textureWidth <= c.maxTextureSize);
            CHECK(t.textureHeight <= c.maxTextureSize);
            if (c.squareOnly) CHECK(t.textureWidth == t.textureHeight);
            CHECK(t.usedWidth <= t.textureWidth);
            CHECK(t.usedHeight <= t.textureHeight);
            CHECK(t.x + t.usedWidth <= c.width);
            CHECK(t.y + t.usedHeight <= c.height);
            covered += int64_t(t.usedWidth) * t.usedHeight;
        }
        // Tiles do not overlap and leave nothing out.
        CHECK(covered == int64_t(c.width) * c.height);
    }
}

TEST_CASE("the texture path fails cleanly without a device or when the device refuses") {
    struct Case {
        const char* name;
        bool device;
        bool refuses;
    };
    const Case cases[] = {{"no device", false, false}, {"refused", true, true}};
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TableEngine engine;
        if (c.refuses) engine.device.failing = "CreateGraphTextures";
        if (!c.device) SetDeviceCalls(nullptr);
        const int live = TestRenderer().graphHandles.liveCount;
        CHECK(MakeBlankGraph(64, 64) == -1);
        CHECK(TestRenderer().graphHandles.liveCount == live);  // the half-made graphic went again
    }
}

TEST_CASE("pixels reach the tiles through the device table at the graphic's place in its storage") {
    TableEngine engine;
    const int whole = MakeBlankGraph(100, 80);
    REQUIRE(whole != -1);
    const int part = DeriveGraph(10, 20, 30, 30, whole);
    REQUIRE(part != -1);
    BASEIMAGE image{};
    REQUIRE(CreateARGB8BaseImage(8, 6, &image) == 0);
    engine.device.Clear();
    CHECK(TransferImageToGraph(part, IntRect{2, 1, 7, 6}, 3, 4, &image, nullptr, 0, 0) == 0);
    const std::vector<DeviceCall> sent = engine.device.Named("TransferImageToTextures");
    REQUIRE(sent.size() == 1);
    CHECK(sent[0].a == 13u);  // 10 + 3
    CHECK(sent[0].b == 24u);  // 20 + 4
    CHECK(sent[0].c == 5u);   // 7 - 2
    // Without a device the upload fails instead of pretending.
    SetDeviceCalls(nullptr);
    CHECK(TransferImageToGraph(part, IntRect{0, 0, 8, 6}, 0, 0, &image, nullptr, 0, 0) == -1);
    FreeBaseImage(&image);
}

TEST_CASE("the mask screen's textures and steps go through the device table") {
    TableEngine engine;
    REQUIRE(BuildMaskScreen(1) == 0);
    // Powers of two covering the 640 x 480 screen.
    const std::vector<DeviceCall> built = engine.device.Named("BuildMaskTextures");
    REQUIRE(built.size() == 1);
    CHECK(built[0].a == 1024u);
    CHECK(built[0].b == 512u);
    CHECK(built[0].c == 640u);

    engine.device.Clear();
    CHECK(UseMaskScreen(1) == 0);
    CHECK(engine.device.Count("RedirectToMaskScreen", 1) == 1);
    // The steps around a draw take the rectangle clipped to the draw area.
    TestRenderer().drawSettings.drawArea = IntRect{0, 0, 200, 100};
    CHECK(PrepareMaskScreenRect(IntRect{150, 50, 260, 120}) == 0);
    CHECK(ApplyMaskScreenRect(150, 50, 260, 120) == 0);
    const DeviceCall prepared = engine.device.Named("PrepareMaskRect").at(0);
    const DeviceCall applied = engine.device.Named("ApplyMaskRect").at(0);
    CHECK(prepared.a == 150u);
    CHECK(prepared.b == 200u);
    CHECK(prepared.c == 100u);
    CHECK(applied.a == 150u);
    CHECK(applied.b == 200u);
    CHECK(applied.c == 100u);
    // Wholly outside the area: the device is not asked.
    CHECK(ApplyMaskScreenRect(300, 300, 310, 310) == 0);
    CHECK(engine.device.Count("ApplyMaskRect") == 1);

    engine.device.Clear();
    CHECK(TerminateMaskScreen() == 0);
    CHECK(engine.device.Count("RedirectToMaskScreen", 0) == 1);
    CHECK(engine.device.Count("ReleaseMaskTextures") == 1);
}

TEST_CASE("settings given as a value key the new graphic and leave the current settings alone") {
    SoftwareEngine engine;
    // A row of green, magenta, green; the current key is black.
    BASEIMAGE image{};
    REQUIRE(CreateXRGB8BaseImage(3, 1, &image) == 0);
    SetBaseImagePixel(&image, 0, 0, 0, 255, 0, 255);
    SetBaseImagePixel(&image, 1, 0, 255, 0, 255, 255);
    SetBaseImagePixel(&image, 2, 0, 0, 255, 0, 255);
    SetCreateWithTransparentColor(1);
    SetTransparentColor(0, 0, 0);
    const GraphCreateSettings before = TestRenderer().graphCreate;

    GraphCreateSettings magenta = TestRenderer().graphCreate;
    magenta.transColor = 0xFF00FF;
    const int keyed = MakeGraphFromImageWith(magenta, &image, nullptr, 0, 0, 0);
    REQUIRE(keyed != -1);
    CHECK(TestRenderer().graphCreate.transColor == before.transColor);
    CHECK(TestRenderer().graphCreate.noTransAtCreate == before.noTransAtCreate);
    const int plain = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
    REQUIRE(plain != -1);

    FillMemImgRect(&engine.screen, nullptr, 0x0000FF);
    CHECK(DrawGraphAt(10, 10, keyed, 1) == 0);
    CHECK(DrawGraphAt(10, 20, plain, 1) == 0);
    CHECK(engine.Pixel(10, 10) == 0x00FF00u);
    CHECK(engine.Pixel(11, 10) == 0x0000FFu);  // magenta was the key of this one only
    CHECK(engine.Pixel(12, 10) == 0x00FF00u);
    CHECK(engine.Pixel(11, 20) == 0xFF00FFu);  // under the current (black) key it shows

    // A blank graphic under given settings: their alpha flag and depth, not the current ones.
    SetBlankGraphFlag(0);
    GraphCreateSettings blank = TestRenderer().graphCreate;
    blank.blankGraph = 1;
    blank.bitDepth = 32;
    const int made = MakeBlankGraphWith(blank, 16, 8);
    REQUIRE(made != -1);
    CHECK(GetGraphData(made)->drawInfo->params[kGraphParamAlpha] == 1);
    CHECK(GetGraphData(made)->drawInfo->params[kGraphParamBitDepth] == 32);
    CHECK(GetBlankGraphFlag() == 0);
    FreeBaseImage(&image);
}
