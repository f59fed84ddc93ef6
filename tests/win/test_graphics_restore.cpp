// A lost device under Wine inside Xvfb: the device released and created again,
// graphics refilled from their files or by the user's hook, the cached state
// re-sent, the window procedure's detection of a failed present, the software
// fallback, and reading the draw target back into a graphic on both renderers.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/input.h"
#include "engine/app/engine_settings.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_3d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_services.h"
#include "engine/graphics/graphics_settings.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/user_shaders.h"
#include "engine/graphics/window_picture.h"
#include "engine/graphics/win/d3d_objects.h"
#include "engine/image/base_image.h"
#include "engine/image/image_loader.h"
#include "graphics/recording_device.h"
#include "support/engine_test_support.h"
#include "support/image_fixtures.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "graphics restore test";

// Red is 4x and green is 4y, both modulo 256, and blue is 0x40 + (x ^ y) % 0xC0. Blue is thus at
// least 0x40 and no pattern pixel can be mistaken for black or an unfilled texel. Red repeats
// after 64 columns, but blue still tells them apart: (0, 0) is 0x000040 and (64, 0) is 0x000080.
uint32_t Pattern(int x, int y) { return uint32_t(x * 4 & 0xFF) << 16 | uint32_t(y * 4 & 0xFF) << 8 | uint32_t(0x40 + (x ^ y) % 0xC0); }

// The file stays on disk after the load because a later restore reads the pixels from it again. A
// failed write ends the case here, while a failed load is returned as -1 for the caller to check.
int LoadPattern(const char* name, int width, int height) {
    REQUIRE(WriteWholeFile(name, PatternPng(width, height, Pattern)));
    return LoadGraphFile(name);
}

// Puts the drawing settings into a fixed state so that pixels read back can be compared exactly
// with Pattern: no blending, full brightness, no transparent colour, a black and cleared back
// screen. The destructor body runs before the base class ends the engine, so the hook and the
// transparent colour setting are put back while the engine is still up. If REQUIRE(ok) fails, this
// destructor does not run, but the base's does.
struct RestoreEngine : GraphicsEngine {
    explicit RestoreEngine(bool direct3D = true) : GraphicsEngine(kTitle, 640, 480, 32, direct3D) {
        REQUIRE(ok);
        SetDrawTarget(kDrawScreenBack);
        SetBlendMode(0, 0);
        SetDrawBrightness(255, 255, 255);
        SetCreateWithTransparentColor(0);
        SetBackgroundColorForTest(0, 0, 0);
        ClearDrawTarget();
    }
    ~RestoreEngine() {
        SetCreateWithTransparentColor(1);
        SetGraphRestoreHook(nullptr);
    }
};

// Returns the rectangle row by row from the top, so pixel (i, j) is at index j * width + i. For a
// 32 x 32 read, p[31 * 32 + 31] is the bottom right corner. A rectangle that cannot be read ends
// the case.
std::vector<uint32_t> ReadRgb(int x, int y, int width, int height) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{x, y, x + width, y + height});
    REQUIRE(p.ok);
    std::vector<uint32_t> out;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) out.push_back(Rgb(p, i, j));
    return out;
}

// Opens of one file name through the file-access layer.
struct OpenCounter {
    // The replacement for open is a plain function pointer with no room for an object, so the
    // state is static. Two counters alive at once would overwrite each other's saved table and
    // name.
    static inline FileAccessTable real{};
    static inline std::string watched;
    static inline int opens = 0;
    static FileAccessHandle Open(const char* path, int useCache, int spare, int asynchronous) {
        // The path must equal the watched name exactly. Every open, counted or not, goes on to the
        // real function, so loading works as usual.
        if (watched == path) ++opens;
        return real.open(path, useCache, spare, asynchronous);
    }
    explicit OpenCounter(const char* name) {
        // The real table is saved and the count reset before the counting table goes in, because
        // Open uses both from its first call. The other entries of the table are kept as they
        // were.
        real = GetFileAccessTable();
        watched = name;
        opens = 0;
        FileAccessTable counting = real;
        counting.open = Open;
        SetFileAccessTable(&counting);
    }
    ~OpenCounter() { SetFileAccessTable(&real); }
};

// What one restore adds to a device statistic for the engine's own device objects
// (the default font's cache, say), which come back with every restore: a case then
// compares only its own graphics'.
int EngineOwnPerRestore(const int& statistic) {
    const int before = statistic;
    REQUIRE(RestoreGraphSystem() == 0);
    return statistic - before;
}

// Shared by the cases that install CountingHook, since the hook takes no argument. A case sets it
// to 0 before it counts.
int g_hookCalls = 0;
void CountingHook() { ++g_hookCalls; }

}  // namespace

