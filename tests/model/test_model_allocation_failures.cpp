// Running out of memory at every step of a model load: each loader on its own
// (a failed allocation fails the load, never a load with a part missing), and
// the public LoadModel road with the motions beside the model (a motion that
// cannot be loaded is left out by design, so there a failure may still give a
// model). Textures need a device, which the Linux build has not.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/read_model.h"
#include "engine/model/x_writer.h"
#include "support/allocation_walk.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// Small models and motions are built in memory, written out as file bytes, and loaded again and
// again while WalkAllocationFailures makes allocations fail. The callback given to the walk
// returns true for a load that worked and false for one that failed, and it must release what it
// made, because it is run repeatedly. The first test sends bytes to each loader through LoadImage,
// the second calls the motion loader on a hand-built record, and the third goes through LoadModel
// with files on disk. Leg and Step belong together: the motion finds its bone and morph by the
// names used in the model.
pmd::ModelDesc Leg() {
    pmd::ModelDesc m;
    pmd::VertexDesc a, b, c;
    a.position = {0, 0, 0}, b.position = {1, 0, 0}, c.position = {0, 1, 0};
    // The third vertex is shared by two bones, 40 parts in 100 to bone 2 and the rest to bone 1,
    // so blended weights are loaded too.
    b.bone0 = 1, c.bone0 = 2, c.bone1 = 1, c.weight = 40;
    m.vertices = {a, b, c};
    m.indices = {0, 2, 1};
    pmd::MaterialDesc material;
    material.indexCount = 3;
    m.materials = {material};
    // The second value is the parent's index, with 0xFFFF for none. Positions are in model space,
    // not relative to the parent.
    m.bones = {{"左足", 0xFFFF, 0, {0, 10, 0}}, {"左ひざ", 0, 0, {0, 5, 0}}, {"左足首", 1, 0, {0, 0, 0}}, {"左足ＩＫ", 0xFFFF, 0, {0, 0, 0}}};
    // Bone 3 is the goal and bone 2 the end that follows it; the chain runs from the knee, 1, up
    // to the leg, 0.
    m.iks = {{3, 2, 20, 0.5f, {1, 0}}};
    // In PMD the indices of a morph after the base count entries of the base list, so the 0 in
    // "open" means the base's first entry.
    m.morphs = {{"base", {{0, {0, 0, 0}}, {1, {1, 0, 0}}}}, {"open", {{0, {0, 0.5f, 0}}}}};
    return m;
}

pmd::MotionDesc Step() {
    pmd::MotionDesc motion;
    pmd::BoneKeyDesc ik, later;
    // The name must match the model's fourth bone exactly, full-width letters included.
    ik.bone = later.bone = "左足ＩＫ";
    later.frame = 4;
    later.position = {0, 4, -2};
    motion.boneKeys = {ik, later};
    motion.morphKeys = {{"open", 0, 0}, {"open", 3, 1}};
    return motion;
}

// The image exactly as LoadModel hands it to a loader; the loader's base checked and deleted.
bool LoadImage(int (*loader)(const uint8_t*, int, const char*, const char*, const char*), const std::string& bytes) {
    // The copy is a tracked allocation too, so the walk can fail it as well. The extra byte holds
    // a zero after the data and is not counted in the size passed on.
    auto* image = static_cast<uint8_t*>(TrackedAlloc(bytes.size() + 1, __FILE__, __LINE__));
    if (!image) return false;
    std::memcpy(image, bytes.data(), bytes.size());
    image[bytes.size()] = 0;
    const int base = loader(image, int(bytes.size()), "models\\test", "test", "models");
    // The image is released here whether the load worked or not, so a loader must neither free it
    // nor keep pointers into it.
    TrackedFree(image);
    if (base < 0) return false;
    ModelBaseRecord* record = GetModelBaseRecord(base);
    CHECK(record != nullptr);
    if (record) CHECK(std::string(record->name) == "test");
    // Dropped so that the next run of the walk does not start with this base still loaded.
    DeleteModelBase(base);
    return true;
}

