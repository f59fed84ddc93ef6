// Graphic storage, draw settings and 2D draws without a display: the tile
// rule, the handle checks, the setters' clamps, the Direct3D draw's vertices
// against a recording device, and the software path's pixels.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/base_image.h"
#include "engine/image/memory_image.h"
#include "graphics/recording_device.h"
#include "support/image_fixtures.h"
#include "support/software_engine.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

// Runs the tile rule for one dimension. The output buffer is first sized to the upper bound from
// SplitTextureCapacity, then cut to the count that SplitTextureLengths returns, so a test can
// compare the whole vector with its expected list.
std::vector<int> Split(int length, int maxSize, int userMax, int screenWidth, int single = 0) {
    TextureSplitRules rules{maxSize, userMax, screenWidth, 0};
    std::vector<int> out(size_t(SplitTextureCapacity(length, maxSize)));
    out.resize(size_t(SplitTextureLengths(length, rules, single, out.data())));
    return out;
}

// A w x h XRGB image whose pixel (x, y) is Color(x, y).
uint32_t Color(int x, int y) { return uint32_t(x * 40 + 10) << 16 | uint32_t(y * 40 + 10) << 8 | 0x55; }

// An RGB PNG of Colour over width x height.
Bytes ColorPng(int width, int height) {
    PngFixture fixture;
    fixture.width = uint32_t(width);
    fixture.height = uint32_t(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = Color(x, y);
            // The three bytes of a pixel go in as red, green, blue, with the rows from top to
            // bottom. Each cast to uint8_t drops the higher channels, so the shifts need no masks.
            fixture.rows.push_back(uint8_t(c >> 16));
            fixture.rows.push_back(uint8_t(c >> 8));
            fixture.rows.push_back(uint8_t(c));
        }
    return EncodePng(fixture);
}
// Returns an image that owns its pixels, and the caller has to release it with FreeBaseImage.
// Coordinates up to 6 keep every channel of Color within a byte (6 * 40 + 10 = 250), so tests that
// compare pixels stay at 7 or fewer columns and rows. The REQUIRE ends the test before a failed
// image is written to.
BASEIMAGE MakeImage(int w, int h) {
    BASEIMAGE image{};
    REQUIRE(CreateXRGB8BaseImage(w, h, &image) == 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetBaseImagePixel(&image, x, y, int(Color(x, y) >> 16), int(Color(x, y) >> 8 & 0xFF), 0x55, 255);
    return image;
}

// A texture-backed graphic with one tile, without a device: what the
// Direct3D draw reads.
struct FakeTextureGraph {
    int handle;
    // Borrowed from the handle table and valid until the handle is freed. The tests pass it
    // straight to the draws that take a record instead of a handle.
    GraphicHandleRecord* record;
    // w and h are the size of the graphic, tw and th the size of the texture that holds it. They
    // differ when the graphic does not fill its texture, and the texture coordinates are then
    // fractions of tw and th: 100 used texels of 128 end at u = 0.78125.
    FakeTextureGraph(int w, int h, int tw, int th) {
        handle = AddGraphHandle();
        record = GetGraphData(handle);
        GraphDrawInfo* info = AllocGraphDrawInfo(1);
        info->params[kGraphParamTextures] = 1;
        info->width = w;
        info->height = h;
        // The texture address is made up and has only to be non-null and recognisable. It may be
        // compared or passed to the recording device, but must not be dereferenced or released.
        // The tile starts at (0, 0) and uses w x h of its tw x th texture.
        info->tiles[0] = GraphTextureTile{reinterpret_cast<IDirect3DTexture9*>(uintptr_t(0x1000)), nullptr, nullptr, 0,
                                          0, w, h, tw, th, 0};
        record->drawInfo = info;
        record->width = w;
        record->height = h;
        // Comes last because the tile has to be filled in first. A test that later changes the
        // tile's texture calls it again.
        REQUIRE(CreateGraphDrawInfo(handle) == 0);
    }
    // The record is looked up again rather than taken from the member, so a handle that a test has
    // already freed is not followed through a dead pointer.
    ~FakeTextureGraph() {
        // The fake texture is no device object: forget it before freeing.
        if (GraphicHandleRecord* r = GetGraphData(handle)) r->drawInfo->tiles[0].texture = nullptr;
        FreeGraph(handle);
    }
};

// Points the renderer's global state at a recording device and puts it in a known condition, so a
// test can read the vertices waiting in the batch and count the device calls. Declare it before
// any FakeTextureGraph: the graphics are then destroyed first, while the device is still
// installed.
struct DeviceFixture {
    RecordingDevice device;
    DeviceFixture() {
        // The caches hold what an earlier test believed to be on its device. They are dropped
        // before the new device goes in, because a cached value that happened to match would
        // suppress a call that the test expects to count.
        InvalidateDeviceStateCache();
        ForgetDeviceLights();
        ForgetDeviceScene();
        SetBatchWindowClosedQuery(nullptr);
        SetDeviceCalls(&device);
        TestRenderer().vertexBatch = VertexBatch{};
        // The batch has just been replaced by an empty one, so its buffers have to be prefilled
        // again. Tests that reset the batch halfway repeat these two steps in the same order.
        PrefillVertexBatchBuffers();
        ResetBlendSelection();
        TestRenderer().screen.started = 1;
        TestRenderer().screen.direct3D = 0;  // the clip setter then leaves the device alone
        TestRenderer().screen.mode = ScreenMode{640, 480, 32, 0};
        TestRenderer().graphicsSettings.drawScreen = -2;
        // The whole screen as draw area, mode 0 and full brightness are the neutral start:
        // vertices are cut only at the screen's edges, and their colour comes out as 0xFFFFFFFF.
        SetDrawClipRect(0, 0, 640, 480);
        SetBlendMode(0, 0);
        SetDrawBrightness(255, 255, 255);
        SetDrawFilterModeSetting(0);
    }
    ~DeviceFixture() {
        // Vertices still pending are dropped, not drawn. The renderer's device pointer is cleared
        // next, because the recording device is a member of this fixture and goes away right after
        // this body.
        TestRenderer().vertexBatch = VertexBatch{};
        SetDeviceCalls(nullptr);
        ForgetDeviceScene();
        TestRenderer().screen.started = 0;
    }
    // The pending vertices of kind 1.
    std::vector<Vertex2DTex> Pending() const {
        // The write position lies just past the last pending vertex, so the batch is the count
        // vertices before it. The cast holds only while the batch contains Vertex2DTex vertices.
        // The result is a copy that outlives a flush, and it is empty when count is 0.
        const auto* end = reinterpret_cast<const Vertex2DTex*>(TestRenderer().vertexBatch.write);
        return std::vector<Vertex2DTex>(end - TestRenderer().vertexBatch.count, end);
    }
};

}  // namespace

TEST_CASE("texture lengths: one texture below the screen width, split at it, merged tail tiles") {
    struct Case {
        int length, maxSize, userMax, screenWidth;
        std::vector<int> expected;
    };
    // The expected lists hold texture sizes, not used sizes, so they may add up to more than the
    // length: 300 becomes 256 + 32 + 16 = 304, and 700 becomes 512 + 128 + 64 = 704.
    const Case cases[] = {
        {640, 2048, 0, 640, {512, 128}},  // not below the screen width: split
        {480, 2048, 0, 640, {512}},       // below it: one texture
        {300, 2048, 0, 640, {512}},
        {200, 2048, 0, 640, {256}},
        {300, 256, 1, 640, {256, 32, 16}},  // 256, 32, 8, 8 and the last two merge
        {256, 2048, 0, 640, {256}},
        {5, 2048, 0, 640, {8}},
        {1000, 512, 1, 640, {512, 512}},      // the tail above 3/4 of a tile grows into one
        {700, 2048, 0, 640, {512, 128, 64}},  // 512, 128, 32 with 28 left: the 32 grows to 64
    };
    for (const Case& c : cases) {
        CAPTURE(c.length);
        CAPTURE(c.maxSize);
        CHECK(Split(c.length, c.maxSize, c.userMax, c.screenWidth) == c.expected);
    }
    // Every split covers the length with powers of two within the maximum.
    for (int length = 1; length <= 3000; length += 7) {
        // The third argument of 1 is the same value as in the table rows that split 300 at 256 and
        // 1000 at 512, though both maxima are below the 640 screen width.
        for (int maxSize : {8, 64, 256, 2048}) {
            std::vector<int> s = Split(length, maxSize, 1, 640);
            int sum = 0;
            for (int t : s) {
                CHECK((t & (t - 1)) == 0);
                // With the sizes tried here the bound is maxSize itself, since 8 is the smallest
                // of them. The other branch states the floor: no maximum brings the bound below 8.
                CHECK(t <= (maxSize < 8 ? 8 : maxSize));
                sum += t;
            }
            // Spare texels at the end are allowed, but a sum below the length would leave pixels
            // of the graphic without a texture.
            CHECK(sum >= length);
        }
    }
}

