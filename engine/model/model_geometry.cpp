// model_geometry.cpp - polygons into triangles, smoothed normals, bone
// palettes of triangle lists and frame-matrix decomposition.
#include "engine/model/model_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/numbers.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_internal.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Unit(const Vec3& v) {
    Vec3 out;
    Vec3Normalize(&out, &v);
    return out;
}

// An edge held by more faces than this joins none of them: no real surface
// folds that many faces about one edge (a closed one two, a double-sided one
// four), and it keeps each step of the walk bounded when a file repeats one
// face thousands of times (every copy holds every edge of it).
constexpr size_t kMaxFacesOnEdge = 16;

int64_t g_meshPrepareSteps = 0;  // GetModelMeshPrepareSteps

uint64_t EdgeKey(int a, int b) { return a < b ? uint64_t(uint32_t(a)) << 32 | uint32_t(b) : uint64_t(uint32_t(b)) << 32 | uint32_t(a); }

// The smoothing walk's view of a triangulated mesh: positions of corners,
// face normals, and for each edge the faces that hold it (in face order).
struct FanMesh {
    const ReadModelMesh* mesh;
    std::vector<Vec3> faceNormals;
    std::vector<std::pair<uint64_t, int>> edgeFaces;  // (edge, face), sorted
    std::vector<int> corners;                         // three positions a face, packed: the walk jumps between faces at random

    int Pos(int face, int corner) const { return corners[size_t(face) * 3 + size_t(corner)]; }
    int CornerOf(int face, int position) const {
        for (int k = 0; k < 3; ++k)
            if (Pos(face, k) == position) return k;
        return -1;
    }
};

// The face across the edge (P, corner `ck + dir` of `cur`) that the fan turns
// to next, or -1; `sameDirection` tells whether it holds the edge as `cur` does.
int NextFanFace(const FanMesh& fm, int cur, int ck, int dir, int came, const std::vector<int>& stamp, int walk,
                bool* sameDirection) {
    const int P = fm.Pos(cur, ck), Q = fm.Pos(cur, (ck + dir + 3) % 3), T = fm.Pos(cur, (ck - dir + 3) % 3);
    *sameDirection = false;
    if (P == Q) return -1;  // a collapsed edge joins no neighbour
    const Vec3* v = fm.mesh->positions;
    const Vec3 edge = Sub(v[Q], v[P]), toThird = Sub(v[T], v[P]);
    const float edgeLength2 = Dot(edge, edge);
    const float along = edgeLength2 > 0 ? Dot(toThird, edge) / edgeLength2 : 0.0f;
    const Vec3 p = Unit({toThird.x - edge.x * along, toThird.y - edge.y * along, toThird.z - edge.z * along});
    const Vec3& n = fm.faceNormals[size_t(cur)];
    float rx = Dot(toThird, p), ry = Dot(toThird, n);
    const float rl = std::sqrt(rx * rx + ry * ry);
    if (rl > 0) rx /= rl, ry /= rl;

    int best = -1, bestGroup = 2;
    float bestScore = 0;
    bool bestSame = false;
    // Only faces that hold the edge P-Q can turn the fan about it.
    const auto first = std::lower_bound(fm.edgeFaces.begin(), fm.edgeFaces.end(), std::pair<uint64_t, int>(EdgeKey(P, Q), -1));
    auto last = first;
    while (last != fm.edgeFaces.end() && last->first == first->first && size_t(last - first) <= kMaxFacesOnEdge) ++last;
    g_meshPrepareSteps += 1 + (last - first);
    if (size_t(last - first) > kMaxFacesOnEdge) return -1;
    for (auto at = first; at != last; ++at) {
        const int g = at->second;
        if (g == cur || g == came || stamp[size_t(g)] == walk) continue;
        const int gk = fm.CornerOf(g, P), gq = fm.CornerOf(g, Q);
        if (gk < 0 || gq < 0 || gk == gq) continue;
        const int R = fm.Pos(g, 3 - gk - gq);
        if (R == T || R == P || R == Q) continue;
        const bool same = gq == (gk + dir + 3) % 3;
        const Vec3 toR = Sub(v[R], v[P]);
        float wx = Dot(toR, p), wy = Dot(toR, n);
        const float wl = std::sqrt(wx * wx + wy * wy);
        if (wl > 0) wx /= wl, wy /= wl;
        const int group = rx * wy - ry * wx >= 0 ? 0 : 1;
        const float score = group == 0 ? rx * wx + ry * wy : -(rx * wx + ry * wy);
        const bool better = best < 0 || group < bestGroup || (group == bestGroup && score > bestScore) ||
                            // the same triangle held both ways: the consistently wound one wins
                            (group == bestGroup && score == bestScore && bestSame && !same &&
                             fm.Pos(best, 3 - fm.CornerOf(best, P) - fm.CornerOf(best, Q)) == R);
        if (better) best = g, bestGroup = group, bestScore = score, bestSame = same;
    }
    *sameDirection = bestSame;
    return best;
}

}  // namespace