TEST_CASE("after RestoreGraphSystem every handle is unchanged and a PNG graphic reads back identical pixels") {
    RestoreEngine engine;
    int graph = LoadPattern("restore_pattern.png", 96, 64);
    REQUIRE(graph != -1);
    int light = AddPointLight(1, 2, 3, 100, 0, 1, 0);
    REQUIRE(light >= 0);
    // The record's address is kept so that the case can check that the restore refills the same
    // record instead of making another one under the same handle.
    GraphicHandleRecord* record = GetGraphData(graph);
    REQUIRE(DrawGraphAt(10, 20, graph, 0) == 0);
    std::vector<uint32_t> before = ReadRgb(10, 20, 96, 64);
    IDirect3DTexture9* oldTexture = record->drawInfo->tiles[0].texture;

    REQUIRE(RestoreGraphSystem() == 0);
    CHECK(HasDirect3DDevice() == 1);
    CHECK(GetGraphData(graph) == record);
    CHECK(GetLightData(light) != nullptr);
    // A restore keeps the chosen draw target, unlike a screen-mode change through SetScreenMode,
    // which goes back to the front screen.
    CHECK(GetDrawTarget() == kDrawScreenBack);
    REQUIRE(record->drawInfo->tiles[0].texture != nullptr);
    (void)oldTexture;

    // Without the clear, the pixels drawn before the restore could satisfy the comparison even if
    // the second draw did nothing.
    ClearDrawTarget();
    REQUIRE(DrawGraphAt(10, 20, graph, 0) == 0);
    std::vector<uint32_t> after = ReadRgb(10, 20, 96, 64);
    // Differences are summed and checked once, so a bad restore gives one failure and not up to 96
    // * 64 = 6144 of them.
    int differing = 0;
    for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
    CHECK(differing == 0);
    // Ties the first picture to the file's pattern. Otherwise two equally wrong pictures would
    // count as identical.
    CHECK(before[0] == Pattern(0, 0));
    CHECK(ReadFileText("Log.txt").find("グラフィックを復帰します") != std::string::npos);
}

TEST_CASE("three cells of one LoadGraphTiles come back from one file load and one texture creation") {
    RestoreEngine engine;
    const int engineOwn = EngineOwnPerRestore(TestRenderer().d3d.texturesCreated);
    REQUIRE(WriteWholeFile("restore_cells.png", PatternPng(96, 32, Pattern)));
    int cells[3] = {-1, -1, -1};
    REQUIRE(LoadGraphTiles("restore_cells.png", 3, 3, 1, 32, 32, cells) == 0);
    // The three handles are regions of one texture and share one GraphDrawInfo. That sharing is
    // what makes a single file load and a single texture enough in the restore.
    GraphDrawInfo* shared = GetGraphData(cells[0])->drawInfo;
    REQUIRE(shared->tileCount == 1);
    for (int c : cells) CHECK(GetGraphData(c)->drawInfo == shared);

    // Installed after LoadGraphTiles, so the first load of the file is not counted and the
    // expected 1 belongs to the restore alone.
    OpenCounter counter("restore_cells.png");
    int createdBefore = TestRenderer().d3d.texturesCreated;
    REQUIRE(RestoreGraphSystem() == 0);
    CHECK(OpenCounter::opens == 1);
    CHECK(TestRenderer().d3d.texturesCreated - createdBefore - engineOwn == 1);

    for (int i = 0; i < 3; ++i) {
        CAPTURE(i);
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(0, 0, cells[i], 0) == 0);
        std::vector<uint32_t> p = ReadRgb(0, 0, 32, 32);
        // Cell i begins at column 32 * i of the file, so cell 2 must start with Pattern(64, 0).
        // Exchanged or repeated cells would fail here.
        CHECK(p[0] == Pattern(32 * i, 0));
        CHECK(p[31 * 32 + 31] == Pattern(32 * i + 31, 31));
    }
}

// Level 0 of a graphic's first tile, read through a lock: the 0xAARRGGBB texels.
std::vector<uint32_t> TileTexels(int graph, int* width, int* height) {
    // The size returned is that of the texture, which can be larger than the graphic: a 40 x 24
    // graphic sits in a 64 x 32 texture. The caller therefore sees the margins too.
    GraphTextureTile& tile = GetGraphData(graph)->drawInfo->tiles[0];
    *width = tile.textureWidth;
    *height = tile.textureHeight;
    D3DLOCKED_RECT locked{};
    REQUIRE(SUCCEEDED(tile.texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)));
    std::vector<uint32_t> texels;
    for (int y = 0; y < *height; ++y) {
        // Pitch is the distance between rows in bytes and may be larger than the width times 4, so
        // the row address is computed on a byte pointer. Reading a row as uint32_t requires a
        // texture format of 32 bits per texel.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
        texels.insert(texels.end(), row, row + *width);
    }
    // No check stands between the lock and this call, so a failed assertion cannot leave the
    // texture locked.
    tile.texture->UnlockRect(0);
    return texels;
}

