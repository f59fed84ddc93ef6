// model_prepare.cpp - makes a filled model base ready to draw: vertices in
// the layout of each triangle list's skinning type, frame matrices, tangents.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/core/log.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_geometry.h"

namespace pusher_engine {

namespace {

// The leading 16 bytes of a vertex record. The record goes on after them, with the first texture
// coordinate pair at bytes 16 and 20.
struct FaceVertex {
    int32_t position;
    int32_t normal;
    uint32_t diffuse;
    uint32_t specular;
};

// Steps in bytes, because the record size is set per mesh and is larger than FaceVertex.
const uint8_t* FaceVertexRecord(const ModelBaseMesh* mesh, int n) {
    return static_cast<const uint8_t*>(mesh->faceVertices) + size_t(n) * size_t(mesh->faceVertexBytes);
}

// The result points at x, y and z; the bone pairs follow from byte 12, eight bytes each.
const float* PositionRecord(const ModelBaseFrame* frame, int n) {
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(frame->positions) +
                                          size_t(n) * size_t(frame->positionRecordBytes));
}

struct BonePair {
    int32_t bone;
    float weight;
};

// Turns a bone number into its place in the list's own bone table. With bones {4, 9}, bone 9 gives
// 1, and a bone not in the table gives 2, the count.
int PaletteIndex(const ModelBaseTriangleList* list, int bone) {
    for (int i = 0; i < list->boneCount; ++i)
        if (list->bones[i] == bone) return i;
    return list->boneCount;
}

}  // namespace

// For each axis, takes the plane through the three points (position, u, v) and reads from its
// normal c how far the position moves per unit of u and of v. For corners (0,0,0), (2,0,0),
// (0,3,0) with uv (0,0), (1,0), (0,1), axis x has c = (1, -2, 0), so tangent x is 2 and binormal x
// is 0; axis y gives 0 and 3.
void ComputeFaceTangent(const float* const p[3], const float u[3], const float v[3], float tangent[3], float binormal[3]) {
    for (int a = 0; a < 3; ++a) {
        const float e1[3] = {p[1][a] - p[0][a], u[1] - u[0], v[1] - v[0]};
        const float e2[3] = {p[2][a] - p[0][a], u[2] - u[0], v[2] - v[0]};
        const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // A face flat along this axis has c[0] 0 even with a usable texture gradient: no division then.
        if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] >= 1e-7f && c[0] != 0.0f) {
            tangent[a] = -c[1] / c[0];
            binormal[a] = -c[2] / c[0];
        } else {
            // c[0] depends on the uv values alone and is the same for all three axes. A triangle
            // without area in texture space therefore ends here on each of them, with tangent (1,
            // 1, 1) and binormal (0, 0, 0).
            tangent[a] = 1.0f;
            binormal[a] = 0.0f;
        }
    }
}