int TriangulateReadModelPolygons(ReadModelData* data, ReadModelMesh* mesh) {
    int64_t extra = 0;
    for (int i = 0; i < mesh->faceCount; ++i) extra += mesh->faces[i].cornerCount - 3;
    mesh->triangles = nullptr;
    mesh->triangleNormals = nullptr;
    mesh->triangleTotal = mesh->faceCount;
    if (extra <= 0) return 1;
    const int64_t total = mesh->faceCount + extra;
    // Each triangle names three corners of its face: the face's indices stay where they are.
    auto* triangles = total <= int64_t(kTrackedMaxSize / sizeof(ReadModelTriangle))
                          ? static_cast<ReadModelTriangle*>(AllocTrackedMemory(sizeof(ReadModelTriangle) * size_t(total), &data->blocks))
                          : nullptr;
    if (!triangles) {
        LogAdd("Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
        return 0;
    }
    auto corners = [](int face, int a, int b, int c) {
        return ReadModelTriangle{face, {uint8_t(a), uint8_t(b), uint8_t(c)}, 0};
    };
    // A face's first triangle keeps the face's number; the rest follow all faces, face by face.
    int next = mesh->faceCount;
    for (int i = 0; i < mesh->faceCount; ++i) {
        const int n = mesh->faces[i].cornerCount;
        if (n <= 3) {
            triangles[i] = corners(i, 0, 1, 2);
            continue;
        }
        triangles[i] = corners(i, 0, 1, n - 1);
        // A strip closing in from both ends keeps slivers out of convex fans.
        int high = n - 1, low = 1;
        for (int made = 0; made < n - 3; ++made) {
            if (made % 2 == 0) {
                triangles[next++] = corners(i, high, low, low + 1);
                ++low;
            } else {
                triangles[next++] = corners(i, high, low, high - 1);
                --high;
            }
        }
    }
    mesh->triangles = triangles;
    mesh->triangleTotal = next;
    return 1;
}

bool CreateReadModelNormals(ReadModelData* data, ReadModelMesh* mesh) {
    float angle = mesh->frame ? mesh->frame->smoothingAngle : 0.0f;
    if (angle == 0.0f) angle = kModelDefaultSmoothingAngle;
    float sine, cosine;
    SinCos(angle, &sine, &cosine);

    // The walk's faces are the mesh's triangles.
    const int faces = ReadModelTriangleCount(mesh), corners = faces * 3;
    FanMesh fm{mesh, std::vector<Vec3>(size_t(faces)), {}, std::vector<int>(size_t(corners))};
    fm.edgeFaces.reserve(size_t(corners));
    for (int f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            const int position = ReadModelTrianglePosition(mesh, f, k);
            if (position < 0 || position >= mesh->positionCount) return false;
            fm.corners[size_t(f) * 3 + size_t(k)] = position;
        }
        const Vec3 &p0 = mesh->positions[fm.Pos(f, 0)], &p1 = mesh->positions[fm.Pos(f, 1)], &p2 = mesh->positions[fm.Pos(f, 2)];
        const Vec3 a = Sub(p1, p0), b = Sub(p2, p0);
        fm.faceNormals[size_t(f)] = Unit(data->faceWinding ? Cross(b, a) : Cross(a, b));
        // A face's own normal is its first triangle's.
        if (!mesh->triangles || f < mesh->faceCount) mesh->faces[f].normal = fm.faceNormals[size_t(f)];
        // Each distinct edge of the face once (a collapsed one joins nothing).
        for (int k = 0; k < 3; ++k) {
            const int a = fm.Pos(f, k), b = fm.Pos(f, (k + 1) % 3);
            const uint64_t key = EdgeKey(a, b);
            bool seen = a == b;
            for (int j = 0; j < k && !seen; ++j) seen = EdgeKey(fm.Pos(f, j), fm.Pos(f, (j + 1) % 3)) == key;
            if (!seen) fm.edgeFaces.push_back({key, f});
        }
    }
    std::sort(fm.edgeFaces.begin(), fm.edgeFaces.end());

    // Working normals, one a corner, gone when the used ones are kept.
    std::vector<Vec3> normals(static_cast<size_t>(corners));
    std::vector<int> cornerNormal(size_t(corners), -1), stamp(size_t(faces), -1);
    std::vector<std::pair<int, int>> fan;
    int walk = 0;
    for (int f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            if (cornerNormal[size_t(f * 3 + k)] >= 0) continue;
            ++walk;
            fan.assign(1, {f, k});
            stamp[size_t(f)] = walk;
            Vec3 sum = fm.faceNormals[size_t(f)];
            for (int dir : {1, -1}) {
                int cur = f, ck = k, came = -1;
                for (;;) {
                    bool same = false;
                    const int g = NextFanFace(fm, cur, ck, dir, came, stamp, walk, &same);
                    if (g < 0 || same || g == f) break;
                    if (!(Dot(fm.faceNormals[size_t(g)], fm.faceNormals[size_t(cur)]) > cosine)) break;
                    const int gk = fm.CornerOf(g, fm.Pos(cur, ck));
                    // A corner an earlier fan took ends this one: on a surface whose
                    // edges join two faces that fan would have taken this corner too,
                    // and where more faces meet, walking on would let every fan walk
                    // all the faces about the position again.
                    if (cornerNormal[size_t(g * 3 + gk)] >= 0) break;
                    const Vec3& gn = fm.faceNormals[size_t(g)];
                    sum = {sum.x + gn.x, sum.y + gn.y, sum.z + gn.z};
                    fan.push_back({g, gk});
                    stamp[size_t(g)] = walk;
                    came = cur, cur = g, ck = gk;
                }
            }
            normals[size_t(f) * 3 + size_t(k)] = Unit(sum);
            for (const auto& [face, corner] : fan) cornerNormal[size_t(face * 3 + corner)] = f * 3 + k;
        }
    }

    // Keep the normals still used, in order of first use.
    fm = FanMesh{mesh, {}, {}, {}};
    std::vector<int>().swap(stamp);
    std::vector<int> renumber(size_t(corners), -1);
    int used = 0;
    for (int c = 0; c < corners; ++c)
        if (renumber[size_t(cornerNormal[size_t(c)])] < 0) renumber[size_t(cornerNormal[size_t(c)])] = used++;
    auto* compact = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * size_t(used ? used : 1), &data->blocks));
    // A polygon's corner may take other normals in each of its triangles: those get numbers of their own.
    auto* own = mesh->triangles ? static_cast<int32_t*>(AllocTrackedMemory(sizeof(int32_t) * size_t(corners ? corners : 1), &data->blocks))
                                : nullptr;
    if (!compact || (mesh->triangles && !own)) {
        LogAdd("Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2\n");
        return false;
    }
    for (int c = 0; c < corners; ++c) {
        const int n = renumber[size_t(cornerNormal[size_t(c)])];
        compact[n] = normals[size_t(cornerNormal[size_t(c)])];
        if (own)
            own[c] = n;
        else
            mesh->faces[c / 3].normalIndex[c % 3] = n;
    }
    mesh->triangleNormals = own;
    mesh->normals = compact;
    mesh->normalCount = used;
    return true;
}