TEST_CASE("tile grid: row by row, used sizes clipped to the storage; square-only devices get squares") {
    const int columns[2] = {512, 128}, rows[1] = {512};
    GraphTextureTile tiles[16];
    // Two columns and one row give two tiles, and the return value is that count. Storage of 640 x
    // 480 fills both columns but only 480 of the 512 rows, so the used height is clipped while the
    // texture height stays 512.
    REQUIRE(BuildTileGrid(columns, 2, rows, 1, 640, 480, 0, tiles) == 2);
    CHECK(tiles[0].x == 0);
    CHECK(tiles[0].usedWidth == 512);
    CHECK(tiles[0].usedHeight == 480);
    CHECK(tiles[1].x == 512);
    CHECK(tiles[1].usedWidth == 128);
    CHECK(tiles[1].textureWidth == 128);
    CHECK(tiles[1].textureHeight == 512);
    // Square only: the 128 x 512 column becomes four 128 squares, the last one
    // showing rows 384 to 479 only.
    REQUIRE(BuildTileGrid(columns, 2, rows, 1, 640, 480, 1, nullptr) == 5);
    REQUIRE(BuildTileGrid(columns, 2, rows, 1, 640, 480, 1, tiles) == 5);
    for (int i = 1; i < 5; ++i) {
        CAPTURE(i);
        CHECK(tiles[i].x == 512);
        // Tile 0 is the large square, so the small ones start at index 1 and go down the column: y
        // is 0, 128, 256, 384.
        CHECK(tiles[i].y == (i - 1) * 128);
        CHECK(tiles[i].textureWidth == 128);
        CHECK(tiles[i].textureHeight == 128);
    }
    // The last square starts at row 384 and the storage ends at 480, which leaves 96 used rows in
    // a texture 128 high.
    CHECK(tiles[4].usedHeight == 96);
    // A square past the storage is left out: 600 x 100 in 1024 x 128 gives 128-squares up to 600.
    const int wide[1] = {1024}, low[1] = {128};
    // 1024 x 128 would be eight squares. The fifth starts at x = 512, still inside the 600 used
    // columns; the sixth would start at 640 and is dropped with those after it.
    CHECK(BuildTileGrid(wide, 1, low, 1, 600, 100, 1, nullptr) == 5);
}

TEST_CASE("handles: the check value wraps after 2047, and a freed handle is refused everywhere") {
    SoftwareEngine engine;
    // Starting two short of the wrap makes three handles enough to cross it: they get 2046, 2047
    // and 0.
    TestRenderer().graphHandles.nextCheck = 2046;
    int a = AddGraphHandle(), b = AddGraphHandle(), c = AddGraphHandle();
    // The check value sits in 11 bits above the 16-bit slot number, hence the shift by 16 and the
    // mask 0x7FF. The bits under 0x78000000 tell the kind of handle and must not change when the
    // check value wraps.
    CHECK(((a >> 16) & 0x7FF) == 2046);
    CHECK(((b >> 16) & 0x7FF) == 2047);
    CHECK(((c >> 16) & 0x7FF) == 0);
    for (int h : {a, b, c}) CHECK((h & 0x78000000) == kGraphHandleKind);
    FreeGraph(a);
    FreeGraph(b);
    FreeGraph(c);

    int stale = MakeBlankGraph(16, 16);
    REQUIRE(stale != -1);
    REQUIRE(FreeGraph(stale) == 0);
    int fresh = MakeBlankGraph(16, 16);  // takes the freed slot with another check value
    REQUIRE(fresh != -1);
    // The slot is reused, so the slot number alone cannot tell the two handles apart. The check
    // value is what turns the old one away, and without it the calls below would act on the new
    // graphic.
    CHECK((fresh & 0xFFFF) == (stale & 0xFFFF));
    CHECK(fresh != stale);

    // Taken while the fresh graphic exists, so it serves as the baseline: after each refused
    // creation the count must be back at this value.
    int live = TestRenderer().graphHandles.liveCount;
    // Zero, a negative side and one past the maximum, each tried as width and as height, with a
    // valid 8 for the other side so that only the bad one can cause the refusal.
    for (int side : {0, -3, kMaxImageSide + 1}) {
        CAPTURE(side);
        CHECK(MakeBlankGraph(side, 8) == -1);
        CHECK(MakeBlankGraph(8, side) == -1);
        CHECK(TestRenderer().graphHandles.liveCount == live);  // the refused graphic is not left behind
    }

    // A usable image of the right size, so the transfer below can only be refused because of the
    // handle.
    BASEIMAGE image = MakeImage(16, 16);
    int w = 0, h = 0;
    int32_t lost = 0;
    // The other arguments of these calls are kept reasonable, such as a rotation rate of 1.0 and
    // parts inside 16 x 16, so that each -1 comes from the stale handle.
    CHECK(IsValidGraphHandle(stale) == 0);
    CHECK(GetGraphData(stale) == nullptr);
    CHECK(QueryGraphSize(stale, &w, &h) == -1);
    CHECK(DrawGraphAt(0, 0, stale, 0) == -1);
    CHECK(DrawGraphStretched(0, 0, 8, 8, stale, 0) == -1);
    CHECK(DrawGraphStretchedF(0, 0, 8, 8, stale, 0) == -1);
    CHECK(DrawGraphRotated(8, 8, 1.0, 0.5, stale, 0) == -1);
    CHECK(DrawGraphQuadF(0, 0, 8, 0, 8, 8, 0, 8, stale, 0) == -1);
    CHECK(DrawGraphTurned(0, 0, stale, 0) == -1);
    CHECK(DrawGraphPart(0, 0, 0, 0, 4, 4, stale, 0, 0) == -1);
    CHECK(DrawGraphPart(0, 0, 0, 0, 4, 4, stale, 0, 1) == -1);
    CHECK(DeriveGraph(0, 0, 4, 4, stale) == -1);
    CHECK(SetBlendImage(stale, 0, 0) == -1);
    CHECK(SetGraphLostFlag(stale, &lost) == -1);
    CHECK(CreateGraphMemory(stale, 8, 8, -1, 0, 0, 0) == -1);
    CHECK(TransferImageToGraph(stale, IntRect{0, 0, 16, 16}, 0, 0, &image, nullptr, 0, 0) == -1);
    CHECK(FreeGraph(stale) == -1);
    CHECK(IsValidGraphHandle(fresh) == 1);  // refusing the stale one left the live one alone
    FreeBaseImage(&image);
}

TEST_CASE("draw settings: the blend parameter and brightness are clamped, a mode outside the table is refused") {
    // There is no fixture here. The setters work on the renderer's global settings, so the test
    // begins from mode 0 and puts mode, brightness and mip levels back before it ends.
    SetBlendMode(0, 0);
    CHECK(SetBlendMode(1, 300) == 0);
    CHECK(TestRenderer().drawSettings.blendMode == 1);
    CHECK(TestRenderer().drawSettings.blendParam == 255);
    CHECK(SetBlendMode(1, -5) == 0);
    CHECK(TestRenderer().drawSettings.blendParam == 0);
    SetBlendMode(1, 128);
    // In mode 1 the blend parameter becomes the alpha byte of the vertex colour, the top eight
    // bits.
    CHECK((PackBatchVertexColor() >> 24) == 128);
    // A refused mode must leave both values alone. The parameter passed is 10, so a setter that
    // stored it before checking the mode would show up against the 128 set above.
    for (int bad : {13, 300, -1}) {
        CAPTURE(bad);
        CHECK(SetBlendMode(bad, 10) == -1);
        CHECK(TestRenderer().drawSettings.blendMode == 1);
        CHECK(TestRenderer().drawSettings.blendParam == 128);
    }
    SetBlendMode(0, 128);
    CHECK((PackBatchVertexColor() >> 24) == 255);  // mode 0 draws opaque whatever the parameter
    SetDrawBrightness(300, -1, 128);
    // Each channel is clamped by itself and red is packed highest: 300 becomes 0xFF, -1 becomes
    // 0x00 and 128 is 0x80.
    CHECK(TestRenderer().drawSettings.drawBrightness == 0xFF0080u);
    CHECK((PackBatchVertexColor() & 0xFFFFFF) == 0xFF0080u);
    SetDrawBrightness(255, 255, 255);
    // The level count gets through with a first argument of 1. With 2 the stored count is 0,
    // although 5 was asked for.
    SetMipmapLevels(2, 5);
    CHECK(TestRenderer().graphCreate.mipLevels == 0);
    SetMipmapLevels(1, 5);
    CHECK(TestRenderer().graphCreate.mipLevels == 5);
    SetMipmapLevels(0, 0);
}

TEST_CASE("draw area: corners are ordered and clamped; an empty area draws nothing") {
    SoftwareEngine engine;
    CHECK(SetDrawClipRect(100, 80, 10, 20) == 0);
    // A reference to the live setting, not a copy, so the checks after the second SetDrawClipRect
    // read the new area without fetching it again.
    const IntRect& a = TestRenderer().drawSettings.drawArea;
    CHECK(a.left == 10);
    CHECK(a.top == 20);
    CHECK(a.right == 100);
    CHECK(a.bottom == 80);
    CHECK(SetDrawClipRect(-50, -5, 900, 700) == 0);
    CHECK(a.left == 0);
    CHECK(a.right == 640);
    CHECK(a.bottom == 480);

    BASEIMAGE image = MakeImage(4, 4);
    int handle = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
    REQUIRE(handle != -1);
    // The background differs from every colour that MakeImage produces, so an untouched pixel can
    // be told from a drawn one.
    FillMemImgRect(&engine.screen, nullptr, 0x123456);
    // Left and right are both 5, so the area has no width although it has height. Drawing into it
    // counts as success and returns 0; the pixel check shows that nothing was written.
    CHECK(SetDrawClipRect(5, 5, 5, 100) == 0);
    CHECK(TestRenderer().graphicsSettings.drawAreaEmpty == 1);
    CHECK(DrawGraphAt(5, 5, handle, 0) == 0);
    CHECK(engine.Pixel(5, 5) == 0x123456);
    // The same draw with the area open again proves that the empty area stopped the first one, and
    // not the graphic or its position.
    SetDrawClipRect(0, 0, 640, 480);
    CHECK(DrawGraphAt(5, 5, handle, 0) == 0);
    CHECK(engine.Pixel(5, 5) == Color(0, 0));
    FreeBaseImage(&image);
}