TEST_CASE("the restore refills a divided file a row of cells at a time, in one lock a texture, and zero-fills the rest") {
    RestoreEngine engine;
    const int engineOwn = EngineOwnPerRestore(TestRenderer().d3d.textureLocks);

    // Five cells of 32 x 32 in rows of three (the sixth place empty): a 96 x 64 storage in a 128 x 64 texture.
    REQUIRE(WriteWholeFile("restore_rows.png", PatternPng(96, 64, Pattern)));
    int cells[5];
    // The grid is 3 by 2 but only five handles are asked for, so the place at (64, 32) belongs to
    // no handle and the restore has nothing to load there.
    REQUIRE(LoadGraphTiles("restore_rows.png", 5, 3, 2, 32, 32, cells) == 0);
    // A 40 x 24 graphic in a 64 x 32 texture, and a graphic made from an image with no file behind it.
    const int single = LoadPattern("restore_single.png", 40, 24);
    REQUIRE(single != -1);
    BASEIMAGE image{};
    REQUIRE(CreateARGB8BaseImage(16, 16, &image) == 0);
    // Each byte is made non-zero so that zero texels after the restore come from the restore's
    // fill and not from the image the graphic was made from.
    std::memset(image.pixels, 0x7F, size_t(image.pitch) * 16);
    const int noFile = MakeGraphFromImage(&image, nullptr, 0, 0, 0);
    FreeBaseImage(&image);
    REQUIRE(noFile != -1);

    // Read after all the graphics are made, because filling them for the first time may lock
    // textures as well.
    const int before = TestRenderer().d3d.textureLocks;
    REQUIRE(RestoreGraphSystem() == 0);
    // One lock a row of cells, one for the single graphic, one zero fill for the graphic with no file;
    // a lock a cell and a zero fill a texture before them would make ten.
    CHECK(TestRenderer().d3d.textureLocks - before - engineOwn == 4);

    for (int i = 0; i < 5; ++i) {
        CAPTURE(i);
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(0, 0, cells[i], 0) == 0);
        const std::vector<uint32_t> p = ReadRgb(0, 0, 32, 32);
        // Cells are numbered along the rows: cell 4 has 4 % 3 = 1 and 4 / 3 = 1, so it starts at
        // (32, 32) in the file.
        const int x = 32 * (i % 3), y = 32 * (i / 3);
        CHECK(p[0] == Pattern(x, y));
        CHECK(p[31 * 32 + 31] == Pattern(x + 31, y + 31));
    }
    ClearDrawTarget();
    REQUIRE(DrawGraphAt(0, 0, single, 0) == 0);
    CHECK(ReadRgb(39, 23, 1, 1)[0] == Pattern(39, 23));

    // What no file fills is zero: the texture's margins, the empty sixth cell, the graphic with no file.
    struct Case {
        int graph, usedWidth, usedHeight, emptyLeft, emptyTop;  // and a used area's empty corner
    };
    // For the divided file the empty corner starts at (64, 32), which is the sixth cell. For the
    // single graphic it starts where the used area ends and removes nothing. The graphic with no
    // file has a used area of 0 x 0, so its whole texture must be zero.
    for (const Case& c : {Case{cells[0], 96, 64, 64, 32}, Case{single, 40, 24, 40, 24}, Case{noFile, 0, 0, 0, 0}}) {
        CAPTURE(c.graph);
        int width = 0, height = 0;
        const std::vector<uint32_t> texels = TileTexels(c.graph, &width, &height);
        int unzeroed = 0, filled = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // A texel counts as used when it is inside the used area and not in the empty
                // corner, which needs both x and y past the corner's start. In the divided file
                // (70, 10) is used, being in cell 2, while (70, 40) is not.
                const bool used = x < c.usedWidth && y < c.usedHeight && !(x >= c.emptyLeft && y >= c.emptyTop);
                if (!used)
                    unzeroed += texels[size_t(y) * size_t(width) + size_t(x)] != 0;
                else
                    filled += texels[size_t(y) * size_t(width) + size_t(x)] != 0;
            }
        CHECK(unzeroed == 0);
        // Guards against a texture that is zero throughout, which would pass the check above. The
        // graphic with no file is left out because it has no used texels.
        if (c.usedWidth) CHECK(filled > 0);
    }
}

TEST_CASE("the restore's runs of cells stop at a cell another file or no graphic holds") {
    struct Case {
        const char* name;
        bool reloadMiddle;  // the middle cell refilled from another file (else freed)
    };
    for (const Case& c : {Case{"another file", true}, Case{"a freed cell", false}}) {
        CAPTURE(c.name);
        // Created inside the loop, so the second pass starts with a new engine and none of the
        // first pass's graphics.
        RestoreEngine engine;
        REQUIRE(WriteWholeFile("restore_run.png", PatternPng(128, 32, Pattern)));
        // The second file holds the pattern mirrored from left to right, so its pixels differ from
        // those restore_run.png has for the same cell.
        REQUIRE(WriteWholeFile("restore_other.png", PatternPng(64, 64, [](int x, int y) { return Pattern(63 - x, y); })));
        int cells[4];
        REQUIRE(LoadGraphTiles("restore_run.png", 4, 4, 1, 32, 32, cells) == 0);
        if (c.reloadMiddle) {
            BASEIMAGE other{}, alpha{};
            REQUIRE(LoadImageWithAlphaFile("restore_other.png", nullptr, 0, 0, nullptr, 0, 0, &other, &alpha, 0) >= 0);
            // The cell takes its 32 x 32 pixels from (8, 16) of the other image. Its first pixel
            // is therefore Pattern(63 - 8, 16) and its last, from (39, 47), is Pattern(63 - 39,
            // 47).
            const int point[2] = {8, 16};
            REQUIRE(ReloadGraphImage(&other, nullptr, "restore_other.png", point, nullptr, 0, cells[1]) == 0);
            FreeBaseImage(&other);
            FreeBaseImage(&alpha);
        } else {
            // Frees one handle while its three neighbours keep using the same texture. The restore
            // must leave the gap out and still fill cells 2 and 3 from their own columns.
            REQUIRE(FreeGraph(cells[1]) == 0);
        }
        REQUIRE(RestoreGraphSystem() == 0);
        for (int i = 0; i < 4; ++i) {
            // The freed handle can no longer be drawn, so there is nothing to compare for it.
            if (i == 1 && !c.reloadMiddle) continue;
            CAPTURE(i);
            ClearDrawTarget();
            REQUIRE(DrawGraphAt(0, 0, cells[i], 0) == 0);
            const std::vector<uint32_t> p = ReadRgb(0, 0, 32, 32);
            if (i == 1) {
                CHECK(p[0] == Pattern(63 - 8, 16));
                CHECK(p[31 * 32 + 31] == Pattern(63 - 39, 47));
            } else {
                CHECK(p[0] == Pattern(32 * i, 0));
                CHECK(p[31 * 32 + 31] == Pattern(32 * i + 31, 31));
            }
        }
    }
}

