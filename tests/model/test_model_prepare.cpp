// Base preparation: triangle-list vertex layouts, frame matrices, tangents,
// and the packing of triangle lists into shared buffer nodes.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"

using namespace pusher_engine;

namespace {

// One frame, one mesh of one texture set, one vertex moved by bones 7 and 9.
struct SkinFixture {
    // The list points to the mesh and the mesh to the frame, with the buffers held here too. Since
    // several pointers lead back into the object, it must stay where it was built.
    ModelBaseFrame frame{};
    ModelBaseMesh mesh{};
    ModelBaseTriangleList list{};
    std::vector<uint8_t> positions, faceVertices;
    // One normal record is nine floats: the normal, then a tangent and a binormal, both left at
    // zero here.
    std::vector<float> normals = {0.6f, 0.8f, 0, 0, 0, 0, 0, 0, 0};
    alignas(16) uint8_t vertices[256] = {};
    int32_t faceVertexNumber = 0;

    explicit SkinFixture(int type, int maxBones = 2) {
        frame.maxBonesPerVertex = maxBones;
        // A position record is 12 bytes of coordinates and 8 bytes for each bone pair, a number
        // and a weight: 28 bytes for two bones, 36 for three.
        frame.positionRecordBytes = 12 + 8 * maxBones;
        positions.assign(size_t(frame.positionRecordBytes), 0);
        const float p[3] = {1, 2, 3};
        std::memcpy(positions.data(), p, 12);
        const struct {
            int32_t bone;
            float weight;
        } pairs[2] = {{7, 0.25f}, {9, 0.75f}};
        // The copy stops at the pairs the record has room for, so a smaller maxBones does not
        // write past its end.
        std::memcpy(positions.data() + 12, pairs, std::min(2, maxBones) * 8);
        if (maxBones > 2) {
            // A record with a free pair ends its bones with number -1. The weight after it is
            // already zero from the fill above.
            const int32_t end = -1;
            std::memcpy(positions.data() + 12 + 16, &end, 4);
        }
        frame.positions = positions.data();
        frame.positionCount = 1;
        frame.normals = normals.data();
        frame.normalCount = 1;
        mesh.frame = &frame;
        mesh.faceVertexBytes = ModelFaceVertexBytes(1);
        // A zeroed face vertex refers to position 0 and normal 0, the only ones there are.
        faceVertices.assign(size_t(mesh.faceVertexBytes), 0);
        mesh.faceVertices = faceVertices.data();
        mesh.vertexCount = 1;
        list.mesh = &mesh;
        list.type = int16_t(type);
        list.vertexCount = 1;
        list.boneCount = 2;
        // The palette order is the reverse of the pairs' order, so a palette place cannot be
        // mistaken for a pair's own place.
        list.bones[0] = 9;
        list.bones[1] = 7;
        list.faceVertexNumbers = &faceVertexNumber;
        list.vertices = vertices;
    }
    // Floats, integers and bytes share the buffer, so values are copied out with memcpy instead of
    // read through a cast pointer. The index counts 4-byte units: F(8) starts at byte 32.
    float F(int i) const {
        float f;
        std::memcpy(&f, vertices + 4 * i, 4);
        return f;
    }
    int32_t I(int i) const {
        int32_t v;
        std::memcpy(&v, vertices + 4 * i, 4);
        return v;
    }
};

}  // namespace

