// The graphics rules that need no device: graphic handle slots, deriving, the
// display-mode list, screen-mode requests and results, the depth-buffer size,
// the default camera, colour packing and the texture-format choice.
#include <doctest/doctest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/display_modes.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/pack_color.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/texture_formats.h"
#include "engine/image/base_image.h"
#include "engine/image/memory_image.h"
#include "support/engine_test_support.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

// The renderer behind TestRenderer() is shared by the test cases, so the graphic tests call this
// first and last. The handle is read back from the slot because the slot index alone lacks the
// kind and check bits that FreeGraph needs. Tests that expect slot 0 for their first graphic
// depend on this clean start.
void FreeEveryGraph() {
    for (int slot = 0; slot < kGraphHandleSlots; ++slot)
        if (TestRenderer().graphHandles.slots[slot]) FreeGraph(TestRenderer().graphHandles.slots[slot]->handle);
    ResetGraphHandleCounts();
}

// The low 16 bits of a handle are its slot index; the check value starts at bit 16 and the kind
// sits under the mask 0x78000000.
int SlotOf(int handle) { return handle & 0xFFFF; }

// A graphic over its own memory image of w x h, every pixel its offset in the row.
int MakeSoftwareGraph(int width, int height) {
    int handle = AddGraphHandle();
    GraphicHandleRecord* r = GetGraphData(handle);
    GraphDrawInfo* info = AllocGraphDrawInfo(0);
    info->params[kGraphParamSoftware] = 1;
    info->width = width;
    info->height = height;
    REQUIRE(CreateMemImg(&info->memImg, width, height, -1, 0, kMemImgKindXRGB8, 0, 0, 0, nullptr) == 0);
    // The row goes in the upper half and the column in the lower, so a pixel names its own place:
    // (5, 6) holds 0x00060005. The pitch counts bytes, hence the division by 4 to step through
    // 32-bit pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            static_cast<uint32_t*>(info->memImg.pixels)[y * info->memImg.base->pitch / 4 + x] = uint32_t(y << 16 | x);
    // The draw info and the size are put on the record before CreateGraphDrawInfo runs for the
    // handle.
    r->drawInfo = info;
    r->width = width;
    r->height = height;
    REQUIRE(CreateGraphDrawInfo(handle) == 0);
    return handle;
}

// Reads through the graphic's view rather than the shared memory image, so x and y count from the
// graphic's own corner. This is what lets the DeriveGraph test tell a shifted view from the whole
// source.
uint32_t PixelOf(int handle, int x, int y) {
    GraphicHandleRecord* r = GetGraphData(handle);
    return static_cast<const uint32_t*>(r->view.pixels)[y * r->view.base->pitch / 4 + x];
}

}  // namespace

TEST_CASE("freeing the top graphic keeps the mark one past the highest live slot") {
    FreeEveryGraph();
    int a = AddGraphHandle(), b = AddGraphHandle(), c = AddGraphHandle();
    CHECK(SlotOf(a) == 0);
    CHECK(SlotOf(c) == 2);
    CHECK(TestRenderer().graphHandles.highWater == 3);
    CHECK(FreeGraph(c) == 0);
    CHECK(TestRenderer().graphHandles.highWater == 2);
    // The next graphic must not land on b's slot.
    int d = AddGraphHandle();
    CHECK(SlotOf(d) == 2);
    REQUIRE(IsValidGraphHandle(b) == 1);
    CHECK(GetGraphData(b)->handle == b);
    CHECK(IsValidGraphHandle(c) == 0);  // c's slot is d's now: the old handle stays dead

    // Holes below the top: the mark drops past them to the next live slot.
    CHECK(FreeGraph(b) == 0);
    // b leaves a hole at slot 1, but d still lives in slot 2, so the mark stays at 3.
    CHECK(TestRenderer().graphHandles.highWater == 3);
    // With d gone the mark has to pass the empty slot 1 as well and stop above a in slot 0, which
    // gives 1 and not 2.
    CHECK(FreeGraph(d) == 0);
    CHECK(TestRenderer().graphHandles.highWater == 1);
    CHECK(FreeGraph(a) == 0);
    CHECK(TestRenderer().graphHandles.highWater == 0);
    CHECK(TestRenderer().graphHandles.liveCount == 0);
    // A second free of the same handle is refused, so the live count cannot drop below zero this
    // way.
    CHECK(FreeGraph(a) == -1);
    CHECK(SlotOf(AddGraphHandle()) == 0);
    FreeEveryGraph();
}