void AddModelMeshPrepareSteps(int64_t steps) { g_meshPrepareSteps += steps; }
int64_t GetModelMeshPrepareSteps() { return g_meshPrepareSteps; }

int TriangleKindOfBoneCount(int most) { return most <= 0 ? 0 : most <= 4 ? 1
                                                           : most <= 8   ? 2
                                                                         : 3; }

int RigidTriangleListCount(int triangles) {
    return triangles <= 0 ? 0 : int((int64_t(triangles) * 3 + kTriangleListIndexLimit - 1) / kTriangleListIndexLimit);
}

int PlaceSkinnedFace(TriangleListPlan* plans, int* planCount, int capacity, const uint16_t* bones, int boneCount,
                     int triangles) {
    if (boneCount > kTriangleListPaletteMax || 3 * triangles >= kTriangleListIndexLimit) return -1;
    auto fits = [&](const TriangleListPlan& plan) {
        return 3 * (int64_t(plan.triangleCount) + triangles) < kTriangleListIndexLimit;
    };
    auto holds = [](const TriangleListPlan& plan, uint16_t bone) {
        for (int i = 0; i < plan.boneCount; ++i)
            if (plan.bones[i] == bone) return true;
        return false;
    };
    for (int i = 0; i < *planCount; ++i) {
        if (!fits(plans[i])) continue;
        int b = 0;
        while (b < boneCount && holds(plans[i], bones[b])) ++b;
        if (b == boneCount) {
            plans[i].triangleCount += triangles;
            return i;
        }
    }
    if (*planCount == 0) {
        if (capacity < 1) return -1;
        plans[0] = TriangleListPlan{};
        *planCount = 1;
    }
    for (;;) {
        for (int i = 0; i < *planCount; ++i) {
            // A nearly full list is passed over here too, so no count can wrap.
            if (!fits(plans[i])) continue;
            bool all = true;
            for (int b = 0; b < boneCount && all; ++b) {
                if (holds(plans[i], bones[b])) continue;
                if (plans[i].boneCount == kTriangleListPaletteMax)
                    all = false;
                else
                    plans[i].bones[plans[i].boneCount++] = bones[b];
            }
            if (all) {
                plans[i].triangleCount += triangles;
                return i;
            }
        }
        if (*planCount >= capacity) return -1;
        plans[(*planCount)++] = TriangleListPlan{};
    }
}

