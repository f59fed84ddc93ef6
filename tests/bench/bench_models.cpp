// Model benchmarks: loading Metasequoia text of 10k and 100k triangles (the
// time should grow about linearly; a bare strtof pass over the same numbers is
// the floor any text reader stands on), and making 1000 models of one base
// (against copying the model record 1000 times into tracked blocks: the least
// a copy can cost). Rounds alternate between the sides; each line reports the
// median and the spread (slowest over quickest round) of both.
#include <algorithm>
#include <cmath>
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
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model_draw.h"
#include "testing/graphics/renderer_testing.h"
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
    // The baseline is a floor, not the same work: a copied record still points into
    // its source, where a duplicate lays out its own (frames, meshes, lists, their
    // links and defaults) and takes a handle. The line says so.
    std::printf(
        "bench duplicate 1000 models: %.2fx vs tracked alloc + memcpy of the record (%.1f us vs %.1f us "
        "median; spread %.2f vs %.2f; %zu-byte records; a floor: ours also takes a handle and lays out "
        "the record's own frames, meshes and lists)\n",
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
    // The same products on both sides; ours also takes the placement through the
    // public setters and keeps the stale bits. The line says so.
    std::printf(
        "bench matrices of 1000 moved models (4 frames each): %.2fx vs the bare matrix products (%.1f us vs "
        "%.1f us median; spread %.2f vs %.2f; ours also passes each placement through two setters, "
        "three handle checks and the stale bits)\n",
        sb.median / so.median, so.median / 1e3, sb.median / 1e3, so.spread, sb.spread);
    std::fflush(stdout);
    for (int h : handles) DeleteModel(h);
}

}  // namespace

namespace {

// Toon lighting of CPU-road vertices with the highlights on (toon specular mode 1):
// 10,000 vertices of a dome under three directional lights and a turned view. The
// baseline is the same sums written as a plain loop over the same vertices: the
// transforms, the ramps' coordinates and the highlight colour.
struct ToonLight {
    Vec3 toLight;
    float diffuse, ambient, specular[3];
};

Vec3 Unit(Vec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}

float Dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Rows are the device's: a point p goes to p x m.
Vec3 ByRows(const Matrix4x4& m, Vec3 p, float w) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + w * m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + w * m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + w * m.m[3][2]};
}

void PlainToonLighting(float* vertices, int count, const Matrix4x4& view, const ToonLight* lights, int lightCount,
                       const DeviceMaterial& material, float globalAmbient) {
    uint32_t diffuseColor = 0xFF000000u;
    for (int c = 0; c < 3; ++c) diffuseColor |= uint32_t(std::min(255, int(material.diffuse[c] * 255.0f))) << (16 - 8 * c);
    for (int v = 0; v < count; ++v) {
        float* out = vertices + v * 20;
        const Vec3 n = Unit({out[3], out[4], out[5]});
        const Vec3 p = ByRows(view, {out[0], out[1], out[2]}, 1);
        const Vec3 vn = Unit(ByRows(view, n, 0));
        const Vec3 eye = Unit({-p.x, -p.y, -p.z});
        float diffuse = 0, specular = 0, shine[3] = {0, 0, 0};
        for (int i = 0; i < lightCount; ++i) {
            const ToonLight& l = lights[i];
            const Vec3 vl = Unit(ByRows(view, l.toLight, 0));
            diffuse += std::max(0.0f, Dot3(l.toLight, n)) * l.diffuse + l.ambient;
            const float c = Dot3(Unit({eye.x + vl.x, eye.y + vl.y, eye.z + vl.z}), vn);
            // The power in double precision, as the engine takes it (the C library's pow
            // over the two floats); powf is cheaper but not the same sum.
            const float s = c > 0 ? float(std::pow(double(c), double(material.power))) : 0.0f;
            if (Dot3(vn, vl) > 0)
                for (int k = 0; k < 3; ++k) shine[k] += s * l.specular[k] * material.specular[k];
            specular += s * l.specular[0];
        }
        out[12] = std::min(0.999f, std::max(0.0f, diffuse + globalAmbient)), out[13] = 0, out[14] = out[15] = 1;
        out[16] = std::min(0.999f, std::max(0.0f, specular)), out[17] = 0, out[18] = out[19] = 1;
        uint32_t color = 0;
        for (int k = 0; k < 3; ++k) color = color << 8 | uint32_t(std::lround(255.0f * std::min(1.0f, std::max(0.0f, shine[k]))));
        std::memcpy(&out[6], &diffuseColor, 4);
        std::memcpy(&out[7], &color, 4);
    }
}