// Answers -1 for every number, meaning that there is no motion to load.
int NoMotions(void*, int, uint8_t**, int*) { return -1; }

// Gives the PMD loader the same signature as the others, so that it fits the table of cases.
int LoadPmdAlone(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    return LoadPmdModelWithMotions(image, size, path, name, folder, NoMotions, nullptr);
}

// A model in the engine's own format: loaded by `loader` (a PMD with one
// motion, so the file holds skin weights, morph shapes and keys too), written
// out, and the base dropped.
int OneStepMotion(void*, int number, uint8_t** image, int* size) {
    // Only number 0 has a motion; the -1 for the next number ends the supply.
    if (number != 0) return -1;
    const std::string bytes = pmd::WriteVmd(Step());
    *image = static_cast<uint8_t*>(TrackedAlloc(bytes.size() + 1, __FILE__, __LINE__));
    if (!*image) return -1;
    // Copies the string's closing zero along with the data, while the size given back leaves it
    // out. The block is handed over through the image pointer and is not freed here.
    std::memcpy(*image, bytes.data(), bytes.size() + 1);
    *size = int(bytes.size());
    return 0;
}

// Called while the table of cases is built, before the walk starts, so its allocations are
// expected to succeed and REQUIRE is fitting.
std::string Om1Of(const std::string& pmdBytes) {
    const int base = LoadPmdModelWithMotions(reinterpret_cast<const uint8_t*>(pmdBytes.data()), int(pmdBytes.size()),
                                             "models\\test", "test", "models", OneStepMotion, nullptr);
    REQUIRE(base >= 0);
    std::vector<uint8_t> file;
    REQUIRE(WriteModelBaseOM1(base, &file) == 0);
    DeleteModelBase(base);
    return std::string(file.begin(), file.end());
}

}  // namespace

TEST_CASE("each model loader fails its load on every allocation failure") {
    // Has to come before the table of cases, since building the engine-format bytes already loads
    // a model.
    StartedModelSystem started;
    mqo::Document mqoDocument;
    mqoDocument.materials = {mqo::MaterialDesc{"m"}};
    mqoDocument.objects = {SquareObject("a", 0), SquareObject("b", 0)};
    // Depth 1 right after an object of depth 0 makes "b" a child of "a", so the hierarchy is
    // loaded too.
    mqoDocument.objects[1].depth = 1;
    xfile::Document x;
    xfile::FrameDesc root, arm;
    root.name = "Root";
    arm.name = "Arm";
    // The list takes a copy of the arm, so the arm's name has to be set before this. The same goes
    // for the root and the document's frames.
    root.children = {arm};
    x.frames = {root};
    const struct {
        const char* name;
        int (*loader)(const uint8_t*, int, const char*, const char*, const char*);
        std::string bytes;
    } cases[] = {
        {"PMD", LoadPmdAlone, pmd::WritePmd(Leg())},
        {"MQO", LoadMqoModel, mqo::WriteDocument(mqoDocument)},
        {"X text", LoadXFile, xfile::WriteDocument(x, xfile::Form::kText)},
        {"X binary", LoadXFile, xfile::WriteDocument(x, xfile::Form::kBinary32)},
        {"engine format", LoadModelFromOM1Image, Om1Of(pmd::WritePmd(Leg()))},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        // At least one failure must have been tried; otherwise a walk that never reached an
        // allocation would pass.
        CHECK(WalkAllocationFailures([&] { return LoadImage(c.loader, c.bytes); }) >= 1);
    }
}

