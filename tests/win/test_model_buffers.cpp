// A model base's device vertex and index buffers under Wine: made at load,
// drawn from with the frame's matrix, thrown away and rebuilt around a lost
// device, read back from the draw target.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/lights.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/read_model.h"
#include "graphics/recording_device.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"
#include "win/graphics_win_support.h"
#include "win/model_draw_support.h"

using namespace pusher_engine;

namespace {

constexpr char kTitle[] = "model buffer test";
// The view runs from -1 to 1 both ways, so one unit is 160 pixels across and 120 down.
constexpr int kWidth = 320, kHeight = 240;

// Two unit squares of one red glowing material, two frames and two triangle
// lists of one vertex layout: the first at the origin (the upper right
// quarter of the screen), the second moved to (-1, -1) (the lower left).
int LoadTwoSquares() {
    // The model goes through a written file and LoadModel, so its buffers come from the ordinary
    // loading path. An engine must be running by then.
    mqo::Document d;
    mqo::MaterialDesc m("red");
    m.color[0] = 1, m.color[1] = 0, m.color[2] = 0, m.color[3] = 1;
    // Only the emissive part is on, so the squares come out as exactly (255, 0, 0) whatever the
    // lights are.
    m.diffuse = 0, m.ambient = 0, m.emissive = 1, m.specular = 0;
    d.materials = {m};
    d.objects = {fixtures::SquareObject("upper", 0), fixtures::SquareObject("lower", 0)};
    // Corners from 0 to 1 become -1 to 0, so the two squares meet at the centre and do not
    // overlap.
    for (auto& v : d.objects[1].vertices) v.x -= 1, v.y -= 1;
    REQUIRE(fixtures::WriteFileBytes("squares.mqo", fixtures::ToBytes(mqo::WriteDocument(d))));
    const int model = LoadModel("squares.mqo");
    REQUIRE(model >= 0);
    return model;
}

// A snapshot of where each triangle list lies in the buffers. It holds numbers and no pointers,
// because a rebuild replaces the nodes and their addresses mean nothing afterwards.
struct Placement {
    int node;  // the node's number in the base's lists, -1 for none
    int firstVertex, firstIndex;
    int nodeVertices, nodeIndices;
    uint32_t format;
    int stride;
    // Compares member by member, so a field added later takes part in the check by itself.
    bool operator==(const Placement&) const = default;
};

std::vector<Placement> Placements(const ModelBaseRecord* base) {
    // First the nested lists are flattened in walking order, then each triangle list looks its
    // node up by address. The position found is the node's number, so two snapshots match only if
    // the rebuild made the nodes in the same order.
    std::vector<const ModelBufferNode*> nodes;
    for (const auto& byBump : base->bufferLists)
        for (const auto& bySets : byBump)
            for (const ModelBufferList& list : bySets)
                for (const ModelBufferNode* n = list.first; n; n = n->next) nodes.push_back(n);
    std::vector<Placement> out;
    for (int i = 0; i < base->triangleListCount; ++i) {
        const ModelBaseTriangleList& l = base->triangleLists[i];
        // A list without a node keeps -1 and zeros for the node's fields, while its own first
        // vertex and index are still recorded.
        Placement p{-1, l.firstVertex, l.firstIndex, 0, 0, 0, 0};
        for (size_t k = 0; k < nodes.size(); ++k)
            if (nodes[k] == l.bufferNode) {
                p.node = int(k);
                p.nodeVertices = nodes[k]->vertexCount, p.nodeIndices = nodes[k]->indexCount;
                p.format = nodes[k]->vertexFormat, p.stride = nodes[k]->stride;
            }
        out.push_back(p);
    }
    return out;
}

DrawTargetPixels DrawAndRead(int model) {
    // Starts a frame of its own and reads the whole target, so two results can be compared byte
    // for byte.
    StartModelFrame();
    CHECK(DrawModel(model) == 0);
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    REQUIRE(p.ok);
    return p;
}

}  // namespace

