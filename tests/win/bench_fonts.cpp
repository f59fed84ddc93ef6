// Font drawing benchmark under Wine inside Xvfb, on the Direct3D and the
// software renderer: a "%.1fFPS" string drawn from a warm glyph cache each
// frame, against a string of 100 different kanji drawn after the cache was
// emptied (every glyph rendered through GDI first); the cached string also
// under a blend image the user set, which the glyphs do not read. Glyph renders are counted
// through the font platform seam. Rounds interleave both sides; the report
// gives the median time per string and the spread (lowest to highest round).
// Each round is short and ends as a frame does (the device's work read back,
// the messages pumped): Wine's device thread stalled when tens of thousands
// of draws were queued without either.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/api/app.h"
#include "engine/font/font.h"
#include "testing/font/font_testing.h"
#include "testing/graphics/graphics_testing.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/vertex_batch.h"
#include "bench/bench_common.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr int kRounds = 7;
int g_renders = 0;
FontPlatformCalls g_counting;

int32_t CountingOutline(void* context, unsigned code, int format, GlyphMetrics* metrics, void* buffer, uint32_t size) {
    if (!buffer) ++g_renders;
    return DefaultFontPlatformCalls().glyphOutline(context, code, format, metrics, buffer, size);
}

// 100 different kanji: the first 100 codes of the level-1 kanji rows.
std::string HundredKanji() {
    std::string s;
    for (int lead = 0x88, trail = 0x9F; int(s.size()) < 200;) {
        s += char(lead);
        s += char(trail);
        if (++trail == 0xFD) {
            trail = 0x40;
            ++lead;
        }
        if (trail == 0x7F) ++trail;
    }
    return s;
}

// Ink left by one draw: pixels that are not the black background.
int Ink() {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, 640, 480});
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) n += Rgb(p, x, y) != 0;
    return n;
}

struct Sample {
    double median, low, high;
};
Sample Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return Sample{v[v.size() / 2], v.front(), v.back()};
}

bool Run(bool direct3D) {
    const char* name = direct3D ? "Direct3D" : "software";
    SetBackgroundColorForTest(0, 0, 0);
    GraphicsEngine engine("font benchmark", 640, 480, 32, direct3D);
    if (!engine.ok) {
        std::printf("bench fonts %s: the engine did not start\n", name);
        return false;
    }
    SetDrawTarget(kDrawScreenBack);
    int font = CreateFontToHandle(nullptr, 22, 2, 0, 1, -1, 0, -1, -1);
    if (font == -1) return false;
    uint32_t red = PackColor(255, 0, 0);
    const std::string kanji = HundredKanji();

    // Each side checked once: the ink it leaves and the renders it needs.
    ClearDrawTarget();
    DrawFormatTextWithFont(10, 10, red, font, "%.1fFPS", 19.96);
    g_renders = 0;
    ClearDrawTarget();
    DrawFormatTextWithFont(10, 10, red, font, "%.1fFPS", 19.96);
    int fpsRenders = g_renders, fpsInk = Ink();
    ResetGlyphCache(font);
    g_renders = 0;
    ClearDrawTarget();
    DrawTextWithFont(0, 40, kanji.c_str(), red, font, 0, 0);
    int kanjiRenders = g_renders, kanjiInk = Ink();
    const int gate = MakeBlankGraph(64, 64);
    SetBlendImage(gate, 0, 0);
    ClearDrawTarget();
    DrawFormatTextWithFont(10, 10, red, font, "%.1fFPS", 19.96);
    int gatedInk = Ink();
    SetBlendImage(-1, 0, 0);
    if (fpsRenders != 0 || kanjiRenders != 100 || fpsInk < 50 || kanjiInk < 2000 || gate == -1 ||
        (direct3D && gatedInk != fpsInk)) {
        std::printf("bench fonts %s: check failed (renders %d and %d, ink %d, %d and %d under a blend image)\n", name,
                    fpsRenders, kanjiRenders, fpsInk, kanjiInk, gatedInk);
        ReleaseFontHandle(font);
        return false;
    }

    std::vector<double> warm, gated, cold;
    double fps = 19.9;
    auto cachedString = [&] {
        DrawFormatTextWithFont(10, 10, red, font, "%.1fFPS", fps);
        fps += 0.1;
        if (fps > 20.0) fps = 19.9;
        RenderVertexBatch();
    };
    for (int round = 0; round < kRounds; ++round) {
        warm.push_back(bench::AverageNs(cachedString, 20) / 1e6);
        Ink();                    // waits for the device to finish the round's draws
        ProcessEngineMessages();  // as a frame would
        SetBlendImage(gate, 0, 0);
        gated.push_back(bench::AverageNs(cachedString, 20) / 1e6);
        SetBlendImage(-1, 0, 0);
        Ink();
        ProcessEngineMessages();
        cold.push_back(bench::AverageNs([&] {
                           ResetGlyphCache(font);
                           DrawTextWithFont(0, 40, kanji.c_str(), red, font, 0, 0);
                           RenderVertexBatch();
                       },
                                        40) /
                       1e6);
        Ink();
        ProcessEngineMessages();
    }
    Sample w = Summarise(warm), g = Summarise(gated), c = Summarise(cold);
    std::printf(
        "bench fonts %s: cached \"%%.1fFPS\" %.4f ms per string (%.4f to %.4f), %d glyph renders; "
        "the same under a blend image %.4f ms (%.4f to %.4f); "
        "100 kanji, cold cache %.3f ms per string (%.3f to %.3f), %d glyph renders; ratio %.1fx\n",
        name, w.median, w.low, w.high, fpsRenders, g.median, g.low, g.high, c.median, c.low, c.high, kanjiRenders,
        c.median / w.median);
    std::fflush(stdout);
    ReleaseFontHandle(font);
    FreeGraph(gate);
    return true;
}

}  // namespace

int main() {
    g_counting = DefaultFontPlatformCalls();
    g_counting.glyphOutline = CountingOutline;
    SetFontPlatformCallsForTest(&g_counting);
    bool ok = Run(false);
    ok = Run(true) && ok;
    SetFontPlatformCallsForTest(nullptr);
    return ok ? 0 : 1;
}