void BenchToonHighlights() {
    const int count = bench::Sized(10000, 2000);
    std::vector<float> source(size_t(count) * 20, 0.0f);
    for (int v = 0; v < count; ++v) {
        // A dome: positions on a sphere cap in front of the eye, normals outward.
        const float a = 6.2831853f * float(v % 100) / 100.0f, b = 1.2f * float(v / 100) / float(count / 100);
        const Vec3 n = {std::sin(b) * std::cos(a), std::sin(b) * std::sin(a), -std::cos(b)};
        float* s = &source[size_t(v) * 20];
        s[0] = n.x, s[1] = n.y, s[2] = 4.0f + n.z, s[3] = n.x, s[4] = n.y, s[5] = n.z;
    }
    Matrix4x4 view;
    MakeIdentityMatrix(&view);
    const float c = std::cos(0.3f), si = std::sin(0.3f);
    view.m[0][0] = c, view.m[0][2] = -si, view.m[2][0] = si, view.m[2][2] = c, view.m[3][2] = 0.5f;
    const ToonLight lights[3] = {{Unit({0.2f, 0.3f, -1.0f}), 0.5f, 0.05f, {0.8f, 0.7f, 0.6f}},
                                 {Unit({-0.6f, 0.1f, -0.8f}), 0.3f, 0.02f, {0.5f, 0.5f, 0.9f}},
                                 {Unit({0.0f, -0.9f, -0.4f}), 0.2f, 0.0f, {0.3f, 0.9f, 0.3f}}};
    const DeviceMaterial material{{0.9f, 0.7f, 0.5f, 1.0f}, {}, {0.9f, 0.6f, 0.3f, 1.0f}, {}, 12.0f};
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
    Matrix4x4 transposed;
    TransposeMatrix4x4(&transposed, &view);
    std::memcpy(TestRenderer().stateCache.engineVertexConstants[6], &transposed, sizeof transposed);
    for (int i = 0; i < 3; ++i) {
        DeviceLight d{};
        d.type = 3;
        d.direction = {-lights[i].toLight.x, -lights[i].toLight.y, -lights[i].toLight.z};
        d.diffuse[0] = lights[i].diffuse, d.ambient[0] = lights[i].ambient;
        for (int k = 0; k < 3; ++k) d.specular[k] = lights[i].specular[k];
        TestRenderer().deviceLights.light[i] = d;
        TestRenderer().deviceLights.held[i] = TestRenderer().deviceLights.enabled[i] = 1;
    }
    TestRenderer().deviceLights.highestEnabled = 2;
    ModelBaseMesh baseMesh{};
    ModelMeshState mesh{};
    mesh.baseMesh = &baseMesh;
    std::vector<float> ours = source, plain = source;
    const auto oursRun = [&] {
        std::memcpy(ours.data(), source.data(), source.size() * sizeof(float));
        ComputeToonVertexLighting(&mesh, material, ours.data(), count, 1, nullptr, true);
    };
    const auto plainRun = [&] {
        std::memcpy(plain.data(), source.data(), source.size() * sizeof(float));
        PlainToonLighting(plain.data(), count, view, lights, 3, material, 0.0f);
    };
    oursRun();
    plainRun();
    bool same = true;
    for (int v = 0; v < count && same; ++v) {
        const float* o = &ours[size_t(v) * 20];
        const float* p = &plain[size_t(v) * 20];
        same = std::fabs(o[12] - p[12]) < 1e-4f && std::fabs(o[16] - p[16]) < 1e-4f;
        uint32_t oc[2], pc[2];
        std::memcpy(oc, &o[6], 8);
        std::memcpy(pc, &p[6], 8);
        same = same && oc[0] == pc[0];
        for (int k = 0; k < 24 && same; k += 8) same = std::abs(int(oc[1] >> k & 0xFF) - int(pc[1] >> k & 0xFF)) <= 1;
    }
    bool lit = false;
    for (int v = 0; v < count && !lit; ++v) {
        uint32_t color;
        std::memcpy(&color, &ours[size_t(v) * 20 + 7], 4);
        lit = color != 0;
    }
    if (!bench::Check(same && lit, "toon highlights", "the engine's ramps or highlights differ from the plain loop's"))
        return;
    const bench::Ratio r = bench::Interleave(oursRun, plainRun);
    bench::Report("toon vertex lighting with highlights (10k vertices, 3 lights)", "the same sums as a plain loop", r);
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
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
    BenchToonHighlights();
    TerminateModelSystem();
    return bench::ExitCode();
}
