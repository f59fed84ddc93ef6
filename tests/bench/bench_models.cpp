// Model benchmarks: loading Metasequoia text of 10k and 100k triangles (the
// time should grow about linearly; a bare strtof pass over the same numbers is
// the floor any text reader stands on), and making 1000 models of one base
// (against copying the model record 1000 times into tracked blocks: the least
// a copy can cost). Rounds alternate between the sides; each line reports the
// median and the spread (slowest over quickest round) of both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/grid_model.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/read_model.h"

using namespace pusher_engine;

namespace {

struct Stats {
    double median, spread;
};

Stats Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back() / samples.front()};
}

uint8_t* FileImage(const std::string& text) {
    auto* image = static_cast<uint8_t*>(TrackedAlloc(text.size() + 1, __FILE__, __LINE__));
    std::memcpy(image, text.data(), text.size());
    image[text.size()] = 0;
    return image;
}

int LoadAndFree(const uint8_t* image, size_t size, int expectFaces) {
    const int base = LoadMqoModel(image, int(size), "bench.mqo", "bench", "bench");
    if (base < 0) return -1;
    ModelBaseRecord* record = GetModelBaseRecord(base);
    const int faces = record && record->meshCount == 1 ? record->meshes[0].faceCount : -1;
    DeleteModelBase(base);
    return faces == expectFaces ? 0 : -1;
}

// Every number of the text through strtof: the floor of any reader of it.
long CountNumbers(const char* text, double* sum) {
    long count = 0;
    for (const char* p = text; *p;) {
        if ((*p >= '0' && *p <= '9') || *p == '-') {
            char* end;
            *sum += std::strtof(p, &end);
            p = end;
            ++count;
        } else {
            ++p;
        }
    }
    return count;
}

void BenchLoad(const char* name, int columns, int rows, double* perTriangleNs) {
    const std::string text = GridModel(columns, rows);
    const int triangles = columns * rows * 2;
    uint8_t* image = FileImage(text);
    if (LoadAndFree(image, text.size(), triangles) != 0) {
        std::printf("bench %s: FAILED: the model did not load as written\n", name);
        std::exit(1);
    }
    double sum = 0;
    const long numbers = CountNumbers(text.c_str(), &sum);
    // Vertices: 3 numbers; faces: corner count, 3 indices, M, 6 UVs; plus the header values.
    const long expected = long(columns + 1) * (rows + 1) * 3 + long(triangles) * 11;
    if (numbers < expected) {
        std::printf("bench %s: FAILED: the strtof pass found %ld numbers, fewer than %ld\n", name, numbers, expected);
        std::exit(1);
    }
    std::vector<double> ours, base;
    for (int round = 0; round < 7; ++round) {
        double start = bench::NowNs();
        LoadAndFree(image, text.size(), triangles);
        ours.push_back(bench::NowNs() - start);
        start = bench::NowNs();
        double s = 0;
        CountNumbers(text.c_str(), &s);
        base.push_back(bench::NowNs() - start);
    }
    TrackedFree(image);
    const Stats o = Summarise(ours), b = Summarise(base);
    *perTriangleNs = o.median / triangles;
    std::printf(
        "bench %s: %.2fx vs strtof over its numbers (%.2f ms vs %.2f ms median; spread %.2f vs %.2f; "
        "%d triangles, %zu bytes)\n",
        name, b.median / o.median, o.median / 1e6, b.median / 1e6, o.spread, b.spread, triangles, text.size());
    std::fflush(stdout);
}

// A model of four one-triangle frames (a top frame and three below it, each
// `step` higher than the last), as LoadModel makes it; exits when it fails.
int FourPartModel(float step, const char* bench) {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("coin")};
    for (int i = 0; i < 4; ++i) {
        mqo::ObjectDesc o;
        o.name = "part" + std::to_string(i);
        o.depth = i ? 1 : 0;
        o.translation[1] = step * float(i);
        o.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
        o.faces = {{{0, 1, 2}, 0, {}, {}}};
        d.objects.push_back(o);
    }
    const std::string text = mqo::WriteDocument(d);
    uint8_t* image = FileImage(text);
    const int baseHandle = LoadMqoModel(image, int(text.size()), "coin.mqo", "coin", "bench");
    TrackedFree(image);
    const int first = AddModelHandle();
    if (baseHandle < 0 || first < 0 || SetupModelFromBase(first, baseHandle) != 0) {
        std::printf("bench %s: FAILED: no model\n", bench);
        std::exit(1);
    }
    return first;
}

