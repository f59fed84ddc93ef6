// Polygons into triangles, smoothed normals, bone palettes of triangle lists
// and the decomposition of frame matrices.
#include <doctest/doctest.h>

#include <cmath>
#include <set>
#include <vector>

#include "engine/core/math3d.h"
#include "engine/model/model_blocks.h"
#include "engine/model/model_geometry.h"
#include "engine/model/read_model.h"

using namespace pusher_engine;

namespace {

// A record holding one mesh of the given positions and polygons.
struct MeshFixture {
    ReadModelData data{};
    // Points into data, which owns the mesh; it must not be used after the fixture is gone.
    ReadModelMesh* mesh = nullptr;

    // Each corner's colour index is its position index plus 100 and its fourth uv index the
    // position plus 200, so a test can tell from the numbers whether the attributes stayed with
    // their corner. An angle of 0 selects the default smoothing angle.
    MeshFixture(const std::vector<Vec3>& positions, const std::vector<std::vector<int>>& polygons, float angle = 0) {
        InitReadModelData(&data);
        ReadModelFrame* frame = AddReadModelFrame(&data, "f", nullptr);
        frame->smoothingAngle = angle;
        mesh = AddReadModelMesh(&data, frame);
        mesh->positionCount = int(positions.size());
        // The positions are allocated on the record's own block list, so they are released
        // together with the record and need no separate free.
        mesh->positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * positions.size(), &data.blocks));
        for (size_t i = 0; i < positions.size(); ++i) mesh->positions[i] = positions[i];
        mesh->faceCount = int(polygons.size());
        mesh->faces = AddReadModelFaces(&data, int(polygons.size()), 0);
        for (size_t f = 0; f < polygons.size(); ++f) {
            ReadModelFace& face = mesh->faces[f];
            // This sets up the face's per-corner arrays for its corner count, so it has to come
            // before the writes below.
            REQUIRE(SetReadModelFaceCorners(&data, &face, int(polygons[f].size())) == 0);
            for (size_t c = 0; c < polygons[f].size(); ++c) {
                face.positionIndex[c] = polygons[f][c];
                face.colorIndex[c] = 100 + polygons[f][c];
                face.uvIndex[3][c] = 200 + polygons[f][c];
            }
            face.materialIndex = 7;
        }
    }
    ~MeshFixture() { TerminateReadModelData(&data); }

    // Of the mesh's triangles (its faces while it has no triangle table).
    std::vector<int> Corners(int triangle) const {
        return {ReadModelTrianglePosition(mesh, triangle, 0), ReadModelTrianglePosition(mesh, triangle, 1),
                ReadModelTrianglePosition(mesh, triangle, 2)};
    }
    // Valid only once CreateReadModelNormals has run, since it reads through the mesh's normal
    // table.
    Vec3 CornerNormal(int triangle, int corner) const { return mesh->normals[ReadModelTriangleNormal(mesh, triangle, corner)]; }
};

// Compares each component by itself. A tolerance of 0 demands equal values, and a NaN on either
// side makes the result false.
bool Near(const Vec3& a, const Vec3& b, float tolerance = 1e-5f) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

}  // namespace