TEST_CASE("triangle-list vertices in the layout of their skinning type") {
    SUBCASE("rigid") {
        SkinFixture fx(0);
        REQUIRE(SetupTriangleListVertices(&fx.list) == 0);
        // Position with a fourth component of 1, then the normal with a fourth of 0: 32 bytes in
        // all.
        const float expected[8] = {1, 2, 3, 1, 0.6f, 0.8f, 0, 0};
        for (int i = 0; i < 8; ++i) CHECK(fx.F(i) == expected[i]);
    }
    SUBCASE("up to four bones: weights (w0, w1, 0, 0), palette places (i0, i1, 0, 0)") {
        SkinFixture fx(1);
        REQUIRE(SetupTriangleListVertices(&fx.list) == 0);
        // Weights fill bytes 0 to 15, the position 16 to 31 and the normal 32 to 43. The four
        // palette places take the 4 bytes after the normal, from byte 44.
        const float expected[11] = {0.25f, 0.75f, 0, 0, 1, 2, 3, 1, 0.6f, 0.8f, 0};
        for (int i = 0; i < 11; ++i) CHECK(fx.F(i) == expected[i]);
        // bone 7 is second in the palette, bone 9 first
        CHECK(fx.vertices[44] == 1);
        CHECK(fx.vertices[45] == 0);
        CHECK(fx.vertices[46] == 0);
        CHECK(fx.vertices[47] == 0);
    }
    SUBCASE("up to eight bones") {
        SkinFixture fx(2);
        REQUIRE(SetupTriangleListVertices(&fx.list) == 0);
        const float weights[8] = {0.25f, 0.75f, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) CHECK(fx.F(i) == weights[i]);
        // With eight weights the normal starts at byte 32 and the first four palette places follow
        // it at 44. The position comes next, at 48, and the last four places fill bytes 60 to 63.
        CHECK(fx.F(8) == 0.6f);
        CHECK(fx.F(9) == 0.8f);
        CHECK(fx.vertices[44] == 1);
        CHECK(fx.vertices[45] == 0);
        CHECK(fx.F(12) == 1);
        CHECK(fx.F(13) == 2);
        CHECK(fx.F(14) == 3);
        for (int i = 60; i < 64; ++i) CHECK(fx.vertices[i] == 0);
    }
    SUBCASE("more bones: bone numbers and weights, (-1, 0) after the last") {
        SkinFixture fx(3, 3);
        REQUIRE(SetupTriangleListVertices(&fx.list) == 0);
        // 32 bytes for position and normal and 8 for each of three pairs make 56. The end mark
        // takes one of those pairs and adds no room.
        CHECK(ModelVertexBytes(3, 3) == 56);
        const float expected[8] = {1, 2, 3, 1, 0.6f, 0.8f, 0, 0};
        for (int i = 0; i < 8; ++i) CHECK(fx.F(i) == expected[i]);
        // This layout keeps the skeleton's own bone numbers in the record's order; the palette
        // plays no part.
        CHECK(fx.I(8) == 7);
        CHECK(fx.F(9) == 0.25f);
        CHECK(fx.I(10) == 9);
        CHECK(fx.F(11) == 0.75f);
        CHECK(fx.I(12) == -1);
        CHECK(fx.F(13) == 0.0f);
    }
}

TEST_CASE("frame matrices: kind by the rest values, world below the parent, and its inverse") {
    struct Case {
        Vec3 rotation, scale, translation;
        int kind;
    };
    // Kind 0 is a frame that changes nothing, 1 one that only moves, and 2 one that turns or
    // scales. The -0.0f must count as zero: comparing bits instead of values would make that case
    // kind 2.
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 0},
        {{-0.0f, 0, 0}, {1, 1, 1}, {1, 0, 0}, 1},
        {{0, 0, 0}, {2, 1, 1}, {0, 0, 0}, 2},
        {{0, 0, 0.5f}, {1, 1, 1}, {0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        auto base = std::make_unique<ModelBaseRecord>();
        ModelBaseFrame frames[2] = {};
        // The parent only moves, so it is kind 1 in each case and adds 5 to the child's y.
        frames[0].translation = {0, 5, 0};
        frames[0].scale = {1, 1, 1};
        frames[1].rotation = c.rotation;
        frames[1].scale = c.scale;
        frames[1].translation = c.translation;
        frames[1].parent = &frames[0];
        base->frames = frames;
        base->frameCount = 2;
        SetupModelBaseFrameMatrices(base.get());
        CHECK(frames[0].matrixKind == 1);
        CHECK(frames[1].matrixKind == c.kind);
        // (1,0,0) through the child: scaled, turned, moved, then 5 up.
        const Vec3 in = {1, 0, 0};
        Vec3 out;
        ModelVec3Transform3x4(&frames[1].worldMatrix, &out, &in);
        // The input lies on the x axis, so just the x scale and the turn about z matter. For a
        // turn of 0.5 the point lands near (0.878, 5.479).
        const float x = c.scale.x * std::cos(c.rotation.z), y = c.scale.x * std::sin(c.rotation.z);
        CHECK(std::fabs(out.x - (x + c.translation.x)) < 1e-3f);
        CHECK(std::fabs(out.y - (y + 5)) < 1e-3f);
    }
}