TEST_CASE("two lists of one layout share a node and draw from it at their own first vertex and index") {
    // The fixed-function road from the buffers: a device without pixel shader 2.0.
    // Each list its own device draw: draws of one state would otherwise wait and go together
    // from memory (test_model_gather).
    struct NoShaders {
        // The object is declared before the engine. The limits are therefore in place when the
        // engine starts, and they are lifted only after it has ended, since locals are destroyed
        // in reverse order.
        NoShaders() {
            SetShaderCapsForTesting(0, 0xFFFF0104);
            SetMeshGatheringForTest(0);
        }
        ~NoShaders() {
            SetShaderCapsForTesting(0, 0);
            SetMeshGatheringForTest(1);
        }
    } noShaders;
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = LoadTwoSquares();
    ModelBaseRecord* base = GetModelRecord(model)->base;
    REQUIRE(base->triangleListCount == 2);
    // The vertex format and stride checked below hold for one texture coordinate set, so that is
    // required first.
    REQUIRE(base->triangleLists[0].mesh->texCoordSets == 1);
    CHECK(base->buffersBuilt == 1);
    CHECK(base->bufferNodeCount == 1);
    const ModelBaseTriangleList& a = base->triangleLists[0];
    const ModelBaseTriangleList& b = base->triangleLists[1];
    REQUIRE(a.bufferNode != nullptr);
    // One vertex layout means one node: the second list is packed behind the first and needs no
    // buffers of its own.
    CHECK(b.bufferNode == a.bufferNode);
    CHECK(a.bufferNode->vertexBuffer != nullptr);
    CHECK(a.bufferNode->indexBuffer != nullptr);
    CHECK(a.firstVertex == 0);
    CHECK(a.firstIndex == 0);
    // The second list starts where the first ends: after its 4 vertices and its 2 x 3 = 6 indices.
    CHECK(b.firstVertex == 4);  // a square: four vertices, two triangles
    CHECK(b.firstIndex == 6);
    CHECK(a.bufferNode->vertexFormat == 0x201D2u);  // position, normal, two colours, one four-float set
    CHECK(a.bufferNode->stride == 80);

    // The recorder notes the calls and also lets them reach the device, so the pixels can be
    // checked after the call counts.
    RecordingDevice recorder(GetDeviceCalls());
    StartModelFrame();
    CHECK(DrawModelRecorded(model, &recorder) == 0);
    // No vertex leaves the CPU for a rigid list: one stream for both lists.
    CHECK(recorder.Count("DrawIndexedPrimitiveUP") == 0);
    const std::vector<DeviceCall> draws = recorder.Named("DrawIndexedPrimitive");
    REQUIRE(draws.size() == 2);
    // Here a is the base vertex, b the first index and c the triangle count. For the second square
    // the device reads from index 6 and adds 4 to each index it finds there.
    CHECK(draws[0].a == 0);
    CHECK(draws[1].a == 4);
    CHECK(draws[1].b == 6);
    CHECK(draws[1].c == 2);
    CHECK(recorder.Count("SetStreamSource", 1, 80) == 1);
    CHECK(recorder.Count("SetIndices", 1) == 1);
    // At most once and not exactly once: the format may already be set, and then the call is left
    // out. The cached value checked next settles which format is in force.
    CHECK(recorder.Count("SetFVF", 0x201D2u) <= 1);
    CHECK(TestRenderer().stateCache.fvf == 0x201D2u);

    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    REQUIRE(p.ok);
    // Rows count downwards, so a quarter of the height is in the upper half. The four points are
    // the centres of the screen's quarters: two hold a square and two stay black.
    CHECK(p.Holds(kWidth * 3 / 4, kHeight / 4, 255, 0, 0));
    CHECK(p.Holds(kWidth / 4, kHeight * 3 / 4, 255, 0, 0));  // the second list, from vertex 4 and index 6
    CHECK(p.Holds(kWidth / 4, kHeight / 4, 0, 0, 0));
    CHECK(p.Holds(kWidth * 3 / 4, kHeight * 3 / 4, 0, 0, 0));

    // A duplicate moved up by half the screen: the same buffers, its own matrix.
    const int copy = DuplicateModel(model);
    REQUIRE(copy >= 0);
    REQUIRE(SetModelPosition(copy, 0, 0.5f, 0) == 0);
    // Cleared so that the counts below cover this frame alone.
    recorder.Clear();
    StartModelFrame();
    CHECK(DrawModelRecorded(model, &recorder) == 0);
    // Taken between the two models: the copy must add no stream call, because it shares the base
    // whose buffers are still bound.
    const int firstStreams = recorder.Count("SetStreamSource");
    CHECK(DrawModelRecorded(copy, &recorder) == 0);
    CHECK(recorder.Count("SetStreamSource") == firstStreams);
    // Two lists for each of two models.
    CHECK(recorder.Count("DrawIndexedPrimitive") == 4);
    p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    REQUIRE(p.ok);
    // The copy's lower square spans -0.5 to 0.5, rows 60 to 180. The row read is 116, above the
    // first model's lower square, which begins at row 120, so only the copy can have coloured it.
    CHECK(p.Holds(kWidth / 4, kHeight / 2 - 4, 255, 0, 0));  // the copy's lower square, lifted
    CHECK(p.Holds(kWidth * 3 / 4, kHeight / 8, 255, 0, 0));
}