namespace {

// The list's vertices from its mesh's records and its frame's positions, in
// the layout of its type, into `vertices`.
void WriteListLayout(const ModelBaseTriangleList* list, void* vertices) {
    const ModelBaseMesh* mesh = list->mesh;
    const ModelBaseFrame* frame = mesh->frame;
    const int maxBones = frame->maxBonesPerVertex;
    const int stride = ModelVertexBytes(list->type, maxBones);
    for (int v = 0; v < list->vertexCount; ++v) {
        FaceVertex fv;
        // List vertex v names a mesh record, and that record names the position and the normal.
        std::memcpy(&fv, FaceVertexRecord(mesh, list->faceVertexNumbers[v]), sizeof fv);
        const float* p = PositionRecord(frame, fv.position);
        const float* n = frame->normals + size_t(fv.normal) * 9;
        BonePair pairs[64];
        int pairCount = 0;
        for (int k = 0; k < maxBones && k < 64; ++k) {
            std::memcpy(&pairs[k], reinterpret_cast<const uint8_t*>(p) + 12 + 8 * k, sizeof(BonePair));
            // Bone -1 ends the pairs early, so pairCount is the number really in use.
            if (pairs[k].bone == -1) break;
            ++pairCount;
        }
        auto* out = static_cast<uint8_t*>(vertices) + size_t(v) * size_t(stride);
        // Weight and bone slots that the vertex doesn't fill stay zero.
        std::memset(out, 0, size_t(stride));
        auto* f = reinterpret_cast<float*>(out);
        switch (list->type) {
            case 0:
                // The fourth component is 1 for the position and 0 for the normal, so a 4x4 matrix
                // translates the point but not the direction.
                f[0] = p[0], f[1] = p[1], f[2] = p[2], f[3] = 1.0f;
                f[4] = n[0], f[5] = n[1], f[6] = n[2], f[7] = 0.0f;
                break;
            case 1:
                // Weights take bytes 0 to 15, the position 16 to 31 and the normal 32 to 43, so
                // the four palette bytes start at 44.
                for (int k = 0; k < 4 && k < pairCount; ++k) {
                    f[k] = pairs[k].weight;
                    out[44 + k] = uint8_t(PaletteIndex(list, pairs[k].bone));
                }
                f[4] = p[0], f[5] = p[1], f[6] = p[2], f[7] = 1.0f;
                f[8] = n[0], f[9] = n[1], f[10] = n[2];
                break;
            case 2:
                for (int k = 0; k < 8 && k < pairCount; ++k) {
                    f[k] = pairs[k].weight;
                    // Eight palette bytes in two groups around the position at bytes 48 to 59: k =
                    // 0 to 3 go to 44 to 47, and k = 4 to 7 go to 56 + k, that is 60 to 63.
                    out[(k < 4 ? 44 : 60 - 4) + k] = uint8_t(PaletteIndex(list, pairs[k].bone));
                }
                f[8] = n[0], f[9] = n[1], f[10] = n[2];
                f[12] = p[0], f[13] = p[1], f[14] = p[2];
                break;
            default:
                f[0] = p[0], f[1] = p[1], f[2] = p[2], f[3] = 1.0f;
                f[4] = n[0], f[5] = n[1], f[6] = n[2], f[7] = 0.0f;
                // This layout keeps the frame's bone numbers rather than palette places. All
                // maxBones slots are written: with maxBones 6 and two pairs in use, the last four
                // hold bone -1 and weight 0.
                for (int k = 0; k < maxBones; ++k) {
                    const BonePair pair = k < pairCount ? pairs[k] : BonePair{-1, 0.0f};
                    std::memcpy(out + 32 + 8 * k, &pair, sizeof pair);
                }
        }
    }
}

}  // namespace

// Fills the list's shared vertices. A list without a vertex array, or with a type outside 0 to 3,
// is left alone and still gives 0.
int SetupTriangleListVertices(ModelBaseTriangleList* list) {
    if (list->type >= 0 && list->type <= 3 && list->vertices) WriteListLayout(list, list->vertices);
    return 0;
}

// The same layout written to one model's own copy; the numbers and records still come from the
// base list.
int SetupModelTriangleListVertices(ModelTriangleListState* state) {
    const ModelBaseTriangleList* list = state->baseList;
    if (list && list->type >= 0 && list->type <= 3 && state->vertexCopy) WriteListLayout(list, state->vertexCopy);
    return 0;
}

void SetupModelBaseFrameMatrices(ModelBaseRecord* base) {
    for (int i = 0; i < base->frameCount; ++i) {
        ModelBaseFrame& frame = base->frames[i];
        const Vec3 &r = frame.rotation, &s = frame.scale, &t = frame.translation;
        Matrix4x4 local;
        if (r.x == 0 && r.y == 0 && r.z == 0 && s.x == 1.0f && s.y == 1.0f && s.z == 1.0f) {
            const bool moved = t.x != 0 || t.y != 0 || t.z != 0;
            // 0 stands for no transform, 1 for translation only and 2 for the general case. The
            // tests are exact, so a scale of 1.0001 already counts as general.
            frame.matrixKind = moved ? 1 : 0;
            MakeTranslateMatrix(&local, moved ? t.x : 0, moved ? t.y : 0, moved ? t.z : 0);
        } else {
            frame.matrixKind = 2;
            // A failed build leaves the frame with an identity matrix, while its kind stays 2.
            if (CreateTransformMatrix(&r, &s, &t, nullptr, &local, frame.rotationOrder) != 0) MakeIdentityMatrix(&local);
        }
        Matrix4x4To3x4(&frame.restMatrix, &local);
        if (frame.parent)
            MultiplyMatrix3x4(&frame.parent->worldMatrix, &frame.worldMatrix, &frame.restMatrix);
        else
            frame.worldMatrix = frame.restMatrix;
    }
}