int CreateTransformMatrix(const Vec3* rotation, const Vec3* scale, const Vec3* translation, const Vec3* extra,
                          Matrix4x4* out, int order) {
    if (order < 0 || order > 5) return -1;
    Matrix4x4 s, r, t, m;
    MakeScaleMatrix(&s, scale->x, scale->y, scale->z);
    MakeRotationMatrixByOrder(&r, order, rotation->x, rotation->y, rotation->z);
    MultiplyMatrix(&m, &s, &r);
    if (extra) {
        Matrix4x4 e, se;
        MakeXYZRotationMatrix(&e, extra->x, extra->y, extra->z);
        MultiplyMatrix(&se, &m, &e);
        m = se;
    }
    MakeTranslateMatrix(&t, translation->x, translation->y, translation->z);
    MultiplyMatrix(out, &m, &t);
    return 0;
}

int CompareRotationWithEpsilon(const Matrix4x4* a, const Matrix4x4* b, float tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (b->m[r][c] < a->m[r][c] - tolerance || b->m[r][c] > a->m[r][c] + tolerance) return 0;
    return 1;
}

void DecomposeFrameMatrix(const Matrix4x4* matrix, Vec3* translation, Vec3* scale, Vec3* rotation, int* order) {
    Matrix4x4 work = *matrix;
    if (work.m[3][0] != 0.0f || work.m[3][1] != 0.0f || work.m[3][2] != 0.0f) {
        *translation = {work.m[3][0], work.m[3][1], work.m[3][2]};
        work.m[3][0] = work.m[3][1] = work.m[3][2] = 0.0f;
    }
    Matrix4x4 unit = work;
    for (int r = 0; r < 3; ++r) {
        const float length = std::sqrt(work.m[r][0] * work.m[r][0] + work.m[r][1] * work.m[r][1] + work.m[r][2] * work.m[r][2]);
        // A collapsed axis is scale 0: its row stays zero instead of dividing by it.
        if (length == 0.0f) continue;
        for (int c = 0; c < 3; ++c) unit.m[r][c] = work.m[r][c] / length;
    }
    bool identity = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (unit.m[r][c] != (r == c ? 1.0f : 0.0f)) identity = false;
    Matrix4x4 rebuilt;
    MakeIdentityMatrix(&rebuilt);
    if (!identity) {
        static const int kTried[6] = {kRotationXYZ, kRotationXZY, kRotationYXZ, kRotationYZX, kRotationZXY, kRotationZYX};
        bool found = false;
        for (int order_ : kTried) {
            Vec3 angles;
            GetMatrixRotationByOrder(&unit, order_, &angles.x, &angles.y, &angles.z);
            Matrix4x4 candidate;
            MakeRotationMatrixByOrder(&candidate, order_, angles.x, angles.y, angles.z);
            if (CompareRotationWithEpsilon(&unit, &candidate, 1e-5f)) {
                *rotation = angles;
                *order = order_;
                rebuilt = candidate;
                found = true;
                break;
            }
        }
        if (!found) {
            GetMatrixRotationXYZ(&unit, &rotation->x, &rotation->y, &rotation->z);
            MakeXYZRotationMatrix(&rebuilt, rotation->x, rotation->y, rotation->z);
        }
        Matrix4x4 inverse, scaled;
        if (InvertMatrix4x4(&inverse, &rebuilt) == 0) {
            MultiplyMatrix(&scaled, &work, &inverse);
            work = scaled;
        }
    }
    const Vec3 read = {work.m[0][0], work.m[1][1], work.m[2][2]};
    auto off = [](float s) { return s < 0.99999f || s > 1.00001f; };
    if (off(read.x) || off(read.y) || off(read.z)) *scale = read;
}