TEST_CASE("release and restore around a lost device: the same packing and the same pixels") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = LoadTwoSquares();
    // A second base, of the skinned kind, is alive during the release and restore. Just the
    // squares' packing and pixels are compared.
    const int skinned = fixtures::MakeSkinnedStripModel();
    REQUIRE(skinned >= 0);
    ModelBaseRecord* base = GetModelRecord(model)->base;
    const std::vector<Placement> before = Placements(base);
    const DrawTargetPixels first = DrawAndRead(model);
    // Makes sure the reference picture shows something; two blank pictures would compare equal as
    // well.
    REQUIRE(first.CountHolding(255, 0, 0) > 0);

    SUBCASE("through RestoreGraphSystem") {
        // The base record stays the same through this call, so the pointer taken earlier remains
        // usable. Only its buffers are made anew.
        REQUIRE(RestoreGraphSystem() == 0);
        CHECK(base->buffersBuilt == 1);
        CHECK(Placements(base) == before);
        REQUIRE(base->triangleLists[0].bufferNode != nullptr);
        CHECK(base->triangleLists[0].bufferNode->vertexBuffer != nullptr);
        const DrawTargetPixels again = DrawAndRead(model);
        CHECK(again.raw == first.raw);
    }
    SUBCASE("released, the software road draws the same; restored, the buffers again") {
        REQUIRE(ReleaseAllModelGraphics() == 0);
        CHECK(base->buffersBuilt == 0);
        CHECK(base->bufferNodeCount == 0);
        // The node is gone after a release, so the list must drop its pointer. Its first vertex
        // goes from 4 back to 0.
        CHECK(base->triangleLists[1].bufferNode == nullptr);
        CHECK(base->triangleLists[1].firstVertex == 0);
        RecordingDevice recorder(GetDeviceCalls());
        StartModelFrame();
        CHECK(DrawModelRecorded(model, &recorder) == 0);
        CHECK(recorder.Count("DrawIndexedPrimitive") == 0);
        // With no buffers, both lists are drawn from memory instead, and the result has to match
        // the buffered picture to the byte.
        CHECK(recorder.Count("DrawIndexedPrimitiveUP") == 2);
        DrawTargetPixels software = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
        CHECK(software.raw == first.raw);
        REQUIRE(RestoreAllModelBases() == 0);
        // The restore must arrive at the same packing again and not merely at some valid one.
        CHECK(Placements(base) == before);
        CHECK(DrawAndRead(model).raw == first.raw);
    }
}

TEST_CASE("skinned lists get buffers only with programmable shaders; until the shader road they draw in software") {
    GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
    REQUIRE(engine.ok);
    const int model = fixtures::MakeSkinnedStripModel();
    REQUIRE(model >= 0);
    ModelHandleRecord* r = GetModelRecord(model);
    ModelBaseRecord* base = r->base;
    REQUIRE(base->triangleLists[0].type == 1);
    // The device's real setting, kept so that it can be put back after each forced setup.
    const int32_t shaders = TestRenderer().stateCache.shadersInUse;
    for (int withShaders = 0; withShaders < 2; ++withShaders) {
        CAPTURE(withShaders);
        // Whether a skinned list gets a node is decided during setup, so the buffers are released
        // first and then set up again under the forced flag.
        REQUIRE(ReleaseModelBaseGraphics(base->handle) == 0);
        TestRenderer().stateCache.shadersInUse = withShaders;
        REQUIRE(SetupModelBaseGraphics(base->handle) == 0);
        // Put back before drawing: the forced value is meant for the setup and must not steer the
        // device afterwards.
        TestRenderer().stateCache.shadersInUse = shaders;
        // The flag says that setup has run, not that buffers exist: it is 1 even in the pass where
        // the list gets no node.
        CHECK(base->buffersBuilt == 1);
        const ModelBufferNode* node = base->triangleLists[0].bufferNode;
        if (withShaders) {
            REQUIRE(node != nullptr);
            CHECK(node->vertexBuffer != nullptr);
            // A skinned list's vertices have no fixed-function format code, unlike the rigid
            // squares with 0x201D2.
            CHECK(node->vertexFormat == 0u);
            CHECK(node->stride == 52 + 16);
        } else {
            CHECK(node == nullptr);
            CHECK(base->bufferNodeCount == 0);
        }
        // Places the strip over the centre of the screen, the one pixel that is read below.
        REQUIRE(SetModelPosition(model, -1, -0.5f, 0.5f) == 0);
        StartModelFrame();
        // With lighting off the strip keeps its plain white, so the pixel can be compared exactly.
        SetLightingSwitch(0);
        CHECK(DrawModel(model) == 0);
        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
        REQUIRE(p.ok);
        CHECK(p.Holds(kWidth / 2, kHeight / 2, 255, 255, 255));
    }
}