TEST_CASE("face tangents follow the texture gradient; a face of equal coordinates keeps 1.0") {
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
    const float* const p[3] = {p0, p1, p2};
    struct Case {
        float u[3], v[3];
        float tangent[3], binormal[3];
    };
    // In the first case u rises by 1 from p0 to p1, along x, so the tangent is x. In the second it
    // rises from p0 to p2, so the tangent is y. The last has no gradient to solve for: its tangent
    // stays all ones and its binormal zero.
    const Case cases[] = {
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  // u along x, v along y
        {{0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}},  // swapped
        {{0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}, {1, 1, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        float t[3], b[3];
        ComputeFaceTangent(p, c.u, c.v, t, b);
        for (int a = 0; a < 3; ++a) {
            CHECK(t[a] == doctest::Approx(c.tangent[a]));
            CHECK(b[a] == doctest::Approx(c.binormal[a]));
        }
    }
}

namespace {

struct PackFixture {
    // The three meshes differ in what selects a layout: one texture set, two sets, and one set
    // with a bump-mapped material. Nodes are not freed with the fixture, so each test frees them
    // itself.
    std::unique_ptr<ModelBaseRecord> base = std::make_unique<ModelBaseRecord>();
    ModelBaseMaterial plain{}, bumpy{};
    ModelBaseMesh meshes[3] = {};
    std::vector<ModelBaseTriangleList> lists;

    PackFixture() {
        bumpy.bumpMapped = 1;
        meshes[0].texCoordSets = 1, meshes[0].material = &plain;
        meshes[1].texCoordSets = 2, meshes[1].material = &plain;
        meshes[2].texCoordSets = 1, meshes[2].material = &bumpy;
    }
    void Add(int mesh, int type, int vertices, int indices) {
        // The list carries counts but no vertex data; packing needs no more than these to place
        // it.
        ModelBaseTriangleList l{};
        l.mesh = &meshes[mesh];
        l.type = int16_t(type);
        l.vertexCount = vertices;
        l.indexCount = uint16_t(indices);
        lists.push_back(l);
        // A push may move the vector's storage, so the base's pointer is renewed after each one.
        // Packing writes its results through that pointer into these same elements.
        base->triangleLists = lists.data();
        base->triangleListCount = int(lists.size());
    }
    struct Placement {
        ModelBufferNode* node;
        int firstVertex, firstIndex;
        bool operator==(const Placement&) const = default;
    };
    std::vector<Placement> Placements() const {
        std::vector<Placement> out;
        for (const auto& l : lists) out.push_back({l.bufferNode, l.firstVertex, l.firstIndex});
        return out;
    }
};

}  // namespace

TEST_CASE("triangle lists of one layout share a node with running first vertex and index") {
    PackFixture fx;
    fx.Add(0, 0, 10, 30);
    fx.Add(1, 0, 5, 6);
    fx.Add(0, 0, 20, 60);
    fx.Add(0, 3, 20, 60);  // more bones: drawn without device buffers
    fx.Add(2, 1, 4, 3);
    REQUIRE(PackModelBaseBuffers(fx.base.get()) == 0);
    // Lists 0 and 2 share a node, lists 1 and 4 have one each, and list 3 has none.
    CHECK(fx.base->bufferNodeCount == 3);
    // The lists are indexed by skinning type, then bump mapping, then number of texture sets.
    const ModelBufferList& one = fx.base->bufferLists[0][0][1];
    REQUIRE(one.nodeCount == 1);
    CHECK(fx.lists[0].bufferNode == one.first);
    CHECK(fx.lists[2].bufferNode == one.first);
    // The third list starts after the first one's 10 vertices and 30 indices. The list between
    // them went to another node and does not count.
    CHECK(fx.lists[2].firstVertex == 10);
    CHECK(fx.lists[2].firstIndex == 30);
    CHECK(one.first->vertexCount == 30);
    CHECK(one.first->indexCount == 90);
    // The second part is what ModelTexCoordFormatBits gives for one set. The stride of 80 is 64
    // for this layout and 16 for the set.
    CHECK(one.first->vertexFormat == (0xD2u | 0x20100u));
    CHECK(one.first->stride == 80);
    const ModelBufferList& two = fx.base->bufferLists[0][0][2];
    REQUIRE(two.nodeCount == 1);
    CHECK(two.first->vertexFormat == (0xD2u | 0xA0200u));
    CHECK(fx.lists[3].bufferNode == nullptr);
    const ModelBufferList& skinned = fx.base->bufferLists[1][1][1];
    REQUIRE(skinned.nodeCount == 1);
    // The skinned, bump-mapped layout has no format value, so its stride of 92 must be known from
    // the layout itself.
    CHECK(skinned.first->vertexFormat == 0);
    CHECK(skinned.first->stride == 76 + 16);

    // Thrown away and made again: the same packing.
    auto before = fx.Placements();
    // Only offsets are compared, because the nodes are allocated anew and their addresses may
    // differ.
    std::vector<std::pair<int, int>> offsets;
    for (const auto& p : before) offsets.push_back({p.firstVertex, p.firstIndex});
    FreeModelBaseBufferNodes(fx.base.get());
    CHECK(fx.base->bufferNodeCount == 0);
    // Freeing must also clear the lists' pointers, which would otherwise lead to freed nodes.
    CHECK(fx.lists[0].bufferNode == nullptr);
    REQUIRE(PackModelBaseBuffers(fx.base.get()) == 0);
    std::vector<std::pair<int, int>> again;
    for (const auto& p : fx.Placements()) again.push_back({p.firstVertex, p.firstIndex});
    CHECK(again == offsets);
    CHECK(fx.base->bufferNodeCount == 3);
    FreeModelBaseBufferNodes(fx.base.get());
}

TEST_CASE("a node closes at 0x60000 vertices; the next list starts a new one") {
    PackFixture fx;
    for (int i = 0; i < 7; ++i) fx.Add(0, 0, 0x10000, 3);  // six fill a node exactly
    REQUIRE(PackModelBaseBuffers(fx.base.get()) == 0);
    const ModelBufferList& list = fx.base->bufferLists[0][0][1];
    CHECK(list.nodeCount == 2);
    CHECK(fx.lists[5].bufferNode == list.first);
    // The sixth list covers 0x50000 up to 0x60000, so a list that just reaches the limit still
    // fits. The seventh starts again at 0 in the next node.
    CHECK(fx.lists[5].firstVertex == 0x50000);
    CHECK(fx.lists[6].bufferNode == list.last);
    CHECK(fx.lists[6].firstVertex == 0);
    FreeModelBaseBufferNodes(fx.base.get());

    PackFixture exact;
    for (int i = 0; i < 6; ++i) exact.Add(0, 0, 0x10000, 3);
    REQUIRE(PackModelBaseBuffers(exact.base.get()) == 0);
    CHECK(exact.base->bufferLists[0][0][1].nodeCount == 1);  // the empty node opened after it is dropped
    FreeModelBaseBufferNodes(exact.base.get());
}

TEST_CASE("texture-coordinate bits and strides of the buffer layouts") {
    // The count of sets goes in from bit 8, and each set adds a 2 in its own pair of bits from bit
    // 16. Two sets give 0x200 + 0x20000 + 0x80000 = 0xA0200.
    const uint32_t bits[9] = {0, 0x20100, 0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
    for (int t = 0; t <= 8; ++t) CHECK(ModelTexCoordFormatBits(t) == bits[t]);
    // Rows are types, columns without and with bump mapping, each before the 16 bytes per texture
    // set. Bump mapping adds 24 bytes to the skinned types but makes type 0 smaller, since its
    // plain layout keeps 32 bytes for the toon sets.
    const int strides[3][2] = {{16 * 4, 56}, {52, 76}, {72, 96}};
    for (int type = 0; type < 3; ++type)
        for (int bump = 0; bump < 2; ++bump)
            for (int t = 0; t <= 8; ++t) CHECK(ModelBufferStride(type, bump, t) == strides[type][bump] + 16 * t);
}

TEST_CASE("buffer layouts: each field where the layout table puts it, bone bytes three registers a bone") {
    // One vertex moved by six bones, its frame's records built by hand, made
    // into each type's vertex data and written in each buffer layout.
    struct Pair {
        int32_t bone;
        float weight;
    };
    struct Position {
        // This struct must match the frame's record byte for byte: 12 bytes of coordinates and
        // eight pairs of 8, 76 in all.
        float x, y, z;
        Pair pairs[8];
    };
    const Pair pairs[6] = {{7, 0.4f}, {5, 0.2f}, {9, 0.15f}, {11, 0.1f}, {13, 0.1f}, {15, 0.05f}};
    const uint16_t palette[8] = {5, 7, 9, 11, 13, 15, 17, 19};  // skin bones in shader order
    const uint8_t paletteOf[6] = {1, 0, 2, 3, 4, 5};            // where each pair's bone sits
    struct FaceVertex {
        int32_t position, normal;
        uint32_t diffuse, specular;
        float u, v;
    };
    for (int type = 0; type < 3; ++type)
        for (int bump = 0; bump < 2; ++bump) {
            CAPTURE(type);
            CAPTURE(bump);
            // Type 1 fills all of its four slots, while type 2 fills six of eight, so its last two
            // show how unused slots are written.
            const int used = type == 0 ? 0 : type == 1 ? 4
                                                       : 6;
            Position position{1.5f, -2.0f, 3.0f, {}};
            for (int k = 0; k < 8; ++k) position.pairs[k] = k < used ? pairs[k] : Pair{-1, 0.0f};
            float normals[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};  // normal, tangent, binormal
            FaceVertex fv{0, 0, 0xFF112233u, 0xFF445566u, 0.25f, 0.75f};
            ModelBaseMaterial material{};
            material.bumpMapped = bump;
            ModelBaseFrame frame{};
            frame.positions = &position;
            frame.positionCount = 1;
            frame.positionRecordBytes = sizeof(Position);
            frame.maxBonesPerVertex = 8;
            frame.normals = normals;
            frame.normalCount = 1;
            ModelBaseMesh mesh{};
            mesh.frame = &frame;
            mesh.material = &material;
            mesh.texCoordSets = 1;
            mesh.faceVertexBytes = sizeof(FaceVertex);
            mesh.faceVertices = &fv;
            mesh.vertexCount = 1;
            alignas(16) uint8_t source[128] = {};
            int32_t faceVertexNumber = 0;
            ModelBaseTriangleList list{};
            list.mesh = &mesh;
            list.type = int16_t(type);
            list.vertexCount = 1;
            list.boneCount = 8;
            std::memcpy(list.bones, palette, sizeof palette);
            list.faceVertexNumbers = &faceVertexNumber;
            list.vertices = source;
            // The data made here holds position, normal, weights and palette places. Colours,
            // texture coordinates and tangents are not in it, so the writer has to reach them
            // through the list's mesh and frame.
            REQUIRE(SetupTriangleListVertices(&list) == 0);

            const int stride = ModelBufferStride(type, bump, 1);
            // The fill is neither zero nor an expected value, so a byte left unwritten shows up,
            // as does a write into the 16 spare bytes at the end.
            std::vector<uint8_t> out(size_t(stride) + 16, 0xCD);
            WriteModelBufferVertices(list, out.data(), stride, list.vertices);
            size_t at = 0;
            // Each call reads n floats and moves the offset on, so the order of the checks below
            // is the order of fields in the vertex.
            auto floats = [&](int n) {
                std::vector<float> f(static_cast<size_t>(n), 0.0f);
                std::memcpy(f.data(), out.data() + at, size_t(4 * n));
                at += size_t(4 * n);
                return f;
            };
            CHECK(floats(3) == std::vector<float>{1.5f, -2.0f, 3.0f});
            if (type != 0) {
                const int slots = type == 1 ? 4 : 8;
                // The first pair's bone 7 is at palette place 1 and so gives byte 3; the third
                // pair's bone 9 at place 2 gives 6. Unused slots hold 0 with weight 0.
                for (int k = 0; k < slots; ++k) CHECK(out[at + size_t(k)] == (k < used ? paletteOf[k] * 3 : 0));
                at += size_t(slots);
                const std::vector<float> weights = floats(slots);
                for (int k = 0; k < slots; ++k) CHECK(weights[size_t(k)] == (k < used ? pairs[k].weight : 0.0f));
            }
            if (bump) {
                CHECK(floats(3) == std::vector<float>{1, 0, 0});
                CHECK(floats(3) == std::vector<float>{0, 1, 0});
            }
            CHECK(floats(3) == std::vector<float>{0, 0, 1});
            uint32_t colors[2];
            std::memcpy(colors, out.data() + at, 8);
            at += 8;
            CHECK(colors[0] == 0xFF112233u);
            CHECK(colors[1] == 0xFF445566u);
            CHECK(floats(4) == std::vector<float>{0.25f, 0.75f, 1.0f, 1.0f});
            if (type == 0 && !bump) {
                // Position, normal, colours and one set end at byte 48 of 80.
                CHECK(at == size_t(stride) - 32);  // room for the two toon sets, zeroed
                for (size_t i = at; i < size_t(stride); ++i) CHECK(out[i] == 0);
            } else {
                CHECK(at == size_t(stride));
            }
            CHECK(out[size_t(stride)] == 0xCD);  // nothing past the vertex
        }
}

TEST_CASE("equal positions merge; equal coordinates with different weights do not") {
    struct Position {
        float x, y, z;
        int32_t bone;
        float weight;
    };
    Position positions[3] = {{1, 2, 3, 0, 1.0f}, {1, 2, 3, 0, 1.0f}, {1, 2, 3, 0, 0.5f}};
    struct FaceVertex {
        int32_t position, normal;
        uint32_t diffuse, specular;
        float u, v;
    };
    FaceVertex vertices[3] = {{0, 0, 0xFFFFFFFF, 0, 0, 0}, {1, 0, 0xFFFFFFFF, 0, 0, 0}, {2, 0, 0xFFFFFFFF, 0, 0, 0}};
    // The first number of the face is not a vertex number; the three after it are, and they get
    // renumbered.
    int32_t faces[4] = {0, 0, 1, 2};
    int32_t listVertices[3] = {0, 1, 2};
    ModelBaseFrame frame{};
    ModelBaseMesh mesh{};
    ModelBaseTriangleList list{};
    frame.positions = positions;
    frame.positionCount = 3;
    frame.positionRecordBytes = sizeof(Position);
    frame.maxBonesPerVertex = 1;
    // The links from frame to mesh to triangle list must be complete, because vertex numbers are
    // rewritten at each of these levels.
    frame.firstMesh = &mesh;
    frame.meshCount = 1;
    mesh.frame = &frame;
    mesh.faceVertices = vertices;
    mesh.faceVertexBytes = sizeof(FaceVertex);
    mesh.vertexCount = 3;
    mesh.faces = faces;
    mesh.faceCount = 1;
    mesh.firstTriangleList = &list;
    mesh.triangleListCount = 1;
    list.mesh = &mesh;
    list.vertexCount = 3;
    list.faceVertexNumbers = listVertices;
    // Positions 0, 1, 2 become 0, 0, 1. Just then do the first two vertices, which differed in
    // their position number alone, become equal and merge, and the face and the triangle list take
    // the new numbers 0, 0, 1. The arrays are changed in place.
    REQUIRE(OptimizeModelVertices(&frame) == 0);
    CHECK(frame.positionCount == 2);
    CHECK(positions[1].weight == 0.5f);  // the differently weighted one stays, moved up
    CHECK(mesh.vertexCount == 2);
    CHECK(vertices[0].position == 0);
    CHECK(vertices[1].position == 1);
    CHECK(faces[1] == 0);
    CHECK(faces[2] == 0);
    CHECK(faces[3] == 1);
    CHECK(listVertices[1] == 0);
    CHECK(listVertices[2] == 1);
}