TEST_CASE("a MakeBlankGraph draw target drawn into comes back black") {
    RestoreEngine engine;
    // The flag is on for this one creation and goes off at once, so graphics made afterwards are
    // ordinary textures.
    SetCreateDrawTargetFlag(1);
    int target = MakeBlankGraph(64, 48);
    SetCreateDrawTargetFlag(0);
    REQUIRE(target != -1);
    REQUIRE(ClearGraphToColor(target, 200, 100, 50, 255) == 0);
    // The white background makes a missing or transparent draw visible. After the restore the
    // graphic must cover white with black; if it were not drawn, white would remain and the count
    // of black pixels would be 0.
    REQUIRE(DrawFilledBox(0, 0, 640, 480, PackColor(255, 255, 255)) == 0);
    REQUIRE(DrawGraphAt(100, 100, target, 0) == 0);
    CHECK(ReadRgb(120, 120, 1, 1)[0] == 0xC86432u);

    REQUIRE(RestoreGraphSystem() == 0);
    REQUIRE(DrawFilledBox(0, 0, 640, 480, PackColor(255, 255, 255)) == 0);
    REQUIRE(DrawGraphAt(100, 100, target, 0) == 0);
    std::vector<uint32_t> p = ReadRgb(100, 100, 64, 48);
    int black = 0;
    for (uint32_t v : p) black += v == 0;
    CHECK(black == 64 * 48);
    // The pixel just outside the graphic's top left corner is still white, so the black above came
    // from the graphic and not from a cleared screen.
    CHECK(ReadRgb(99, 99, 1, 1)[0] == 0xFFFFFFu);
}

TEST_CASE("a user restore hook replaces the engine's own; SetGraphRestoreHook(NULL) brings it back") {
    RestoreEngine engine;
    g_hookCalls = 0;
    REQUIRE(SetGraphRestoreHook(CountingHook) == 0);
    CHECK(HasRestoreGraphCallback() == 1);
    std::string log = ReadFileText("Log.txt");
    // The engine's own restore writes this message, so the change in its count tells whether that
    // restore ran. The difference is used because the log may already hold the line.
    int ownBefore = CountOccurrences(log, "グラフィックを復帰します");
    REQUIRE(RestoreGraphSystem() == 0);
    CHECK(g_hookCalls == 1);
    CHECK(CountOccurrences(ReadFileText("Log.txt"), "グラフィックを復帰します") == ownBefore);

    REQUIRE(SetGraphRestoreHook(nullptr) == 0);
    CHECK(HasRestoreGraphCallback() == 0);
    REQUIRE(RestoreGraphSystem() == 0);
    CHECK(g_hookCalls == 1);
    // One more message and an unchanged hook count together show that the engine's own restore ran
    // and the removed hook did not.
    CHECK(CountOccurrences(ReadFileText("Log.txt"), "グラフィックを復帰します") == ownBefore + 1);
}

TEST_CASE("after the re-send the device's render states equal the cache; lights, fog and the camera survive") {
    RestoreEngine engine;
    // The values are unlike a new device's defaults, so a state that was not sent again after the
    // restore shows up as a difference.
    REQUIRE(SetFogColor(10, 20, 30) == 0);
    REQUIRE(SetFogStartEnd(5.0f, 700.0f) == 0);
    REQUIRE(SetCullMode(2) == 0);
    REQUIRE(SetDeviceAmbient(0xFF102030u) == 0);
    int light = AddPointLight(7, 8, 9, 300, 0, 0.5f, 0);
    REQUIRE(ApplyLights() == 0);
    // A copy of the current view is moved by 33 and sent through SetViewMatrix. The copy stays in
    // the case as the value to compare with the device afterwards.
    Matrix4x4 view = TestRenderer().camera.view;
    view.m[3][0] += 33.0f;
    REQUIRE(SetViewMatrix(&view) == 0);

    REQUIRE(RestoreGraphSystem() == 0);
    // The pointer is read after the restore, because the device in use before it has been
    // released.
    IDirect3DDevice9* device = TestRenderer().d3d.device;
    int compared = 0, wrong = 0;
    for (uint32_t state = 0; state < d3d::kRenderStateCount; ++state) {
        // An entry the engine has not recorded has no expected value and is passed over, as is a
        // state the device will not report. The check of compared below keeps the loop from
        // passing with almost nothing compared.
        if (!TestRenderer().stateCache.renderStateKnown[state]) continue;
        DWORD value = 0;
        if (FAILED(device->GetRenderState(D3DRENDERSTATETYPE(state), &value))) continue;
        ++compared;
        if (value != TestRenderer().stateCache.renderState[state]) {
            ++wrong;
            MESSAGE("render state " << state << ": device " << value << ", cache " << TestRenderer().stateCache.renderState[state]);
        }
    }
    CHECK(compared > 10);
    CHECK(wrong == 0);
    DWORD value = 0;
    device->GetRenderState(D3DRS_FOGCOLOR, &value);
    // The components 10, 20 and 30 are 0x0A, 0x14 and 0x1E, with 0xFF in the top byte.
    CHECK(value == 0xFF0A141Eu);
    device->GetRenderState(D3DRS_CULLMODE, &value);
    CHECK(value == D3DCULL_CW);
    device->GetRenderState(D3DRS_AMBIENT, &value);
    CHECK(value == 0xFF102030u);
    D3DMATRIX sent{};
    device->GetTransform(D3DTS_VIEW, &sent);
    // Exact equality is intended: the float is only stored and read back, with no arithmetic that
    // could round it.
    CHECK(sent._41 == view.m[3][0]);
    // The light comes back at the next upload.
    REQUIRE(ApplyLights() == 0);
    D3DLIGHT9 l{};
    bool found = false;
    // The light's slot on the new device is not assumed. The first four slots are searched for a
    // point light with range 300, which is the range given to AddPointLight above.
    for (DWORD slot = 0; slot < 4 && !found; ++slot)
        if (SUCCEEDED(device->GetLight(slot, &l)) && l.Type == D3DLIGHT_POINT && l.Range == 300.0f) found = true;
    CHECK(found);
    CHECK(GetLightData(light) != nullptr);
}

