// The conversion of an intermediate record into a model base: triangle lists
// by skinning kind and index limit, shared vertices, skin bones, frame matrices.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/model_draw.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/read_model.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// A record with a root frame holding one mesh, and `boneFrames` frames below it.
struct RecordFixture {
    // The record owns the frames, the mesh and the tracked blocks made by the helpers below, so
    // `root`, `mesh` and `bones` are plain pointers that hold only until the destructor runs.
    ReadModelData data{};
    ReadModelFrame* root;
    ReadModelMesh* mesh;
    std::vector<ReadModelFrame*> bones;

    // The root is added before the bone frames, so it gets the first place and bone `b` ends up as
    // frame `1 + b` of the converted base. The tests index `base->frames` by that order.
    explicit RecordFixture(int boneFrames) {
        InitReadModelData(&data);
        data.name = AddReadModelString(&data, "record");
        root = AddReadModelFrame(&data, AddReadModelString(&data, "root"), nullptr);
        for (int i = 0; i < boneFrames; ++i)
            bones.push_back(AddReadModelFrame(&data, AddReadModelString(&data, ("bone" + std::to_string(i)).c_str()), root));
        mesh = AddReadModelMesh(&data, root);
    }
    ~RecordFixture() { TerminateReadModelData(&data); }

    // Fills whichever mesh `mesh` points to at the moment. A test can point it at another mesh and
    // use the same helpers again. The array comes from the record's own block list, so no helper
    // has to release it.
    void Positions(const std::vector<Vec3>& p) {
        mesh->positionCount = int(p.size());
        mesh->positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * p.size(), &data.blocks));
        std::memcpy(mesh->positions, p.data(), sizeof(Vec3) * p.size());
    }
    void Triangles(const std::vector<std::vector<int>>& t) {
        mesh->faceCount = int(t.size());
        mesh->faces = AddReadModelFaces(&data, int(t.size()), 0);
        for (size_t f = 0; f < t.size(); ++f) {
            // The corner count has to be set before the loop below writes `positionIndex`, because
            // this call is what readies the face for that many corners. Zero means success; any
            // other result ends the test here instead of writing to a face that is not ready.
            REQUIRE(SetReadModelFaceCorners(&data, &mesh->faces[f], int(t[f].size())) == 0);
            for (size_t c = 0; c < t[f].size(); ++c) mesh->faces[f].positionIndex[c] = t[f][c];
        }
    }
    // A skin-weight record tying positions to bone frame `bone` with one weight.
    void Weight(int bone, const std::vector<int>& positions, float weight) {
        ReadModelSkinWeight* w = AllocReadModelBlock(&data);
        REQUIRE(w);
        // All weights start with the same offset. A test that needs a differing one overwrites it
        // between `Weight` and `Convert`.
        MakeIdentityMatrix(&w->offset);
        // `bone` counts within `bones`, while the record wants the frame's own number. The root
        // takes a number too, so the two must not be mixed up.
        w->boneFrame = bones[size_t(bone)]->index;
        w->pairCount = int(positions.size());
        w->pairs = static_cast<ReadModelSkinWeight::Pair*>(
            AllocTrackedMemory(sizeof(ReadModelSkinWeight::Pair) * positions.size(), &data.blocks));
        for (size_t i = 0; i < positions.size(); ++i) w->pairs[i] = {positions[i], weight};
        REQUIRE(AddReadModelMeshSkinWeight(mesh, w) >= 0);
    }
    // The result is a model base handle, negative on failure. The base does not lean on the record
    // afterwards: one test below lets the fixture go out of scope and keeps working with the base.
    int Convert() { return ConvertReadModelToModelBase(&data, "models"); }
};

// Gathers the kinds in list order, so one comparison checks both how many lists there are and what
// each one is.
std::vector<int> ListTypes(const ModelBaseRecord* base) {
    std::vector<int> types;
    for (int i = 0; i < base->triangleListCount; ++i) types.push_back(base->triangleLists[i].type);
    return types;
}

}  // namespace