TEST_CASE("graphic handles: kind and check value are verified, the lost flag is raised on free") {
    FreeEveryGraph();
    int h = AddGraphHandle();
    CHECK((h & 0x78000000) == kGraphHandleKind);
    // Flipping bit 16 leaves slot and kind as they were, so the check value alone has to reject
    // the handle.
    CHECK(IsValidGraphHandle(h ^ 0x00010000) == 0);  // another check value
    CHECK(IsValidGraphHandle(h | 0x70000000) == 0);  // another kind
    // -1 is what failing calls such as DeriveGraph return, so it must not pass as a handle when a
    // caller hands it on unchecked.
    CHECK(IsValidGraphHandle(-1) == 0);
    // 7 is neither of the two flag values, so the test sees both writes: 0 on registering and 1 on
    // freeing. The address is kept until the graphic is freed, so the variable must live at least
    // that long.
    int32_t lost = 7;
    CHECK(SetGraphLostFlag(h, &lost) == 0);
    CHECK(lost == 0);
    CHECK(FreeGraph(h) == 0);
    CHECK(lost == 1);
    CHECK(SetGraphLostFlag(h, &lost) == -1);
    FreeEveryGraph();
}

TEST_CASE("DeriveGraph: a shared view of part of a graphic; no size of zero or less, no corner outside") {
    FreeEveryGraph();
    int source = MakeSoftwareGraph(40, 30);
    struct Case {
        int x, y, width, height;
        // A size that runs over the edge is clipped, not refused: 50 x 50 from (30, 20) in a 40 x
        // 30 source leaves 40 - 30 = 10 by 30 - 20 = 10. A corner at x 40 or y 30 is already
        // outside, since the last pixel is (39, 29).
        int expectWidth, expectHeight;  // -1: refused
    };
    const Case cases[] = {
        {5, 6, 10, 8, 10, 8},
        {30, 20, 50, 50, 10, 10},
        {0, 0, 40, 30, 40, 30},
        {5, 5, 0, 8, -1, -1},
        {5, 5, 8, 0, -1, -1},
        {5, 5, -3, 8, -1, -1},
        {5, 5, 8, -1, -1, -1},
        {40, 0, 1, 1, -1, -1},
        {0, 30, 1, 1, -1, -1},
        {-1, 0, 4, 4, -1, -1},
    };
    for (const Case& c : cases) {
        CAPTURE(c.x);
        CAPTURE(c.width);
        CAPTURE(c.height);
        // Taken before the call so that a refused derive can be shown to leave no half-made
        // graphic in a slot.
        int live = TestRenderer().graphHandles.liveCount;
        int derived = DeriveGraph(c.x, c.y, c.width, c.height, source);
        if (c.expectWidth < 0) {
            CHECK(derived == -1);
            CHECK(TestRenderer().graphHandles.liveCount == live);
            continue;
        }
        REQUIRE(derived != -1);
        int w = 0, h = 0;
        CHECK(QueryGraphSize(derived, &w, &h) == 0);
        CHECK(w == c.expectWidth);
        CHECK(h == c.expectHeight);
        // A view, not a copy: the source's pixels seen from the derived corner.
        CHECK(PixelOf(derived, 0, 0) == uint32_t(c.y << 16 | c.x));
        // The far corner proves the clipped size as well as the offset: for 10 x 8 at (5, 6) it is
        // source pixel (14, 13), or 0x000D000E.
        CHECK(PixelOf(derived, w - 1, h - 1) == uint32_t((c.y + h - 1) << 16 | (c.x + w - 1)));
        FreeGraph(derived);
    }
    // Adding 1 changes the slot index to one with no live graphic, since the derived ones were
    // freed in the loop.
    CHECK(DeriveGraph(0, 0, 4, 4, source + 1) == -1);
    // The storage lives as long as a graphic over it.
    int part = DeriveGraph(2, 3, 4, 4, source);
    // Source and part hold one draw info between them. Freeing the source gives up one reference,
    // and the part's pixel (1, 1) can still be read as source pixel (3, 4).
    CHECK(GetGraphData(part)->drawInfo->refCount == 2);
    FreeGraph(source);
    CHECK(PixelOf(part, 1, 1) == uint32_t(4 << 16 | 3));
    FreeEveryGraph();
}