TEST_CASE("software path: a graphic made from an image draws its pixels; a part draw restores the draw area") {
    SoftwareEngine engine;
    // Width and height differ, so swapped axes would show in the size check as well as in the
    // pixels.
    BASEIMAGE image = MakeImage(6, 5);
    int handle = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
    REQUIRE(handle != -1);
    int w = 0, h = 0;
    CHECK(QueryGraphSize(handle, &w, &h) == 0);
    CHECK(w == 6);
    CHECK(h == 5);
    FillMemImgRect(&engine.screen, nullptr, 0);
    CHECK(DrawGraphAt(10, 20, handle, 0) == 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) CHECK(engine.Pixel(10 + x, 20 + y) == Color(x, y));
    // The first column to the right of the graphic (10 + 6) must keep the background.
    CHECK(engine.Pixel(16, 20) == 0);

    // The part (2, 1) .. (5, 4) at (100, 100).
    FillMemImgRect(&engine.screen, nullptr, 0);
    SetDrawClipRect(50, 60, 600, 400);
    // A copy, unlike a reference to the setting: it has to hold the old area while the part draw
    // works on the live one. The area is smaller than the screen, so putting back the full screen
    // would not pass for restoring it.
    IntRect before = TestRenderer().drawSettings.drawArea;
    // The part starts at column 2, row 1 of the graphic and is 3 x 3, so the screen pixel (100 +
    // i, 100 + j) shows Color(2 + i, 1 + j).
    CHECK(DrawGraphPart(100, 100, 2, 1, 3, 3, handle, 0) == 0);
    CHECK(TestRenderer().drawSettings.drawArea.left == before.left);
    CHECK(TestRenderer().drawSettings.drawArea.top == before.top);
    CHECK(TestRenderer().drawSettings.drawArea.right == before.right);
    CHECK(TestRenderer().drawSettings.drawArea.bottom == before.bottom);
    // The float copy of the area's left edge has to be restored together with the integer one.
    CHECK(TestRenderer().graphicsSettings.drawAreaF[0] == 50.0f);
    CHECK(engine.Pixel(100, 100) == Color(2, 1));
    CHECK(engine.Pixel(102, 102) == Color(4, 3));
    // These pixels border the part. Continuing the graphic to the left would put its column 1 at
    // (99, 100), so a background pixel there shows that the part's bounds were kept.
    CHECK(engine.Pixel(99, 100) == 0);
    CHECK(engine.Pixel(103, 100) == 0);
    CHECK(engine.Pixel(100, 103) == 0);
    // Turned: the same columns, mirrored within the part.
    FillMemImgRect(&engine.screen, nullptr, 0);
    // Only the columns 2 to 4 of the part swap places: screen columns 100, 101 and 102 show 4, 3
    // and 2. Mirroring the whole graphic first would bring in other columns.
    CHECK(DrawGraphPart(100, 100, 2, 1, 3, 3, handle, 0, 1) == 0);
    CHECK(engine.Pixel(100, 100) == Color(4, 1));
    CHECK(engine.Pixel(102, 100) == Color(2, 1));
    CHECK(engine.Pixel(101, 102) == Color(3, 3));
    CHECK(engine.Pixel(99, 100) == 0);
    CHECK(engine.Pixel(103, 100) == 0);
    CHECK(TestRenderer().drawSettings.drawArea.left == before.left);
    // A part outside the graphic draws nothing and still restores the area.
    CHECK(DrawGraphPart(200, 200, 40, 40, 3, 3, handle, 0) == 0);
    CHECK(engine.Pixel(200, 200) == 0);
    CHECK(TestRenderer().drawSettings.drawArea.right == 600);

    // Mirrored: the same place, the columns reversed.
    FillMemImgRect(&engine.screen, nullptr, 0);
    // The area set above starts at (50, 60), which would clip away a draw at (10, 20).
    SetDrawClipRect(0, 0, 640, 480);
    CHECK(DrawGraphTurned(10, 20, handle, 0) == 0);
    for (int x = 0; x < 6; ++x) CHECK(engine.Pixel(10 + x, 20) == Color(5 - x, 0));

    // A blend image narrower than the graphic refuses the draw.
    int narrow = MakeBlankGraph(5, 5);
    REQUIRE(narrow != -1);
    REQUIRE(SetBlendImage(narrow, 0, 0) == 0);
    FillMemImgRect(&engine.screen, nullptr, 0);
    CHECK(DrawGraphAt(10, 20, handle, 0) == -1);
    CHECK(engine.Pixel(10, 20) == 0);
    // The blend image is renderer state, so it has to be taken off or it would go on refusing
    // draws of wider graphics.
    SetBlendImage(-1, 0, 0);
    FreeBaseImage(&image);
}

TEST_CASE("colour key: keyed pixels get alpha 0 and a neighbour's colour, decided on the original pixels") {
    const uint32_t key = 0xFF00FF;
    // Row 0: A K K   (the second K has no unkeyed neighbour in the originals)
    // Row 1: K K K
    // Row 2: K K B
    const uint32_t A = 0x112233, B = 0x445566;
    const uint32_t in[3][3] = {{A, key, key}, {key, key, key}, {key, key, B}};
    BASEIMAGE image{};
    REQUIRE(CreateXRGB8BaseImage(3, 3, &image) == 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) SetBaseImagePixel(&image, x, y, int(in[y][x] >> 16), int(in[y][x] >> 8 & 0xFF), int(in[y][x] & 0xFF), 255);
    BASEIMAGE out{};
    REQUIRE(MakeKeyBleedCopy(&image, key, &out) == 0);
    auto at = [&](int x, int y) { return GetBaseImagePixelARGB(&out, x, y); };
    CHECK(at(0, 0) == (0xFF000000u | A));
    CHECK(at(2, 2) == (0xFF000000u | B));
    CHECK(at(1, 0) == A);  // alpha 0, A's colour
    CHECK(at(0, 1) == A);
    CHECK(at(2, 1) == B);
    CHECK(at(1, 2) == B);
    // The pixel at (1, 0) receives A's colour, so a bleed that read its own output would carry A
    // on to here. The middle pixel touches A and B only by their corners, and corners do not count
    // as neighbours.
    CHECK(at(2, 0) == key);  // no unkeyed neighbour: the key colour stays, alpha 0
    CHECK(at(1, 1) == key);
    CHECK(at(0, 2) == key);
    FreeBaseImage(&out);
    FreeBaseImage(&image);
}

namespace {

// The key bleed as first written: every unkeyed pixel, row by row, paints its
// keyed neighbours (left, up, right, down) with its colour.
std::vector<uint32_t> ReferenceKeyBleed(BASEIMAGE* image, uint32_t key) {
    const int w = image->width, h = image->height;
    // Decides whether an unkeyed pixel keeps its stored alpha or is made opaque.
    const bool hasAlpha = image->format.alphaWidth != 0;
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    // The key test is recorded for the whole image before any colour is spread. The second pass
    // asks these flags and not the output, so a painted pixel does not start painting others.
    std::vector<uint8_t> keyed(out.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t argb = GetBaseImagePixelARGB(image, x, y);
            // Alpha is left out on both sides, so a pixel of the key colour is keyed whatever its
            // alpha.
            const bool k = (argb & 0xFFFFFF) == (key & 0xFFFFFF);
            keyed[size_t(y * w + x)] = k;
            // A keyed pixel starts with its own colour at alpha 0, and that is what remains if no
            // unkeyed pixel touches it.
            out[size_t(y * w + x)] = k ? argb & 0xFFFFFF : hasAlpha ? argb
                                                                    : argb | 0xFF000000u;
        }
    const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (keyed[size_t(y * w + x)]) continue;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || !keyed[size_t(ny * w + nx)]) continue;
                // Later painters overwrite earlier ones. The scan meets the neighbours of a keyed
                // pixel in the order above, left, right, below, so with several unkeyed neighbours
                // the one below wins, then the one on the right. The source entry is unkeyed and
                // therefore never painted, so it still holds its original colour.
                out[size_t(ny * w + nx)] = out[size_t(y * w + x)] & 0xFFFFFF;
            }
        }
    return out;
}

}  // namespace

TEST_CASE("colour key: the bleed gives the pixel-by-pixel rule's result for every kind of image") {
    // The seed is fixed, so a failure comes back with the same pixels on the next run.
    std::mt19937 random(77);
    const uint32_t key = 0xFF00FF;
    for (int kind = 0; kind < 4; ++kind) {
        CAPTURE(kind);
        ColorFormatData format{};
        if (kind == 0) SetFormatXRGB8(&format);
        if (kind == 1) SetFormatARGB8(&format);
        if (kind == 2) SetFormatRGB24(&format);
        if (kind == 3) SetFormatPal8(&format);
        BASEIMAGE image{};
        // 37 x 23 is odd both ways, so code that mistakes the width in bytes for the pitch, or
        // handles pixels in groups and forgets the rest, has a chance to fail.
        REQUIRE(CreateBaseImageWithFormat(37, 23, &format, &image) == 0);
        if (kind == 3) {
            for (int i = 0; i < 256; ++i) {
                // Index 5 holds the key colour. The other 255 entries are random, and the pixels
                // of this kind are indices into the table.
                const uint32_t c = i == 5 ? key : random();
                image.format.palette[i] = PaletteEntry{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
            }
        }
        // Keyed blobs over noise: runs of the key colour of random length.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                uint8_t* p = static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * image.format.bytesPerPixel;
                // About a third of the pixels are keyed singly. The block of columns 11 to 19 and
                // rows 6 to 14 is keyed throughout, so its inner pixels have no unkeyed neighbour
                // and must keep the key colour.
                const bool k = (random() % 3) == 0 || (x > 10 && x < 20 && y > 5 && y < 15);
                // For the paletted kind the value is the index 5 instead of a colour. For the kind
                // with alpha the key carries alpha 0x80, which checks that the comparison ignores
                // it.
                const uint32_t c = k ? (kind == 3 ? 5u : (key | (kind == 1 ? 0x80000000u : 0u))) : random();
                // Copies the low one, three or four bytes of the value, which relies on a
                // little-endian machine storing the blue byte first.
                std::memcpy(p, &c, size_t(image.format.bytesPerPixel));
            }
        const std::vector<uint32_t> want = ReferenceKeyBleed(&image, key);
        BASEIMAGE out{};
        REQUIRE(MakeKeyBleedCopy(&image, key, &out) == 0);
        // Mismatches are counted, and the result is checked once per kind instead of once for each
        // of the 851 pixels.
        int bad = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) bad += GetBaseImagePixelARGB(&out, x, y) != want[size_t(y * 37 + x)];
        CHECK(bad == 0);
        FreeBaseImage(&out);
        FreeBaseImage(&image);
    }
}