TEST_CASE("polygons become a strip of triangles closing in from both ends") {
    struct Case {
        int corners;
        std::vector<std::vector<int>> triangles;
    };
    // Six corners show the pattern: after (0,1,5) the open edge is 5-1, the front advances to 2,
    // then the back to 4, then the front to 3. A polygon of n corners gives n - 2 triangles, and
    // each keeps the polygon's winding.
    const Case cases[] = {
        {3, {{0, 1, 2}}},
        {4, {{0, 1, 3}, {3, 1, 2}}},
        {5, {{0, 1, 4}, {4, 1, 2}, {4, 2, 3}}},
        {6, {{0, 1, 5}, {5, 1, 2}, {5, 2, 4}, {4, 2, 3}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.corners);
        std::vector<Vec3> positions;
        std::vector<int> polygon;
        for (int i = 0; i < c.corners; ++i) {
            positions.push_back({std::cos(i * 1.0f), std::sin(i * 1.0f), 0});
            polygon.push_back(i);
        }
        // A plain triangle goes first to show that faces without need of splitting keep their
        // index and corners beside a polygon.
        MeshFixture fx(positions, {{0, 1, 2}, polygon});
        REQUIRE(TriangulateReadModelPolygons(&fx.data, fx.mesh) == 1);
        REQUIRE(ReadModelTriangleCount(fx.mesh) == 1 + int(c.triangles.size()));
        CHECK(fx.Corners(0) == std::vector<int>{0, 1, 2});
        CHECK(fx.Corners(1) == c.triangles[0]);
        // The polygon's first triangle takes its place at index 1 and the others follow after the
        // faces, so piece t is found at 1 + t.
        for (size_t t = 1; t < c.triangles.size(); ++t) CHECK(fx.Corners(int(1 + t)) == c.triangles[t]);
        for (int t = 1; t < ReadModelTriangleCount(fx.mesh); ++t) {
            const ReadModelFace& face = ReadModelTriangleFace(fx.mesh, t);
            CHECK(face.materialIndex == 7);
            for (int k = 0; k < 3; ++k) {
                // every per-corner index travels with its corner
                const int corner = ReadModelTriangleCorner(fx.mesh, t, k);
                CHECK(face.colorIndex[corner] == 100 + ReadModelTrianglePosition(fx.mesh, t, k));
                CHECK(face.uvIndex[3][corner] == 200 + ReadModelTrianglePosition(fx.mesh, t, k));
            }
        }
    }
}

TEST_CASE("a cube at the default angle keeps 24 normals, one per face and position") {
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Quads wound counter-clockwise seen from outside.
    MeshFixture fx(p, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}});
    // Triangulation comes before the normals, so that these are made for the triangle table that
    // CornerNormal reads.
    REQUIRE(TriangulateReadModelPolygons(&fx.data, fx.mesh) == 1);
    REQUIRE(CreateReadModelNormals(&fx.data, fx.mesh));
    // Neighbouring sides meet at 90 degrees, which is over the default angle, so nothing is shared
    // between them: 6 sides * 4 corners = 24. The two halves of a quad are flat to each other and
    // do share.
    CHECK(fx.mesh->normalCount == 24);
    const Vec3 outward[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    // Triangles 0..5 are the quads' first halves, 6..11 their second halves.
    for (int f = 0; f < 12; ++f)
        for (int k = 0; k < 3; ++k) CHECK(Near(fx.CornerNormal(f, k), outward[f % 6]));
}

TEST_CASE("smoothing joins faces bent less than the angle and splits sharper ones") {
    struct Case {
        float bendDegrees;
        float angle;
        bool joined;
    };
    // The limit is in radians: 0.2 is about 11.5 degrees, so a bend of 10 joins and one of 30
    // splits. An angle of 0 means a default that lies between 80 and 100 degrees.
    const Case cases[] = {{10, 0, true}, {80, 0, true}, {100, 0, false}, {30, 0.2f, false}, {10, 0.2f, true}};
    for (const Case& c : cases) {
        CAPTURE(c.bendDegrees);
        CAPTURE(c.angle);
        // Two triangles sharing the edge (0,0,0)-(1,0,0), the second tilted up by the bend.
        const float b = c.bendDegrees * 3.14159265f / 180;
        // The second triangle runs along the shared edge in the opposite direction, so both faces
        // look the same way; at a bend of 0 they would form one flat surface.
        MeshFixture fx({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -std::cos(b), std::sin(b)}}, {{0, 1, 2}, {1, 0, 3}},
                       c.angle);
        REQUIRE(CreateReadModelNormals(&fx.data, fx.mesh));
        const Vec3 n0 = {0, 0, 1};
        // the second face's normal: (p0 - p1) x (p3 - p1)
        const Vec3 e1 = {-1, 0, 0}, e2 = {-0.5f, -std::cos(b), std::sin(b)};
        // Written out, the product is (0, sin b, cos b), which is the first face's normal turned
        // by the bend.
        Vec3 second = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        Vec3NormalizeXYZ(&second, second.x, second.y, second.z);
        Vec3 mean;
        Vec3NormalizeXYZ(&mean, n0.x + second.x, n0.y + second.y, n0.z + second.z);
        CHECK(Near(fx.CornerNormal(0, 2), n0));
        CHECK(Near(fx.CornerNormal(1, 2), second));
        for (int k = 0; k < 2; ++k) CHECK(Near(fx.CornerNormal(0, k), c.joined ? mean : n0));
        // When joined, the two edge positions have one normal each and the two tips their own,
        // which makes 4; when split, each of the 6 corners has its own.
        CHECK(fx.mesh->normalCount == (c.joined ? 4 : 6));
    }
}

TEST_CASE("skinning kinds follow the most bones on one corner") {
    // Each kind covers four more bones: none is 0, up to 4 is 1, up to 8 is 2, and anything above
    // is 3.
    const int expected[][2] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {40, 3}};
    for (const auto& e : expected) CHECK(TriangleKindOfBoneCount(e[0]) == e[1]);
}