namespace {

// A white square from (0, 0) to (0.5, 0.5) at depth 0.5; its shape takes the
// corner at (0.5, 0.5) out to (1, 1) at full rate. Skinned, every corner
// follows frame "bone", which rests where the root is: the same picture
// from a list of kind 1.
int MakeShapedSquareBase(bool skinned) {
    ReadModelData data{};
    InitReadModelData(&data);
    // Both frames belong to data, with the bone as a child of the root. Neither is given an
    // offset, so the bone rests at the root's place.
    ReadModelFrame* root = AddReadModelFrame(&data, AddReadModelString(&data, "root"), nullptr);
    ReadModelFrame* bone = AddReadModelFrame(&data, AddReadModelString(&data, "bone"), root);
    // The order matters: the shape below moves the corner with index 2, which is (0.5, 0.5).
    const Vec3 corners[4] = {{0, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0.5f, 0.5f}};
    ReadModelMesh* mesh = fixtures::AddQuadMesh(&data, root, corners);
    if (skinned) {
        ReadModelSkinWeight* w = AllocReadModelBlock(&data);
        REQUIRE(w);
        // An identity offset suits a bone that rests at the root. Together with full weight on one
        // bone, skinning leaves the corners where they are.
        MakeIdentityMatrix(&w->offset);
        w->boneFrame = bone->index;
        w->pairCount = 4;
        // Allocated on the data's own block list, so it is given back together with the rest of
        // the read data.
        w->pairs = static_cast<ReadModelSkinWeight::Pair*>(AllocTrackedMemory(4 * sizeof(ReadModelSkinWeight::Pair), &data.blocks));
        for (int i = 0; i < 4; ++i) w->pairs[i] = {i, 1.0f};
        REQUIRE(AddReadModelMeshSkinWeight(mesh, w) >= 0);
    }
    ReadModelFrameSubNode* shape = AddReadModelFrameSubNode(&data, "stretch", root);
    REQUIRE(shape);
    shape->targetMesh = mesh;
    shape->entryCount = 1;
    shape->entries = static_cast<ReadModelShapeEntry*>(AllocTrackedMemory(sizeof(ReadModelShapeEntry), &data.blocks));
    // Moves vertex 2 by (0.5, 0.5, 0) at rate 1 and leaves its normal alone. At rate 0.5 the
    // corner is at 0.5 + 0.5 x 0.5 = 0.75.
    shape->entries[0] = {2, {0.5f, 0.5f, 0}, {0, 0, 0}};
    const int baseHandle = ConvertReadModelToModelBase(&data, "models");
    // The callers go on to use the base after this, so it may keep nothing that points into the
    // read data. A failed conversion comes back as a negative handle, which the caller checks.
    TerminateReadModelData(&data);
    return baseHandle;
}

}  // namespace