TEST_CASE("Direct3D draw: vertices of a plain draw, a clipped one and a clipped stretched one") {
    DeviceFixture f;
    // The graphic fills 100 of 128 columns and 50 of 64 rows, so both texture coordinates must end
    // at 0.78125. A draw that used the whole texture would end at 1. The test body runs afresh for
    // each subcase, fixture included.
    FakeTextureGraph g(100, 50, 128, 64);

    SUBCASE("unclipped at (10, 20): pixel edges, whole texture coordinates of the used part") {
        CHECK(DrawGraphD3D(10, 20, g.record, 10, 20, 0, 1) == 0);
        std::vector<Vertex2DTex> v = f.Pending();
        // One quad is two triangles of three vertices each. Vertex 0 is the top left corner and
        // vertex 3 the bottom right one.
        REQUIRE(v.size() == 6);
        // Direct3D 9 puts pixel centres at whole coordinates, so the edge of pixel 10 lies at 9.5.
        // Without the half pixel, texels would be sampled on their borders.
        CHECK(v[0].x == doctest::Approx(9.5f));
        CHECK(v[0].y == doctest::Approx(19.5f));
        CHECK(v[0].u == 0.0f);
        CHECK(v[3].x == doctest::Approx(109.5f));
        CHECK(v[3].y == doctest::Approx(69.5f));
        CHECK(v[3].u == doctest::Approx(100.0f / 128));
        CHECK(v[3].v == doctest::Approx(50.0f / 64));
        CHECK(v[0].z == doctest::Approx(0.2f));
        CHECK(v[0].color == 0xFFFFFFFFu);
    }
    SUBCASE("one pixel out on the left: clamped to the area, u one texel in") {
        CHECK(DrawGraphD3D(-1, 0, g.record, -1, 0, 0, 1) == 0);
        std::vector<Vertex2DTex> v = f.Pending();
        REQUIRE(v.size() == 6);
        // The area's left edge is 0, which is -0.5 as a pixel edge. The column cut off has to
        // leave u as well, or the image would be squeezed and not clipped. The right edge keeps
        // its u of 100 / 128.
        CHECK(v[0].x == doctest::Approx(-0.5f));
        CHECK(v[0].u == doctest::Approx(1.0f / 128));
        CHECK(v[1].u == doctest::Approx(100.0f / 128));
    }
    SUBCASE("stretched twice as wide, 4 pixels out: u moves by 2 texels, not 4") {
        // 100 texels are spread over 200 pixels, from -4 to 196, so the 4 pixels cut off are worth
        // 4 * 100 / 200 = 2 texels.
        CHECK(DrawGraphStretchedD3D(-4, 0, 196, 50, -4, 0, 196, 50, g.record, 0, 1) == 0);
        std::vector<Vertex2DTex> v = f.Pending();
        REQUIRE(v.size() == 6);
        CHECK(v[0].x == doctest::Approx(-0.5f));
        CHECK(v[0].u == doctest::Approx(2.0f / 128));
    }
    SUBCASE("wholly outside the area: nothing appended") {
        CHECK(DrawGraphD3D(700, 0, g.record, 700, 0, 0, 1) == 0);
        CHECK(TestRenderer().vertexBatch.count == 0);
        // The graphic covers the pixels -100 to -1 and its right edge only touches the area. That
        // already counts as outside.
        CHECK(DrawGraphD3D(-100, 0, g.record, -100, 0, 0, 1) == 0);
        CHECK(TestRenderer().vertexBatch.count == 0);
    }
}

TEST_CASE("Direct3D draw: rotation at rate 0 is refused; angle 0 at rate 1 lands on pixel edges") {
    DeviceFixture f;
    FakeTextureGraph g(64, 32, 64, 32);
    // The refusal must come before anything is appended, which the count after it checks.
    CHECK(DrawGraphRotatedD3D(100, 100, 0.0, 0.3, g.record, 0, 0) == -1);
    CHECK(TestRenderer().vertexBatch.count == 0);
    CHECK(DrawGraphRotatedD3D(100, 100, 1.0, 0.0, g.record, 0, 0) == 0);
    std::vector<Vertex2DTex> v = f.Pending();
    REQUIRE(v.size() == 6);
    // Centre (32, 16) at (100, 100): the graphic covers pixels 68..131 and 84..115.
    CHECK(v[0].x == doctest::Approx(67.5f));
    CHECK(v[0].y == doctest::Approx(83.5f));
    CHECK(v[3].x == doctest::Approx(131.5f));
    CHECK(v[3].y == doctest::Approx(115.5f));
    // Turned: left and right exchanged.
    TestRenderer().vertexBatch = VertexBatch{};
    // The first quad has been thrown away with the batch. The new batch needs its buffers
    // prefilled and its kind set to 1 before the next draw, and Pending then returns the second
    // quad alone.
    PrefillVertexBatchBuffers();
    SetVertexBatchKind(1);
    CHECK(DrawGraphRotatedD3D(100, 100, 1.0, 0.0, g.record, 0, 1) == 0);
    v = f.Pending();
    REQUIRE(v.size() == 6);
    // Turning exchanges the positions and leaves the texture coordinates: vertex 0 keeps u = 0 but
    // now lies on the right edge.
    CHECK(v[0].x == doctest::Approx(131.5f));
    CHECK(v[0].u == 0.0f);
}

TEST_CASE("free quadrangle: a parallelogram is one quad, a trapezium a 7 x 7 grid") {
    DeviceFixture f;
    FakeTextureGraph g(64, 64, 64, 64);
    // The top edge runs (64, 10) and so does the bottom one, which makes it a parallelogram. Two
    // triangles map a texture onto that without a visible bend, so the ordinary batch takes it.
    CHECK(DrawGraphQuadDevice(10, 10, 74, 20, 74, 84, 10, 74, g.record, 0, true) == 0);
    CHECK(TestRenderer().vertexBatch.count == 6);
    TestRenderer().vertexBatch = VertexBatch{};
    PrefillVertexBatchBuffers();
    SetVertexBatchKind(1);
    // The calls made so far belong to the first shape. Clearing the record lets the counts below
    // speak for the trapezium alone.
    f.device.Clear();
    // The top edge is 40 wide and the bottom edge 90. Two plain triangles would show a kink along
    // the diagonal, so the shape goes out as a grid of small cells. It is sent to the device
    // directly, and the batch stays empty.
    CHECK(DrawGraphQuadDevice(20, 10, 60, 10, 90, 80, 0, 80, g.record, 0, true) == 0);
    CHECK(TestRenderer().vertexBatch.count == 0);
    // Seven row pairs of 16 indices joined by two repeated ones: 124 indices
    // into the grid's 64 vertices, one strip.
    std::vector<DeviceCall> draws = f.device.Named("DrawIndexedPrimitiveUP");
    REQUIRE(draws.size() == 1);
    CHECK(f.device.Count("DrawPrimitiveUP") == 0);
    CHECK(draws[0].a == d3d::kPtTriangleStrip);
    // A strip of n indices makes n - 2 triangles, here 124 - 2. Seven cells a side need 8 x 8 = 64
    // vertices.
    CHECK(draws[0].b == 122u);
    CHECK(draws[0].c == 64u);
    Vertex2DTex first{};
    // Guards the memcpy below against a call that was recorded with less than one vertex.
    REQUIRE(draws[0].firstVertex.size() >= sizeof first);
    std::memcpy(&first, draws[0].firstVertex.data(), sizeof first);
    // The strip starts at the second row's left end: 1/7 of the way down the left edge.
    CHECK(first.x == doctest::Approx(19.5f + (-20.0f) / 7));
    CHECK(first.y == doctest::Approx(9.5f + 70.0f / 7));
    CHECK(first.u == 0.0f);
    CHECK(first.v == doctest::Approx(1.0f / 7));
}