TEST_CASE("rigid triangles fit 65535 indices a list") {
    // One list holds 65535 / 3 = 21845 triangles, and the count rounds up, so 21846 already takes
    // a second list while 0 takes none.
    const int expected[][2] = {{0, 0}, {1, 1}, {21845, 1}, {21846, 2}, {43690, 2}, {43691, 3}};
    for (const auto& e : expected) {
        CAPTURE(e[0]);
        CHECK(RigidTriangleListCount(e[0]) == e[1]);
    }
}

TEST_CASE("bone palettes: 60 bones take two lists, each face's bones in its own list") {
    std::vector<TriangleListPlan> plans(8);
    int count = 0;
    std::vector<std::pair<int, std::vector<uint16_t>>> placed;
    for (int f = 0; f < 20; ++f) {
        // No two faces share a bone, so each placement needs three new palette entries. At most 54
        // / 3 = 18 of the 20 faces fit in one list, which forces a second.
        const std::vector<uint16_t> bones = {uint16_t(3 * f), uint16_t(3 * f + 1), uint16_t(3 * f + 2)};
        const int list = PlaceSkinnedFace(plans.data(), &count, 8, bones.data(), 3, 1);
        REQUIRE(list >= 0);
        placed.push_back({list, bones});
    }
    CHECK(count >= 2);
    int triangles = 0;
    for (int i = 0; i < count; ++i) {
        CHECK(plans[size_t(i)].boneCount <= 54);
        triangles += plans[size_t(i)].triangleCount;
    }
    CHECK(triangles == 20);
    // Faces are drawn with the palette of their own list, so it is not enough for a bone to appear
    // in some other one.
    for (const auto& [list, bones] : placed) {
        const TriangleListPlan& plan = plans[size_t(list)];
        const std::set<uint16_t> palette(plan.bones, plan.bones + plan.boneCount);
        for (uint16_t b : bones) CHECK(palette.count(b) == 1);
    }
    // A face whose bones are all in a list joins it without new bones.
    const uint16_t again[2] = {4, 5};
    const int before = plans[0].boneCount;
    CHECK(PlaceSkinnedFace(plans.data(), &count, 8, again, 2, 1) == 0);
    CHECK(plans[0].boneCount == before);
    // More bones than one palette holds cannot be placed.
    std::vector<uint16_t> many(55);
    for (int i = 0; i < 55; ++i) many[size_t(i)] = uint16_t(i);
    // Free list slots do not help here: 55 bones exceed the 54 a single palette can hold, so the
    // call reports -1.
    CHECK(PlaceSkinnedFace(plans.data(), &count, 8, many.data(), 55, 1) == -1);
}

TEST_CASE("a nearly full list takes no face that lacks a bone, so its index count cannot wrap") {
    TriangleListPlan plans[4] = {};
    int count = 1;
    plans[0].boneCount = 1;
    plans[0].bones[0] = 1;
    // 21844 triangles take 65532 indices. The face shares bone 1 with this list but lacks bone 2,
    // so it goes to a new list with both its bones and the full one stays untouched.
    plans[0].triangleCount = 21844;  // one more triangle would make 65535 indices
    const uint16_t bones[2] = {1, 2};
    CHECK(PlaceSkinnedFace(plans, &count, 4, bones, 2, 1) == 1);
    CHECK(plans[0].triangleCount == 21844);
    CHECK(plans[0].boneCount == 1);
    CHECK(count == 2);
    CHECK(plans[1].triangleCount == 1);
    CHECK(plans[1].boneCount == 2);
}

