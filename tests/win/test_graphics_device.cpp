// The Direct3D 9 device under Wine inside Xvfb (1920 x 1080 x 24): start-up and
// its log, screen-mode requests, the depth buffer, the default camera of a draw
// target, clearing and reading the draw target back.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>
#include <float.h>

#include <string>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/win/d3d_objects.h"
#include "support/engine_test_support.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "graphics device test";

// A null surface gives the zeroed description, so a caller's check fails on Format 0 or a width of
// 0 instead of dereferencing null. The surface is borrowed: no reference is added or released
// here.
D3DSURFACE_DESC DescOf(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    if (surface) surface->GetDesc(&desc);
    return desc;
}

}  // namespace

TEST_CASE("start-up logs the device and the format choices in table order; a 32-bit desktop forces depth 32") {
    GraphicsEngine engine(kTitle, 640, 480, 16);
    REQUIRE(engine.ok);
    // The fixture only reports that the engine started. These two checks make sure that Direct3D
    // was really reached, since the engine can also run on a software renderer.
    CHECK(HasDirect3DDevice() == 1);
    CHECK(GetUseDirect3DFlag() == 1);
    CHECK(GetScreenBitDepth() == 32);  // asked for 16, the desktop is 32-bit
    CHECK(DescOf(TestRenderer().d3d.backBuffer).Format == D3DFMT_X8R8G8B8);
    CHECK(GetDirectDrawObject() != nullptr);

    std::string log = ReadFileText("Log.txt");
    int missing = -1;
    // Entries ending in a line break fix the whole line. Those cut short, such as "D3DFMT_" for
    // the depth buffer, leave the chosen format open because it depends on the adapter and driver.
    long end = FindInOrder(log, {
                                    "DirectDraw オブジェクトの取得を行います....  成功\r\n",
                                    "引き続き初期化処理... 初期化に成功しました\r\n",
                                    "IDirect3D9 オブジェクトを取得します.... 成功\r\n",
                                    "IDirect3DDevice9 オブジェクトを取得します.... ",
                                    "頂点演算を使用します\r\n",
                                    "成功\r\n",
                                    "Driver:",
                                    "画面のフォーマットは D3DFMT_X8R8G8B8 です\r\n",
                                    "Ｚバッファのフォーマットは D3DFMT_",
                                    "16bit カラーフォーマットは D_D3DFMT_",
                                    "32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です\r\n",
                                    "アルファ付き 16bit カラーフォーマットは D_D3DFMT_",
                                    "アルファ付き 32bit カラーフォーマットは D_D3DFMT_",
                                    "アルファテスト用 16bit カラーフォーマットは D_D3DFMT_",
                                    "アルファテスト用 32bit カラーフォーマットは D_D3DFMT_",
                                    "ＤＸＴ１テクスチャフォーマットは",
                                    "ＤＸＴ２テクスチャフォーマットは",
                                    "ＤＸＴ３テクスチャフォーマットは",
                                    "ＤＸＴ４テクスチャフォーマットは",
                                    "ＤＸＴ５テクスチャフォーマットは",
                                    "描画用 16bit カラーフォーマットは ",
                                    "描画用 32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です\r\n",
                                    "描画用アルファ付き 32bit カラーフォーマットは ",
                                    "Ｚバッファを作成します.... 成功\r\n",
                                    // The carried shader pack opens: shaders are used.
                                    "プログラマブルシェーダーを使用します\r\n",
                                },
                           &missing);
    // CAPTURE prints the value only when a later check in this scope fails, so it has to stand
    // before the check of end.
    CAPTURE(missing);
    CHECK(end > 0);
    // The ordered search accepts text between its entries, as after "Driver:", so a failure line
    // could slip through it. The two failure messages are therefore looked for separately.
    CHECK(log.find("Direct3DDevice9 の作成に失敗しました") == std::string::npos);
    CHECK(log.find("シェーダーコードを展開するメモリ領域の確保に失敗しました") == std::string::npos);
    // Each choice once: the table is filled once per device.
    CHECK(CountOccurrences(log, "描画用 32bit カラーフォーマットは") == 1);
}