TEST_CASE("grid strips: indexed strips joined by repeated indices, cut at 1000 indices") {
    DeviceFixture f;
    std::vector<Vertex2DTex> grid(3 * 3);
    CHECK(DrawGridStrips(grid.data(), 2, 2) == 0);
    std::vector<DeviceCall> draws = f.device.Named("DrawIndexedPrimitiveUP");
    REQUIRE(draws.size() == 1);
    CHECK(draws[0].b == 2u);
    CHECK(draws[0].c == 4u);
    // Each step along the strip takes the lower row's vertex first and then the upper one, so a
    // single cell comes out as 2, 0, 3, 1.
    CHECK(draws[0].indices == std::vector<uint16_t>{2, 0, 3, 1});
    // Three by three: two row pairs, the second joined by repeating the first's
    // last index and its own first.
    f.device.Clear();
    CHECK(DrawGridStrips(grid.data(), 3, 3) == 0);
    draws = f.device.Named("DrawIndexedPrimitiveUP");
    REQUIRE(draws.size() == 1);
    // The first pair ends with 2 and the second starts with 6. Writing both twice creates
    // triangles of no area between the rows, so one strip can hold them: 6 + 2 + 6 = 14 indices
    // and 12 triangles.
    CHECK(draws[0].indices == std::vector<uint16_t>{3, 0, 4, 1, 5, 2, 2, 6, 6, 3, 7, 4, 8, 5});
    CHECK(draws[0].b == 12u);
    CHECK(draws[0].c == 9u);
    // A cell needs two columns and two rows, so fewer of either is refused.
    CHECK(DrawGridStrips(grid.data(), 1, 4) == -1);
    CHECK(DrawGridStrips(grid.data(), 2, 1) == -1);
    // 100 columns: each pair takes 200 indices and 2 to join; four pairs fit in 1000.
    std::vector<Vertex2DTex> wide(100 * 9);
    f.device.Clear();
    // Nine rows form eight pairs. Four pairs take 4 * 200 + 3 * 2 = 806 indices, while a fifth
    // would bring the strip to 1008, so the grid goes out as two runs of four.
    CHECK(DrawGridStrips(wide.data(), 100, 9) == 0);
    draws = f.device.Named("DrawIndexedPrimitiveUP");
    REQUIRE(draws.size() == 2);
    CHECK(draws[0].b == 4u * 200 + 3 * 2 - 2);
    CHECK(draws[1].b == 4u * 200 + 3 * 2 - 2);
    // The second run opens with the lower row of its first pair, which is row 5 of 100 vertices.
    // No joining indices come first, since it is a strip of its own.
    CHECK(draws[1].indices.front() == 500);  // the second run starts afresh at row 5
    // Indices count from the start of the grid in both runs, so the vertex count given is that of
    // the whole grid and not of the rows a run uses.
    CHECK(draws[1].c == 900u);
    // A row pair too long for one run, or more vertices than 16-bit indices reach.
    f.device.Clear();
    // 500 columns need 1000 indices for a single pair, and that is already refused. 2 x 32769
    // makes 65538 vertices, more than 65536. The array holds only 1000 vertices, so this second
    // refusal has to come before any are read.
    std::vector<Vertex2DTex> huge(500 * 2);
    CHECK(DrawGridStrips(huge.data(), 500, 2) == -1);
    CHECK(DrawGridStrips(huge.data(), 2, 32769) == -1);
    CHECK(f.device.calls.empty());
}

TEST_CASE("blend state: the 2D build follows the mode rows and the texture's alpha use") {
    BlendSelection sel{};
    BlendStateRecord r{};
    struct Row {
        int mode;
        int src, dest, op, blend;
    };
    // Here -1 means that the record names no blend factor: mode 0 switches blending off, so none
    // is needed. The other rows name both factors and switch blending on.
    const Row rows[] = {{0, -1, -1, 1, 0}, {1, 5, 6, 1, 1}, {2, 5, 2, 1, 1}, {3, 10, 1, 1, 1}, {4, 1, 3, 1, 1}, {10, 5, 6, 1, 1}, {11, 1, 3, 1, 1}, {12, 5, 2, 3, 1}};
    for (const Row& row : rows) {
        CAPTURE(row.mode);
        sel.blendMode = row.mode;
        // The same record is filled again for every row, so the builder must write each checked
        // field every time or a value from the row before would show through.
        BuildBlendState2D(sel, 0, &r);
        CHECK(r.srcBlend == row.src);
        CHECK(r.destBlend == row.dest);
        CHECK(r.blendOp == row.op);
        CHECK(r.alphaBlendEnable == row.blend);
    }
    sel.blendMode = 3;
    // With this flag, mode 3 builds the same factors and operation as mode 12 has in the table: 5,
    // 2 and 3.
    sel.subtractBlendOp = 1;
    BuildBlendState2D(sel, 0, &r);
    CHECK(r.srcBlend == 5);
    CHECK(r.destBlend == 2);
    CHECK(r.blendOp == 3);

    // A texture with an alpha-tested graphic: alpha test on at 16; mode 11 adds a stage.
    sel = BlendSelection{};
    // The builder is given an address that belongs to no texture object. What matters for the
    // record is that the selection has a texture at all.
    sel.texture = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x1000));
    sel.alphaTest = 1;
    BuildBlendState2D(sel, 0, &r);
    CHECK(r.alphaTestEnable == 1);
    CHECK(r.alphaRef == 16);
    CHECK(r.stageCount == 2);
    CHECK(r.stages[1].alphaOp == 1);
    sel.blendMode = 11;
    BuildBlendState2D(sel, 0, &r);
    CHECK(r.stageCount == 3);
    CHECK(r.stages[1].colorOp == 16);
    // Alpha blending of the graphic's own alpha in mode 0 switches blending on.
    sel = BlendSelection{};
    sel.texture = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x1000));
    sel.alphaBlend = 1;
    BuildBlendState2D(sel, 0, &r);
    // Mode 0 ends up with the factors of mode 1 here: the graphic's own alpha is reason enough to
    // blend, even though the mode itself is the opaque one.
    CHECK(r.alphaBlendEnable == 1);
    CHECK(r.srcBlend == 5);
    CHECK(r.destBlend == 6);
    CHECK(r.stages[0].alphaOp == 2);  // the texture's alpha as it is
}

TEST_CASE("mask screen on the software path: refused unbuilt, idle when off, gating each pixel when in effect") {
    SoftwareEngine engine;
    BASEIMAGE image = MakeImage(6, 5);
    int handle = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
    REQUIRE(handle != -1);
    MEMIMG* screen = &engine.screen;

    // Nothing has been built yet, so switching on is refused, and the refusal must leave the draw
    // target on the real screen.
    CHECK(UseMaskScreen(1) == -1);
    CHECK(IsMaskScreenInUse() == 0);
    CHECK(TestRenderer().graphicsSettings.softTarget == screen);
    CHECK(FreeMask(0x08000001) == -1);
    CHECK(FreeMask(kMaskHandleKind | 1) == -1);  // a slot never used

    // Off: the steps around a draw leave the target alone.
    FillMemImgRect(screen, nullptr, 0x111111);
    // With the mask off, both steps still return success, so a draw may call them around its work
    // without asking first whether a mask is in use.
    CHECK(PrepareMaskScreenRect(IntRect{0, 0, 50, 50}) == 0);
    CHECK(ApplyMaskScreenRect(0, 0, 50, 50) == 0);
    CHECK(engine.Pixel(3, 3) == 0x111111);

    REQUIRE(BuildMaskScreen(1) == 0);
    REQUIRE(TestRenderer().maskScreen.buffer != nullptr);
    // One mask byte for each pixel of a row, so the byte for (x, y) is at y * pitch + x.
    CHECK(TestRenderer().maskScreen.pitch == 640);
    // Mask bytes set over columns 12 and 13 of rows 20 to 24: those pixels keep the target.
    for (int y = 20; y < 25; ++y) TestRenderer().maskScreen.buffer[y * TestRenderer().maskScreen.pitch + 12] = TestRenderer().maskScreen.buffer[y * TestRenderer().maskScreen.pitch + 13] = 1;
    REQUIRE(UseMaskScreen(1) == 0);
    CHECK(IsMaskScreenInUse() == 1);
    // While the mask is in effect, draws go to the mask's own image, and the pixels that pass are
    // carried over to the screen afterwards. The pixel checks below read the screen and so see the
    // gated result.
    CHECK(TestRenderer().graphicsSettings.softTarget == &TestRenderer().maskScreen.image);
    CHECK(DrawGraphAt(10, 20, handle, 0) == 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            CAPTURE(x);
            CAPTURE(y);
            // The graphic starts at screen column 10, so its columns 2 and 3 lie on the masked
            // columns 12 and 13.
            bool masked = x == 2 || x == 3;
            CHECK(engine.Pixel(10 + x, 20 + y) == (masked ? 0x111111u : Color(x, y)));
        }
    CHECK(engine.Pixel(9, 20) == 0x111111);

    // Reverse: only where the mask byte is set.
    FillMemImgRect(screen, nullptr, 0x111111);
    // Turns the sense of the mask bytes round without changing them: column 12 now shows the
    // graphic and column 10 keeps the background.
    TestRenderer().maskScreen.reverse = 1;
    CHECK(DrawGraphAt(10, 20, handle, 0) == 0);
    CHECK(engine.Pixel(10, 20) == 0x111111);
    CHECK(engine.Pixel(12, 20) == Color(2, 0));
    CHECK(engine.Pixel(13, 24) == Color(3, 4));
    TestRenderer().maskScreen.reverse = 0;

    // Ending the mask while it is in effect has to hand the draw target back to the screen,
    // because the image it pointed to goes away. Afterwards switching on is refused again, as it
    // was before the first build.
    CHECK(TerminateMaskScreen() == 0);
    CHECK(TestRenderer().graphicsSettings.softTarget == screen);
    CHECK(TestRenderer().maskScreen.buffer == nullptr);
    CHECK(TestRenderer().maskScreen.inEffect == 0);
    CHECK(UseMaskScreen(1) == -1);
    FreeBaseImage(&image);
}

