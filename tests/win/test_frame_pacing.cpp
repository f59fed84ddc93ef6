// Frame pacing: a frame of the game's shape (clear, present, pump, sleep) shows
// the picture once, and the window procedure's repaint does not feed on its
// own presents. Under Wine every present exposes the window again; a paint
// that answered each exposure with another present ran five presents a frame.
#include <doctest/doctest.h>

#include <windows.h>

#include <d3d9.h>

#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/win/d3d_objects.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr const char* kTitle = "frame pacing test";

// Counts the swap chain's presents by taking its Present slot in the table of
// methods (shared by every swap chain of the runtime) for the test's length.
class PresentCounter {
public:
    explicit PresentCounter(IDirect3DSwapChain9* chain) {
        if (!chain) return;
        slot_ = *reinterpret_cast<void***>(chain) + kPresentSlot;
        DWORD old = 0;
        if (!VirtualProtect(slot_, sizeof(void*), PAGE_EXECUTE_READWRITE, &old)) {
            slot_ = nullptr;
            return;
        }
        original_ = reinterpret_cast<PresentCall>(*slot_);
        *slot_ = reinterpret_cast<void*>(&Counting);
        VirtualProtect(slot_, sizeof(void*), old, &old);
        count_ = 0;
    }
    ~PresentCounter() {
        if (!slot_) return;
        DWORD old = 0;
        VirtualProtect(slot_, sizeof(void*), PAGE_EXECUTE_READWRITE, &old);
        *slot_ = reinterpret_cast<void*>(original_);
        VirtualProtect(slot_, sizeof(void*), old, &old);
    }
    bool installed() const { return slot_ != nullptr; }
    static int count() { return count_; }

private:
    using PresentCall = HRESULT(STDMETHODCALLTYPE*)(IDirect3DSwapChain9*, const RECT*, const RECT*, HWND,
                                                    const RGNDATA*, DWORD);
    static constexpr int kPresentSlot = 3;  // after QueryInterface, AddRef, Release

    static HRESULT STDMETHODCALLTYPE Counting(IDirect3DSwapChain9* chain, const RECT* source, const RECT* dest,
                                              HWND window, const RGNDATA* dirty, DWORD flags) {
        ++count_;
        return original_(chain, source, dest, window, dirty, flags);
    }

    void** slot_ = nullptr;
    static inline PresentCall original_ = nullptr;
    static inline int count_ = 0;
};

// Counts the paints the main window gets, handing each on to the engine.
WNDPROC g_engineProc = nullptr;
int g_paints = 0;

LRESULT CALLBACK PaintCountingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) ++g_paints;
    return CallWindowProcA(g_engineProc, window, message, wparam, lparam);
}

struct PaintCounter {
    PaintCounter() {
        window = reinterpret_cast<HWND>(GetEngineWindowHandle());
        g_paints = 0;
        g_engineProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintCountingProc)));
    }
    ~PaintCounter() { SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_engineProc)); }
    HWND window = nullptr;
};

double NowMs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Pumps as an idle program does, for about that long.
void PumpFor(DWORD milliseconds) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < milliseconds; Sleep(5)) ProcessEngineMessages();
}

}  // namespace

TEST_CASE(
    "the game's frame shape (1800 x 1000 at scale 0.6, back screen) presents once a frame; a paint long "
    "after the last frame shows it once more and its echoes do not") {
    GraphicsEngine engine(kTitle, 1800, 1000, 32, true, 0.6);
    REQUIRE(engine.ok);
    REQUIRE(HasDirect3DDevice() == 1);
    RECT client{};
    GetClientRect(reinterpret_cast<HWND>(GetEngineWindowHandle()), &client);
    REQUIRE(client.right == 1080);
    REQUIRE(client.bottom == 600);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    PumpFor(200);  // what start-up left to paint

    PresentCounter presents(TestRenderer().d3d.swapChain);
    REQUIRE(presents.installed());
    PaintCounter paints;

    constexpr int kFrames = 20;
    double pumpMs = 0, frameStart = NowMs();
    for (int frame = 0; frame < kFrames; ++frame) {
        SetBackgroundColorForTest(frame * 12, 80, 160);
        REQUIRE(ClearDrawTarget() == 0);
        REQUIRE(PresentFrame() == 0);
        double pumpStart = NowMs();
        REQUIRE(ProcessEngineMessages() == 0);
        pumpMs += NowMs() - pumpStart;
        Sleep(50);
    }
    double frameMs = (NowMs() - frameStart) / kFrames;
    MESSAGE("per frame: ", double(PresentCounter::count()) / kFrames, " presents, ", double(g_paints) / kFrames,
            " paints, pump ", pumpMs / kFrames, " ms, frame ", frameMs, " ms (50 ms of it asleep)");
    // One present of its own a frame; the paints that echo it add none.
    CHECK(PresentCounter::count() >= kFrames);
    CHECK(PresentCounter::count() <= kFrames + 2);

    // Left alone, the window settles: no present without a paint that asks for one. A loaded
    // machine delivers the last echoes late, so wait for a quiet spell (capped) rather than
    // for a fixed time; a window that never settles fails the cap.
    int settled = PresentCounter::count();
    int quietSpells = 0;
    for (int spell = 0; spell < 40 && quietSpells < 2; ++spell) {
        PumpFor(300);
        const int now = PresentCounter::count();
        quietSpells = now == settled ? quietSpells + 1 : 0;
        settled = now;
    }
    CHECK(quietSpells == 2);
    CHECK(settled <= kFrames + 3);

    // Damage well after the last frame: the paint shows that frame again, once.
    InvalidateRect(paints.window, nullptr, FALSE);
    for (int spell = 0; spell < 40 && PresentCounter::count() == settled; ++spell) PumpFor(100);
    PumpFor(400);
    CHECK(PresentCounter::count() == settled + 1);
    SetBackgroundColorForTest(0, 0, 0);
}

namespace {

// The colour at a point of the main window's client area, read through GDI.
COLORREF WindowPixel(int x, int y) {
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    HDC dc = GetDC(window);
    COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return color;
}

void PaintWindowBlack() {
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    HDC dc = GetDC(window);
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    GdiFlush();
    ReleaseDC(window, dc);
}

}  // namespace

TEST_CASE("a paint well after the last frame puts the back screen's picture back into the window") {
    SetBackgroundColorForTest(40, 200, 90);
    GraphicsEngine engine(kTitle, 640, 480, 32, false);
    REQUIRE(engine.ok);
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    PumpFor(200);
    REQUIRE(ClearDrawTarget() == 0);
    REQUIRE(PresentFrame() == 0);
    CHECK(WindowPixel(320, 240) == RGB(40, 200, 90));
    PumpFor(300);

    // Blackened behind the engine's back, then reported damaged.
    PaintWindowBlack();
    REQUIRE(WindowPixel(320, 240) == RGB(0, 0, 0));
    InvalidateRect(reinterpret_cast<HWND>(GetEngineWindowHandle()), nullptr, FALSE);
    PumpFor(200);
    CHECK(WindowPixel(320, 240) == RGB(40, 200, 90));
    CHECK(WindowPixel(0, 0) == RGB(40, 200, 90));
    CHECK(WindowPixel(639, 479) == RGB(40, 200, 90));
    SetBackgroundColorForTest(0, 0, 0);
}
