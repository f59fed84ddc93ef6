// Bounded work of model preparation on hostile geometry: many-cornered faces
// and faces repeated thousands of times, in DirectX and Metasequoia files,
// cost steps in proportion to their corners (counted by the model system's
// hook, not timed), and a real mesh of the same size still loads and smooths;
// a skeleton that is one long chain costs tracked bytes in proportion to it.
#include <doctest/doctest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"
#include "testing/core/core_testing.h"
#include "testing/model/model_testing.h"

using namespace fixtures;

// The standard heap's live bytes and their peak, counted here: mesh preparation's
// working arrays come from it, and a bound on the tracked heap alone would not see them.
namespace {
std::atomic<int64_t> g_standardLive{0}, g_standardPeak{0};
constexpr size_t kCountedHeader = 16;  // keeps the platform heap's 16-byte alignment
void* CountedNewOrNull(size_t size) {
    auto* raw = static_cast<uint8_t*>(std::malloc(size + kCountedHeader));
    if (!raw) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    const int64_t live = g_standardLive += int64_t(size);
    for (int64_t peak = g_standardPeak; live > peak && !g_standardPeak.compare_exchange_weak(peak, live);) {
    }
    return raw + kCountedHeader;
}
void* CountedNew(size_t size) {
    void* block = CountedNewOrNull(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void CountedDelete(void* block) {
    if (!block) return;
    auto* raw = static_cast<uint8_t*>(block) - kCountedHeader;
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    g_standardLive -= int64_t(size);
    std::free(raw);
}
// The most standard-heap bytes live at once since the last call; counting starts again from what is live.
int64_t TakeStandardPeak() { return g_standardPeak.exchange(g_standardLive.load()); }
}  // namespace

void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedNewOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedNewOrNull(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { CountedDelete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { CountedDelete(block); }
void operator delete(void* block) noexcept { CountedDelete(block); }
void operator delete[](void* block) noexcept { CountedDelete(block); }
void operator delete(void* block, size_t) noexcept { CountedDelete(block); }
void operator delete[](void* block, size_t) noexcept { CountedDelete(block); }

namespace {

enum class Format { kX,
                    kMqo };

// A mesh of `faces` faces, each naming `corners` positions of a ring of that many.
struct Geometry {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::vector<int>> faces;
};

Geometry SameFace(int faces, int corners) {
    Geometry g;
    for (int i = 0; i < corners; ++i) {
        const float a = 6.2831853f * float(i) / float(corners);
        g.positions.push_back({std::cos(a), std::sin(a), 0});
    }
    std::vector<int> face;
    for (int i = 0; i < corners; ++i) face.push_back(i);
    g.faces.assign(size_t(faces), face);
    return g;
}

// A flat grid of `faces` triangles sharing their corners (200 squares a row).
Geometry Grid(int faces) {
    Geometry g;
    const int w = 200, h = faces / 2 / w;
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) g.positions.push_back({float(x), float(y), 0});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = y * (w + 1) + x;
            g.faces.push_back({a, a + w + 2, a + 1});
            g.faces.push_back({a, a + w + 1, a + w + 2});
        }
    return g;
}

std::string Write(const Geometry& g, Format format) {
    if (format == Format::kX) {
        xfile::Document d;
        xfile::MeshDesc mesh;
        mesh.vertices = g.positions;
        mesh.faces = g.faces;
        d.meshes.push_back(mesh);
        return xfile::WriteDocument(d, xfile::Form::kText);
    }
    mqo::Document d;
    mqo::ObjectDesc o;
    o.name = "o";
    for (const auto& p : g.positions) o.vertices.push_back({p[0], p[1], p[2]});
    for (const auto& f : g.faces) {
        mqo::FaceDesc face;
        face.vertices = f;
        o.faces.push_back(face);
    }
    d.objects.push_back(o);
    return mqo::WriteDocument(d);
}

struct Loaded {
    int base = -1;
    int64_t steps = 0;         // mesh-preparation steps the load took
    int64_t peak = 0;          // tracked bytes at the load's peak, over what was live before
    int64_t standardPeak = 0;  // standard-heap bytes at the load's peak, likewise
};

Loaded Load(const std::string& bytes, Format format) {
    auto* image = static_cast<uint8_t*>(TrackedAlloc(bytes.size() + 1, __FILE__, __LINE__));
    std::memcpy(image, bytes.data(), bytes.size());
    image[bytes.size()] = 0;
    TakeTrackedAllocPeakForTest();
    const int64_t live = GetTrackedAllocSize();
    TakeStandardPeak();
    const int64_t standardLive = g_standardLive;
    const int64_t before = GetModelMeshPrepareStepsForTest();
    Loaded out;
    out.base = format == Format::kX ? LoadXFile(image, int(bytes.size()), "models\\m.x", "m", "models")
                                    : LoadMqoModel(image, int(bytes.size()), "models\\m.mqo", "m", "models");
    out.steps = GetModelMeshPrepareStepsForTest() - before;
    out.peak = TakeTrackedAllocPeakForTest() - live;
    out.standardPeak = TakeStandardPeak() - standardLive;
    TrackedFree(image);
    return out;
}

int64_t Corners(const Geometry& g) {
    int64_t triangles = 0;
    for (const auto& f : g.faces) triangles += int64_t(f.size()) - 2;
    return 3 * triangles;
}

int64_t Triangles(const Geometry& g) { return Corners(g) / 3; }

// What a triangle whose corners are its own keeps in the base: three vertex
// records (24 bytes each with one coordinate set), three normal records
// (normal, tangent, binormal: 36), three list vertices (32) with their numbers
// (4) and indices (2), and the face (16).
constexpr int64_t kBaseBytesPerTriangle = 3 * (24 + 36 + 32 + 4 + 2) + 16;
// While loading, the record's face comes on top (a triangle's: 112 bytes, four
// indices a corner, and in Metasequoia each corner's own coordinates and colour,
// 12 and 16 bytes; a polygon's share of its face is far less), and the working
// arrays of one pass over the triangles (a smoothing walk's edges, face normals and
// corner normals; a vertex table and the vertex records waiting for the block).
constexpr int64_t kRecordBytesPerTriangle = 112 + 3 * (4 * 4 + 12 + 16);
constexpr int64_t kWorkingBytesPerTriangle = 320;

// The triangles a file of `bytes` bytes may fan out to, as the model system states it:
// 65,536, and one more for every 8 bytes.
int64_t TrianglesAllowed(size_t bytes) { return 65536 + int64_t(bytes) / 8; }

// The bound on mesh preparation: a corner starts at most two fan walks and is
// taken by at most one, each step weighing the faces of one edge (at most 16,
// more join none) and the edge's lookup; a corner's vertex record takes a few
// probes of a table never more than half full.
constexpr int64_t kStepsPerCorner = 64;

}  // namespace

TEST_CASE("many-cornered and repeated faces cost mesh preparation in proportion to their corners") {
    StartedModelSystem started;
    struct Case {
        const char* name;
        Format format;
        Geometry (*make)(int n);
        int n;
    } cases[] = {
        {"DirectX faces of 32 corners naming the same 32 positions", Format::kX, [](int n) { return SameFace(n, 32); }, 200},
        {"DirectX copies of one triangle", Format::kX, [](int n) { return SameFace(n, 3); }, 4000},
        {"Metasequoia copies of one triangle", Format::kMqo, [](int n) { return SameFace(n, 3); }, 10000},
        {"Metasequoia faces of 32 corners naming the same 32 positions", Format::kMqo, [](int n) { return SameFace(n, 32); }, 200},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        int64_t steps[2] = {}, bytes[2] = {};
        for (int k = 0; k < 2; ++k) {
            const Geometry g = c.make(c.n << k);
            const Loaded l = Load(Write(g, c.format), c.format);
            REQUIRE(l.base >= 0);
            CHECK(DeleteModelBase(l.base) == 0);
            steps[k] = l.steps;
            bytes[k] = l.peak + l.standardPeak;
            MESSAGE(std::string(c.name), " x", c.n << k, ": ", l.steps, " steps for ", Corners(g), " corners, peak ", l.peak, " bytes");
            CHECK(l.steps <= kStepsPerCorner * Corners(g));
        }
        // Twice the faces, about twice the steps (each face weighed against every copy: four times).
        CHECK(double(steps[1]) / double(steps[0]) < 2.3);
        // And about twice the bytes at the peak, both heaps together.
        CHECK(double(bytes[1]) / double(bytes[0]) < 2.3);
    }
}

TEST_CASE("hostile files of the sizes found: 3,000 faces of 32 corners, 16,000 and 40,000 copies of one face") {
    StartedModelSystem started;
    struct Case {
        const char* name;
        Format format;
        Geometry geometry;
        size_t atMostBytes;  // the file's size, as found
    } cases[] = {
        {"DirectX, 3,000 faces of 32 corners", Format::kX, SameFace(3000, 32), 300 * 1024},
        {"DirectX, 16,000 copies of one face", Format::kX, SameFace(16000, 3), 150 * 1024},
        {"Metasequoia, 40,000 copies of one face", Format::kMqo, SameFace(40000, 3), 560 * 1024},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const std::string bytes = Write(c.geometry, c.format);
        CHECK(bytes.size() <= c.atMostBytes);
        const Loaded l = Load(bytes, c.format);
        REQUIRE(l.base >= 0);
        CHECK(DeleteModelBase(l.base) == 0);
        MESSAGE(std::string(c.name), ": ", bytes.size(), " bytes, ", l.steps, " steps, peak ", l.peak, " tracked bytes, ", l.standardPeak, " standard");
        CHECK(l.steps <= kStepsPerCorner * Corners(c.geometry));
        // Every corner its own vertex and normal: the base's bytes and the record's, and one pass's
        // working arrays, on both heaps together (they once came to about 1,200 bytes a triangle).
        CHECK(l.peak <= 1024 * Corners(c.geometry));
        MESSAGE(std::string(c.name), ": ", (l.peak + l.standardPeak) / Triangles(c.geometry), " bytes a triangle");
        CHECK(l.peak + l.standardPeak <= (kBaseBytesPerTriangle + kRecordBytesPerTriangle + kWorkingBytesPerTriangle) * Triangles(c.geometry));
    }
}

TEST_CASE("faces that fan out to more triangles than their file may have are refused as they are read") {
    StartedModelSystem started;
    struct Case {
        const char* name;
        Format format;
        Geometry geometry;
        bool loads;
    } cases[] = {
        {"DirectX, 3,000 faces of 32 corners (90,000 triangles)", Format::kX, SameFace(3000, 32), true},
        {"DirectX, 5,000 faces of 32 corners (150,000 triangles)", Format::kX, SameFace(5000, 32), false},
        {"DirectX, 15,000 faces of 32 corners (450,000 triangles)", Format::kX, SameFace(15000, 32), false},
        {"Metasequoia, 3,000 faces of 32 corners", Format::kMqo, SameFace(3000, 32), true},
        {"Metasequoia, 5,000 faces of 32 corners", Format::kMqo, SameFace(5000, 32), false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const std::string bytes = Write(c.geometry, c.format);
        REQUIRE((Triangles(c.geometry) <= TrianglesAllowed(bytes.size())) == c.loads);
        FreshLog();
        const Loaded l = Load(bytes, c.format);
        MESSAGE(std::string(c.name), ": ", bytes.size(), " bytes, peak ", l.peak, " tracked and ", l.standardPeak, " standard bytes");
        CHECK((l.base >= 0) == c.loads);
        if (l.base >= 0) {
            CHECK(DeleteModelBase(l.base) == 0);
            continue;
        }
        CHECK(ReadFileText("Log.txt").find("Read Model Error : 面の三角形") != std::string::npos);
        // Refused while the faces were read: the record of the faces read so far (a face and four
        // indices a corner, from as little as 2 bytes a corner) and the file's own objects, not a
        // triangle's vertices (those took about 540 MB for the 450,000 triangles).
        CHECK(l.peak + l.standardPeak <= 24 * int64_t(bytes.size()));
    }
}

TEST_CASE("a real mesh of 80,000 faces sharing their corners loads, one smoothed normal a position") {
    StartedModelSystem started;
    for (Format format : {Format::kX, Format::kMqo}) {
        CAPTURE(format == Format::kX);
        const Geometry g = Grid(80000);
        const Loaded l = Load(Write(g, format), format);
        REQUIRE(l.base >= 0);
        const ModelBaseRecord* base = GetModelBaseRecord(l.base);
        REQUIRE(base);
        int normals = 0, positions = 0, faces = 0;
        for (int f = 0; f < base->frameCount; ++f) normals += base->frames[f].normalCount, positions += base->frames[f].positionCount;
        for (int m = 0; m < base->meshCount; ++m) faces += base->meshes[m].faceCount;
        CHECK(faces == 80000);
        // A flat grid: all faces about a position make one fan, so each position has one normal.
        CHECK(positions == int(g.positions.size()));
        CHECK(normals == positions);
        CHECK(l.steps <= kStepsPerCorner * Corners(g));
        MESSAGE("the grid: peak ", l.peak, " tracked and ", l.standardPeak, " standard bytes");
        CHECK(DeleteModelBase(l.base) == 0);
    }
}

namespace {

// A PMD skeleton of one straight chain of `bones` bones, no motions.
std::string ChainPmd(int bones) {
    pmd::ModelDesc m;
    pmd::VertexDesc v;
    m.vertices = {v, v, v};
    m.vertices[1].position = {1, 0, 0};
    m.vertices[2].position = {0, 1, 0};
    m.indices = {0, 2, 1};
    for (int i = 0; i < bones; ++i) m.bones.push_back({"b" + std::to_string(i), uint16_t(i ? i - 1 : 0xFFFF), 0, {0, float(i), 0}});
    return pmd::WritePmd(m);
}

// The bits of a frame's stale range.
int RangeBits(const BitRange& range) {
    std::vector<uint32_t> words(size_t(range.maskWordCount));
    GetBitRangeWords(&range, words.data());
    int set = 0;
    for (uint32_t w : words)
        for (int b = 0; b < 32; ++b) set += (w >> b) & 1;
    return set;
}

// The peak tracked bytes of a chain's load.
int64_t ChainPeak(int bones) {
    const std::string bytes = ChainPmd(bones);
    TakeTrackedAllocPeakForTest();
    const int64_t live = GetTrackedAllocSize();
    const int base = LoadPmdModelWithMotions(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), "models\\c.pmd", "c",
                                             "models", nullptr, nullptr);
    const int64_t peak = TakeTrackedAllocPeakForTest() - live;
    CHECK(base >= 0);
    if (base >= 0) {
        // The last bone's range is its bit alone; the first one's covers every bone after it.
        const ModelBaseRecord* r = GetModelBaseRecord(base);
        REQUIRE(r);
        CHECK(r->frames[1].descendantCount == bones - 1);
        CHECK(RangeBits(r->frames[1].staleBits) == bones);
        CHECK(DeleteModelBase(base) == 0);
    }
    MESSAGE("a chain of ", bones, " bones (", bytes.size(), " bytes): peak ", peak, " tracked bytes");
    return peak;
}

}  // namespace

TEST_CASE("a skeleton of one long chain costs tracked bytes in proportion to its bones") {
    StartedModelSystem started;
    const int64_t at4000 = ChainPeak(4000), at8000 = ChainPeak(8000);
    // Each bone's descendant ranges written out whole grew four times for twice the bones.
    CHECK(double(at8000) / double(at4000) < 2.3);
    // The chain of the size found (32,000 bones, 1.2 MB): about a kilobyte a bone (its frame in the
    // record and in the base, its working pose), not the 154 MB its ranges took written out.
    CHECK(ChainPeak(32000) < int64_t(32000) * 2048);
}

namespace {

// The README's bound on a model file's load: about 150 bytes at the peak, both heaps
// together, for each byte of the file (a 1 MB file at most about 150 MB).
constexpr int64_t kPeakBytesPerFileByte = 150;

// A file of `count` materials that no face uses, beside one triangle of the first, in a format.
std::string UnusedMaterials(const std::string& extension, int count) {
    if (extension == "mqo") {
        // 17 bytes a material, the least a material line takes.
        std::string text = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nMaterial " + std::to_string(count) + " {\n";
        for (int i = 0; i < count; ++i) text += "\"m\" col(1 1 1 1)\n";
        text += "}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\nEof\n";
        return text;
    }
    if (extension == "x") {
        // Top-level materials (a mesh's own list holds at most 256), the mesh naming the first.
        xfile::Document d;
        d.templates = false;
        d.materials.resize(size_t(count));
        d.materials[0].name = "used";
        d.meshes = {TriangleMesh({}, "used")};
        return xfile::WriteDocument(d, xfile::Form::kText);
    }
    pmd::ModelDesc m = TrianglePmd();
    m.materials.resize(size_t(count));  // an index count of 0: no face
    m.materials[0].indexCount = 3;
    return pmd::WritePmd(m);
}

}  // namespace

TEST_CASE("materials no face uses cost their file's share of the load's bound, in every format") {
    StartedModelSystem started;
    constexpr int kMaterials = 60000;
    for (const char* extension : {"mqo", "x", "pmd"}) {
        const std::string format = extension;
        CAPTURE(format);
        const std::string bytes = UnusedMaterials(format, kMaterials), path = "unused." + format;
        REQUIRE(WriteFileBytes(path, ToBytes(bytes)));
        FreshLog();
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        TakeStandardPeak();
        const int64_t standardLive = g_standardLive;
        const int model = LoadModel(path.c_str());
        const int64_t peak = TakeTrackedAllocPeakForTest() - live, standardPeak = TakeStandardPeak() - standardLive;
        CAPTURE(ReadFileText("Log.txt"));
        REQUIRE(model >= 0);
        CHECK(GetModelRecord(model)->base->materialCount >= 1);
        CHECK(DeleteModel(model) == 0);
        std::remove(path.c_str());
        MESSAGE(format, ": ", kMaterials, " materials in ", bytes.size(), " bytes: peak ", peak, " tracked and ",
                standardPeak, " standard bytes, ", (peak + standardPeak) / kMaterials, " a material");
        // 60,000 of them within what a 1 MB file may take (they once cost 6.7 KB each: 412 MB),
        // and within the bound of their own file, however few bytes it spends on each.
        CHECK(peak + standardPeak <= kPeakBytesPerFileByte * (1 << 20));
        CHECK(peak + standardPeak <= kPeakBytesPerFileByte * int64_t(bytes.size()));
    }
}

TEST_CASE("the engine format's writer takes bytes in proportion to a long bone chain, and the file reads back whole") {
    StartedModelSystem started;
    struct Written {
        int64_t peak;  // both heaps, over what was live before the write
    };
    const auto write = [](int bones) {
        const std::string pmd = ChainPmd(bones);
        const int base = LoadPmdModelWithMotions(reinterpret_cast<const uint8_t*>(pmd.data()), int(pmd.size()), "models\\c.pmd",
                                                 "c", "models", nullptr, nullptr);
        REQUIRE(base >= 0);
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        TakeStandardPeak();
        const int64_t standardLive = g_standardLive;
        std::vector<uint8_t> file;
        Written out{};
        {
            REQUIRE(WriteModelBaseOM1(base, &file) == 0);
            out.peak = TakeTrackedAllocPeakForTest() - live + TakeStandardPeak() - standardLive;
        }
        // The file as the engine reads it: every frame, the first one's range over every bone.
        file.push_back(0);
        const int back = LoadModelFromOM1Image(file.data(), int(file.size() - 1), "models\\c.om1", "c", "models");
        REQUIRE(back >= 0);
        const ModelBaseRecord* original = GetModelBaseRecord(base);
        const ModelBaseRecord* read = GetModelBaseRecord(back);
        REQUIRE(read->frameCount == original->frameCount);
        CHECK(read->frames[1].descendantCount == bones - 1);
        CHECK(RangeBits(read->frames[1].staleBits) == bones);
        CHECK(RangeBits(read->frames[1].changeBits) == bones);
        // Frames along the chain: the same range words as the loaded base's.
        for (int f = 1; f < read->frameCount; f += read->frameCount / 7 + 1)
            for (const auto& [a, b] : {std::pair{&original->frames[f].staleBits, &read->frames[f].staleBits},
                                       std::pair{&original->frames[f].changeBits, &read->frames[f].changeBits}}) {
                CAPTURE(f);
                REQUIRE(a->maskWordCount == b->maskWordCount);
                std::vector<uint32_t> wa(size_t(a->maskWordCount)), wb(wa.size());
                GetBitRangeWords(a, wa.data());
                GetBitRangeWords(b, wb.data());
                CHECK(wa == wb);
                CHECK(a->firstWord == b->firstWord);
            }
        CHECK(DeleteModelBase(back) == 0);
        CHECK(DeleteModelBase(base) == 0);
        MESSAGE("a chain of ", bones, " bones written: peak ", out.peak, " bytes, file ", file.size() - 1, " bytes");
        return out;
    };
    const Written at8000 = write(8000), at16000 = write(16000), at32000 = write(32000);
    // Every bone's range written out whole grew four times for twice the bones (32,000 bones: 573 MB).
    CHECK(double(at16000.peak) / double(at8000.peak) < 2.5);
    CHECK(double(at32000.peak) / double(at16000.peak) < 2.5);
    CHECK(at32000.peak < int64_t(100) << 20);
}

TEST_CASE("DirectX frames, empty or all naming one mesh, cost in proportion to their file") {
    StartedModelSystem started;
    // One small mesh at the top, then frames at 7 and 10 bytes each, as a file spends least on them.
    const std::string head = "xof 0303txt 0032\nMesh m {\n3;\n0;0;0;,1;0;0;,0;1;0;;\n1;\n3;0;1;2;;\n}\n";
    struct Case {
        const char* name;
        const char* frame;
        int count;
    };
    // A frame naming a mesh makes two (the mesh gets a frame of its own under each frame that
    // names it, the last one keeping it): the two within the bound for its 10 bytes (they took
    // 1,720).
    const Case cases[] = {{"140,000 empty frames", "Frame{}", 140000},
                          {"100,000 frames naming one mesh", "Frame{{m}}", 100000}};
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        std::string bytes = head;
        for (int i = 0; i < c.count; ++i) bytes += c.frame;
        REQUIRE(WriteFileBytes("frames.x", ToBytes(bytes)));
        FreshLog();
        TakeTrackedAllocPeakForTest();
        const int64_t live = GetTrackedAllocSize();
        TakeStandardPeak();
        const int64_t standardLive = g_standardLive;
        const int model = LoadModel("frames.x");
        const int64_t peak = TakeTrackedAllocPeakForTest() - live, standardPeak = TakeStandardPeak() - standardLive;
        CAPTURE(ReadFileText("Log.txt"));
        REQUIRE(model >= 0);
        CHECK(GetModelRecord(model)->base->frameCount >= c.count);
        CHECK(DeleteModel(model) == 0);
        std::remove("frames.x");
        MESSAGE(name, ": ", bytes.size(), " bytes: peak ", peak, " tracked and ", standardPeak, " standard bytes, ",
                (peak + standardPeak) / c.count, " a frame");
        CHECK(peak + standardPeak <= kPeakBytesPerFileByte * int64_t(bytes.size()));
    }
}