// Rebuilds tangent and binormal for the normals this mesh uses, in three passes: clear, add up
// over the faces, then make unit length and perpendicular. The normals themselves are only passed
// over, so they must be final before the call.
int BuildVertexTangents(ModelBaseMesh* mesh) {
    ModelBaseFrame* frame = mesh->frame;
    std::vector<uint8_t> used;
    used.resize(size_t(frame->normalCount), 0);
    float* records = frame->normals;
    for (int v = 0; v < mesh->vertexCount; ++v) {
        FaceVertex fv;
        std::memcpy(&fv, FaceVertexRecord(mesh, v), sizeof fv);
        if (fv.normal < 0 || fv.normal >= frame->normalCount) continue;
        used[size_t(fv.normal)] = 1;
        // Clears floats 3 to 8 of the nine. The next pass adds to them, so without this a second
        // call would pile onto the first one's result.
        std::memset(records + size_t(fv.normal) * 9 + 3, 0, 6 * sizeof(float));
    }
    const auto* faces = static_cast<const int32_t*>(mesh->faces);
    for (int f = 0; f < mesh->faceCount; ++f) {
        FaceVertex fv[3];
        const float* p[3];
        float u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            const uint8_t* record = FaceVertexRecord(mesh, faces[f * 4 + 1 + k]);
            std::memcpy(&fv[k], record, sizeof fv[k]);
            p[k] = PositionRecord(frame, fv[k].position);
            std::memcpy(&u[k], record + 16, 4);
            std::memcpy(&v[k], record + 20, 4);
        }
        float tangent[3], binormal[3];
        ComputeFaceTangent(p, u, v, tangent, binormal);
        for (int k = 0; k < 3; ++k) {
            float* r = records + size_t(fv[k].normal) * 9;
            // Corners that share a normal record share the sum. Face vectors go in at their full
            // length, so a face whose texture is stretched further weighs more.
            for (int a = 0; a < 3; ++a) r[3 + a] += tangent[a], r[6 + a] += binormal[a];
        }
    }
    for (int i = 0; i < frame->normalCount; ++i) {
        if (!used[size_t(i)]) continue;
        float* r = records + size_t(i) * 9;
        Vec3 t, n, b;
        const Vec3 tangent = {r[3], r[4], r[5]}, binormal = {r[6], r[7], r[8]};
        Vec3Normalize(&t, &tangent);
        Vec3 tb;
        // The cross product of t and the binormal, crossed with t again, removes the part of the
        // binormal that lies along t but keeps its side. Tangent (1,0,0) with binormal (1,1,0)
        // gives n = (0,0,1) and then b = (0,1,0). This n is only a helper and isn't stored.
        Vec3Cross(&tb, &t, &binormal);
        Vec3Normalize(&n, &tb);
        Vec3 nt;
        Vec3Cross(&nt, &n, &t);
        Vec3Normalize(&b, &nt);
        r[3] = t.x, r[4] = t.y, r[5] = t.z;
        r[6] = b.x, r[7] = b.y, r[8] = b.z;
    }
    return 0;
}

namespace {

// Borrows the bytes, which must stay put and unchanged while the key is in a map. Sizes aren't
// compared, so one map may only hold records of one size.
struct RecordKey {
    const uint8_t* bytes;
    size_t size;
    bool operator==(const RecordKey& other) const { return std::memcmp(bytes, other.bytes, size) == 0; }
};

struct RecordHash {
    size_t operator()(const RecordKey& key) const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the record's bytes
        for (size_t i = 0; i < key.size; ++i) h = (h ^ key.bytes[i]) * 1099511628211ull;
        return size_t(h);
    }
};

}  // namespace

namespace {

// The frame's shape vertices of a mesh follow its merged vertex records; a
// vertex named twice after the merge keeps its first offsets.
void RemapShapeVertices(const ModelBaseFrame* frame, const ModelBaseMesh* mesh, const std::vector<int>& map) {
    for (int s = 0; s < frame->shapeCount; ++s) {
        auto* meshes = static_cast<ModelBaseShapeMesh*>(frame->firstShape[s].meshes);
        for (int m = 0; m < frame->firstShape[s].meshCount; ++m) {
            ModelBaseShapeMesh& sm = meshes[m];
            if (sm.mesh != mesh) continue;
            std::vector<uint8_t> seen(map.size(), 0);
            int kept = 0;
            for (int v = 0; v < sm.vertexCount; ++v) {
                // Compacts in place: `kept` never passes v, so no unread entry is overwritten.
                // With map {0, 1, 0}, entries for 0, 1 and 2 shrink to two, since 2 now means 0
                // and was already seen.
                int32_t* words = sm.vertices + v * kModelShapeVertexWords;
                if (words[0] < 0 || words[0] >= int(map.size())) continue;
                const int number = map[size_t(words[0])];
                if (seen[size_t(number)]) continue;
                seen[size_t(number)] = 1;
                int32_t* out = sm.vertices + kept++ * kModelShapeVertexWords;
                std::memmove(out, words, 4 * kModelShapeVertexWords);
                out[0] = number;
            }
            sm.vertexCount = kept;
        }
    }
}

}  // namespace

