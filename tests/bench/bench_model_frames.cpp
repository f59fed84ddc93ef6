// Frames of a model in numbers that made the loaders quadratic: placing
// frames in the intermediate record alone (a deep chain under the first root,
// a second root, then children of the first: each lands mid-list), then whole
// loads of a DirectX file of empty frames side by side, a PMD of one long bone
// chain and a Metasequoia file of empty objects, each at n and 2n. There is no
// peer that does the same work, so each line reports the milliseconds of one
// run and the scaling from n to 2n (2.00 = twice as long for twice the
// frames: linear). Before timing, each result is checked to hold every frame.
// Then a Metasequoia file of n materials each naming a texture and an alpha plane of
// its own (each found shared or not in a constant number of steps), its base checked
// to hold every material. Last, what the model tool does with a PMD of one long chain and of one bone with
// every other as its child (load, then write in the engine's own format), the
// chain of 32,000 bones checked to take under a second.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/read_model.h"
#include "engine/model/x_writer.h"

using namespace pusher_engine;

namespace {

using Loader = int (*)(const uint8_t*, int, const char*, const char*, const char*);

int LoadPmdAlone(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    return LoadPmdModelWithMotions(image, size, path, name, folder, nullptr, nullptr);
}

std::string XFrames(int n) {
    xfile::Document d;
    d.templates = false;
    for (int i = 0; i < n; ++i) {
        xfile::FrameDesc f;
        f.name = "f";
        f.name += std::to_string(i);
        d.frames.push_back(f);
    }
    return xfile::WriteDocument(d, xfile::Form::kText);
}

std::string PmdChain(int n) {
    pmd::ModelDesc m;
    pmd::VertexDesc v;
    m.vertices = {v, v, v};
    m.indices = {0, 1, 2};
    for (int i = 0; i < n; ++i) {
        std::string name = "b";
        name += std::to_string(i);
        m.bones.push_back({name, uint16_t(i == 0 ? 0xFFFF : i - 1), 0, {0, 1, 0}});
    }
    return pmd::WritePmd(m);
}

// One root and n - 1 bones all its children.
std::string PmdSiblings(int n) {
    pmd::ModelDesc m;
    pmd::VertexDesc v;
    m.vertices = {v, v, v};
    m.indices = {0, 1, 2};
    for (int i = 0; i < n; ++i) {
        std::string name = "b";
        name += std::to_string(i);
        m.bones.push_back({name, uint16_t(i == 0 ? 0xFFFF : 0), 0, {0, 1, 0}});
    }
    return pmd::WritePmd(m);
}

// Milliseconds of the model tool's work on a PMD (load, then write the engine's
// format), or -1 when the written file does not read back with every frame.
double PackMs(const std::string& bytes, int frames) {
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    image.push_back(0);
    std::vector<uint8_t> file;
    const double start = bench::NowMs();
    const int base = LoadPmdAlone(image.data(), int(bytes.size()), "bench\\model", "model", "bench");
    const bool wrote = base >= 0 && WriteModelBaseOM1(base, &file) == 0;
    const double ms = bench::NowMs() - start;
    if (base >= 0) DeleteModelBase(base);
    if (!wrote) return -1;
    file.push_back(0);
    const int back = LoadModelFromOM1Image(file.data(), int(file.size() - 1), "bench\\model.om1", "model", "bench");
    if (back < 0) return -1;
    const bool whole = GetModelBaseRecord(back)->frameCount == frames;
    DeleteModelBase(back);
    return whole ? ms : -1;
}

std::string MqoTexturedMaterials(int n) {
    std::string text = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nMaterial " + std::to_string(n) + " {\n";
    for (int i = 0; i < n; ++i)
        text += "\"m\" tex(\"t" + std::to_string(i) + ".bmp\") aplane(\"a" + std::to_string(i) + ".bmp\")\n";
    return text + "}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\nEof\n";
}

// Milliseconds of one load, or -1 when the base does not hold the file's materials and their textures.
double TexturedMs(const std::string& bytes, int materials) {
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    image.push_back(0);
    const double start = bench::NowMs();
    const int base = LoadMqoModel(image.data(), int(bytes.size()), "bench\\model", "model", "bench");
    const double ms = bench::NowMs() - start;
    if (base < 0) return -1;
    const ModelBaseRecord* record = GetModelBaseRecord(base);
    const bool whole = record && record->materialCount >= materials && record->textureCount == materials;
    DeleteModelBase(base);
    return whole ? ms : -1;
}

std::string MqoObjects(int n) {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc{"m"}};
    for (int i = 0; i < n; ++i) {
        mqo::ObjectDesc object;
        object.name = "o";
        object.name += std::to_string(i);
        d.objects.push_back(object);
    }
    return mqo::WriteDocument(d);
}

// Milliseconds of placing and ordering n frames in a record, or -1 when the order is wrong.
double PlaceMs(int n) {
    ReadModelData data;
    InitReadModelData(&data);
    std::vector<ReadModelFrame*> frames(static_cast<size_t>(n));
    const double start = bench::NowMs();
    for (int i = 0; i < n; ++i) {
        const int parent = i == 0 || i == n / 2 ? -1 : i < n / 2 ? i - 1
                                                                 : 0;
        frames[size_t(i)] = AddReadModelFrame(&data, "f", parent < 0 ? nullptr : frames[size_t(parent)]);
    }
    OrderReadModelFrames(&data);
    const double ms = bench::NowMs() - start;
    // Pre-order: the chain, the children of the first root, then the second root.
    int index = 0;
    bool right = data.frames.count == n;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data.frames.head); f && right; f = f->next, ++index)
        right = f->index == index && f == frames[size_t(index < n / 2 ? index : index == n - 1 ? n / 2
                                                                                               : index + 1)];
    TerminateReadModelData(&data);
    return right ? ms : -1;
}

