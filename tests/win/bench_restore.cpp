// The restore after a lost device against loading the same graphics the first
// time, under Wine inside Xvfb (Direct3D 9 on Mesa): 200 graphics, 100 of them
// from their own PNG files and 100 as four cells each of 25 shared files.
//   - full, like with like: RestoreGraphSystem (the device released and created
//     again, textures made, pixels from the files) against what the first load
//     of a program stands on: the graphics system ended and started again (as a
//     screen-mode change does: the device released and created) and all 200 loaded;
//   - full against the first load alone (the device's re-creation, which only
//     the restore pays there, shows as the gap between the two lines);
//   - graphics only: textures released and made again and the pixels reloaded,
//     against the first load alone.
// Every side is checked before timing (every graphic reads back its file's
// pixels); the sides run in rounds whose order turns around every round, and
// each line gives the median ratio of the rounds with its spread (first load
// time over restore time: above 1, the restore is faster).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/graphics.h"
#include "support/image_fixtures.h"
#include "bench/bench_common.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

namespace {

constexpr int kCells = 4;
constexpr int kSide = 64;
// 100 single graphics and 25 files of four tiles (200 graphics); a quarter of them bounded.
const int kSingles = bench::Sized(100, 25);
const int kShared = bench::Sized(25, 6);
const int kRounds = bench::Sized(7, 3);  // a round restores and loads every graphic: seconds under Wine

uint32_t Color(int x, int y) { return uint32_t(x * 4 & 0xFF) << 16 | uint32_t(y * 4 & 0xFF) << 8 | uint32_t((x + y) & 0xFF); }

std::string SingleName(int i) { return "bench_restore_single_" + std::to_string(i) + ".png"; }
std::string SharedName(int i) { return "bench_restore_shared_" + std::to_string(i) + ".png"; }

std::vector<int> LoadAll() {
    std::vector<int> handles;
    for (int i = 0; i < kSingles; ++i) handles.push_back(LoadGraphFile(SingleName(i).c_str()));
    for (int i = 0; i < kShared; ++i) {
        int cells[kCells];
        if (LoadGraphTiles(SharedName(i).c_str(), kCells, kCells, 1, kSide, kSide, cells) != 0) return {};
        handles.insert(handles.end(), cells, cells + kCells);
    }
    return handles;
}

// Every graphic drawn and its corner pixels read back against its file.
bool AllShowTheirFiles(const std::vector<int>& handles) {
    if (handles.size() != size_t(kSingles + kShared * kCells)) return false;
    for (size_t i = 0; i < handles.size(); ++i) {
        int cell = i < size_t(kSingles) ? 0 : int(i - kSingles) % kCells;
        ClearDrawTarget();
        if (DrawGraphAt(0, 0, handles[i], 0) != 0) return false;
        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kSide, kSide});
        if (!p.ok || Rgb(p, 0, 0) != Color(cell * kSide, 0) ||
            Rgb(p, kSide - 1, kSide - 1) != Color(cell * kSide + kSide - 1, kSide - 1))
            return false;
    }
    return true;
}

void FreeAll(std::vector<int>& handles) {
    for (int h : handles) FreeGraph(h);
    handles.clear();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void ReportRounds(const char* name, const std::vector<double>& ratios, const std::vector<double>& ours,
                  const std::vector<double>& theirs) {
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("bench %s: %.2fx (median of %d rounds, spread %.2fx to %.2fx; %.1f ms vs %.1f ms)\n", name,
                Median(ratios), int(ratios.size()), *low, *high, Median(ours), Median(theirs));
    std::fflush(stdout);
}

}  // namespace

int main() {
    for (int i = 0; i < kSingles; ++i) WriteWholeFile(SingleName(i), PatternPng(kSide, kSide, Color));
    for (int i = 0; i < kShared; ++i) WriteWholeFile(SharedName(i), PatternPng(kSide * kCells, kSide, Color));
    SetVSyncWait(0);
    GraphicsEngine engine("restore benchmark", 640, 480, 32);
    if (!engine.ok || !HasDirect3DDevice()) {
        std::printf("bench restore: no Direct3D device\n");
        return 1;
    }
    SetCreateWithTransparentColor(0);
    std::vector<int> handles;
    // The graphics system ended and started again at the same mode (its device
    // released and created, every graphic freed), then all loaded.
    auto startAndLoad = [&] {
        handles.clear();
        TerminateGraphics();
        if (InitializeGraphics() != 0) return;
        SetDrawTarget(kDrawScreenBack);
        SetCreateWithTransparentColor(0);  // a start sets the creation settings back to their defaults
        handles = LoadAll();
    };
    auto firstLoad = [&] {
        FreeAll(handles);
        handles = LoadAll();
    };
    auto restore = [&] { RestoreGraphSystem(); };
    auto texturesAndPixels = [&] {
        ReleaseAllGraphTextures();
        RecreateAllGraphTextures();
        RestoreGraphs();
    };

    SetDrawTarget(kDrawScreenBack);
    handles = LoadAll();
    bool ok = AllShowTheirFiles(handles);
    startAndLoad();
    ok = ok && AllShowTheirFiles(handles);
    restore();
    ok = ok && HasDirect3DDevice() && AllShowTheirFiles(handles);
    texturesAndPixels();
    ok = ok && AllShowTheirFiles(handles);
    if (!ok) {
        std::printf("bench restore: a graphic did not show its file's pixels\n");
        return 1;
    }

    std::vector<double> started, first, full, part;
    auto timed = [](std::vector<double>& into, auto&& side) {
        const double start = bench::NowMs();
        side();
        into.push_back(bench::NowMs() - start);
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            timed(started, startAndLoad);
            timed(full, restore);
            timed(first, firstLoad);
            timed(part, texturesAndPixels);
        } else {
            timed(part, texturesAndPixels);
            timed(first, firstLoad);
            timed(full, restore);
            timed(started, startAndLoad);
        }
    }
    ok = AllShowTheirFiles(handles);
    auto ratios = [](const std::vector<double>& base, const std::vector<double>& ours) {
        std::vector<double> r;
        for (size_t i = 0; i < ours.size(); ++i) r.push_back(base[i] / ours[i]);
        return r;
    };
    const std::string graphics = std::to_string(kSingles + kShared * kCells) + " graphics";
    ReportRounds(("restore of " + graphics + ", full, vs graphics start and first load").c_str(),
                 ratios(started, full), full, started);
    ReportRounds(("restore of " + graphics + ", full, vs first load alone").c_str(), ratios(first, full), full, first);
    ReportRounds(("restore of " + graphics + ", textures and pixels, vs first load alone").c_str(),
                 ratios(first, part), part, first);
    FreeAll(handles);
    SetCreateWithTransparentColor(1);
    if (!ok) std::printf("bench restore: a graphic did not show its file's pixels after the rounds\n");
    return ok ? 0 : 1;
}