namespace {

std::vector<DisplayModeRecord> g_platformModes;
int g_modeCalls = 0;
// -1 turns growth off, because the call counter starts at 0 and counts up.
int g_growAfter = -1;  // the platform list grows once this many calls were made

// Fills in the mode and returns 1, or returns 0 outside the list, which is how the end is found.
// The state is at file scope because the callback has no context argument. New modes go in at the
// front, so an enumeration under way finds them at the low indices it is about to read.
int FakeModes(int index, DisplayModeRecord* mode) {
    if (++g_modeCalls == g_growAfter)
        for (int i = 0; i < 4; ++i) g_platformModes.insert(g_platformModes.begin(), DisplayModeRecord{800, 600, 32, 60});
    if (index < 0 || index >= int(g_platformModes.size())) return 0;
    *mode = g_platformModes[size_t(index)];
    return 1;
}

}  // namespace

TEST_CASE("display modes: 16 bits and more, in order; the fill stops at the count of the counting pass") {
    // The 8-bit mode is there to be filtered out, leaving three. The last entry has a refresh rate
    // of 0 and must still be listed.
    g_platformModes = {{640, 480, 8, 60}, {640, 480, 16, 60}, {1024, 768, 32, 60}, {1920, 1080, 32, 0}};
    g_modeCalls = 0;
    g_growAfter = -1;
    SetDisplayModeSource(FakeModes);
    int count = 0;
    DisplayModeRecord* table = nullptr;
    CHECK(EnumDisplayModes(&count, &table) == 0);
    REQUIRE(count == 3);
    CHECK(table[0].bitDepth == 16);
    CHECK(table[2].width == 1920);
    CHECK(HasDisplayMode(1024, 768, 32) == 1);
    CHECK(HasDisplayMode(640, 480, 8) == 0);
    // The table holds indices 0 to 2. An index on either side of it gives a record of -1 values
    // instead of a read outside the table.
    DisplayModeRecord past = GetDisplayModeData(3);
    CHECK((past.width == -1 && past.height == -1 && past.bitDepth == -1 && past.refreshRate == -1));
    CHECK(GetDisplayModeData(-1).width == -1);

    // A display attached between the two passes: more modes than counted.
    g_modeCalls = 0;
    // The counting pass takes five calls, four modes and the 0 that ends them, so call 6 is the
    // first of the fill pass. By then the platform offers seven modes of 16 bits or more, but the
    // table has room for three.
    g_growAfter = 6;  // during the fill pass
    CHECK(EnumDisplayModes(&count, &table) == 0);
    CHECK(count == 3);  // no write past the table (the sanitizer watches)
    for (int i = 0; i < count; ++i) CHECK(table[i].bitDepth >= 16);
    // The count follows the stored table, not the platform's list, which is longer by now.
    CHECK(CountDisplayModes() == 3);

    // Without a source the enumeration still succeeds and yields an empty list. This also detaches
    // FakeModes from the engine.
    SetDisplayModeSource(nullptr);
    CHECK(EnumDisplayModes(&count, &table) == 0);
    CHECK(count == 0);
    FreeDisplayModes();
}

