// DirectX model loading: one 50k-triangle grid read from text, from "bin 0032"
// and, with the same geometry, from Metasequoia text. Each side's base is
// checked (one mesh of 50k faces) before timing; rounds alternate between the
// sides and each line reports medians and spreads (slowest over quickest).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/x_writer.h"

using namespace pusher_engine;

namespace {

constexpr int kColumns = 125, kRows = 200;  // 50000 triangles
// Each grid cell is split into two triangles, so 125 x 200 cells give 50000; LoadAndFree holds
// every load to this number.
constexpr int kTriangles = kColumns * kRows * 2;

using Loader = int (*)(const uint8_t*, int, const char*, const char*, const char*);

// One format under test. The loader reads image, a heap copy of bytes with a zero after it that
// main makes and frees; the length passed on and the size reported come from bytes. The samples
// are nanoseconds, one per round.
struct Side {
    const char* name;
    Loader load;
    std::string bytes;
    uint8_t* image;
    std::vector<double> samples;
};

// Both grid builders take z from here, so the formats carry the same surface. The remainder keeps
// heights between 0 and 0.10: x = 1, y = 2 gives 13 % 11 = 2, so 0.02.
float Height(int x, int y) { return float((x * 7 + y * 3) % 11) * 0.01f; }

// Vertices are stored once and shared by neighbouring cells: 126 x 201 = 25326 of them for 50000
// triangles, each with its own UV at the same index.
std::string GridX(xfile::Form form) {
    xfile::Document d;
    d.templates = false;
    xfile::MeshDesc m;
    m.name = "grid";
    for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x <= kColumns; ++x) {
            m.vertices.push_back({{x * 0.125f, y * 0.25f, Height(x, y)}});
            m.uv.push_back({{float(x) / kColumns, float(y) / kRows}});
        }
    const int stride = kColumns + 1;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            // The corners go round the cell as a, b, c, e, and both triangles share the diagonal
            // a-c. With a stride of 126, the cell at x = 0, y = 1 has a = 126, b = 127, c = 253, e
            // = 252.
            const int a = y * stride + x, b = a + 1, c = a + stride + 1, e = a + stride;
            m.faces.push_back({a, b, c});
            m.faces.push_back({a, c, e});
        }
    d.meshes = {m};
    return xfile::WriteDocument(d, form);
}

// Vertex order and face corners must match GridX, or the comparison between formats would no
// longer be about the same geometry. Here UVs belong to face corners, so shared vertices have
// theirs written again for each face.
std::string GridMqo() {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("grid")};
    mqo::ObjectDesc o;
    o.name = "grid";
    for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x <= kColumns; ++x) o.vertices.push_back({x * 0.125f, y * 0.25f, Height(x, y)});
    const int stride = kColumns + 1;
    // Recovers column and row from the vertex index: 127 is column 1, row 1, giving 1/125 and
    // 1/200, the values GridX stores for that vertex.
    auto uv = [](int v) { return std::vector<float>{float(v % (kColumns + 1)) / kColumns, float(v / (kColumns + 1)) / kRows}; };
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            const int a = y * stride + x, b = a + 1, c = a + stride + 1, e = a + stride;
            for (auto corners : {std::vector<int>{a, b, c}, std::vector<int>{a, c, e}}) {
                std::vector<float> uvs;
                for (int v : corners) {
                    const auto t = uv(v);
                    uvs.insert(uvs.end(), t.begin(), t.end());
                }
                o.faces.push_back({corners, 0, uvs, {}});
            }
        }
    d.objects = {o};
    return mqo::WriteDocument(d);
}

// 0 when the load made one mesh holding every triangle.
int LoadAndFree(const Side& side) {
    const int base = side.load(side.image, int(side.bytes.size()), "bench", "bench", "bench");
    if (base < 0) return -1;
    ModelBaseRecord* record = GetModelBaseRecord(base);
    int faces = 0;
    // A null record leaves the sum at 0, which ends as a failure after the model has still been
    // deleted.
    for (int i = 0; record && i < record->meshCount; ++i) faces += record->meshes[i].faceCount;
    DeleteModelBase(base);
    return faces == kTriangles ? 0 : -1;
}

// Takes a copy because sorting would lose the order of the caller's samples. The list must not be
// empty; the seven rounds pick index 3, a true middle.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Spread(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) / *std::min_element(v.begin(), v.end());
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    StartModelSystem(1);
    // The order matters: the ratios at the end of main pick the sides by index.
    Side sides[] = {{"DirectX text", LoadXFile, GridX(xfile::Form::kText), nullptr, {}},
                    {"DirectX bin 0032", LoadXFile, GridX(xfile::Form::kBinary32), nullptr, {}},
                    {"Metasequoia text", LoadMqoModel, GridMqo(), nullptr, {}}};
    for (Side& s : sides) {
        s.image = static_cast<uint8_t*>(TrackedAlloc(s.bytes.size() + 1, __FILE__, __LINE__));
        std::memcpy(s.image, s.bytes.data(), s.bytes.size());
        s.image[s.bytes.size()] = 0;
        if (LoadAndFree(s) != 0) {
            std::printf("bench %s: FAILED: the grid did not load as written\n", s.name);
            return 1;
        }
    }
    for (int round = 0; round < 7; ++round)
        for (Side& s : sides) {
            const double start = bench::NowNs();
            // The time covers deleting the model as well as loading it. The result is ignored here
            // because the same image already passed the check above.
            LoadAndFree(s);
            s.samples.push_back(bench::NowNs() - start);
        }
    const Side& text = sides[0];
    for (const Side& s : sides)
        std::printf("bench load %s, %d triangles: %.2f ms median, spread %.2f, %zu bytes\n", s.name, kTriangles,
                    Median(s.samples) / 1e6, Spread(s.samples), s.bytes.size());
    std::printf("bench DirectX text / bin 0032 time: %.2fx\n", Median(text.samples) / Median(sides[1].samples));
    std::printf("bench Metasequoia text / DirectX text time: %.2fx\n", Median(sides[2].samples) / Median(text.samples));
    for (Side& s : sides) TrackedFree(s.image);
    TerminateModelSystem();
    return 0;
}
