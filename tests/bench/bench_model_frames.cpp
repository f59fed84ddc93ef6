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
#include <ctime>
#include <functional>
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

// A PMD of n bones: one chain, or one root with every other bone its child.
std::string PmdBones(int n, bool chain) {
    pmd::ModelDesc m;
    pmd::VertexDesc v;
    m.vertices = {v, v, v};
    m.indices = {0, 1, 2};
    for (int i = 0; i < n; ++i) {
        std::string name = "b";
        name += std::to_string(i);
        m.bones.push_back({name, uint16_t(i == 0 ? 0xFFFF : chain ? i - 1
                                                                  : 0),
                           0,
                           {0, 1, 0}});
    }
    return pmd::WritePmd(m);
}
std::string PmdChain(int n) { return PmdBones(n, true); }
std::string PmdSiblings(int n) { return PmdBones(n, false); }

// Milliseconds of the model tool's work on a PMD (load, then write the engine's
// format), or -1 when the written file does not read back with every frame.
// This thread's processor time: the tool's bound holds on a loaded machine too, where the
// wall time of the same work grows with the load.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Wall milliseconds of one load and write (its processor milliseconds in *cpuMs), or -1 when
// the written file does not hold every frame.
double PackMs(const std::string& bytes, int frames, double* cpuMs) {
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    image.push_back(0);
    std::vector<uint8_t> file;
    const double start = bench::NowMs(), cpuStart = ThreadCpuMs();
    const int base = LoadPmdAlone(image.data(), int(bytes.size()), "bench\\model", "model", "bench");
    const bool wrote = base >= 0 && WriteModelBaseOM1(base, &file) == 0;
    const double ms = bench::NowMs() - start;
    *cpuMs = ThreadCpuMs() - cpuStart;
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

// Processor milliseconds of one load (its scaling is checked: on a loaded machine the wall
// time of one size could stretch more than the other's), or -1 when the base does not hold
// the file's materials and their textures.
double TexturedMs(const std::string& bytes, int materials) {
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    image.push_back(0);
    const double start = ThreadCpuMs();
    const int base = LoadMqoModel(image.data(), int(bytes.size()), "bench\\model", "model", "bench");
    const double ms = ThreadCpuMs() - start;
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

// Times `ms` (milliseconds of one run of a size, negative when its result is wrong) at n
// and 2n over the rounds and prints the line; the medians' ratio (2.00: linear), or -1
// when a first run's result is wrong.
double ReportScaling(const char* line, const char* unit, int n, const std::function<double(int)>& ms) {
    if (!bench::Check(ms(n) >= 0 && ms(2 * n) >= 0, line, "a result differs from what the input holds")) return -1;
    std::vector<double> a, b;
    for (int round = 0; round < bench::Rounds(5); ++round) a.push_back(ms(n)), b.push_back(ms(2 * n));
    const double ma = bench::MedianOf(a), mb = bench::MedianOf(b);
    std::printf(
        "bench %s: %.1f ms for %d %s, %.1f ms for %d (median of %d rounds, %.1f-%.1f and %.1f-%.1f ms); "
        "%.2fx the time for 2x the %s\n",
        line, ma, n, unit, mb, 2 * n, int(a.size()), *std::min_element(a.begin(), a.end()),
        *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
        *std::max_element(b.begin(), b.end()), mb / ma, unit);
    std::fflush(stdout);
    return mb / ma;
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
    ReportScaling("model_frames_record_placing", "frames", bench::Sized(140000, 40000), PlaceMs);
    for (const Line& l : lines) {
        const std::string small = l.make(l.n), large = l.make(2 * l.n);
        ReportScaling(l.name, "frames", l.n, [&](int n) {
            return LoadMs(l.load, n == l.n ? small : large, n + l.extra);
        });
    }
    {
        const char* line = "model_mqo_textured_materials";
        const int n = bench::Sized(20000, 10000);
        const std::string small = MqoTexturedMaterials(n), large = MqoTexturedMaterials(2 * n);
        const double scaling = ReportScaling(line, "materials", n, [&](int k) { return TexturedMs(k == n ? small : large, k); });
        // A walk of every texture before each new one took 4.4 times as long for twice the materials.
        if (scaling >= 0) bench::Check(scaling < 3.0, line, "twice the materials take three times as long or more");
    }
    const struct {
        const char* name;
        std::string (*make)(int);
        int n;
    } packs[] = {{"model_om1_pack_pmd_chain", PmdChain, 16000}, {"model_om1_pack_pmd_siblings", PmdSiblings, 16000}};
    for (const auto& l : packs) {
        const std::string small = l.make(l.n), large = l.make(2 * l.n);
        std::vector<double> large32;
        const double scaling = ReportScaling(l.name, "bones", l.n, [&](int n) {
            double cpu = 0;
            const double ms = PackMs(n == l.n ? small : large, n + 1, &cpu);
            if (n != l.n) large32.push_back(cpu);
            return ms;
        });
        // 32,000 bones took the tool 3.3 s when each bone's range was written out whole.
        if (scaling >= 0) {
            std::printf("bench %s: 32,000 bones in %.1f ms of processor time (median)\n", l.name, bench::MedianOf(large32));
            bench::Check(bench::MedianOf(large32) < 1000.0, l.name, "32,000 bones take the model tool a second or more of processor time");
        }
    }
    return bench::ExitCode();
}