TEST_CASE("screen-mode requests and what SetScreenMode reports") {
    struct Request {
        int width, height, depth;
        bool valid;
    };
    for (Request r : {Request{640, 480, 16, true}, Request{640, 480, 8, true}, Request{640, 480, 32, true},
                      Request{640, 480, 24, false}, Request{0, 480, 16, false}, Request{640, 0, 16, false},
                      Request{640, 480, 0, false}}) {
        CAPTURE(r.width);
        CAPTURE(r.height);
        CAPTURE(r.depth);
        CHECK(IsScreenModeRequestValid(r.width, r.height, r.depth) == r.valid);
    }

    ScreenMode before{640, 480, 32, 0};
    // A window on a 32-bit desktop: 800 x 600 x 16 asked, 800 x 600 x 32 given. The
    // size changed as asked; the depth is the desktop's: that is success.
    ScreenModeChange want = ResolveScreenModeChange(before, 0, 800, 600, 16, 0, 0, true);
    CHECK(ClassifyScreenModeResult(want, before, ScreenModeChange{{800, 600, 32, 0}, 0}, true) == 0);
    // Full screen the depth must be the one asked for.
    CHECK(ClassifyScreenModeResult(want, before, ScreenModeChange{{800, 600, 32, 0}, 0}, false) == -1);
    CHECK(ClassifyScreenModeResult(want, before, ScreenModeChange{{800, 600, 16, 0}, 0}, false) == 0);
    // The mode did not change at all although another was asked for, so even the looser window
    // rule reports failure.
    CHECK(ClassifyScreenModeResult(want, before, ScreenModeChange{before, 0}, true) == -1);
    // The old mode was 640 x 480 x 32, so this result is neither the old mode nor the one asked
    // for. It has its own code, distinct from the -1 above.
    CHECK(ClassifyScreenModeResult(want, before, ScreenModeChange{{640, 480, 16, 0}, 0}, false) == -2);

    // -1 keeps a value; a full-screen 320 x 240 becomes 640 x 480 doubled; a window keeps 320 x 240.
    ScreenModeChange keep = ResolveScreenModeChange(ScreenMode{800, 600, 16, 60}, 0, -1, -1, -1, -1, 0, true);
    CHECK(keep.mode == ScreenMode{800, 600, 16, 60});
    ScreenModeChange small = ResolveScreenModeChange(before, 0, 320, 240, 16, 0, 0, false);
    CHECK(small.mode == ScreenMode{640, 480, 16, 0});
    CHECK(small.emulate320 == 1);
    ScreenModeChange windowed = ResolveScreenModeChange(before, 0, 320, 240, 16, 0, 0, true);
    CHECK(windowed.mode.width == 320);
    CHECK(windowed.emulate320 == 0);
    // The old mode is 640 x 480 with the doubling on. Keeping the size when going to a window
    // therefore means the 320 x 240 behind it, not the doubled figures.
    ScreenModeChange back = ResolveScreenModeChange(ScreenMode{640, 480, 16, 0}, 1, -1, -1, -1, -1, 1, true);
    CHECK(back.mode.width == 320);
    CHECK(back.mode.height == 240);
}

TEST_CASE("the depth buffer covers the screen with powers of two; the default camera shows h pixels at z 0") {
    struct Side {
        int length, side;
    };
    // The side is the smallest power of two that is not below the length: 512 stays 512, while 513
    // needs 1024.
    for (Side s : {Side{1, 1}, Side{480, 512}, Side{512, 512}, Side{513, 1024}, Side{1000, 1024}, Side{1800, 2048},
                   Side{2048, 2048}}) {
        CAPTURE(s.length);
        CHECK(DepthBufferSide(s.length) == s.side);
    }
    DefaultCamera c = ComputeDefaultCamera(1800, 1000);
    // 0.57735026 is the tangent of 30 degrees. At half the height divided by it, about 866 here, a
    // 60-degree vertical view spans exactly 1000 units at z 0, so one unit matches one pixel.
    float d = 500.0f / 0.57735026f;
    CHECK(c.distance == doctest::Approx(d));
    CHECK(c.nearZ == doctest::Approx(0.1f * d));
    CHECK(c.farZ == doctest::Approx(d + 20000.0f));
    CHECK(c.eye.x == 900.0f);
    CHECK(c.eye.y == 500.0f);
    CHECK(c.eye.z == doctest::Approx(-d));
    // The target is one unit in front of the eye and shares its x and y, so the camera looks
    // straight along z.
    CHECK(c.target.z == doctest::Approx(-d + 1.0f));
    CHECK(c.up.y == 1.0f);
    // Half the height is an integer division.
    CHECK(ComputeDefaultCamera(640, 601).distance == doctest::Approx(300.0f / 0.57735026f));
}

TEST_CASE("colour values: top bits of each channel, plus the format's spare bits") {
    const ColorFormatData* r5g6b5 = GetColorFormatData(d3d::kFmtR5G6B5);
    const ColorFormatData* x8r8g8b8 = GetColorFormatData(d3d::kFmtX8R8G8B8);
    REQUIRE(r5g6b5 != nullptr);
    REQUIRE(x8r8g8b8 != nullptr);
    CHECK(PackColorInFormat(r5g6b5, 255, 255, 255) == 0xFFFFu);
    CHECK(PackColorInFormat(r5g6b5, 255, 0, 0) == 0xF800u);
    // These are the smallest values that survive in each channel: 0x08 >> 3, 0x04 >> 2 and 0x08 >>
    // 3 are all 1, giving 1 << 11 | 1 << 5 | 1 = 0x0821.
    CHECK(PackColorInFormat(r5g6b5, 0x08, 0x04, 0x08) == 0x0821u);
    // Bits that belong to no channel come out set, so the expected value takes them from the
    // format's own mask.
    CHECK(PackColorInFormat(x8r8g8b8, 255, 255, 255) == (0x00FFFFFFu | x8r8g8b8->spareMask));
    CHECK(PackColorInFormat(x8r8g8b8, 0x12, 0x34, 0x56) == (0x00123456u | x8r8g8b8->spareMask));
    int red = -1, green = -1, blue = -1;
    // Full red is 31 in five bits. Shifting back alone would give 248, so the unpacking has to
    // stretch the range for 31 to return as 255.
    UnpackColorInFormat(r5g6b5, PackColorInFormat(r5g6b5, 255, 0, 0), &red, &green, &blue);
    CHECK((red == 255 && green == 0 && blue == 0));
    UnpackColorInFormat(x8r8g8b8, PackColorInFormat(x8r8g8b8, 1, 128, 254), &red, &green, &blue);
    CHECK((red == 1 && green == 128 && blue == 254));
}