TEST_CASE("frame matrices split into translation, rotation with its order, and scale") {
    Matrix4x4 ry, rx, yThenX;
    MakeYRotationMatrix(&ry, 0.5f);
    MakeXRotationMatrix(&rx, 0.3f);
    MultiplyMatrix(&yThenX, &ry, &rx);  // row vectors: about Y first, then about X
    // With row vectors the translation is in the fourth row.
    yThenX.m[3][0] = 4, yThenX.m[3][1] = 5, yThenX.m[3][2] = 6;
    Vec3 translation = {1, 1, 1}, scale = {1, 1, 1}, rotation = {0, 0, 0};
    int order = 0;
    DecomposeFrameMatrix(&yThenX, &translation, &scale, &rotation, &order);
    // The first order tried that rebuilds the turn is kept: its angles give the same matrix.
    Matrix4x4 rebuilt;
    // The angles are not compared directly, since different angles and orders can describe the
    // same turn; rebuilding the matrix is the reliable check.
    REQUIRE(MakeRotationMatrixByOrder(&rebuilt, order, rotation.x, rotation.y, rotation.z) == 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) CHECK(rebuilt.m[r][c] == doctest::Approx(yThenX.m[r][c]).epsilon(1e-5));
    CHECK(Near(translation, {4, 5, 6}));
    CHECK(scale.x == 1.0f);

    struct ScaleCase {
        float matrixScale;
        float expected;
    };
    // The scale passed in is 7, so a result of 7 means it was left alone. Axis lengths within a
    // few millionths of 1 count as unscaled, while 1.0002 is already written back.
    const ScaleCase scales[] = {{1.000005f, 7.0f}, {0.999995f, 7.0f}, {2.0f, 2.0f}, {1.0002f, 1.0002f}};
    for (const ScaleCase& s : scales) {
        CAPTURE(s.matrixScale);
        Matrix4x4 m, rz, sm;
        MakeScaleMatrix(&sm, s.matrixScale, 1, 1);
        MakeZRotationMatrix(&rz, 0.7f);
        // Scale is applied before the turn, so it shows up as the length of the matrix rows and
        // the angle of 0.7 can still be recovered.
        MultiplyMatrix(&m, &sm, &rz);
        Vec3 t = {0, 0, 0}, sc = {7, 7, 7}, r = {0, 0, 0};
        DecomposeFrameMatrix(&m, &t, &sc, &r, &order);
        CHECK(std::fabs(sc.x - s.expected) < 1e-4f);
        CHECK(std::fabs(r.z - 0.7f) < 1e-5f);
    }

    // A collapsed axis is scale 0, not a division by zero.
    Matrix4x4 flat;
    MakeScaleMatrix(&flat, 0, 2, 3);
    Vec3 t = {0, 0, 0}, sc = {1, 1, 1}, r = {0, 0, 0};
    DecomposeFrameMatrix(&flat, &t, &sc, &r, &order);
    CHECK(sc.x == 0.0f);
    CHECK(sc.y == 2.0f);
    CHECK(sc.z == 3.0f);
    // A single NaN among the angles makes the sum NaN, so one check covers the three of them.
    CHECK(!std::isnan(r.x + r.y + r.z));

    // An identity matrix keeps the angles and order the loader read.
    Matrix4x4 identity;
    MakeIdentityMatrix(&identity);
    Vec3 keptRotation = {0.1f, 0.2f, 0.3f}, keptScale = {3, 3, 3}, keptTranslation = {1, 2, 3};
    int keptOrder = kRotationZXY;
    DecomposeFrameMatrix(&identity, &keptTranslation, &keptScale, &keptRotation, &keptOrder);
    // A tolerance of 0 is used because the values must be left as they were, not computed again to
    // something close.
    CHECK(Near(keptRotation, {0.1f, 0.2f, 0.3f}, 0));
    CHECK(keptOrder == kRotationZXY);
    CHECK(Near(keptScale, {3, 3, 3}, 0));
    CHECK(Near(keptTranslation, {1, 2, 3}, 0));
}

TEST_CASE("a transform is scale, then rotation, then translation, with row vectors") {
    const Vec3 rotation = {0, 1.5707964f, 0}, scale = {2, 1, 1}, translation = {10, 0, 0};
    Matrix4x4 m;
    REQUIRE(CreateTransformMatrix(&rotation, &scale, &translation, nullptr, &m, kRotationXYZ) == 0);
    Vec3 out;
    const Vec3 x = {1, 0, 0};
    Vec3TransformByMatrix(&out, &x, &m);
    // (1,0,0) scaled to (2,0,0), turned about Y to (0,0,-2), moved to (10,0,-2).
    CHECK(Near(out, {10, 0, -2}, 1e-5f));
    // Order 6 is not a known rotation order and has to be refused rather than replaced by a
    // default.
    CHECK(CreateTransformMatrix(&rotation, &scale, &translation, nullptr, &m, 6) == -1);
}

TEST_CASE("faces with a repeated corner still get normals, and no neighbour across a collapsed edge") {
    // The first face has a collapsed edge from position 0 to itself and the last is a single
    // point, so neither has an area to take a normal from.
    MeshFixture fx({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 2}, {2, 2, 2}});
    REQUIRE(CreateReadModelNormals(&fx.data, fx.mesh));
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 3; ++k) {
            const Vec3 n = fx.CornerNormal(f, k);
            CHECK(!std::isnan(n.x + n.y + n.z));
        }
    // The intact triangle shares position 0 with a collapsed face and must still keep its own
    // upward normal there.
    CHECK(Near(fx.CornerNormal(1, 0), {0, 0, 1}));
}