// Each case converts a single triangle and varies how many bones pull on its first corner, then
// reads the kind off the one list that results.
TEST_CASE("corners moved by 4, 5 and 9 bones make triangle lists of kind 1, 2 and 3") {
    StartedModelSystem started;
    struct Case {
        int bones;
        int type;
    };
    // The cases sit on both sides of each limit: 4 bones still give kind 1 and 5 give kind 2, 8
    // still give kind 2 and 9 give kind 3. No bones at all gives the rigid kind 0.
    const Case cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}};
    for (const Case& c : cases) {
        CAPTURE(c.bones);
        // Nine bone frames exist in every case, whatever `c.bones` says. The skin bone count
        // checked below therefore has to come from the weights, not from the number of frames.
        RecordFixture fx(9);
        fx.Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        fx.Triangles({{0, 1, 2}});
        // Only the first corner carries them all; the face follows its busiest corner.
        for (int b = 0; b < c.bones; ++b) fx.Weight(b, {0}, 1.0f / float(c.bones));
        const int handle = fx.Convert();
        REQUIRE(handle >= 0);
        ModelBaseRecord* base = GetModelBaseRecord(handle);
        REQUIRE(base);
        CHECK(ListTypes(base) == std::vector<int>{c.type});
        CHECK(base->frames[0].maxBonesPerVertex == c.bones);
        CHECK(base->skinBoneCount == c.bones);
        // The list's own bone count is compared for kinds 1 and 2 alone; nothing is asserted about
        // it for kinds 0 and 3.
        if (c.type == 1 || c.type == 2) CHECK(base->triangleLists[0].boneCount == c.bones);
        // Skin bones sit with the frames they follow.
        for (int b = 0; b < c.bones; ++b) CHECK(base->frames[1 + b].skinBoneCount == 1);
        DeleteModelBase(handle);
    }
}