// Milliseconds of one load, or -1 when the base does not hold `frames` frames.
double LoadMs(Loader load, const std::string& bytes, int frames) {
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    image.push_back(0);
    const double start = bench::NowMs();
    const int base = load(image.data(), int(bytes.size()), "bench\\model", "model", "bench");
    const double ms = bench::NowMs() - start;
    if (base < 0) return -1;
    ModelBaseRecord* record = GetModelBaseRecord(base);
    const bool whole = record && record->frameCount == frames;
    DeleteModelBase(base);
    return whole ? ms : -1;
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    StartModelSystem(0);
    struct Line {
        const char* name;
        Loader load;
        std::string (*make)(int);
        int n, extra;  // frames a file of n makes beyond n
    } lines[] = {
        {"model_frames_x_side_by_side", LoadXFile, XFrames, bench::Sized(70000, 20000), 0},
        {"model_frames_pmd_chain", LoadPmdAlone, PmdChain, bench::Sized(8000, 4000), 1},
        {"model_frames_mqo_objects", LoadMqoModel, MqoObjects, bench::Sized(25000, 10000), 0},
    };
    {
        const char* line = "model_frames_record_placing";
        const int n = bench::Sized(140000, 40000);
        if (bench::Check(PlaceMs(n) >= 0 && PlaceMs(2 * n) >= 0, line, "frames in pre-order, numbered")) {
            std::vector<double> a, b;
            for (int round = 0; round < bench::Rounds(5); ++round) a.push_back(PlaceMs(n)), b.push_back(PlaceMs(2 * n));
            const double ma = bench::MedianOf(a), mb = bench::MedianOf(b);
            std::printf(
                "bench %s: %.1f ms for %d frames, %.1f ms for %d (median of %d rounds, %.1f-%.1f and %.1f-%.1f ms); "
                "%.2fx the time for 2x the frames\n",
                line, ma, n, mb, 2 * n, int(a.size()), *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()), mb / ma);
            std::fflush(stdout);
        }
    }
    for (const Line& l : lines) {
        const std::string small = l.make(l.n), large = l.make(2 * l.n);
        if (!bench::Check(LoadMs(l.load, small, l.n + l.extra) >= 0 && LoadMs(l.load, large, 2 * l.n + l.extra) >= 0,
                          l.name, "every frame in the base"))
            continue;
        std::vector<double> a, b;
        for (int round = 0; round < bench::Rounds(5); ++round) {
            a.push_back(LoadMs(l.load, small, l.n + l.extra));
            b.push_back(LoadMs(l.load, large, 2 * l.n + l.extra));
        }
        const double ma = bench::MedianOf(a), mb = bench::MedianOf(b);
        std::printf(
            "bench %s: %.1f ms for %d frames, %.1f ms for %d (median of %d rounds, %.1f-%.1f and %.1f-%.1f ms); "
            "%.2fx the time for 2x the frames\n",
            l.name, ma, l.n, mb, 2 * l.n, int(a.size()), *std::min_element(a.begin(), a.end()),
            *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
            *std::max_element(b.begin(), b.end()), mb / ma);
        std::fflush(stdout);
    }
    {
        const char* line = "model_mqo_textured_materials";
        const int n = bench::Sized(20000, 10000);
        const std::string small = MqoTexturedMaterials(n), large = MqoTexturedMaterials(2 * n);
        if (bench::Check(TexturedMs(small, n) >= 0 && TexturedMs(large, 2 * n) >= 0, line, "every material and texture in the base")) {
            std::vector<double> a, b;
            for (int round = 0; round < bench::Rounds(5); ++round) a.push_back(TexturedMs(small, n)), b.push_back(TexturedMs(large, 2 * n));
            const double ma = bench::MedianOf(a), mb = bench::MedianOf(b);
            std::printf(
                "bench %s: %.1f ms for %d materials, %.1f ms for %d (median of %d rounds, %.1f-%.1f and %.1f-%.1f ms); "
                "%.2fx the time for 2x the materials\n",
                line, ma, n, mb, 2 * n, int(a.size()), *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()), mb / ma);
            std::fflush(stdout);
            // A walk of every texture before each new one took 4.4 times as long for twice the materials.
            bench::Check(mb / ma < 3.0, line, "twice the materials take three times as long or more");
        }
    }
    const struct {
        const char* name;
        std::string (*make)(int);
        int n;
    } packs[] = {{"model_om1_pack_pmd_chain", PmdChain, 16000}, {"model_om1_pack_pmd_siblings", PmdSiblings, 16000}};
    for (const auto& l : packs) {
        const std::string small = l.make(l.n), large = l.make(2 * l.n);
        if (!bench::Check(PackMs(small, l.n + 1) >= 0 && PackMs(large, 2 * l.n + 1) >= 0, l.name,
                          "the written file reads back with every frame"))
            continue;
        std::vector<double> a, b;
        for (int round = 0; round < bench::Rounds(5); ++round) a.push_back(PackMs(small, l.n + 1)), b.push_back(PackMs(large, 2 * l.n + 1));
        const double ma = bench::MedianOf(a), mb = bench::MedianOf(b);
        std::printf(
            "bench %s: %.1f ms for %d bones, %.1f ms for %d (median of %d rounds, %.1f-%.1f and %.1f-%.1f ms); "
            "%.2fx the time for 2x the bones\n",
            l.name, ma, l.n, mb, 2 * l.n, int(a.size()), *std::min_element(a.begin(), a.end()),
            *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
            *std::max_element(b.begin(), b.end()), mb / ma);
        std::fflush(stdout);
        // 32,000 bones took the tool 3.3 s when each bone's range was written out whole.
        bench::Check(mb < 1000.0, l.name, "32,000 bones take the model tool a second or more");
    }
    return bench::ExitCode();
}