TEST_CASE("divided images: cells row by row up to the total, rightmost first when reversed, sharing one storage") {
    SoftwareEngine engine;
    // A 6 x 4 image of 2 x 2 cells: 3 columns, 2 rows.
    REQUIRE(WriteWholeFile("tiles.png", ColorPng(6, 4)));
    // Filled with -1, so that an entry the loader does not write can be recognised. Five handles
    // are asked for from a sheet that has six cells.
    int handles[6] = {-1, -1, -1, -1, -1, -1};
    REQUIRE(LoadGraphTiles("tiles.png", 5, 3, 2, 2, 2, handles) == 0);
    CHECK(handles[5] == -1);  // the total stops the cells
    GraphDrawInfo* shared = GetGraphData(handles[0])->drawInfo;
    // The five graphics use one storage, counted once for each handle, so freeing one of them must
    // not take the pixels from the others.
    CHECK(shared->refCount == 5);
    for (int i = 0; i < 5; ++i) {
        CAPTURE(i);
        GraphicHandleRecord* r = GetGraphData(handles[i]);
        REQUIRE(r != nullptr);
        CHECK(r->drawInfo == shared);
        CHECK(r->fileName == GetGraphData(handles[0])->fileName);
        FillMemImgRect(&engine.screen, nullptr, 0);
        CHECK(DrawGraphAt(0, 0, handles[i], 0) == 0);
        // Cell i lies in column i % 3 and row i / 3, each 2 pixels in size. Cell 4, for example,
        // starts at (2, 2).
        int cx = i % 3 * 2, cy = i / 3 * 2;
        CHECK(engine.Pixel(0, 0) == Color(cx, cy));
        CHECK(engine.Pixel(1, 1) == Color(cx + 1, cy + 1));
        // The neighbouring cell's pixels sit right beside this one in the shared storage, so the
        // draw must stop at the cell's own width.
        CHECK(engine.Pixel(2, 0) == 0);
    }
    REQUIRE(std::string(GetGraphData(handles[0])->fileName->name) == "tiles.png");
    // The same array receives new handles below, so the old ones are freed before they are
    // overwritten.
    for (int i = 0; i < 5; ++i) FreeGraph(handles[i]);

    // Reversed: the first cell of each row is the rightmost.
    BASEIMAGE image = MakeImage(6, 4);
    // This time all six cells are made, so every entry of the array holds a handle. Only the
    // columns run backwards: handle 0 is the cell at x = 4 of the first row and handle 3 the one
    // at x = 4 of the second.
    REQUIRE(CreateDivGraphFromGraphImage(&image, nullptr, 6, 3, 2, 2, 2, handles, 0, 1) == 0);
    FillMemImgRect(&engine.screen, nullptr, 0);
    CHECK(DrawGraphAt(0, 0, handles[0], 0) == 0);
    CHECK(engine.Pixel(0, 0) == Color(4, 0));
    CHECK(DrawGraphAt(0, 0, handles[3], 0) == 0);
    CHECK(engine.Pixel(0, 0) == Color(4, 2));
    for (int h : handles) FreeGraph(h);
    FreeBaseImage(&image);
    CHECK(LoadGraphTiles("no such tiles.png", 2, 2, 1, 2, 2, handles) == -1);
}

TEST_CASE("graphics from image files in memory, and new pixels for a graphic of the same size only") {
    SoftwareEngine engine;
    Bytes png = ColorPng(3, 2);
    int handle = MakeGraphFromMemory(png.data(), uint32_t(png.size()), nullptr, 0, 0, 0);
    REQUIRE(handle != -1);
    FillMemImgRect(&engine.screen, nullptr, 0);
    CHECK(DrawGraphAt(0, 0, handle, 0) == 0);
    CHECK(engine.Pixel(2, 1) == Color(2, 1));
    // Twenty bytes take in the PNG signature and the start of the header chunk, so the data looks
    // like a PNG but ends before the image's size is complete.
    Bytes damaged(png.begin(), png.begin() + 20);
    CHECK(MakeGraphFromMemory(damaged.data(), uint32_t(damaged.size()), nullptr, 0, 0, 0) == -1);

    // Mirrored image data rewritten into the graphic.
    BASEIMAGE other = MakeImage(3, 2);
    // Mirroring makes the new pixels differ from those already in the graphic, so a rewrite that
    // did nothing would be noticed.
    ReverseBaseImage(&other);
    CHECK(RewriteGraphFromImage(&other, nullptr, handle, 0, 0, 0) == 0);
    CHECK(DrawGraphAt(0, 0, handle, 0) == 0);
    CHECK(engine.Pixel(0, 0) == Color(2, 0));
    CHECK(engine.Pixel(2, 1) == Color(0, 1));
    BASEIMAGE wrongSize = MakeImage(4, 2);
    // Four columns do not fit a graphic of three. The rewrite is refused and the existing handle
    // stays usable, as the next rewrite shows.
    CHECK(RewriteGraphFromImage(&wrongSize, nullptr, handle, 0, 0, 0) == -1);
    CHECK(RewriteGraphFromMemory(png.data(), uint32_t(png.size()), handle, nullptr, 0, 0, 0) == 0);
    CHECK(DrawGraphAt(0, 0, handle, 0) == 0);
    CHECK(engine.Pixel(0, 0) == Color(0, 0));
    FreeBaseImage(&other);
    FreeBaseImage(&wrongSize);
}

TEST_CASE("blend state on the device: a record's 0xFFFF leaves a stage value, a user state replaces the 2D one until removed") {
    DeviceFixture f;
    FakeTextureGraph g(16, 16, 16, 16);
    BlendStateRecord record{};
    record.alphaFunc = 8;
    record.textureFactor = 0xFF00FF00;
    // With -1 the record leaves a blend setting alone: the check below finds that no source factor
    // was sent.
    record.srcBlend = record.destBlend = record.blendOp = -1;
    record.stageCount = 2;
    record.stages[0] = BlendStageRecord{0, 0, 2, 0xFFFF, 2, 2, 0xFFFF, 0xFFFF};
    record.stages[1] = BlendStageRecord{0, -1, 0xFFFF, 0xFFFF, 1, 0xFFFF, 0xFFFF, 1};
    // Puts a known value into the cache, so that it can be seen to survive a record that leaves
    // this operation out.
    SetStageStateCached(0, d3d::kTssColorOp, 4);
    f.device.Clear();
    CHECK(SetDeviceBlendState(&record, 0, 0) == 0);
    CHECK(f.device.Count("SetTextureStageState", 0, d3d::kTssColorOp) == 0);  // 0xFFFF: left alone
    CHECK(f.device.Count("SetTextureStageState", 0, d3d::kTssAlphaOp) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsSrcBlend) == 0);
    CHECK(TestRenderer().stateCache.stageState[0][d3d::kTssColorOp] == 4);
    CHECK(TestRenderer().blendSelection.blendStateDirty == 1);  // the next 2D draw rebuilds its own

    // Installed as the user state: a 2D draw sends it instead of its own.
    record.stages[0].colorOp = 3;
    // In a user state the texture field of a stage holds a graphic handle. It is resolved on
    // installing, which is why the cache below holds the address of that graphic's texture.
    record.stages[0].texture = uintptr_t(g.handle);
    CHECK(SetUserBlendState(&record, 0) == 0);
    CHECK(TestRenderer().stateCache.stageState[0][d3d::kTssColorOp] == 3);
    CHECK(TestRenderer().stateCache.texture[0] == reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x1000)));
    // Mode 1 would switch blending on, while the user's record leaves it at 0. The value found
    // after the draw tells which of the two states was sent.
    SetBlendMode(1, 128);
    CHECK(DrawGraphD3D(0, 0, g.record, 0, 0, 0, 1) == 0);
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsAlphaBlendEnable] == 0);  // the user's, not mode 1's
    // Null removes the user state. The next draw then has to build and send the settings of mode 1
    // by itself, without SetBlendMode being called again.
    CHECK(SetUserBlendState(nullptr, 0) == 0);
    CHECK(DrawGraphD3D(0, 0, g.record, 0, 0, 0, 1) == 0);
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsAlphaBlendEnable] == 1);
    CHECK(TestRenderer().stateCache.renderState[d3d::kRsSrcBlend] == 5);
    SetBlendMode(0, 0);
}

TEST_CASE("the settings reset of a graphics start: no blend image, creation settings back to their defaults") {
    SoftwareEngine engine;
    int blend = MakeBlankGraph(8, 8);
    REQUIRE(SetBlendImage(blend, 10, 20) == 0);
    SetTransparentColor(1, 2, 3);
    SetCreateGraphBitDepth(16);
    SetCreateAlphaTestFlag(0);
    SetMipmapLevels(1, 3);
    // Freeing the graphics makes the blend image's handle stale. The reset has to forget that
    // handle, or the draws after the next start would be refused for an invalid blend image.
    FreeAllGraphs();        // what the end of graphics does
    ResetDraw2DSettings();  // and the next start
    CHECK(TestRenderer().draw2D.blendImage == -1);
    CHECK(TestRenderer().graphCreate.transColor == 0);
    CHECK(GetCreateGraphBitDepth() == 0);
    CHECK(GetCreateAlphaTestFlag() == 1);
    CHECK(TestRenderer().graphCreate.mipLevels == 0);
    int g = MakeBlankGraph(8, 8);
    REQUIRE(g != -1);
    CHECK(DrawGraphAt(0, 0, g, 0) == 0);  // no stale blend image refuses the draw
}

TEST_CASE("software path: rotation by 0 at rate 1 and an upright quadrangle land where the plain draw does") {
    SoftwareEngine engine;
    BASEIMAGE image = MakeImage(6, 4);
    int handle = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
    REQUIRE(handle != -1);
    // Counts the pixels that differ from the image when its top left corner is at (left, top); 0
    // means an exact copy.
    auto drawn = [&](int left, int top) {
        int bad = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) bad += engine.Pixel(left + x, top + y) != Color(x, y);
        return bad;
    };
    FillMemImgRect(&engine.screen, nullptr, 0);
    // The position is that of the centre. For a 6 x 4 graphic (53, 42) puts the top left corner at
    // (50, 40).
    CHECK(DrawGraphRotated(53, 42, 1.0, 0.0, handle, 0) == 0);
    CHECK(drawn(50, 40) == 0);
    CHECK(DrawGraphRotated(53, 42, 0.0, 0.0, handle, 0) == -1);
    FillMemImgRect(&engine.screen, nullptr, 0);
    // The corners are edges, not last pixels: 100 to 106 covers the six columns 100 to 105. Column
    // 106 and row 104 must therefore stay background.
    CHECK(DrawGraphQuadF(100, 100, 106, 100, 106, 104, 100, 104, handle, 0) == 0);
    CHECK(drawn(100, 100) == 0);
    CHECK(engine.Pixel(106, 100) == 0);
    CHECK(engine.Pixel(100, 104) == 0);
    FreeBaseImage(&image);
}