TEST_CASE("screen-mode requests after start: refused ones change nothing, 16 bits on a 32-bit desktop reports success") {
    GraphicsEngine engine(kTitle, 640, 480, 32);
    REQUIRE(engine.ok);
    // One bad argument at a time: a depth of 24 with a good size, then a zero width, then a zero
    // height, both at a depth of 16.
    CHECK(SetScreenMode(640, 480, 24, 0) == -1);
    CHECK(SetScreenMode(0, 480, 16, 0) == -1);
    CHECK(SetScreenMode(640, 0, 16, 0) == -1);
    int w = 0, h = 0;
    GetScreenModeSize(&w, &h);
    CHECK(w == 640);
    CHECK(h == 480);
    // The size alone would not reveal a restart that ended in the same mode. The missing start
    // message shows that the requests were refused before a restart began.
    CHECK(ReadFileText("Log.txt").find("画面モード変更処理を開始します") == std::string::npos);
    CHECK(ChangeScreenMode(-1, -1, -1, 0, -1) == 0);  // nothing to change: no restart
    CHECK(ReadFileText("Log.txt").find("画面モード変更処理を開始します") == std::string::npos);

    // The window changes to 800 x 600; its depth stays the desktop's. That is what was asked for.
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    // The draw target was moved to the back screen just before, so finding the front screen
    // afterwards is an effect of the restart and not a value left from the start.
    CHECK(SetScreenMode(800, 600, 16, 0) == 0);
    CHECK(GetDrawTarget() == kDrawScreenFront);  // a restart draws on the front screen again
    GetScreenModeSize(&w, &h);
    CHECK(w == 800);
    CHECK(h == 600);
    CHECK(GetScreenBitDepth() == 32);
    REQUIRE(HasDirect3DDevice() == 1);
    // The description is taken from the renderer after the restart, since a surface pointer
    // fetched before it would belong to the old device.
    D3DSURFACE_DESC back = DescOf(TestRenderer().d3d.backBuffer);
    CHECK(back.Width == 800);
    CHECK(back.Height == 600);
    std::string log = ReadFileText("Log.txt");
    CHECK(CountOccurrences(log, "画面モード変更処理を開始します") == 1);
    CHECK(log.find("画面モード変更処理は正常に終了しました") != std::string::npos);
    int qw = 0, qh = 0;
    CHECK(QueryGraphSize(kDrawScreenBack, &qw, &qh) == 0);
    CHECK(qw == 800);

    // The new device draws: a clear reads back.
    SetBackgroundColorForTest(10, 220, 140);
    CHECK(ClearDrawTarget() == 0);
    // The last 10 x 10 pixels of the new size, which gives the count of 100 below. They lie
    // outside the old 640 x 480 area, so a back buffer that had kept its size could not pass.
    DrawTargetPixels pixels = ReadDrawTarget(IntRect{790, 590, 800, 600});
    REQUIRE(pixels.ok);
    CHECK(pixels.CountHolding(10, 220, 140) == 100);

    // The desktop's modes: Xvfb offers its own size.
    CHECK(CountDisplayModes() > 0);
    CHECK(HasDisplayMode(1920, 1080, 32) == 1);
    // Indices run from 0 to the count less one, so the count itself is the first index past the
    // end. It gives a record with a width of -1.
    DisplayModeRecord past = GetDisplayModeData(CountDisplayModes());
    CHECK(past.width == -1);
    // Black again, so that a case running later does not inherit this colour.
    SetBackgroundColorForTest(0, 0, 0);
}