TEST_CASE("user shader handles are made again from their kept byte code") {
    RestoreEngine engine;
    // vs_1_1: dcl_position v0; mov oPos, v0
    const DWORD code[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
    int shader = AddUserShaderHandle(1, code, sizeof code);
    REQUIRE(shader != -1);
    // The handle has bits 27 to 30 all set, which is what the mask tests; the rest of the value is
    // not looked at.
    CHECK((shader & 0x78000000) == 0x78000000);
    UserShaderRecord* r = GetUserShaderData(shader);
    REQUIRE(r);
    REQUIRE(r->object != nullptr);
    REQUIRE(RestoreGraphSystem() == 0);
    // The record keeps its address, and its device object is made again inside it. The handle the
    // user holds therefore remains usable without a new call to AddUserShaderHandle.
    CHECK(GetUserShaderData(shader) == r);
    REQUIRE(r->object != nullptr);
    UINT size = 0;
    // With a null buffer GetFunction only reports the length of the byte code in bytes. The eight
    // DWORDs above make 32, so the new shader was made from code of the full length.
    REQUIRE(SUCCEEDED(static_cast<IDirect3DVertexShader9*>(r->object)->GetFunction(nullptr, &size)));
    CHECK(size == sizeof code);
    // The first delete succeeds and empties the handle; a second delete of the same handle is
    // refused with -1 instead of touching a released shader.
    CHECK(DeleteGraphicsObject(shader) == 0);
    CHECK(GetUserShaderData(shader) == nullptr);
    CHECK(DeleteGraphicsObject(shader) == -1);
}

TEST_CASE("a window-mode present failing through the device seam restores on activation") {
    RestoreEngine engine;
    int graph = LoadPattern("restore_seam.png", 32, 32);
    REQUIRE(graph != -1);
    // The seam is built on the device's real calls, so those not named in failing go through to
    // the device. The pointer is also kept so that it can be put back below.
    DeviceCalls* real = GetDeviceCalls();
    RecordingDevice seam(real);
    seam.failing = "Present";
    SetDeviceCalls(&seam);
    int ownBefore = CountOccurrences(ReadFileText("Log.txt"), "グラフィックを復帰します");
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    // SendMessage returns after the window procedure has handled the message, so the present, its
    // failure and the restore are finished when the checks run.
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(seam.Count("Present") == 1);
    // The restore installed the new device's own calls in place of the seam.
    CHECK(GetDeviceCalls() != &seam);
    // The seam lives on this case's stack. If the restore did not replace it, it has to be taken
    // out here, or the engine would call a destroyed object after the case ends.
    if (GetDeviceCalls() == &seam) SetDeviceCalls(real);
    CHECK(CountOccurrences(ReadFileText("Log.txt"), "グラフィックを復帰します") == ownBefore + 1);
    ClearDrawTarget();
    // Drawing the file's graphic shows that the activation brought back its pixels and not just a
    // device.
    REQUIRE(DrawGraphAt(0, 0, graph, 0) == 0);
    CHECK(ReadRgb(5, 7, 1, 1)[0] == Pattern(5, 7));

    // A present that works restores nothing.
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(CountOccurrences(ReadFileText("Log.txt"), "グラフィックを復帰します") == ownBefore + 1);
}

TEST_CASE("a re-created device that falls back to the software renderer reports the loss instead of showing nothing") {
    RestoreEngine engine;
    int graph = LoadPattern("restore_fallback.png", 32, 32);
    REQUIRE(graph != -1);
    // Switching this setting on while the Direct3D device is running makes the re-creation choose
    // the software renderer, which stands for a device that cannot be made again.
    TestRenderer().graphicsSettings.softwareRenderer = 1;
    int result = RestoreGraphSystem();
    // Reset before the first check, so a failing assertion cannot leave the setting on for another
    // case.
    TestRenderer().graphicsSettings.softwareRenderer = 0;
    CHECK(result == -1);
    CHECK(HasDirect3DDevice() == 0);
    CHECK(ReadFileText("Log.txt").find("デバイスの再作成に失敗したため") != std::string::npos);
    // The textured graphic cannot be drawn and says so; the software screen shows what is drawn.
    CHECK(DrawGraphAt(0, 0, graph, 0) == -1);
    // Shapes without a texture still work on the software screen, so the program keeps a usable
    // display after the -1.
    REQUIRE(DrawFilledBox(0, 0, 16, 16, PackColor(0, 255, 0)) == 0);
    CHECK(ReadRgb(3, 3, 1, 1)[0] == 0x00FF00u);
    CHECK(PresentFrame() == 0);
}

TEST_CASE("a restore that keeps the screen mode ends the input system, which starts again on its next key query") {
    struct Case {
        const char* name;
        bool recreationFails;  // the new device falls back to the software renderer
        bool keepMode;         // RestoreGraphSystem; else ReinitGraphSystem with new (equal) mode values
        int ends;              // input system ends the restore makes
    } cases[] = {
        {"a lost device made again", false, true, 1},
        {"a lost device that cannot be made again", true, true, 1},
        {"new mode values", false, false, 0},
    };
    // Both start and end roads (DirectInput, or the platform's keyboard state) log one of these.
    auto starts = [] {
        const std::string log = ReadFileText("Log.txt");
        // A start logs one of the two messages, depending on the road taken, so their sum counts
        // the starts without having to know which keyboard source is in use.
        return CountOccurrences(log, "DirectInput関係初期化処理") + CountOccurrences(log, "入力関連の初期化をしました");
    };
    auto ends = [] { return CountOccurrences(ReadFileText("Log.txt"), "関連の終了処理... 完了"); };
    for (const Case& k : cases) {
        CAPTURE(k.name);
        // A new engine for each pass, since the second pass leaves its engine on the software
        // renderer.
        RestoreEngine engine;
        CheckKeyDown(kKeyZ);  // started with the engine: no second start
        const int startsBefore = starts(), endsBefore = ends();
        REQUIRE(startsBefore >= 1);
        if (k.recreationFails) TestRenderer().graphicsSettings.softwareRenderer = 1;
        // The mode values given to ReinitGraphSystem equal the current ones, so the difference in
        // the number of input ends comes from the way the restore is asked for and not from a new
        // size or depth.
        const int result = k.keepMode ? RestoreGraphSystem() : ReinitGraphSystem(640, 480, 32, -1, 1);
        TestRenderer().graphicsSettings.softwareRenderer = 0;
        CHECK(result == (k.recreationFails ? -1 : 0));
        CHECK(HasDirect3DDevice() == (k.recreationFails ? 0 : 1));
        CHECK(ends() == endsBefore + k.ends);
        // Ending the input system does not start it again by itself: right after the restore the
        // number of starts is unchanged in all three passes.
        CHECK(starts() == startsBefore);
        // The next key query starts it again; one more leaves it as it is.
        CheckKeyDown(kKeyZ);
        CheckKeyDown(kKeyZ);
        // Two queries add one start when the restore ended the input system and none when it did
        // not, so k.ends is the expected increase in starts as well.
        CHECK(starts() == startsBefore + k.ends);
    }
}

TEST_CASE("CopyDrawTargetToGraph: the exact size reads the target back; one pixel larger is refused") {
    for (bool direct3D : {true, false}) {
        CAPTURE(direct3D);
        RestoreEngine engine(direct3D);
        int source = LoadPattern("copy_source.png", 40, 30);
        REQUIRE(source != -1);
        REQUIRE(DrawGraphAt(50, 60, source, 0) == 0);
        int graph = MakeBlankGraph(40, 30);
        REQUIRE(graph != -1);
        // The graphic is 40 x 30. The rectangles are 41 wide, then 31 high, then the right size
        // but starting at -1, and the last call has a handle that names no graphic.
        CHECK(CopyDrawTargetToGraph(50, 60, 91, 90, graph) == -1);
        CHECK(CopyDrawTargetToGraph(50, 60, 90, 91, graph) == -1);
        CHECK(CopyDrawTargetToGraph(-1, 60, 39, 90, graph) == -1);
        CHECK(CopyDrawTargetToGraph(50, 60, 90, 90, -5) == -1);
        REQUIRE(CopyDrawTargetToGraph(50, 60, 90, 90, graph) == 0);
        ClearDrawTarget();
        // Drawn at another place on a cleared screen, so the pixels must have gone through the
        // graphic and cannot be the ones first drawn at (50, 60).
        REQUIRE(DrawGraphAt(300, 200, graph, 0) == 0);
        std::vector<uint32_t> p = ReadRgb(300, 200, 40, 30);
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) wrong += p[size_t(y * 40 + x)] != Pattern(x, y);
        CHECK(wrong == 0);

        // Into a draw-target graphic as well.
        SetCreateDrawTargetFlag(1);
        int target = MakeBlankGraph(40, 30);
        SetCreateDrawTargetFlag(0);
        REQUIRE(target != -1);
        // The screen was cleared for the comparison above, so the source has to be drawn again
        // before the second copy.
        REQUIRE(DrawGraphAt(50, 60, source, 0) == 0);
        REQUIRE(CopyDrawTargetToGraph(50, 60, 90, 90, target) == 0);
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(0, 0, target, 0) == 0);
        CHECK(ReadRgb(39, 29, 1, 1)[0] == Pattern(39, 29));
    }
}