TEST_CASE("a shaped square: each model's rate moves its own corner, through the shader road, the buffers and in software") {
    struct Kind {
        bool skinned;
        int type;
    };
    // Two shader settings by two kinds of list give four engines, each drawn along two roads at
    // three pairs of rates.
    for (int shaders = 1; shaders >= 0; --shaders)
        for (const Kind kind : {Kind{false, 0}, Kind{true, 1}}) {
            CAPTURE(shaders);
            CAPTURE(kind.type);
            // Forced before the engine is created, because the choice for or against shaders is
            // made when it starts.
            if (!shaders) SetShaderCapsForTesting(0, 0xFFFF0104);
            {
                GraphicsEngine engine(kTitle, kWidth, kHeight, 32);
                REQUIRE(engine.ok);
                // Confirms that the device really took the intended road; without this, a machine
                // lacking shaders would run the same road twice.
                REQUIRE(TestRenderer().stateCache.shadersInUse == shaders);
                const int baseHandle = MakeShapedSquareBase(kind.skinned);
                REQUIRE(baseHandle >= 0);
                REQUIRE(GetModelBaseRecord(baseHandle)->triangleLists[0].type == kind.type);
                // The base was built from memory and not by LoadModel, so its buffers are
                // requested explicitly before a model is attached to it.
                REQUIRE(SetupModelBaseGraphics(baseHandle) == 0);
                const int model = AddModelHandle();
                REQUIRE(SetupModelFromBase(model, baseHandle) == 0);
                const int copy = DuplicateModel(model);
                REQUIRE(copy >= 0);
                // The copy goes to the lower left quarter. Even at rate 1 the two squares just
                // meet at the centre, so each sampled point belongs to one model.
                REQUIRE(SetModelPosition(copy, -1, -1, 0) == 0);
                ModelHandleRecord* records[2] = {GetModelRecord(model), GetModelRecord(copy)};
                // Skinned lists have buffers only for the programs.
                const bool buffers = kind.type == 0 || shaders;
                // False for just one of the four combinations: skinned lists without shaders.
                CHECK((records[0]->base->triangleLists[0].bufferNode != nullptr) == buffers);

                // Turns view coordinates into a pixel and flips the rows, which count downwards.
                // (0.25, 0.25) becomes column 1.25 x 0.5 x 320 = 200 and row 0.75 x 0.5 x 240 =
                // 90.
                auto white = [](const DrawTargetPixels& p, float x, float y) {
                    return p.Holds(int((x + 1) * 0.5f * kWidth), int((1 - y) * 0.5f * kHeight), 255, 255, 255);
                };
                // Along its diagonal the square reaches 0.5 + 0.5 x rate: (0.6, 0.6) is covered
                // from rate 0.2 on, (0.85, 0.85) from 0.7.
                const float rates[][2] = {{0, 0}, {0.5f, 1}, {1, 0}};
                // Added to both x and y, to match the copy's move by (-1, -1).
                const float places[2] = {0, -1};
                for (int road = 0; road < 2; ++road) {
                    CAPTURE(road);
                    // Done once, on entering the second road. From here the same models are drawn
                    // from memory, which must give the same picture.
                    if (road == 1) REQUIRE(ReleaseModelBaseGraphics(baseHandle) == 0);
                    for (const auto& rate : rates) {
                        CAPTURE(rate[0]);
                        CAPTURE(rate[1]);
                        RecordingDevice recorder(GetDeviceCalls());
                        StartModelFrame();
                        SetLightingSwitch(0);
                        for (int m = 0; m < 2; ++m) {
                            // The rate belongs to the model while the base is shared. Two
                            // different rates within one frame show whether one model's shaped
                            // corner leaks into the other's draw.
                            records[m]->shapes[0].rate = rate[m];
                            CHECK(DrawModelRecorded(m == 0 ? model : copy, &recorder) == 0);
                            // The programs drew it, or fixed function did.
                            CHECK((TestRenderer().stateCache.vertexShader != nullptr) == (road == 0 && shaders == 1));
                        }
                        const bool fromBuffers = road == 0 && buffers;
                        // Each model has one list, so a frame makes two draws, and both go the
                        // same way.
                        CHECK(recorder.Count("DrawIndexedPrimitive") == (fromBuffers ? 2 : 0));
                        CHECK(recorder.Count("DrawIndexedPrimitiveUP") == (fromBuffers ? 0 : 2));
                        // Each model's own buffer of shaped vertices starts at 0.
                        if (fromBuffers) CHECK(recorder.Named("DrawIndexedPrimitive")[1].a == 0);
                        DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
                        REQUIRE(p.ok);
                        for (int m = 0; m < 2; ++m) {
                            CAPTURE(m);
                            const float o = places[m];
                            // This point lies inside the square even at rate 0, so it shows that
                            // the model was drawn at all.
                            CHECK(white(p, o + 0.25f, o + 0.25f));
                            // At rate 0.5 the corner reaches 0.75: this point is covered and the
                            // one at 0.85 is not. At rate 1 both are covered, at rate 0 neither.
                            CHECK(white(p, o + 0.6f, o + 0.6f) == (rate[m] > 0.2f));
                            CHECK(white(p, o + 0.85f, o + 0.85f) == (rate[m] > 0.7f));
                        }
                    }
                }
                // The first model's shaped vertices live in its own record, yet releasing the base
                // must clear them too.
                CHECK(records[0]->triangleLists[0].shapeBuffer == nullptr);  // released with the base's buffers
                DeleteModel(copy);
                DeleteModel(model);
            }
            // Outside the inner block, so the engine has already ended when the limits are lifted
            // for the next pass.
            SetShaderCapsForTesting(0, 0);
        }
}