namespace {

// A made-up device: the formats it takes as textures, render targets and depth buffers.
class FakeFormats final : public FormatSupport {
public:
    // Support is kept per use, so a test can withdraw a format as a render target and leave it
    // available as a texture.
    std::set<uint32_t> textures, targets, depths;
    bool Texture(uint32_t f) override { return textures.count(f) != 0; }
    bool RenderTarget(uint32_t f) override { return targets.count(f) != 0; }
    bool Depth(uint32_t f) override { return depths.count(f) != 0; }
};

// Returned by value, so a test can erase formats from its own copy without touching another test's
// device.
FakeFormats FullDevice() {
    using namespace d3d;
    FakeFormats d;
    d.textures = {kFmtR5G6B5, kFmtX1R5G5B5, kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtA4R4G4B4, kFmtA1R5G5B5,
                  kFmtDxt1, kFmtDxt2, kFmtDxt3, kFmtDxt4, kFmtDxt5};
    d.targets = {kFmtR5G6B5, kFmtX1R5G5B5, kFmtX8R8G8B8, kFmtA8R8G8B8};
    d.depths = {kFmtD24X8, kFmtD32};
    return d;
}

// Output and folder are set before the file is opened. The tests then read Log.txt by relative
// path, so they need a writable working directory.
std::string FreshLog() {
    SetLogFileOutput(1);
    SetLogFolder(".");
    OpenLogFile();
    return "";
}

}  // namespace

TEST_CASE("texture formats: every choice logged in table order") {
    FreshLog();
    FakeFormats device = FullDevice();
    TextureFormatTable table{};
    // The depth format is chosen first because its line is expected at the head of the log, before
    // the texture rows.
    CHECK(ChooseDepthFormat(device, &table) == 0);
    CHECK(table.depthFormat == d3d::kFmtD24X8);
    CHECK(ChooseTextureFormats(device, d3d::kFmtX8R8G8B8, 32, &table) == 0);
    std::string log = ReadFileText("Log.txt");
    int missing = -1;
    // The text is matched as it stands. The depth line has no D_ before the format name, and the
    // 16-bit draw target is logged as R5G5B5 although the stored value is kFmtX1R5G5B5.
    CHECK(FindInOrder(log, {"Ｚバッファのフォーマットは D3DFMT_D24X8 です\r\n", "16bit カラーフォーマットは D_D3DFMT_R5G6B5 です\r\n", "32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です\r\n", "アルファ付き 16bit カラーフォーマットは D_D3DFMT_A4R4G4B4 です\r\n", "アルファ付き 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です\r\n", "アルファテスト用 16bit カラーフォーマットは D_D3DFMT_A1R5G5B5 です\r\n", "アルファテスト用 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です\r\n", "ＤＸＴ１テクスチャフォーマットは D_D3DFMT_DXT1 です\r\n", "ＤＸＴ２テクスチャフォーマットは D_D3DFMT_DXT2 です\r\n", "ＤＸＴ３テクスチャフォーマットは D_D3DFMT_DXT3 です\r\n", "ＤＸＴ４テクスチャフォーマットは D_D3DFMT_DXT4 です\r\n", "ＤＸＴ５テクスチャフォーマットは D_D3DFMT_DXT5 です\r\n", "描画用 16bit カラーフォーマットは D_D3DFMT_R5G5B5 です\r\n", "描画用 32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です\r\n", "描画用アルファ付き 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です\r\n"},
                      &missing) > 0);
    CAPTURE(missing);
    // The device takes R5G6B5 as a target too, yet X1R5G5B5 wins here. The 16-bit texture row
    // prefers them the other way round.
    CHECK(table.format[kTexFormatTarget16] == d3d::kFmtX1R5G5B5);
    CHECK(table.format[kTexFormatScreen] == d3d::kFmtX8R8G8B8);  // entry 12 on a 32-bit screen
    CHECK(table.format[kTexFormatScreenAlphaTest] == d3d::kFmtA8R8G8B8);

    // A 16-bit R5G6B5 screen tries its own format first, and entries 14, 15 follow entries 11, 4.
    FreshLog();
    // The table still holds the 32-bit results, so the screen entries have to be overwritten for
    // the checks below to pass.
    CHECK(ChooseTextureFormats(device, d3d::kFmtR5G6B5, 16, &table) == 0);
    CHECK(ReadFileText("Log.txt").find("描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です") != std::string::npos);
    CHECK(table.format[kTexFormatScreen] == d3d::kFmtR5G6B5);
    CHECK(table.format[kTexFormatScreenAlphaTest] == d3d::kFmtA1R5G5B5);
}