TEST_CASE("the window picture: none set refuses, a set picture is shown and the screen put back") {
    RestoreEngine engine;
    CHECK(HasWindowContentsImage() == 0);
    // With no picture set there is nothing to show, and the call says so with -1. After
    // SetWindowContentsImage the same call returns 0.
    CHECK(ReactToWindowSizeChange(0) == -1);
    BASEIMAGE picture{};
    REQUIRE(WriteWholeFile("window_picture.png", PatternPng(64, 48, Pattern)));
    BASEIMAGE alpha{};
    REQUIRE(LoadImageWithAlphaFile("window_picture.png", nullptr, 0, 0, nullptr, 0, 0, &picture, &alpha, 0) >= 0);
    FreeBaseImage(&alpha);
    SetWindowContentsImage(&picture);
    CHECK(HasWindowContentsImage() == 1);
    // Plain blue differs from each pattern pixel used here, so the read-back can tell the drawn
    // screen from the picture.
    REQUIRE(DrawFilledBox(0, 0, 640, 480, PackColor(0, 0, 255)) == 0);
    CHECK(ReactToWindowSizeChange(0) == 0);
    // The back screen holds what was drawn before, not the picture.
    CHECK(ReadRgb(320, 240, 1, 1)[0] == 0x0000FFu);
    // The window showed the picture stretched over the screen: its top-left pixel.
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    // The pixels are read from the desktop's device context, given as null, so the client area's
    // corner has to be turned into screen coordinates first.
    POINT origin{0, 0};
    REQUIRE(ClientToScreen(window, &origin));
    // The 64 x 48 picture is stretched tenfold to 640 x 480, so its first pixel covers about 10 x
    // 10 on the window. Reading at (2, 2) stays inside that block and away from the client area's
    // edge.
    std::vector<uint32_t> shown = ReadDeviceContextPixels(nullptr, origin.x + 2, origin.y + 2, 1, 1);
    REQUIRE(shown.size() == 1);
    CHECK(shown[0] == Pattern(0, 0));
    CHECK(FreeWindowContentsImage() == 0);
    CHECK(HasWindowContentsImage() == 0);
}