// Merges positions first, then each mesh's vertex records, and passes the new numbers on to faces,
// triangle lists and shape vertices. Everything is compacted in place, so arrays keep their size
// and only the counts drop. Normals aren't merged.
int OptimizeModelVertices(ModelBaseFrame* frame) {
    // Positions equal in every byte (coordinates and bone pairs alike) become one.
    const size_t recordBytes = size_t(frame->positionRecordBytes);
    auto* positions = static_cast<uint8_t*>(frame->positions);
    std::vector<int> keep(size_t(frame->positionCount));
    std::unordered_map<RecordKey, int, RecordHash> seen;
    int kept = 0;
    for (int p = 0; p < frame->positionCount; ++p) {
        const RecordKey key{positions + size_t(p) * recordBytes, recordBytes};
        auto found = seen.find(key);
        if (found != seen.end()) {
            keep[size_t(p)] = found->second;
            continue;
        }
        if (kept != p) std::memmove(positions + size_t(kept) * recordBytes, key.bytes, recordBytes);
        // The key points at the compacted slot, which is final, and not at slot p, which a later
        // record may overwrite. Positions A, B, A, C give keep = {0, 1, 0, 2}, and C moves from
        // slot 3 to slot 2.
        seen.emplace(RecordKey{positions + size_t(kept) * recordBytes, recordBytes}, kept);
        keep[size_t(p)] = kept++;
    }
    frame->positionCount = kept;

    for (int m = 0; m < frame->meshCount; ++m) {
        ModelBaseMesh& mesh = frame->firstMesh[m];
        const size_t vertexBytes = size_t(mesh.faceVertexBytes);
        auto* vertices = static_cast<uint8_t*>(mesh.faceVertices);
        for (int v = 0; v < mesh.vertexCount; ++v) {
            int32_t number;
            std::memcpy(&number, vertices + size_t(v) * vertexBytes, 4);
            // Has to come before the records are compared: two that differed only in naming equal
            // positions 0 and 2 become the same bytes here.
            if (number >= 0 && number < int(keep.size())) number = keep[size_t(number)];
            std::memcpy(vertices + size_t(v) * vertexBytes, &number, 4);
        }
        // Then vertex records equal byte for byte: the first stays.
        std::vector<int> map(size_t(mesh.vertexCount));
        std::unordered_map<RecordKey, int, RecordHash> first;
        int count = 0;
        for (int v = 0; v < mesh.vertexCount; ++v) {
            const RecordKey key{vertices + size_t(v) * vertexBytes, vertexBytes};
            auto found = first.find(key);
            if (found != first.end()) {
                map[size_t(v)] = found->second;
                continue;
            }
            if (count != v) std::memmove(vertices + size_t(count) * vertexBytes, key.bytes, vertexBytes);
            first.emplace(RecordKey{vertices + size_t(count) * vertexBytes, vertexBytes}, count);
            map[size_t(v)] = count++;
        }
        auto* faces = static_cast<int32_t*>(mesh.faces);
        // Starts at word 1, because word 0 is the triangle list's number and not a vertex.
        for (int f = 0; f < mesh.faceCount; ++f)
            for (int k = 1; k < 4; ++k) faces[f * 4 + k] = map[size_t(faces[f * 4 + k])];
        for (int l = 0; l < mesh.triangleListCount; ++l) {
            ModelBaseTriangleList& list = mesh.firstTriangleList[l];
            // Only the numbers change. The list keeps its vertex count and its laid-out vertices,
            // since a merged record has the same content as the one it replaces.
            for (int v = 0; v < list.vertexCount; ++v) list.faceVertexNumbers[v] = map[size_t(list.faceVertexNumbers[v])];
        }
        mesh.vertexCount = count;
        if (mesh.hasShapes) mesh.shapeVertexCount = count;
        // The map is indexed by the old record numbers, which the shape vertices still hold at
        // this point.
        RemapShapeVertices(frame, &mesh, map);
    }
    return 0;
}

}  // namespace pusher_engine