// doctest runs the test case again from the top for each subcase, so the cuts made to one device
// do not reach the next.
TEST_CASE("texture formats: fall-backs and fatal rows") {
    using namespace d3d;
    SUBCASE("no DXT: DXT1 uses the 16-bit alpha-test format, DXT2 to DXT5 the 32-bit alpha format") {
        FreshLog();
        FakeFormats device = FullDevice();
        for (uint32_t f : {kFmtDxt1, kFmtDxt2, kFmtDxt3, kFmtDxt4, kFmtDxt5}) device.textures.erase(f);
        device.textures.erase(kFmtX8R8G8B8);  // no 32-bit colour: entry 0 stands in
        TextureFormatTable table{};
        CHECK(ChooseTextureFormats(device, kFmtX8R8G8B8, 32, &table) == 0);
        CHECK(table.format[kTexFormat32] == kFmtR5G6B5);
        CHECK(table.format[kTexFormatDxt1] == table.format[kTexFormatAlphaTest16]);
        // Entries 7 to 10 are DXT2 to DXT5; DXT1 is entry 6 and falls back differently.
        for (int i = 7; i <= 10; ++i) CHECK(table.format[i] == table.format[kTexFormatAlpha32]);
        std::string log = ReadFileText("Log.txt");
        CHECK(log.find("32bit カラーフォーマットは D_D3DFMT_R5G6B5 です") != std::string::npos);
        CHECK(log.find("ＤＸＴ１テクスチャフォーマットは使えません\r\n") != std::string::npos);
        CHECK(log.find("ＤＸＴ５テクスチャフォーマットは使えません\r\n") != std::string::npos);
    }
    SUBCASE("no 16-bit colour format: the device cannot be used") {
        FreshLog();
        FakeFormats device = FullDevice();
        // Both 16-bit colour formats without alpha are removed, which leaves entry 0 empty. Other
        // rows fall back on that entry, so its failure fails the whole choice.
        device.textures.erase(kFmtR5G6B5);
        device.textures.erase(kFmtX1R5G5B5);
        TextureFormatTable table{};
        CHECK(ChooseTextureFormats(device, kFmtX8R8G8B8, 32, &table) == -1);
        CHECK(ReadFileText("Log.txt").find("使用できる 16bit カラーフォーマットが見つかりませんでした") != std::string::npos);
    }
    SUBCASE("no draw-target format: entry 0 and the line saying so") {
        FreshLog();
        FakeFormats device = FullDevice();
        // Only the render targets go; the textures stay, so entry 0 is still filled and can stand
        // in for entries 11 to 13. The call therefore succeeds, unlike the case above.
        device.targets.clear();
        TextureFormatTable table{};
        CHECK(ChooseTextureFormats(device, kFmtX8R8G8B8, 32, &table) == 0);
        for (int i = 11; i <= 13; ++i) CHECK(table.format[i] == table.format[kTexFormat16]);
        std::string log = ReadFileText("Log.txt");
        CHECK(log.find("使用できる描画用 32bit カラーフォーマットがありませんでした") != std::string::npos);
    }
    SUBCASE("no depth format") {
        FreshLog();
        FakeFormats device = FullDevice();
        device.depths.clear();
        TextureFormatTable table{};
        CHECK(ChooseDepthFormat(device, &table) == -1);
    }
}