TEST_CASE("ReloadGraphImage fills a graphic from part of an image and remembers the file for the restore") {
    RestoreEngine engine;
    REQUIRE(WriteWholeFile("reload_source.png", PatternPng(64, 64, Pattern)));
    BASEIMAGE image{}, alpha{};
    REQUIRE(LoadImageWithAlphaFile("reload_source.png", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0) >= 0);
    int graph = MakeBlankGraph(32, 32);
    REQUIRE(graph != -1);
    // The base position in the graphic receives the image's point, so graphic pixel (x, y) comes
    // from (x + 20 - 4, y + 12 - 4). Pixel (0, 0) is Pattern(16, 8) and pixel (31, 31) is
    // Pattern(47, 39).
    const int point[2] = {20, 12}, base[2] = {4, 4};
    CHECK(ReloadGraphImage(&image, nullptr, "reload_source.png", point, base, 0, -1) == -1);
    REQUIRE(ReloadGraphImage(&image, nullptr, "reload_source.png", point, base, 0, graph) == 0);
    // Both images are freed before the restore, so the second pass can get its pixels only from
    // the file remembered by name.
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    // Pass 0 checks the direct fill and then restores. Pass 1 checks that the restore used the
    // same file with the same offset.
    for (int pass = 0; pass < 2; ++pass) {
        CAPTURE(pass);
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(0, 0, graph, 0) == 0);
        CHECK(ReadRgb(0, 0, 1, 1)[0] == Pattern(16, 8));
        CHECK(ReadRgb(31, 31, 1, 1)[0] == Pattern(47, 39));
        if (pass == 0) REQUIRE(RestoreGraphSystem() == 0);
    }
}

TEST_CASE("full screen: re-activation after a deactivation restores through the registered hook") {
    FullScreenEngine engine(kTitle, 1920, 1080, 32);
    // Declared after the engine and therefore destroyed before it, which takes the hook out while
    // the engine still runs. It comes before the first REQUIRE so that an early exit does this
    // too.
    struct DropHook {
        ~DropHook() { SetGraphRestoreHook(nullptr); }
    } dropHook;
    REQUIRE(engine.ok);
    REQUIRE(GetFullScreenFlag() == 1);
    REQUIRE(HasDirect3DDevice() == 1);
    g_hookCalls = 0;
    SetGraphRestoreHook(CountingHook);  // without one, the deactivation would close the window
    SetDrawTarget(kDrawScreenBack);
    // Off just for the load, so that the graphic is made without a transparent colour and draws
    // black pixels too; it is put back to 1 right after.
    SetCreateWithTransparentColor(0);
    int graph = LoadPattern("restore_full.png", 16, 16);
    SetCreateWithTransparentColor(1);
    REQUIRE(graph != -1);
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    // Deactivation alone must not call the hook. The restore, and with it the one call, belongs to
    // the activation that follows.
    CHECK(g_hookCalls == 0);
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(g_hookCalls == 1);
    CHECK(HasDirect3DDevice() == 1);
    // The hook refilled nothing: the graphic is there, blank until its owner fills it.
    ClearDrawTarget();
    CHECK(DrawGraphAt(0, 0, graph, 0) == 0);
    CHECK(ReadRgb(3, 3, 1, 1)[0] == 0u);
    // The engine's own refill, called as a hook may, brings the file's pixels.
    RestoreGraphs();
    ClearDrawTarget();
    CHECK(DrawGraphAt(0, 0, graph, 0) == 0);
    CHECK(ReadRgb(3, 3, 1, 1)[0] == Pattern(3, 3));
}

namespace {
// The callbacks take no argument, so they share this list. The order of its entries is the result
// the case checks.
std::vector<std::string> g_ownerCalls;
int FirstRelease() {
    g_ownerCalls.push_back("first release");
    return 0;
}
int FirstRestore() {
    // The text depends on whether a device exists at that moment, so a restore called too early
    // fails the final comparison with a message that says why.
    g_ownerCalls.push_back(HasDirect3DDevice() ? "first restore" : "first restore without device");
    return 0;
}
int SecondRelease() {
    g_ownerCalls.push_back("second release");
    return 0;
}
int SecondRestore() {
    g_ownerCalls.push_back("second restore");
    return 0;
}
}  // namespace