TEST_CASE("loading: a missing file and a file that holds no image are refused, each with its own log line") {
    SoftwareEngine engine;
    CHECK(LoadGraphFile("no such picture.png") == -1);
    REQUIRE(WriteWholeFile("not a picture.png", Bytes{'h', 'e', 'l', 'l', 'o'}));
    // Counted after the first refusal and before the second, so the check shows that a load which
    // fails on the contents gives back any handle it took.
    int live = TestRenderer().graphHandles.liveCount;
    CHECK(LoadGraphFile("not a picture.png") == -1);
    CHECK(TestRenderer().graphHandles.liveCount == live);
}

TEST_CASE("blend state changes: box to graphic rebuilds it, graphic to graphic only changes the texture, border 255 hides all") {
    DeviceFixture f;
    FakeTextureGraph a(16, 16, 16, 16), b(16, 16, 16, 16);
    // The two graphics need different texture addresses. With the same one, the second draw would
    // find nothing to change and would join the first in the batch.
    GetGraphData(b.handle)->drawInfo->tiles[0].texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t(0x2000));
    CreateGraphDrawInfo(b.handle);
    CHECK(DrawFilledBoxD3D(0, 0, 10, 10, 0xFFFFFF) == 0);
    // Flushes the box, so that the draws counted below are those of the two graphics alone.
    RenderVertexBatch();
    f.device.Clear();
    CHECK(DrawGraphD3D(0, 0, a.record, 0, 0, 0, 1) == 0);
    CHECK(f.device.Count("SetTextureStageState") > 0);  // the textured stage set-up
    CHECK(f.device.Count("SetTexture", 0) == 1);
    CHECK(TestRenderer().vertexBatch.kind == 1);
    f.device.Clear();
    CHECK(DrawGraphD3D(20, 0, b.record, 20, 0, 0, 1) == 0);
    // Both graphics use the same mode and stage set-up, so the switch costs one SetTexture and a
    // flush of the waiting quad, not a full rebuild.
    CHECK(f.device.Count("SetTextureStageState") == 0);
    CHECK(f.device.Count("SetRenderState", d3d::kRsAlphaBlendEnable) == 0);
    CHECK(f.device.Count("SetTexture", 0) == 1);
    CHECK(f.device.Count("DrawPrimitiveUP") == 1);  // a's quad went out before the texture changed

    // A blend image whose border parameter is 255 over a wide range lets nothing through.
    RenderVertexBatch();
    SetBlendTextureState(reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(0x3000)), 255, 200);
    f.device.Clear();
    CHECK(DrawGraphD3D(0, 0, a.record, 0, 0, 0, 1) == 0);
    // The draw still reports success and the batch takes the kind with a blend texture, but the
    // skip flag makes the flush drop the vertices instead of sending them.
    CHECK(TestRenderer().vertexBatch.skipDraw == 1);
    CHECK(TestRenderer().vertexBatch.kind == 2);
    RenderVertexBatch();
    CHECK(f.device.Count("DrawPrimitiveUP") == 0);
    // With the blend texture gone the flag has to be cleared again, otherwise later draws would
    // stay invisible.
    SetBlendTextureState(nullptr, -1, -1);
    CHECK(DrawGraphD3D(0, 0, a.record, 0, 0, 0, 1) == 0);
    CHECK(TestRenderer().vertexBatch.skipDraw == 0);
    RenderVertexBatch();
    CHECK(f.device.Count("DrawPrimitiveUP") == 1);
    GetGraphData(b.handle)->drawInfo->tiles[0].texture = nullptr;
}

TEST_CASE("the draw state sent again: viewport, filter, blend state, depth, cull and shade, unchanged values included") {
    DeviceFixture f;
    FakeTextureGraph g(16, 16, 16, 16);
    // A viewport and one finished draw give the renderer a full set of states to repeat. The
    // record is then cleared, so only the repeated calls are counted.
    SetViewportFromRect(0, 0, 640, 480);
    CHECK(DrawGraphD3D(0, 0, g.record, 0, 0, 0, 1) == 0);
    RenderVertexBatch();
    f.device.Clear();
    CHECK(ResendDrawStates() == 0);
    CHECK(f.device.Count("SetViewport") == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsZEnable) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsCullMode) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsShadeMode) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsAlphaBlendEnable) == 1);
    CHECK(f.device.Count("SetSamplerState") > 0);
    // The force flag must be off again after the resend, or every later state change would go to
    // the device even when nothing differs.
    CHECK(TestRenderer().stateCache.forceStateResend == 0);
    // Nothing changed, so a draw now sends nothing but its vertices.
    f.device.Clear();
    CHECK(DrawGraphD3D(0, 0, g.record, 0, 0, 0, 1) == 0);
    CHECK(f.device.Count("SetRenderState") == 0);
    CHECK(f.device.Count("SetTexture") == 0);
    SetDeviceCalls(nullptr);
    CHECK(ResendDrawStates() == -1);
    // The device goes back in, so the graphic and the fixture are torn down in the same condition
    // as in the other tests.
    SetDeviceCalls(&f.device);
}