TEST_CASE("an 1800 x 1000 screen gets a 2048 x 1024 depth buffer and the default camera of its size") {
    GraphicsEngine engine(kTitle, 1800, 1000, 32);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    // Both sides are rounded up to a power of two: 1800 to 2048 and 1000 to 1024.
    D3DSURFACE_DESC depth = DescOf(TestRenderer().d3d.depthBuffer);
    CHECK(depth.Width == 2048);
    CHECK(depth.Height == 1024);
    // GetDepthStencilSurface adds a reference to what it returns, which the Release below gives
    // back. The comparison between them is a CHECK, not a REQUIRE, so a mismatch still reaches the
    // Release.
    IDirect3DSurface9* bound = nullptr;
    REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetDepthStencilSurface(&bound)));
    CHECK(bound == TestRenderer().d3d.depthBuffer);
    bound->Release();
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("Ｚバッファを作成します.... 成功") != std::string::npos);

    // The back screen comes twice, so the switch away from it and the return to it are both
    // covered. The camera and viewport must be right after each of the three.
    for (int screen : {kDrawScreenBack, kDrawScreenFront, kDrawScreenBack}) {
        CAPTURE(screen);
        REQUIRE(SetDrawTarget(screen) == 0);
        CHECK(GetDrawTarget() == screen);
        // What the device holds, not what the engine meant to send.
        D3DMATRIX view{}, projection{};
        REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetTransform(D3DTS_VIEW, &view)));
        REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetTransform(D3DTS_PROJECTION, &projection)));
        // The distance at which a 60 degree view spans exactly the 1000 pixel height: 500 /
        // 0.57735 is about 866.03. At that distance one unit in the plane z = 0 covers one pixel.
        float d = 500.0f / 0.57735026f;  // (h / 2) / tan 30 degrees
        // Eye at (w/2, h/2, -d) looking along +z: the view moves the eye to the origin.
        CHECK(view._41 == doctest::Approx(-900.0f));
        CHECK(view._42 == doctest::Approx(-500.0f));
        // The translation row holds the negated eye position, here (-900, -500, 866.03). The ones
        // on the diagonal, checked next, show that the view neither turns nor scales.
        CHECK(view._43 == doctest::Approx(d));
        CHECK(view._11 == doctest::Approx(1.0f));
        CHECK(view._33 == doctest::Approx(1.0f));
        // Perspective of 60 degrees: near = -_43 / _33, far = _33 near / (_33 - 1).
        float nearZ = -projection._43 / projection._33;
        // With near n and far f, _33 is f / (f - n) and _43 is -n f / (f - n), and solving for
        // both gives these two formulas. Here n is about 86.6 and f about 20866, so _33 is about
        // 1.00417.
        float farZ = projection._33 * nearZ / (projection._33 - 1.0f);
        CHECK(nearZ == doctest::Approx(0.1f * d).epsilon(1e-4));
        // The tolerance is wider than for the near plane because _33 - 1 is only about 0.0042. The
        // subtraction magnifies the rounding error of _33 about 240 times.
        CHECK(farZ == doctest::Approx(d + 20000.0f).epsilon(1e-3));
        CHECK(projection._22 == doctest::Approx(1.7320508f).epsilon(1e-4));
        // 1.7320508 is the cotangent of 30 degrees. The horizontal scale is that value times
        // height over width, about 0.962, which keeps pixels square.
        CHECK(projection._11 == doctest::Approx(1.7320508f * 1000.0f / 1800.0f).epsilon(1e-4));
        D3DVIEWPORT9 viewport{};
        REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetViewport(&viewport)));
        CHECK(viewport.Width == 1800);
        CHECK(viewport.Height == 1000);
    }
    // Not every negative number is refused: -3 is accepted while -6 is not. The last call shows
    // that a refusal does not stop the next valid choice.
    CHECK(SetDrawTarget(-3) == 0);
    CHECK(SetDrawTarget(12345) == -1);
    CHECK(SetDrawTarget(-6) == -1);
    CHECK(SetDrawTarget(kDrawScreenBack) == 0);
}

TEST_CASE("the x87 precision a device sets while it lives is put back when the engine ends") {
    // Double precision before the start, whatever an earlier case left.
    _control87(_PC_53, _MCW_PC);
    // A mask of 0 changes nothing and returns the current control word. It is read after the
    // precision is set, so it is the word the engine has to bring back.
    const unsigned before = _control87(0, 0);
    {
        // The inner scope makes the fixture's destructor end the engine before the final
        // comparison.
        GraphicsEngine engine(kTitle, 640, 480, 32);
        REQUIRE(engine.ok);
        REQUIRE(HasDirect3DDevice() == 1);
#if defined(__i386__)
        // Direct3D's own choice for a device made without FPU_PRESERVE.
        CHECK((_control87(0, 0) & _MCW_PC) == _PC_24);
#endif
    }
    // The whole control word is compared, not just its precision bits, so a changed rounding mode
    // or exception mask would fail as well.
    CHECK(_control87(0, 0) == before);
}

TEST_CASE("ClearDrawTarget then LockDrawTarget reads back the background colour") {
    GraphicsEngine engine(kTitle, 640, 480, 32);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    // Packed white has the three colour bytes set and also the bits of the format's spareMask, so
    // the expected value is built from the format instead of being written as 0x00FFFFFF.
    CHECK(PackColor(255, 255, 255) == (0x00FFFFFFu | GetScreenColorFormat()->spareMask));
    // Starting from -1 makes a component that the call leaves unwritten fail the check below.
    int r = -1, g = -1, b = -1;
    GetColorComponents(PackColor(255, 0, 0), &r, &g, &b);
    CHECK((r == 255 && g == 0 && b == 0));

    struct Case {
        int red, green, blue;
        IntRect rect;
    };
    // The rectangles are the whole target, an inner block of 64 x 40, the single last pixel at
    // (639, 479), and a column one pixel wide over the full height.
    const Case cases[] = {
        {30, 160, 90, IntRect{0, 0, 640, 480}},
        {200, 10, 250, IntRect{100, 50, 164, 90}},
        {255, 255, 255, IntRect{639, 479, 640, 480}},
        {0, 0, 0, IntRect{0, 0, 1, 480}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.red);
        SetBackgroundColorForTest(c.red, c.green, c.blue);
        CHECK(ClearDrawTarget() == 0);
        DrawTargetPixels pixels = ReadDrawTarget(c.rect);
        REQUIRE(pixels.ok);
        CHECK(pixels.width == c.rect.right - c.rect.left);
        CHECK(pixels.height == c.rect.bottom - c.rect.top);
        CHECK(pixels.format.redMask == 0x00FF0000u);
        // The count must equal the area, so a single pixel of another colour fails. The inner
        // block, for example, needs 64 * 40 = 2560 matches.
        CHECK(pixels.CountHolding(c.red, c.green, c.blue) == pixels.width * pixels.height);
        // Presenting inside the loop makes the next clear and read-back work on the target as it
        // is after a present.
        CHECK(PresentFrame() == 0);
    }

    // Rectangles outside the target, empty ones, and a second lock are refused.
    BASEIMAGE image{};
    // In order: the right edge one past 640, a negative left edge, a width of zero, a bottom above
    // the top, and the bottom edge one past 480.
    for (IntRect bad : {IntRect{0, 0, 641, 10}, IntRect{-1, 0, 10, 10}, IntRect{10, 10, 10, 20},
                        IntRect{0, 20, 10, 10}, IntRect{0, 0, 10, 481}}) {
        CAPTURE(bad.right);
        CHECK(LockDrawTarget(&bad, &image) == -1);
    }
    IntRect one{5, 5, 6, 6};
    // This lock also shows that the five refusals left no lock open, since a second lock is
    // refused until UnlockDrawTarget has run.
    REQUIRE(LockDrawTarget(&one, &image) == 0);
    CHECK(LockDrawTarget(&one, &image) == -1);
    CHECK(UnlockDrawTarget() == 0);
    CHECK(LockDrawTarget(&one, &image) == 0);
    CHECK(UnlockDrawTarget() == 0);
    SetBackgroundColorForTest(0, 0, 0);
}