TEST_CASE("owners of device objects release before the device goes and restore on the new one, through the list") {
    RestoreEngine engine;
    // Static, because their addresses are put on the engine's list. If a REQUIRE ends the case
    // before the removal below, the list still points to living objects.
    static const DeviceResourceOwner first{"first", FirstRelease, FirstRestore};
    static const DeviceResourceOwner second{"second", SecondRelease, SecondRestore};
    REQUIRE(AddDeviceResourceOwner(&first) == 0);
    REQUIRE(AddDeviceResourceOwner(&second) == 0);
    g_ownerCalls.clear();
    REQUIRE(RestoreGraphSystem() == 0);
    RemoveDeviceResourceOwner(&second);
    RemoveDeviceResourceOwner(&first);
    // Releases run in the reverse of the order in which the owners were added, and restores run in
    // that order. An owner added later may thus rely on an earlier one being there in both
    // directions.
    CHECK(g_ownerCalls == std::vector<std::string>{"second release", "first release", "first restore", "second restore"});
}

namespace {
int g_goneGraph = -1;
// Stands in the restore slot of an owner, so it runs during RestoreGraphSystem after the new
// device is made. The handle is global because the callback takes no argument.
int FreeGoneGraph() { return FreeGraph(g_goneGraph); }
}  // namespace

TEST_CASE("files read ahead of the refill: a missing file leaves its graphic zero, a graphic freed meanwhile drops its load") {
    RestoreEngine engine;
    (void)EngineOwnPerRestore(TestRenderer().d3d.texturesCreated);  // what a first restore makes once is made
    // Mirrored, so that the last graphic differs from the others. If the missing or dropped file
    // shifted the loads by one, the wrong picture would end up in it and be noticed.
    auto flipped = [](int x, int y) { return Pattern(31 - x, y); };
    REQUIRE(WriteWholeFile("ahead_first.png", PatternPng(32, 32, Pattern)));
    REQUIRE(WriteWholeFile("ahead_missing.png", PatternPng(32, 32, Pattern)));
    REQUIRE(WriteWholeFile("ahead_gone.png", PatternPng(32, 32, Pattern)));
    REQUIRE(WriteWholeFile("ahead_last.png", PatternPng(32, 32, flipped)));
    const int first = LoadGraphFile("ahead_first.png");
    const int missing = LoadGraphFile("ahead_missing.png");
    g_goneGraph = LoadGraphFile("ahead_gone.png");
    const int last = LoadGraphFile("ahead_last.png");
    const int spare = LoadGraphFile("ahead_first.png");  // freed by hand: what a freed graphic gives back
    for (int g : {first, missing, g_goneGraph, last, spare}) REQUIRE(g != -1);
    const int beforeSpare = GetTrackedAllocCount();
    REQUIRE(FreeGraph(spare) == 0);
    // The number of tracked blocks one graphic of this size gives back, measured on a graphic that
    // plays no part afterwards. It is the amount by which the count may fall when g_goneGraph is
    // freed in the restore.
    const int freedByOne = beforeSpare - GetTrackedAllocCount();
    // The file is removed after its graphic was loaded, so the first load succeeds and the restore
    // finds nothing to read.
    REQUIRE(std::remove("ahead_missing.png") == 0);

    // An owner on the device-resource list frees a graphic after its file was queued
    // and before the refill reaches it.
    static const DeviceResourceOwner freeing{"frees a graphic", [] { return 0; }, FreeGoneGraph};
    REQUIRE(AddDeviceResourceOwner(&freeing) == 0);
    // Taken after the owner has been added, so whatever the list may allocate for it does not
    // enter the difference.
    const int before = GetTrackedAllocCount();
    {
        OpenCounter counter("ahead_gone.png");
        REQUIRE(RestoreGraphSystem() == 0);
        CHECK(OpenCounter::opens <= 1);  // read ahead or not at all, never twice
    }
    RemoveDeviceResourceOwner(&freeing);
    CHECK(GetGraphData(g_goneGraph) == nullptr);
    // Nothing loaded ahead stays allocated: only the freed graphic's blocks are gone.
    CHECK(before - GetTrackedAllocCount() == freedByOne);

    struct Case {
        int graph;
        uint32_t (*pattern)(int, int);
    };
    // The unary plus turns the lambda, which captures nothing, into a function pointer that fits
    // the struct's field. Its first pixel is Pattern(31, 0), 0x7C005F, where the plain pattern has
    // 0x000040.
    for (const Case& c : {Case{first, Pattern}, Case{last, +flipped}}) {
        CAPTURE(c.graph);
        ClearDrawTarget();
        REQUIRE(DrawGraphAt(0, 0, c.graph, 0) == 0);
        const std::vector<uint32_t> p = ReadRgb(0, 0, 32, 32);
        CHECK(p[0] == c.pattern(0, 0));
        CHECK(p[31 * 32 + 31] == c.pattern(31, 31));
    }
    int width = 0, height = 0;
    const std::vector<uint32_t> texels = TileTexels(missing, &width, &height);
    // The texture exists and is readable although its file is gone, and each texel, alpha
    // included, must be 0.
    CHECK(std::count(texels.begin(), texels.end(), 0u) == int(texels.size()));
}