namespace {

bool g_vertexOptimization = false;  // no call of the engine turns it on

}  // namespace

void SetModelVertexOptimization(int on) { g_vertexOptimization = on != 0; }
int IsModelVertexOptimizationOn() { return g_vertexOptimization ? 1 : 0; }

bool OptimizeReadModelVertices(ReadModelData* data, ReadModelMesh* mesh) {
    const int n = mesh->positionCount;
    if (n < 2) return true;
    // Each position's (skin-weight record, weight) pairs.
    std::vector<std::vector<std::pair<int, float>>> pairs(static_cast<size_t>(n));
    for (int r = 0; r < mesh->skinWeightCount; ++r) {
        const ReadModelSkinWeight* w = mesh->skinWeights[r];
        for (int i = 0; i < w->pairCount; ++i)
            if (w->pairs[i].position >= 0 && w->pairs[i].position < n)
                pairs[size_t(w->pairs[i].position)].push_back({r, w->pairs[i].weight});
    }
    auto samePairs = [&](int a, int b) {
        const auto &pa = pairs[size_t(a)], &pb = pairs[size_t(b)];
        if (pa.size() != pb.size()) return false;
        for (const auto& x : pa) {
            bool found = false;
            for (const auto& y : pb) found = found || (x.first == y.first && x.second == y.second);
            if (!found) return false;
        }
        return true;
    };
    // Candidates within the tolerance on x, found through an order by x rather than every pair.
    constexpr float kTolerance = 1e-5f;
    std::vector<int> byX(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) byX[size_t(i)] = i;
    const Vec3* p = mesh->positions;
    std::sort(byX.begin(), byX.end(), [&](int a, int b) { return p[a].x < p[b].x || (p[a].x == p[b].x && a < b); });
    std::vector<int> rank(static_cast<size_t>(n)), into(static_cast<size_t>(n), -1);
    for (int r = 0; r < n; ++r) rank[size_t(byX[size_t(r)])] = r;
    bool removed = false;
    for (int i = 0; i < n; ++i) {
        if (into[size_t(i)] >= 0) continue;
        for (int dir : {-1, 1})
            for (int r = rank[size_t(i)] + dir; r >= 0 && r < n; r += dir) {
                const int j = byX[size_t(r)];
                if (std::fabs(p[j].x - p[i].x) > kTolerance) break;
                if (j <= i || into[size_t(j)] >= 0) continue;
                if (std::fabs(p[j].y - p[i].y) > kTolerance || std::fabs(p[j].z - p[i].z) > kTolerance) continue;
                if (!samePairs(i, j)) continue;
                into[size_t(j)] = i;
                removed = true;
            }
    }
    if (!removed) return true;
    std::vector<int> newIndex(static_cast<size_t>(n), -1);
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (into[size_t(i)] < 0) {
            mesh->positions[kept] = mesh->positions[i];
            newIndex[size_t(i)] = kept++;
        }
    for (int i = 0; i < n; ++i)
        if (into[size_t(i)] >= 0) newIndex[size_t(i)] = newIndex[size_t(into[size_t(i)])];
    for (int f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < mesh->faces[f].cornerCount; ++k) {
            int& at = mesh->faces[f].positionIndex[k];
            if (at >= 0 && at < n) at = newIndex[size_t(at)];
        }
    for (int r = 0; r < mesh->skinWeightCount; ++r) {
        ReadModelSkinWeight* w = mesh->skinWeights[r];
        for (int i = 0; i < w->pairCount; ++i) {
            const int at = w->pairs[i].position;
            if (at < 0 || at >= n) continue;
            // The kept position already carries this pair: the removed one's copy weighs nothing.
            if (into[size_t(at)] >= 0) w->pairs[i].weight = 0.0f;
            w->pairs[i].position = newIndex[size_t(at)];
        }
    }
    // Shapes of the mesh name positions too.
    for (auto* node = reinterpret_cast<ReadModelFrameSubNode*>(data->shapes.head); node; node = node->next) {
        if (node->targetMesh != mesh) continue;
        for (int e = 0; e < node->entryCount; ++e) {
            int& at = node->entries[e].positionIndex;
            if (at >= 0 && at < n) at = into[size_t(at)] >= 0 ? -1 : newIndex[size_t(at)];
        }
    }
    mesh->positionCount = kept;
    return true;
}

}  // namespace pusher_engine