TEST_CASE("full screen at the desktop's size in 16 bits: an R5G6B5 back buffer, white packs to 0xFFFF") {
    // The size, window mode and background colour are set before InitEngine, so the engine starts
    // straight into full screen instead of changing mode while it runs.
    ConfigureGraphicsEngine(kTitle, 1920, 1080, 16);
    ChangeWindowMode(0);
    SetBackgroundColorForTest(255, 255, 255);
    bool started = InitEngine() == 0;
    // A failed REQUIRE leaves the case by an exception. This object is declared before the first
    // one, so its destructor still ends the engine and puts window mode and the black background
    // back for the cases that follow.
    struct End {
        ~End() {
            EndEngine();
            ChangeWindowMode(1);
            SetBackgroundColorForTest(0, 0, 0);
        }
    } end;
    REQUIRE(started);
    CHECK(GetFullScreenFlag() == 1);
    REQUIRE(HasDirect3DDevice() == 1);
    CHECK(GetScreenBitDepth() == 16);
    CHECK(DescOf(TestRenderer().d3d.backBuffer).Format == D3DFMT_R5G6B5);
    CHECK(PackColor(255, 255, 255) == 0xFFFFu);
    // Blue fills the low five bits of R5G6B5: 255 is cut to 31, which is 0x1F.
    CHECK(PackColor(0, 0, 255) == 0x001Fu);
    CHECK(ClearDrawTarget() == 0);
    DrawTargetPixels pixels = ReadDrawTarget(IntRect{0, 0, 64, 64});
    REQUIRE(pixels.ok);
    CHECK(pixels.format.colorBitDepth == 16);
    CHECK(pixels.At(0, 0) == 0xFFFFu);
    CHECK(pixels.CountHolding(255, 255, 255) == 64 * 64);
    CHECK(PresentFrame() == 0);
    CHECK(ReadFileText("Log.txt").find("画面のフォーマットは D3DFMT_R5G6B5 です") != std::string::npos);
}

TEST_CASE("full screen: a mode the display cannot take falls back to the mode before, and SetScreenMode says -1") {
    FullScreenEngine engine(kTitle, 1920, 1080, 32);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    // Xvfb offers one size only.
    CHECK(SetScreenMode(800, 600, 32, 0) == -1);
    int w = 0, h = 0;
    GetScreenModeSize(&w, &h);
    CHECK(w == 1920);
    CHECK(h == 1080);
    CHECK(GetScreenBitDepth() == 32);
    CHECK(HasDirect3DDevice() == 1);
    std::string log = ReadFileText("Log.txt");
    // Both messages are expected. The requested mode fails, and then the change completes with the
    // earlier mode, so the log reports a failure followed by a normal end although the call
    // returned -1.
    CHECK(log.find("画面モードの変更に失敗しました") != std::string::npos);
    CHECK(log.find("画面モード変更処理は正常に終了しました") != std::string::npos);
    SetBackgroundColorForTest(1, 2, 3);
    CHECK(ClearDrawTarget() == 0);
    // The bottom right 20 x 20 block, 400 pixels, exists only if the back buffer really has its
    // 1920 x 1080 size again.
    DrawTargetPixels pixels = ReadDrawTarget(IntRect{1900, 1060, 1920, 1080});
    REQUIRE(pixels.ok);
    CHECK(pixels.CountHolding(1, 2, 3) == 400);
    SetBackgroundColorForTest(0, 0, 0);
}