TEST_CASE("a VMD motion fails whole on every allocation failure, the record as it was") {
    StartedModelSystem started;
    const std::string vmd = pmd::WriteVmd(Step());
    CHECK(WalkAllocationFailures([&] {
              ReadModelData data;
              InitReadModelData(&data);
              PmdBoneInfo bones[4] = {};
              const char* names[4] = {"左足", "左ひざ", "左足首", "左足ＩＫ"};
              const int parents[4] = {-1, 0, 1, -1};
              // Rest offsets are relative to the parent, unlike the positions in the PMD: the knee
              // at 5 under a leg at 10 gives -5.
              const Vec3 rest[4] = {{0, 10, 0}, {0, -5, 0}, {0, -5, 0}, {0, 0, 0}};
              bool ok = AddReadModelFrame(&data, "Mesh", nullptr) != nullptr;
              for (int i = 0; ok && i < 4; ++i) {
                  std::strcpy(bones[i].name, names[i]);
                  bones[i].parent = parents[i];
                  bones[i].rest = rest[i];
                  // Index 1 is the knee. The three leg bones are marked as moved by the IK, the
                  // goal bone is not.
                  bones[i].knee = i == 1;
                  bones[i].ikMoved = i < 3;
                  // Parents come before their children in the arrays, so the parent's frame
                  // already exists when it is needed here.
                  bones[i].frame = AddReadModelFrame(&data, names[i], parents[i] < 0 ? nullptr : bones[parents[i]].frame);
                  ok = bones[i].frame != nullptr;
              }
              const uint16_t chain[2] = {1, 0};
              PmdIkInfo ik{3, 2, 20, 0.5f * 3.14159265f, 2, chain, nullptr, nullptr};
              // Counted after the frames are made and just before the motion, so a difference
              // later can only come from the motion loader.
              const int sets = data.animSets.count, anims = data.anims.count, keySets = data.keySets.count;
              // Skipped when a frame could not be made; the run then simply counts as a failed
              // load.
              if (ok && LoadVmdMotion(reinterpret_cast<const uint8_t*>(vmd.data()), int(vmd.size()), &data, "Anim000", bones, 4,
                                      &ik) != 0) {
                  CHECK(data.animSets.count == sets);
                  CHECK(data.anims.count == anims);
                  CHECK(data.keySets.count == keySets);
                  ok = false;
              }
              if (ok) {
                  // Every animation names its bone.
                  for (auto* a = reinterpret_cast<ReadModelAnim*>(data.anims.head); a; a = a->next)
                      CHECK((a->targetName && a->targetName[0]));
              }
              // Reached on every path, so the record is released after a failed load as well as a
              // good one.
              TerminateReadModelData(&data);
              return ok;
          }) >= 1);
}

TEST_CASE("LoadModel with motions beside the model survives every allocation failure") {
    StartedModelSystem started;
    REQUIRE(WriteFileBytes("leg.pmd", ToBytes(pmd::WritePmd(Leg()))));
    // The motions are named after the model with a three-digit number. Two of them let a failure
    // hit one motion while the other is still to be loaded or already in.
    REQUIRE(WriteFileBytes("leg000.vmd", ToBytes(pmd::WriteVmd(Step()))));
    REQUIRE(WriteFileBytes("leg001.vmd", ToBytes(pmd::WriteVmd(Step()))));
    mqo::Document mqoDocument;
    mqoDocument.materials = {mqo::MaterialDesc{"m"}};
    mqoDocument.objects = {SquareObject("a", 0)};
    REQUIRE(WriteFileBytes("square.mqo", ToBytes(mqo::WriteDocument(mqoDocument))));
    for (const char* path : {"leg.pmd", "square.mqo"}) {
        const std::string name = path;
        CAPTURE(name);

        CHECK(WalkAllocationFailures(
                  [&] {
                      const int model = LoadModel(path);
                      if (model < 0) return false;
                      // A model that came through without one of its motions must still be deleted
                      // cleanly, and the next run starts without it.
                      CHECK(DeleteModel(model) == 0);
                      return true;
                  },
                  Recovery::WhenHarmless) >= 1);
    }
    for (const char* file : {"leg.pmd", "leg000.vmd", "leg001.vmd", "square.mqo"}) std::remove(file);
}