void BenchDuplicates() {
    const int first = FourPartModel(0.0f, "duplicate");
    // The record block's size, as the tracked heap counts it.
    const int64_t before = GetTrackedAllocSize();
    const int probe = DuplicateModel(first);
    const size_t recordBytes = size_t(GetTrackedAllocSize() - before);
    DeleteModel(probe);

    std::vector<int> handles(1000);
    std::vector<void*> copies(1000);
    ModelHandleRecord* source = GetModelRecord(first);
    std::vector<double> ours, base;
    for (int round = 0; round < 9; ++round) {
        double start = bench::NowNs();
        for (int& h : handles) h = DuplicateModel(first);
        ours.push_back(bench::NowNs() - start);
        for (int h : handles) {
            if (!GetModelRecord(h) || GetModelRecord(h)->base != source->base) {
                std::printf("bench duplicate: FAILED: a duplicate does not share the base\n");
                std::exit(1);
            }
            DeleteModel(h);
        }
        start = bench::NowNs();
        for (void*& c : copies) {
            c = TrackedAlloc(recordBytes, __FILE__, __LINE__);
            std::memcpy(c, source, recordBytes);
        }
        base.push_back(bench::NowNs() - start);
        for (void* c : copies) TrackedFree(c);
    }
    const Stats o = Summarise(ours), b = Summarise(base);
    std::printf(
        "bench duplicate 1000 models: %.2fx vs tracked alloc + memcpy of the record (%.1f us vs %.1f us "
        "median; spread %.2f vs %.2f; %zu-byte records)\n",
        b.median / o.median, o.median / 1e3, b.median / 1e3, o.spread, b.spread, recordBytes);
    std::fflush(stdout);
}

// World matrices of 1000 models moved every frame: the stale-bit update
// against the bare matrix products it must do (rotate x scale x translate,
// transposed, then each frame below its parent).
void BenchMatrices() {
    const int first = FourPartModel(1.0f, "matrices");
    std::vector<int> handles(1000);
    handles[0] = first;
    for (size_t i = 1; i < handles.size(); ++i) handles[i] = DuplicateModel(first);
    const ModelBaseRecord* base = GetModelRecord(first)->base;
    std::vector<Matrix3x4> bare(handles.size() * size_t(base->frameCount + 1));
    float frameNumber = 0;
    auto ours = [&]() {
        frameNumber += 1;
        for (size_t i = 0; i < handles.size(); ++i) {
            SetModelPosition(handles[i], float(i) + frameNumber, frameNumber, 0);
            SetModelRotation(handles[i], 0, frameNumber * 0.01f, 0);
            UpdateModelMatrices(GetModelRecord(handles[i]));
        }
    };
    auto baseline = [&]() {
        for (size_t i = 0; i < handles.size(); ++i) {
            Matrix4x4 r, sc, t, rs, w;
            MakeXYZRotationMatrix(&r, 0, frameNumber * 0.01f, 0);
            MakeScaleMatrix(&sc, 1, 1, 1);
            MakeTranslateMatrix(&t, float(i) + frameNumber, frameNumber, 0);
            MultiplyMatrix(&rs, &r, &sc);
            MultiplyMatrix(&w, &rs, &t);
            Matrix3x4* out = &bare[i * size_t(base->frameCount + 1)];
            Matrix4x4To3x4(&out[0], &w);
            for (int f = 0; f < base->frameCount; ++f) {
                const ModelBaseFrame& frame = base->frames[f];
                const Matrix3x4& parent = frame.parent ? out[1 + frame.parent->index] : out[0];
                if (frame.matrixKind == 0)
                    out[1 + f] = parent;
                else if (frame.matrixKind == 1)
                    TranslateMatrix3x4(&parent, &frame.restMatrix, &out[1 + f]);
                else
                    MultiplyMatrix3x4(&parent, &out[1 + f], &frame.restMatrix);
            }
        }
    };
    ours();
    baseline();
    for (size_t i = 0; i < handles.size(); ++i) {
        const ModelHandleRecord* r = GetModelRecord(handles[i]);
        for (int f = 0; f < base->frameCount; ++f)
            if (std::memcmp(&r->frames[f].worldMatrix, &bare[i * size_t(base->frameCount + 1) + 1 + size_t(f)],
                            sizeof(Matrix3x4)) != 0) {
                std::printf("bench matrices: FAILED: model %zu frame %d differs from the bare products\n", i, f);
                std::exit(1);
            }
    }
    std::vector<double> o, b;
    for (int round = 0; round < 9; ++round) {
        double start = bench::NowNs();
        ours();
        o.push_back(bench::NowNs() - start);
        start = bench::NowNs();
        baseline();
        b.push_back(bench::NowNs() - start);
    }
    const Stats so = Summarise(o), sb = Summarise(b);
    std::printf(
        "bench matrices of 1000 moved models (4 frames each): %.2fx vs the bare matrix products (%.1f us vs "
        "%.1f us median; spread %.2f vs %.2f)\n",
        sb.median / so.median, so.median / 1e3, sb.median / 1e3, so.spread, sb.spread);
    std::fflush(stdout);
    for (int h : handles) DeleteModel(h);
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    StartModelSystem(1);
    double small = 0, large = 0;
    BenchLoad("load Metasequoia 10k triangles", 100, 50, &small);
    BenchLoad("load Metasequoia 100k triangles", 100, 500, &large);
    // A face is a small record plus a run of indices a corner in a shared pool, so the
    // intermediate record grows with what the faces hold.
    std::printf(
        "bench load growth: 100k-triangle time / 10k-triangle time = %.2f (10 is linear; %.0f vs %.0f ns "
        "per triangle; a triangle's record %zu bytes)\n",
        large * 100000 / (small * 10000), small, large,
        sizeof(ReadModelFace) + 3 * sizeof(int32_t) * size_t(3 + 1));  // the loaders' corners hold one coordinate set
    BenchDuplicates();
    BenchMatrices();
    TerminateModelSystem();
    return 0;
}