// Each of the 60 corners has a bone to itself, so no two faces share one. A list of at most 54
// bones can take 18 such faces (18 x 3 = 54), which leaves two faces over and forces a split.
TEST_CASE("60 bones over one material's faces need at least two lists, each within its palette") {
    StartedModelSystem started;
    RecordFixture fx(60);
    std::vector<Vec3> positions;
    std::vector<std::vector<int>> triangles;
    for (int f = 0; f < 20; ++f) {
        for (int k = 0; k < 3; ++k) positions.push_back({float(f), float(k), 0});
        triangles.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    fx.Positions(positions);
    fx.Triangles(triangles);
    // Corner `3 * f + k` hangs on the bone of the same number, with full weight. One bone per
    // corner keeps the lists at kind 1, so the split can come only from the palette limit.
    for (int f = 0; f < 20; ++f)
        for (int k = 0; k < 3; ++k) fx.Weight(3 * f + k, {3 * f + k}, 1.0f);
    const int handle = fx.Convert();
    REQUIRE(handle >= 0);
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    // At least two, not exactly two: how the faces are shared out is left to the converter as long
    // as each list keeps to the limit.
    CHECK(base->triangleListCount >= 2);
    int indices = 0;
    for (int i = 0; i < base->triangleListCount; ++i) {
        const ModelBaseTriangleList& list = base->triangleLists[i];
        CHECK(list.type == 1);
        CHECK(list.boneCount <= 54);
        indices += list.indexCount;
    }
    // 20 triangles of 3 corners make 60 indices. The sum shows that the split neither dropped a
    // triangle nor put one in two lists.
    CHECK(indices == 60);
    DeleteModelBase(handle);
}

// With no shared corners, 21845 triangles need 21845 x 3 = 65535 vertices and as many indices. One
// more triangle would bring that to 65538, so it has to start a second list.
TEST_CASE("rigid triangles: 21845 fit one list, 21846 need two") {
    StartedModelSystem started;
    for (int triangles : {21845, 21846}) {
        CAPTURE(triangles);
        RecordFixture fx(0);
        std::vector<Vec3> positions;
        std::vector<std::vector<int>> faces;
        for (int t = 0; t < triangles; ++t) {
            // Strips of separate triangles, so every corner is its own vertex.
            const float x = float(t % 200), y = float(t / 200);
            positions.push_back({x, y, 0});
            positions.push_back({x + 0.5f, y, 0});
            positions.push_back({x, y + 0.5f, 0});
            faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
        }
        fx.Positions(positions);
        fx.Triangles(faces);
        const int handle = fx.Convert();
        REQUIRE(handle >= 0);
        ModelBaseRecord* base = GetModelBaseRecord(handle);
        REQUIRE(base->triangleListCount == (triangles == 21845 ? 1 : 2));
        // The first list is full in both cases. With 21846 triangles the second one gets just the
        // 3 indices of the triangle left over.
        CHECK(base->triangleLists[0].indexCount == 65535);
        CHECK(base->triangleLists[0].vertexCount == 65535);
        if (triangles == 21846) CHECK(base->triangleLists[1].indexCount == 3);
        DeleteModelBase(handle);
    }
}

TEST_CASE("a loaded square: shared corners become one vertex each, drawn from rigid vertices") {
    StartedModelSystem started;
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("m")};
    d.objects = {SquareObject("body", 0)};
    // Moves the object by 3 along x, yet the vertex positions checked below still run from 0 to 1.
    // The shift must therefore stay with the frame and not be baked into the vertices.
    d.objects[0].translation[0] = 3.0f;
    const int handle = LoadMqoText(mqo::WriteDocument(d));
    REQUIRE(handle >= 0);
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    REQUIRE(base);
    REQUIRE(base->triangleListCount == 1);
    const ModelBaseTriangleList& list = base->triangleLists[0];
    CHECK(list.type == 0);
    CHECK(list.vertexCount == 4);
    // Two triangles take 6 indices over 4 vertices, so the two corners on the diagonal are shared
    // instead of stored twice.
    CHECK(list.indexCount == 6);
    CHECK(base->vertexTotals[0] == 4);
    // The frame carries a translation and nothing else here, and kind 1 is what such a matrix is
    // expected to get.
    CHECK(base->frames[0].matrixKind == 1);
    // Every vertex is one of the square's corners, with w 1 and the face normal.
    std::set<std::pair<float, float>> corners;
    for (int v = 0; v < list.vertexCount; ++v) {
        float f[8];
        // A rigid vertex takes 32 bytes, read here as eight floats: position x, y, z and w in
        // `f[0]` to `f[3]`, then the normal from `f[4]`, with its z in `f[6]`.
        std::memcpy(f, static_cast<const uint8_t*>(list.vertices) + 32 * v, sizeof f);
        corners.insert({f[0], f[1]});
        CHECK(f[2] == 0.0f);
        CHECK(f[3] == 1.0f);
        // The sign is left open, since the test is about the normal lying along z and not about
        // which side the square faces.
        CHECK(std::fabs(f[6]) == doctest::Approx(1.0f));
    }
    CHECK(corners == std::set<std::pair<float, float>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    CHECK(reinterpret_cast<uintptr_t>(list.vertices) % 16 == 0);
}

// Runs in two halves. The first checks the offsets stored in the base for each shape; the second
// sets up a model from it, changes the rates and compares its shaped vertices with values worked
// out from the record.
TEST_CASE("shapes: the vertices each moves, and a model's shaped vertices at its rates") {
    StartedModelSystem started;
    RecordFixture fx(0);
    fx.Positions({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    fx.Triangles({{0, 1, 2, 3}});
    struct Entry {
        int position;
        Vec3 move, turn;
    };
    // Hangs a shape under the root frame and ties it to the fixture's mesh. Entries name positions
    // of the record, not vertices of the base; the conversion has to find the vertices that stand
    // on them.
    auto addShape = [&](const char* name, const std::vector<Entry>& entries, int hasNormals) {
        ReadModelFrameSubNode* node = AddReadModelFrameSubNode(&fx.data, name, fx.root);
        REQUIRE(node);
        node->targetMesh = fx.mesh;
        node->hasNormals = hasNormals;
        node->entryCount = int(entries.size());
        node->entries = static_cast<ReadModelShapeEntry*>(
            AllocTrackedMemory(sizeof(ReadModelShapeEntry) * entries.size(), &fx.data.blocks));
        for (size_t i = 0; i < entries.size(); ++i) node->entries[i] = {entries[i].position, entries[i].move, entries[i].turn};
    };
    addShape("smile", {{2, {0.5f, 0.25f, 0}, {9, 9, 9}}}, 0);                     // normals ignored without the flag
    addShape("wink", {{0, {-0.5f, 0, 0}, {0, 0.5f, 0}}, {7, {1, 1, 1}, {}}}, 1);  // 7: no such position
    const int handle = fx.Convert();
    REQUIRE(handle >= 0);
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    REQUIRE(base->shapeCount == 2);
    CHECK(std::string(base->shapes[0].name) == "smile");
    CHECK(std::string(base->shapes[1].name) == "wink");
    CHECK(base->frames[0].shapeCount == 2);
    CHECK(base->frames[0].firstShape == &base->shapes[0]);
    const ModelBaseMesh& mesh = base->meshes[0];
    CHECK(mesh.hasShapes == 1);
    // Room is kept for every vertex of the mesh, including those that no shape moves. The loop
    // further down can therefore walk all of them.
    CHECK(mesh.shapeVertexCount == mesh.vertexCount);
    // The position behind each vertex record.
    auto positionOf = [&](int vertex) {
        int32_t number;
        // A vertex record starts with its position number. Records are raw bytes whose size is
        // known only at run time, hence the byte arithmetic and the copy.
        std::memcpy(&number, static_cast<const uint8_t*>(mesh.faceVertices) + size_t(vertex) * size_t(mesh.faceVertexBytes), 4);
        return number;
    };
    for (int s = 0; s < 2; ++s) {
        CAPTURE(s);
        REQUIRE(base->shapes[s].meshCount == 1);
        const auto* sm = static_cast<const ModelBaseShapeMesh*>(base->shapes[s].meshes);
        CHECK(sm->mesh == &mesh);
        // Each shape keeps one vertex. For "wink" this means that the entry for position 7, which
        // the four-corner mesh lacks, was left out without failing the conversion.
        REQUIRE(sm->vertexCount == 1);
        float offsets[6];
        // Six floats follow the vertex number: the move in x, y, z, then the change to the normal
        // in x, y, z.
        std::memcpy(offsets, sm->vertices + 1, sizeof offsets);
        CHECK(positionOf(sm->vertices[0]) == (s == 0 ? 2 : 0));
        // The last three numbers of the first row are zero although "smile" was given (9, 9, 9),
        // because its normals flag is off. The second row keeps its 0.5.
        const float expected[2][6] = {{0.5f, 0.25f, 0, 0, 0, 0}, {-0.5f, 0, 0, 0, 0.5f, 0}};
        for (int k = 0; k < 6; ++k) CHECK(offsets[k] == expected[s][k]);
    }

    const int model = AddModelHandle();
    REQUIRE(SetupModelFromBase(model, handle) == 0);
    ModelHandleRecord* r = GetModelRecord(model);
    const float* shaped = static_cast<const float*>(r->meshes[0].shapeVertices);
    REQUIRE(shaped != nullptr);
    const float* normal0 = base->frames[0].normals;  // every corner of the flat quad shares its direction
    struct Rates {
        float smile, wink;
    };
    // The zero rates come after a pass that moved things, so vertices that piled up from pass to
    // pass instead of starting from rest would fail here.
    for (const Rates& rates : {Rates{0.5f, 1.0f}, Rates{0, 0}, Rates{1e-8f, 0.25f}}) {
        CAPTURE(rates.smile);
        r->shapes[0].rate = rates.smile;
        r->shapes[1].rate = rates.wink;
        ApplyModelShapes(r);
        // A rate below 1e-7 counts as no movement, which the 1e-8 of the last pass falls under.
        const float smile = rates.smile >= 1e-7f ? rates.smile : 0.0f;
        for (int v = 0; v < mesh.vertexCount; ++v) {
            const int p = positionOf(v);
            const Vec3 rest = fx.mesh->positions[p];
            Vec3 want = rest;
            float turn = 0;
            // In the first pass the rate is 0.5, so corner 2 goes from (1, 1, 0) to (1 + 0.25, 1 +
            // 0.125, 0) = (1.25, 1.125, 0).
            if (p == 2) want.x += 0.5f * smile, want.y += 0.25f * smile;
            if (p == 0) want.x -= 0.5f * rates.wink, turn = 0.5f * rates.wink;
            CHECK(shaped[v * 6 + 0] == doctest::Approx(want.x));
            CHECK(shaped[v * 6 + 1] == doctest::Approx(want.y));
            CHECK(shaped[v * 6 + 2] == doctest::Approx(want.z));
            CHECK(shaped[v * 6 + 3] == doctest::Approx(normal0[0]));
            // The turn is added to the resting normal as it is, with no scaling back to length 1.
            // At a "wink" rate of 1 the y part grows by 0.5 while z keeps its full size.
            CHECK(shaped[v * 6 + 4] == doctest::Approx(normal0[1] + turn));
            CHECK(shaped[v * 6 + 5] == doctest::Approx(normal0[2]));
        }
    }
    // The base needs no call of its own: it goes with the last model that uses it, as the next
    // test checks.
    DeleteModel(model);
}

TEST_CASE("shaped lists of every kind: each model's own vertices in its list's layout, moved by its own rates") {
    StartedModelSystem started;
    struct Case {
        int bones;     // on corner 1 (in both triangles of the quad), each with weight 1 / bones
        int type;      // of the one list they make
        int stride;    // bytes a vertex: 32, 48, 64, or (bones + 4) x 8
        int position;  // where the position sits in it
        int normal;
    };
    // With 9 bones a vertex takes (9 + 4) x 8 = 104 bytes. Note the order within the others: kind
    // 1 has 16 bytes of weights, then position, then normal, while kind 2 has 32 bytes of weights,
    // then normal, then position.
    const Case cases[] = {{0, 0, 32, 0, 16}, {4, 1, 48, 16, 32}, {5, 2, 64, 48, 32}, {9, 3, 104, 0, 16}};
    const std::vector<Vec3> rest = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        CAPTURE(c.bones);
        // Counted before the fixture exists, so that the comparison at the end covers the record,
        // the base and both models together.
        const int live = GetTrackedAllocCount();
        // Declared outside the block so that it outlives the fixture. From there on the models
        // work from a base whose source record is gone.
        int handle;
        {
            RecordFixture fx(9);
            fx.Positions(rest);
            fx.Triangles({{0, 1, 2, 3}});
            for (int b = 0; b < c.bones; ++b) fx.Weight(b, {1}, 1.0f / float(c.bones));
            // One shape takes corner 2 by (0.5, 0.25, 0) at full rate.
            ReadModelFrameSubNode* node = AddReadModelFrameSubNode(&fx.data, "stretch", fx.root);
            REQUIRE(node);
            node->targetMesh = fx.mesh;
            node->entryCount = 1;
            node->entries = static_cast<ReadModelShapeEntry*>(AllocTrackedMemory(sizeof(ReadModelShapeEntry), &fx.data.blocks));
            node->entries[0] = {2, {0.5f, 0.25f, 0}, {0, 0, 0}};
            handle = fx.Convert();
        }
        REQUIRE(handle >= 0);
        ModelBaseRecord* base = GetModelBaseRecord(handle);
        REQUIRE(base->triangleListCount == 1);
        const ModelBaseTriangleList& list = base->triangleLists[0];
        REQUIRE(list.type == c.type);
        const ModelBaseMesh& mesh = *list.mesh;
        auto positionOf = [&](int v) {
            int32_t number;
            // Takes two steps: the list's vertex number leads to a vertex record of the mesh, and
            // the first four bytes of that record are the position number.
            std::memcpy(&number, static_cast<const uint8_t*>(mesh.faceVertices) + size_t(list.faceVertexNumbers[v]) * size_t(mesh.faceVertexBytes), 4);
            return number;
        };
        auto at = [&](const void* vertices, int v, int offset) {
            Vec3 p;
            std::memcpy(&p, static_cast<const uint8_t*>(vertices) + size_t(v) * size_t(c.stride) + size_t(offset), 12);
            return p;
        };
        auto weight = [&](const void* vertices, int v, int k) {
            // Kinds 1 and 2 keep their weights first; kind 3 pairs a bone number with each.
            const int offset = c.type == 3 ? 32 + 8 * k + 4 : 4 * k;
            float w;
            std::memcpy(&w, static_cast<const uint8_t*>(vertices) + size_t(v) * size_t(c.stride) + size_t(offset), 4);
            return w;
        };

        const int first = AddModelHandle();
        REQUIRE(SetupModelFromBase(first, handle) == 0);
        const int second = DuplicateModel(first);
        REQUIRE(second >= 0);
        ModelHandleRecord* models[2] = {GetModelRecord(first), GetModelRecord(second)};
        const void* copies[2] = {models[0]->triangleLists[0].vertexCopy, models[1]->triangleLists[0].vertexCopy};
        REQUIRE(copies[0] != nullptr);
        REQUIRE(copies[1] != nullptr);
        // The duplicate must have vertices of its own, and neither model may write into those of
        // the base. Sharing would let one model's rates show up in the other.
        CHECK(copies[0] != copies[1]);
        CHECK(copies[0] != list.vertices);

        // Rates 1 and 0.5, then 0 and 1: each copy follows its own model's rate alone.
        const float rates[3][2] = {{0, 0}, {1, 0.5f}, {0, 1}};
        for (const auto& rate : rates) {
            CAPTURE(rate[0]);
            CAPTURE(rate[1]);
            // Both models are brought up to date before either is checked, so a second call that
            // disturbed the first model's copy would be noticed.
            for (int m = 0; m < 2; ++m) {
                models[m]->shapes[0].rate = rate[m];
                ApplyModelShapes(models[m]);
            }
            for (int v = 0; v < list.vertexCount; ++v) {
                const int p = positionOf(v);
                CAPTURE(p);
                for (int m = 0; m < 2; ++m) {
                    Vec3 want = rest[size_t(p)];
                    if (p == 2) want.x += 0.5f * rate[m], want.y += 0.25f * rate[m];
                    const Vec3 got = at(copies[m], v, c.position), normal = at(copies[m], v, c.normal);
                    CHECK(got.x == doctest::Approx(want.x));
                    CHECK(got.y == doctest::Approx(want.y));
                    CHECK(got.z == doctest::Approx(want.z));
                    // The flat quad faces along z.
                    CHECK(normal.x == doctest::Approx(0));
                    CHECK(normal.y == doctest::Approx(0));
                    CHECK(std::fabs(normal.z) == doctest::Approx(1));
                    // Corner 1 is the one with bones. Its weights lie in the same vertex as the
                    // position being rewritten and have to come through unchanged.
                    if (p == 1)
                        for (int k = 0; k < c.bones && c.type != 0; ++k) CHECK(weight(copies[m], v, k) == doctest::Approx(1.0f / float(c.bones)));
                }
                // The base's own vertices stay at rest.
                const Vec3 base = at(list.vertices, v, c.position);
                CHECK(base.x == rest[size_t(p)].x);
                CHECK(base.y == rest[size_t(p)].y);
            }
        }
        CHECK(DeleteModel(second) == 0);
        CHECK(DeleteModel(first) == 0);
        // `DeleteModelBase` is not called anywhere here; the base disappears with the second of
        // its two models.
        CHECK(GetModelBaseRecord(handle) == nullptr);
        CHECK(GetTrackedAllocCount() == live);
    }
}

TEST_CASE("skin bones of one frame with equal offsets become one record; a different offset stays apart") {
    StartedModelSystem started;
    RecordFixture fx(1);
    fx.Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    fx.Triangles({{0, 1, 2}});
    fx.Weight(0, {0, 1, 2}, 1.0f);
    // A second mesh of the same frame on the same bone with the same offset,
    // and a third weight on that bone offset by (0, 0, 5).
    ReadModelMesh* first = fx.mesh;
    // From here on the helpers fill this second mesh, which hangs on the same root frame as the
    // first.
    fx.mesh = AddReadModelMesh(&fx.data, fx.root);
    fx.Positions({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
    fx.Triangles({{0, 1, 2}});
    fx.Weight(0, {0, 1}, 1.0f);
    fx.Weight(0, {2}, 1.0f);
    // Puts the 5 in the last row of the matrix. The base keeps its offsets the other way round,
    // which is why the check below reads it from `m[2][3]`.
    fx.mesh->skinWeights[1]->offset.m[3][2] = 5.0f;
    (void)first;
    const int handle = fx.Convert();
    REQUIRE(handle >= 0);
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    // Three weights went in but two of them agree in bone and offset, so two records remain.
    CHECK(base->skinBoneCount == 2);
    const ModelBaseFrame& root = base->frames[0];
    const ModelBaseFrame& bone = base->frames[1];
    CHECK(bone.skinBoneCount == 2);
    CHECK(bone.firstSkinBone == &base->skinBones[0]);
    // The frame still lists one use per weight, in the order they were added. The first two
    // entries point at the same record, whose use count is 2.
    REQUIRE(root.skinBoneUseCount == 3);
    CHECK(root.skinBoneUses[0] == root.skinBoneUses[1]);
    CHECK(root.skinBoneUses[0]->useCount == 2);
    CHECK(root.skinBoneUses[2] != root.skinBoneUses[0]);
    CHECK(root.skinBoneUses[2]->offset.m[2][3] == 5.0f);
    // The uses have to point into the base's own array, not at copies. This line checks the lower
    // end of the array and the next one the upper end.
    for (int i = 0; i < 3; ++i) CHECK(root.skinBoneUses[i] >= base->skinBones);
    for (int i = 0; i < 3; ++i) CHECK(root.skinBoneUses[i] < base->skinBones + base->skinBoneCount);
    DeleteModelBase(handle);
}

TEST_CASE("normals recalculated by a wider angle join a cube's corners; a narrow one splits them again") {
    StartedModelSystem started;
    RecordFixture fx(0);
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    fx.Positions(p);
    const std::vector<std::vector<int>> quads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    // One direction per quad, in the same order as `quads`, whose corners run anticlockwise seen
    // from outside.
    const Vec3 outward[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    fx.Triangles(quads);
    const int handle = fx.Convert();
    REQUIRE(handle >= 0);
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    // These references are kept across both recalculations below, so the checks depend on the
    // frame, mesh and list records being updated in place.
    const ModelBaseFrame& frame = base->frames[0];
    const ModelBaseMesh& mesh = base->meshes[0];
    // Six faces with four corners each: before any smoothing, each face holds its own flat normals
    // and shares none.
    REQUIRE(frame.normalCount == 24);
    // Triangle corners by position before, to see the triangles keep their corners.
    auto trianglePositions = [&] {
        std::vector<std::vector<int>> out;
        const ModelBaseTriangleList& list = mesh.firstTriangleList[0];
        for (int i = 0; i < list.indexCount; i += 3) {
            std::vector<int> t;
            for (int k = 0; k < 3; ++k) {
                int32_t number;
                std::memcpy(&number, static_cast<const uint8_t*>(mesh.faceVertices) + size_t(list.faceVertexNumbers[list.indices[i + k]]) * size_t(mesh.faceVertexBytes), 4);
                t.push_back(number);
            }
            out.push_back(t);
        }
        return out;
    };
    const auto before = trianglePositions();
    // Each quad splits into (c0, c1, c3) and (c3, c1, c2): c1 and c3 lie on both halves.
    std::vector<Vec3> sums(8, Vec3{0, 0, 0});
    for (size_t q = 0; q < quads.size(); ++q)
        for (int c = 0; c < 4; ++c) {
            // A corner on both halves of its quad adds that quad's direction twice. Corner 1 gets
            // (0, 0, -2), (0, -2, 0) and (1, 0, 0), which sum to (1, -2, -2) with length 3, so its
            // normal is (1/3, -2/3, -2/3).
            const float times = (c == 1 || c == 3) ? 2.0f : 1.0f;
            Vec3& s = sums[size_t(quads[q][size_t(c)])];
            s = {s.x + times * outward[q].x, s.y + times * outward[q].y, s.z + times * outward[q].z};
        }

    // Faces of a cube meet at a right angle, about 1.57 radians. An angle of 3.0 is wider and
    // joins the three faces at each corner; the later 0.5 is narrower and parts them again.
    REQUIRE(RecalculateModelBaseNormals(handle, 3.0f) == 0);
    CHECK(frame.normalCount == 8);
    CHECK(mesh.vertexCount == 8);
    CHECK(frame.normalsRecalculated == 1);
    CHECK(frame.smoothingAngle == 3.0f);
    CHECK(mesh.firstTriangleList[0].vertexCount == 8);
    CHECK(trianglePositions() == before);
    for (int v = 0; v < mesh.vertexCount; ++v) {
        int32_t numbers[2];
        std::memcpy(numbers, static_cast<const uint8_t*>(mesh.faceVertices) + size_t(v) * size_t(mesh.faceVertexBytes), 8);
        const Vec3 s = sums[size_t(numbers[0])];
        const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        // The second number of a vertex record picks the normal. Normal records are nine floats
        // apart, and the first three are the normal itself.
        const float* n = frame.normals + size_t(numbers[1]) * 9;
        CAPTURE(numbers[0]);
        CHECK(n[0] == doctest::Approx(s.x / length));
        CHECK(n[1] == doctest::Approx(s.y / length));
        CHECK(n[2] == doctest::Approx(s.z / length));
        // The list's rigid vertex data carries the new normal too.
    }
    const ModelBaseTriangleList& list = mesh.firstTriangleList[0];
    for (int v = 0; v < list.vertexCount; ++v) {
        int32_t numbers[2];
        std::memcpy(numbers, static_cast<const uint8_t*>(mesh.faceVertices) + size_t(list.faceVertexNumbers[v]) * size_t(mesh.faceVertexBytes), 8);
        const float* data = static_cast<const float*>(list.vertices) + size_t(v) * 8;
        // Compared exactly, since the list should hold a copy of the recalculated normal and not a
        // value worked out separately.
        CHECK(data[4] == frame.normals[size_t(numbers[1]) * 9]);
        CHECK(data[0] == p[size_t(numbers[0])].x);
    }

    REQUIRE(RecalculateModelBaseNormals(handle, 0.5f) == 0);
    CHECK(frame.normalCount == 24);
    CHECK(mesh.vertexCount == 24);
    CHECK(list.vertexCount == 24);
    CHECK(trianglePositions() == before);
    // A handle that names no base gives -1.
    CHECK(RecalculateModelBaseNormals(handle + 1, 0.5f) == -1);
    DeleteModelBase(handle);
}

// Converts the same record with the setting off and then on. The position count must differ, while
// the place of each triangle corner must not.
TEST_CASE("vertex optimisation, switched on: positions within 1e-5 merge unless their skin weights differ") {
    StartedModelSystem started;
    for (int on = 0; on < 2; ++on) {
        CAPTURE(on);
        SetModelVertexOptimizationForTest(on);
        RecordFixture fx(1);
        // 3 lies within the tolerance of 1; 4 on 2 but weighted differently; 5 just outside the tolerance of 0.
        fx.Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.000004f, 0, -0.000004f}, {0, 1, 0}, {0.00002f, 0, 0}});
        // The triangles between them use all six positions, and each one covers the same three
        // places to within the tiny offsets.
        fx.Triangles({{0, 1, 2}, {0, 3, 4}, {5, 3, 2}});
        fx.Weight(0, {0, 1, 2, 3, 5}, 1.0f);
        fx.Weight(0, {4}, 0.5f);
        const int handle = fx.Convert();
        REQUIRE(handle >= 0);
        const ModelBaseRecord* base = GetModelBaseRecord(handle);
        // With merging on, 3 joins 1 and the count falls from 6 to 5. Position 4 stays apart from
        // 2 through its weight, and 5 stays apart from 0 because 2e-5 is more than 1e-5.
        CHECK(base->frames[0].positionCount == (on ? 5 : 6));
        // Every corner still stands where the record put it.
        const ModelBaseMesh& mesh = base->meshes[0];
        // Each face takes four numbers, and its three vertex numbers are the last of them, hence
        // `f * 4 + 1 + k`.
        const auto* faces = static_cast<const int32_t*>(mesh.faces);
        const float want[3][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}};
        for (int f = 0; f < mesh.faceCount; ++f)
            for (int k = 0; k < 3; ++k) {
                int32_t number;
                std::memcpy(&number, static_cast<const uint8_t*>(mesh.faceVertices) + size_t(faces[f * 4 + 1 + k]) * size_t(mesh.faceVertexBytes), 4);
                const float* at = reinterpret_cast<const float*>(static_cast<const uint8_t*>(base->frames[0].positions) +
                                                                 size_t(number) * size_t(base->frames[0].positionRecordBytes));
                // The x tolerance is widened because position 5 stands at 0.00002, which is
                // further from 0 than the default tolerance allows.
                CHECK(at[0] == doctest::Approx(want[f][k][0]).epsilon(1e-4));
                CHECK(at[1] == doctest::Approx(want[f][k][1]));
            }
        // The differently weighted corner keeps its own weight.
        int halfWeighted = 0;
        for (int i = 0; i < base->frames[0].positionCount; ++i) {
            const float* at = reinterpret_cast<const float*>(static_cast<const uint8_t*>(base->frames[0].positions) +
                                                             size_t(i) * size_t(base->frames[0].positionRecordBytes));
            // The first weight is the fifth float of a position record. The comparison adds 1 for
            // each record with weight 0.5, and position 4 is the one that was given it.
            halfWeighted += at[4] == 0.5f;
        }
        CHECK(halfWeighted == 1);
        DeleteModelBase(handle);
    }
    // Turned off again so that the setting does not carry over into later tests.
    SetModelVertexOptimizationForTest(0);
}

TEST_CASE("attachments: one record per node with its name and values, tied to the frame that holds it") {
    StartedModelSystem started;
    RecordFixture fx(2);
    fx.Positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    fx.Triangles({{0, 1, 2}});
    // No frame is given, so the converted record must show frame index -1 and no frame should
    // point to it.
    ReadModelAttachment* loose = AddReadModelAttachment(&fx.data, "loose", nullptr);
    ReadModelAttachment* held = AddReadModelAttachment(&fx.data, "held", fx.bones[1]);
    REQUIRE(loose);
    REQUIRE(held);
    // The two ranges, 100 to 121 and 0 down to -21, share no value, so swapped or overlapping
    // records would show up in the checks.
    for (int v = 0; v < 22; ++v) held->values[v] = 100 + v, loose->values[v] = -v;
    const int handle = fx.Convert();
    REQUIRE(handle >= 0);
    const ModelBaseRecord* base = GetModelBaseRecord(handle);
    REQUIRE(base->attachmentCount == 2);
    const auto* records = static_cast<const ModelBaseAttachment*>(base->attachments);
    CHECK(std::string(records[0].name) == "loose");
    CHECK(records[0].frameIndex == -1);
    CHECK(records[0].values[21] == -21);
    CHECK(std::string(records[1].name) == "held");
    CHECK(records[1].frameIndex == fx.bones[1]->index);
    for (int v = 0; v < 22; ++v) CHECK(records[1].values[v] == 100 + v);
    // The link runs both ways: the record holds the frame's index, and the frame points at that
    // entry of the base's array. The root holds no attachment and so has a null pointer.
    CHECK(base->frames[fx.bones[1]->index].attachment == &records[1]);
    CHECK(base->frames[0].attachment == nullptr);
    DeleteModelBase(handle);
}