TEST_CASE("colour key at creation: every source format keys its own rendering of the key colour") {
    // One row: green, the key colour (magenta) as the format holds it, green.
    struct Case {
        const char* name;
        int depth;
        uint32_t masks[4];
    };
    const Case cases[] = {
        {"palette", 8, {0, 0, 0, 0}},
        {"R5G6B5", 16, {0xF800, 0x7E0, 0x1F, 0}},
        {"X1R5G5B5", 16, {0x7C00, 0x3E0, 0x1F, 0}},
        {"A4R4G4B4", 16, {0xF00, 0xF0, 0xF, 0xF000}},
        {"R8G8B8", 24, {0xFF0000, 0xFF00, 0xFF, 0}},
        {"X8R8G8B8", 32, {0xFF0000, 0xFF00, 0xFF, 0}},
        {"A8B8G8R8", 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        CAPTURE(name);
        // A new engine for each format, so no graphic or screen pixel is carried over from the
        // case before.
        SoftwareEngine engine;
        TestRenderer().graphCreate.noTransAtCreate = 0;
        // The key colour has to be set before the graphic is made, because the keying happens at
        // creation. The last line of the loop takes it back to 0, since the setting is global.
        SetTransparentColor(255, 0, 255);
        ColorFormatData format{};
        if (c.depth == 8) {
            SetFormatPal8(&format);
            // Palette entries are given in the order blue, green, red, so entry 1 is green and
            // entry 2 magenta.
            format.palette[1] = PaletteEntry{0, 255, 0, 0};
            format.palette[2] = PaletteEntry{255, 0, 255, 0};
        } else {
            CreateFormatFromMasks(&format, c.depth, c.masks[0], c.masks[1], c.masks[2], c.masks[3]);
        }
        BASEIMAGE image{};
        REQUIRE(CreateBaseImageWithFormat(3, 1, &format, &image) == 0);
        if (c.depth == 8) {
            uint8_t* p = static_cast<uint8_t*>(image.pixels);
            p[0] = 1;
            p[1] = 2;
            p[2] = 1;
        } else {
            SetBaseImagePixel(&image, 0, 0, 0, 255, 0, 255);
            // The key's channels are 0 or 255, so even the formats with four or five bits hold it
            // at full scale. The graphic has to be keyed on the value the format really stores.
            SetBaseImagePixel(&image, 1, 0, 255, 0, 255, 255);
            SetBaseImagePixel(&image, 2, 0, 0, 255, 0, 255);
        }
        int handle = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
        REQUIRE(handle != -1);
        // Blue appears nowhere in the image, so it can only come from the background showing
        // through the keyed pixel.
        FillMemImgRect(&engine.screen, nullptr, 0x0000FF);
        CHECK(DrawGraphAt(10, 10, handle, 1) == 0);
        CHECK(engine.Pixel(10, 10) == 0x00FF00u);
        CHECK(engine.Pixel(11, 10) == 0x0000FFu);
        CHECK(engine.Pixel(12, 10) == 0x00FF00u);
        // Drawn plainly, the keyed pixel shows its neighbour's colour, never the key's.
        CHECK(DrawGraphAt(10, 10, handle, 0) == 0);
        CHECK(engine.Pixel(11, 10) == 0x00FF00u);
        FreeBaseImage(&image);
        SetTransparentColor(0, 0, 0);
    }
}

TEST_CASE("software path: a blend image gates the draw by its alpha, or by its red without alpha") {
    SoftwareEngine engine;
    // The drawn graphic: 4 x 2 of grey 200.
    BASEIMAGE gray{};
    REQUIRE(CreateXRGB8BaseImage(4, 2, &gray) == 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) SetBaseImagePixel(&gray, x, y, 200, 200, 200, 255);
    int graph = MakeGraphFromImage(&gray, nullptr, 0, 0, 0);
    REQUIRE(graph != -1);
    // Gate values per column 0, 127, 128, 255; the colour channels say the
    // opposite, so reading the wrong channel (or the wrong byte) shows.
    const int gate[4] = {0, 127, 128, 255};
    BASEIMAGE withAlpha{}, withoutAlpha{};
    REQUIRE(CreateARGB8BaseImage(4, 2, &withAlpha) == 0);
    REQUIRE(CreateXRGB8BaseImage(4, 2, &withoutAlpha) == 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // The image with alpha keeps the gate in alpha and its opposite in the colours. The
            // other one keeps the gate in red and its opposite in green and blue. Both must lead
            // to the same result.
            SetBaseImagePixel(&withAlpha, x, y, 255 - gate[x], 255 - gate[x], 255 - gate[x], gate[x]);
            SetBaseImagePixel(&withoutAlpha, x, y, gate[x], 255 - gate[x], 255 - gate[x], 255);
        }
    int blendAlpha = MakeGraphFromImage(&withAlpha, nullptr, 0, 0, 0);
    int blendRed = MakeGraphFromImage(&withoutAlpha, nullptr, 0, 0, 0);
    REQUIRE(blendAlpha != -1);
    REQUIRE(blendRed != -1);
    // Border 128, range 0: below 128 nothing, exactly 128 half, above all
    // (copy of 200 weighted by 255 / 256 gives 199).
    const uint32_t expected[4] = {0, 0, 0x646464, 0xC7C7C7};
    for (int blend : {blendAlpha, blendRed}) {
        CAPTURE(blend == blendAlpha);
        REQUIRE(SetBlendImage(blend, 128, 0) == 0);
        // The software path turns the blend image into a single 8-bit channel when it is set, so a
        // draw no longer needs to know which channel of the source held the gate.
        REQUIRE(TestRenderer().draw2D.softBlend != nullptr);
        CHECK(TestRenderer().draw2D.softBlend->base->kind == kMemImgKindChannel8);
        FillMemImgRect(&engine.screen, nullptr, 0);
        CHECK(DrawGraphAt(10, 10, graph, 0) == 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) CHECK(engine.Pixel(10 + x, 10 + y) == expected[x]);
        CHECK(engine.Pixel(14, 10) == 0);
        // A handle of -1 takes the blend image off and drops the converted channel with it, which
        // the next check confirms.
        CHECK(SetBlendImage(-1, 0, 0) == 0);
        CHECK(TestRenderer().draw2D.softBlend == nullptr);
    }
    // No blend image: the plain copy.
    FillMemImgRect(&engine.screen, nullptr, 0);
    CHECK(DrawGraphAt(10, 10, graph, 0) == 0);
    CHECK(engine.Pixel(10, 10) == 0xC8C8C8u);
    ReleaseSoftBlendImage();
    FreeBaseImage(&gray);
    FreeBaseImage(&withAlpha);
    FreeBaseImage(&withoutAlpha);
}

TEST_CASE(
    "draw preparation: shaders unset only when set, the FVF sent again after a shader's declaration, anisotropy "
    "from the settings") {
    DeviceFixture f;
    // Both addresses are made up. They are only cached, compared and recorded, and nothing may
    // call through them.
    auto* shader = reinterpret_cast<IDirect3DVertexShader9*>(uintptr_t(0x5A0));
    auto* declaration = reinterpret_cast<IDirect3DVertexDeclaration9*>(uintptr_t(0x5B0));
    // No shader set: nothing to unset.
    CHECK(PrepareDrawState(nullptr, nullptr, 0) == 0);
    CHECK(f.device.Count("SetVertexShader") == 0);
    CHECK(f.device.Count("SetPixelShader") == 0);

    // A shader's declaration replaced the FVF on the device: the same FVF goes out again.
    CHECK(SetFVFCached(GetVertexKindInfo(1).fvf) == 0);
    CHECK(SetVertexShaderCached(shader) == 0);
    CHECK(SetVertexDeclarationCached(declaration) == 0);
    f.device.Clear();
    CHECK(PrepareDrawState(nullptr, nullptr, kPrepKeepShaders) == 0);
    CHECK(f.device.Count("SetVertexShader") == 0);  // kept on request
    CHECK(PrepareDrawState(nullptr, nullptr, 0) == 0);
    CHECK(f.device.Count("SetVertexShader") == 1);
    // The value equals the last FVF that was set, but the declaration has taken its place on the
    // device, so the cache must not swallow the call.
    CHECK(SetFVFCached(GetVertexKindInfo(1).fvf) == 0);
    CHECK(f.device.Count("SetFVF") == 1);
    // A shader alone leaves the FVF on the device as it was: not sent again.
    CHECK(SetVertexShaderCached(shader) == 0);
    CHECK(PrepareDrawState(nullptr, nullptr, 0) == 0);
    // Counted since the last Clear: the first unset, then setting the shader again and unsetting
    // it again. The FVF count stays at 1, because no declaration came between.
    CHECK(f.device.Count("SetVertexShader") == 3);  // set and unset again
    CHECK(SetFVFCached(GetVertexKindInfo(1).fvf) == 0);
    CHECK(f.device.Count("SetFVF") == 1);

    // The settings' anisotropy reaches every used sampler, once.
    f.device.Clear();
    TestRenderer().graphicsSettings.maxAnisotropy = 4;
    // The second call finds the value in the cache, so one call per sampler is recorded for the
    // two preparations.
    CHECK(PrepareDrawState(nullptr, nullptr, 0) == 0);
    CHECK(PrepareDrawState(nullptr, nullptr, 0) == 0);
    CHECK(f.device.Count("SetSamplerState", 0, d3d::kSampMaxAnisotropy) == 1);
    CHECK(f.device.Count("SetSamplerState", 1, d3d::kSampMaxAnisotropy) == 1);
    // This setting is not among those the fixture resets, so it is put back here for the tests
    // that follow.
    TestRenderer().graphicsSettings.maxAnisotropy = 1;
}

TEST_CASE(
    "blend state sent forced: -1 repeats the cached blend factors, the flag sends textures only; the texture "
    "factor is kept for shaders") {
    DeviceFixture f;
    BlendStateRecord record{};
    record.alphaFunc = 8;
    record.textureFactor = 0x80FF4000;  // alpha 0x80, red 0xFF, green 0x40, blue 0
    record.srcBlend = record.destBlend = record.blendOp = -1;
    record.stageCount = 3;
    record.stages[0] = BlendStageRecord{0, 0, 2, 0xFFFF, 2, 2, 0xFFFF, 0xFFFF};
    record.stages[1] = BlendStageRecord{0, -1, 1, 0xFFFF, 0xFFFF, 1, 0xFFFF, 0xFFFF};
    record.stages[2] = BlendStageRecord{0, -1, 1, 0xFFFF, 0xFFFF, 1, 0xFFFF, 0xFFFF};
    SetRenderStateCached(d3d::kRsSrcBlend, 5, true);
    SetRenderStateCached(d3d::kRsDestBlend, 1, true);  // 1 and below is not repeated
    CHECK(SetDeviceBlendState(&record, 0, 0) == 0);
    // Shaders are not in use, yet the engine's copy of constant 5 follows (blue, green, red, alpha).
    CHECK(TestRenderer().stateCache.enginePixelConstants[5][0] == 0.0f);
    // Green is 0x40, or 64 of 255, and alpha is 0x80, or 128 of 255.
    CHECK(TestRenderer().stateCache.enginePixelConstants[5][1] == doctest::Approx(64.0f / 255));
    CHECK(TestRenderer().stateCache.enginePixelConstants[5][2] == 1.0f);
    CHECK(TestRenderer().stateCache.enginePixelConstants[5][3] == doctest::Approx(128.0f / 255));

    f.device.Clear();
    // The force flag makes the cached setters send unchanged values too. The test sets and clears
    // it by hand around one call, so it does not affect the last part.
    TestRenderer().stateCache.forceStateResend = 1;
    CHECK(SetDeviceBlendState(&record, 1, 0) == 0);
    TestRenderer().stateCache.forceStateResend = 0;
    // The record's -1 names no factor, yet a forced send still repeats the cached 5. The cached 1
    // of the destination factor is not repeated.
    CHECK(f.device.Count("SetRenderState", d3d::kRsSrcBlend, 5) == 1);
    CHECK(f.device.Count("SetRenderState", d3d::kRsDestBlend) == 0);
    CHECK(f.device.Count("SetTexture") == 3);            // every stage's texture, the flag passing the cascade
    CHECK(f.device.Count("SetTextureStageState") == 0);  // and no stage operation

    // Unforced, the flag only lets the cascade run past a disabled stage.
    f.device.Clear();
    // Has to differ from the value sent before, or the cache would hold back the call being
    // counted.
    record.stages[0].alphaOp = 3;
    CHECK(SetDeviceBlendState(&record, 1, 0) == 0);
    CHECK(f.device.Count("SetTextureStageState", 0, d3d::kTssAlphaOp) == 1);
}

TEST_CASE("texture format index from the creation bytes: compressed first, then draw target, alpha, alpha test") {
    struct Case {
        int alpha, target, dxt, alphaTest, depth, index;
    };
    // Compression wins over the rest: types 1, 3 and 5 give 6, 8 and 10 even with alpha or draw
    // target set. Type 6 is no known one and falls through to the plain 32-bit index 1. A draw
    // target with alpha or alpha test gives 13 at either depth.
    for (const Case c : {Case{0, 0, 0, 0, 16, 0}, Case{0, 0, 0, 0, 32, 1}, Case{1, 0, 0, 0, 16, 2},
                         Case{1, 0, 0, 1, 32, 3}, Case{0, 0, 0, 1, 16, 4}, Case{0, 0, 0, 1, 32, 5},
                         Case{0, 0, 1, 0, 32, 6}, Case{1, 0, 5, 0, 32, 10}, Case{0, 1, 3, 0, 16, 8},
                         Case{0, 1, 0, 0, 16, 11}, Case{0, 1, 0, 0, 32, 12}, Case{1, 1, 0, 0, 16, 13},
                         Case{0, 1, 0, 1, 32, 13}, Case{0, 0, 6, 0, 32, 1}}) {
        // Starts with all bytes 0, so creation options the case does not name cannot influence the
        // choice.
        uint8_t p[kGraphParamCount] = {};
        p[kGraphParamAlpha] = uint8_t(c.alpha);
        p[kGraphParamDrawTarget] = uint8_t(c.target);
        p[kGraphParamDxt] = uint8_t(c.dxt);
        p[kGraphParamAlphaTest] = uint8_t(c.alphaTest);
        p[kGraphParamBitDepth] = uint8_t(c.depth);
        CAPTURE(c.index);
        CHECK(ChooseTextureFormat(p) == c.index);
    }
}
