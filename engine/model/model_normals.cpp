// model_normals.cpp - a frame's normals made again by a smoothing angle, and
// everything that names them rewritten: vertex records, triangle lists,
// shape vertices, tangents.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/model_geometry.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

// A zeroed block freed with the base, its data 16-byte aligned.
void* AllocExtraBlock(ModelBaseRecord* base, size_t bytes) {
    // The 32 extra bytes leave room for the block's header and for rounding the data start up to
    // 16. With a 16-byte header and raw at 0x1008, the data starts at (0x1008 + 16 + 15) & ~15 =
    // 0x1020.
    auto* raw = static_cast<uint8_t*>(TrackedCalloc(bytes + 32, __FILE__, __LINE__));
    if (!raw) return nullptr;
    auto* block = reinterpret_cast<ModelExtraBlock*>(raw);
    // The base's list keeps the real start of the block. The caller gets an address inside it, so
    // that address must not be passed to TrackedFree.
    block->next = base->extraBlocks;
    base->extraBlocks = block;
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + sizeof(ModelExtraBlock) + 15) & ~uintptr_t(15));
}

// Logs and yields -1 in one expression, so a failing step can leave with a single return.
int Fail(const char* message) {
    LogAdd(message);
    return -1;
}

// The string is a byte buffer with a length, so zero bytes inside a vertex record count in both
// the hash and the comparison.
struct KeyHash {
    size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
};

}  // namespace

// Copies the frame's triangles into a temporary mesh, lets CreateReadModelNormals smooth that,
// then carries the result back: normals first, then per mesh the vertex records, shape vertices,
// triangle lists and tangents. Each step reads what the one before it wrote, so the order matters.
// Returns 0 on success or for a frame without meshes, -1 on failure.
int RecalculateModelNormals(ModelBaseRecord* base, ModelBaseFrame* frame, float angle) {
    if (!IsModelSystemStarted()) return -1;
    if (frame->meshCount == 0) return 0;
    frame->smoothingAngle = angle;
    frame->normalsRecalculated = 1;

    // The frame's triangles, mesh by mesh, as one intermediate mesh for the smoothing walk.
    ReadModelData data{};
    InitReadModelData(&data);
    // Releases the temporary mesh on every return below, the failing ones included. rm and its
    // normals are therefore usable only inside this function.
    struct Guard {
        ReadModelData* d;
        ~Guard() { TerminateReadModelData(d); }
    } guard{&data};
    ReadModelFrame* rf = AddReadModelFrame(&data, "", nullptr);
    ReadModelMesh* rm = rf ? AddReadModelMesh(&data, rf) : nullptr;
    if (!rm) return Fail("法線再計算用のメモリの確保に失敗しました\n");
    rf->smoothingAngle = angle;
    int triangles = 0;
    for (int m = 0; m < frame->meshCount; ++m) triangles += frame->firstMesh[m].faceCount;
    rm->positionCount = frame->positionCount;
    // One spare element keeps the request above zero bytes when the frame has no positions.
    rm->positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * size_t(frame->positionCount + 1), &data.blocks));
    rm->faceCount = triangles;
    rm->faces = AddReadModelFaces(&data, triangles, 3);
    if (!rm->positions || !rm->faces) return Fail("法線再計算用のメモリの確保に失敗しました_2\n");
    // Position records are positionRecordBytes apart, with bone pairs after the coordinates. Only
    // the leading 12 bytes, x, y and z, matter for smoothing.
    for (int p = 0; p < frame->positionCount; ++p)
        std::memcpy(&rm->positions[p], static_cast<const uint8_t*>(frame->positions) + size_t(p) * size_t(frame->positionRecordBytes), 12);
    auto vertexRecord = [](const ModelBaseMesh& mesh, int v) {
        return static_cast<uint8_t*>(mesh.faceVertices) + size_t(v) * size_t(mesh.faceVertexBytes);
    };
    // Numbers the triangles across all meshes. The rewriting loop below counts the same way, so
    // triangle `at` there is the one stored here; changing the order of one loop alone would mix
    // up the normals.
    int at = 0;
    for (int m = 0; m < frame->meshCount; ++m) {
        const ModelBaseMesh& mesh = frame->firstMesh[m];
        const auto* faces = static_cast<const int32_t*>(mesh.faces);
        for (int f = 0; f < mesh.faceCount; ++f, ++at) {
            ReadModelFace& face = rm->faces[at];
            face.cornerCount = 3;
            for (int k = 0; k < 3; ++k) {
                int32_t position;
                // A face is four ints: its triangle list's number, then three vertex record
                // numbers. Each vertex record begins with its position number, which is what gets
                // copied.
                std::memcpy(&position, vertexRecord(mesh, faces[f * 4 + 1 + k]), 4);
                face.positionIndex[k] = position;
            }
        }
    }
    if (!CreateReadModelNormals(&data, rm)) return Fail("法線再計算で法線を格納するメモリの確保に失敗しました\n");

    // The new normal records replace the old, in place when they fit.
    float* normals = frame->normals;
    // With 100 old normals, 80 new ones reuse the array, while 120 need a new one of 120 * 36 =
    // 4320 bytes. The new array is obtained before the old is freed, so a failed allocation leaves
    // the frame's normals as they were.
    if (rm->normalCount > frame->normalCount) {
        normals = static_cast<float*>(TrackedCalloc(sizeof(float) * 9 * size_t(rm->normalCount), __FILE__, __LINE__));
        if (!normals) return Fail("法線再計算で法線を格納するメモリの確保に失敗しました\n");
        // Only an array with a block of its own may be freed.
        if (frame->normalsAllocated) TrackedFree(frame->normals);
        frame->normals = normals;
        frame->normalsAllocated = 1;
    }
    // A normal record is nine floats: normal, tangent, binormal. Clearing all of them drops old
    // tangents; the copy below fills the first three, and BuildVertexTangents the other six.
    std::memset(normals, 0, sizeof(float) * 9 * size_t(rm->normalCount));
    for (int n = 0; n < rm->normalCount; ++n) std::memcpy(normals + size_t(n) * 9, &rm->normals[n], 12);
    frame->normalCount = rm->normalCount;

    at = 0;
    for (int m = 0; m < frame->meshCount; ++m) {
        ModelBaseMesh& mesh = frame->firstMesh[m];
        const size_t bytes = size_t(mesh.faceVertexBytes);
        auto* faces = static_cast<int32_t*>(mesh.faces);
        // Vertex records with the corners' new normals, equal ones shared; each remembers the record it came from.
        std::vector<uint8_t> records;
        std::vector<int> origin;
        std::unordered_map<std::string, int, KeyHash> seen;
        std::string key(bytes, '\0');
        for (int f = 0; f < mesh.faceCount; ++f, ++at)
            for (int k = 0; k < 3; ++k) {
                const int old = faces[f * 4 + 1 + k];
                // The key is the whole old record with only the normal number, at byte 4,
                // replaced. Corners therefore share a record only if position, colours and every
                // other byte agree as well.
                std::memcpy(key.data(), vertexRecord(mesh, old), bytes);
                const int32_t normal = ReadModelTriangleNormal(rm, at, k);
                std::memcpy(key.data() + 4, &normal, 4);
                auto found = seen.find(key);
                int vertex;
                if (found != seen.end()) {
                    vertex = found->second;
                } else {
                    // New numbers follow first use, so records that no face names drop out. If
                    // record 5 is used by two triangles that now have normals 7 and 9, it becomes
                    // two records, both with origin 5.
                    vertex = int(origin.size());
                    seen.emplace(key, vertex);
                    origin.push_back(old);
                    records.insert(records.end(), key.begin(), key.end());
                }
                // Each corner is read once before it is overwritten, and mesh.faceVertices stays
                // unchanged until the loop ends, so old numbers still find old records.
                faces[f * 4 + 1 + k] = vertex;
            }
        const int oldCount = mesh.vertexCount;
        const int count = int(origin.size());
        if (count > oldCount) {
            void* grown = TrackedCalloc(records.size(), __FILE__, __LINE__);
            if (!grown) return Fail("法線再計算に使用する作業用メモリの確保に失敗しました\n");
            if (mesh.faceVerticesAllocated) TrackedFree(mesh.faceVertices);
            mesh.faceVertices = grown;
            mesh.faceVerticesAllocated = 1;
        }
        if (!records.empty()) std::memcpy(mesh.faceVertices, records.data(), records.size());
        mesh.vertexCount = count;

        // Shape vertices follow every new record made from the record they named.
        for (int s = 0; s < frame->shapeCount; ++s) {
            auto* shapeMeshes = static_cast<ModelBaseShapeMesh*>(frame->firstShape[s].meshes);
            for (int i = 0; i < frame->firstShape[s].meshCount; ++i) {
                ModelBaseShapeMesh& sm = shapeMeshes[i];
                if (sm.mesh != &mesh) continue;
                // Finds a shape vertex by its old record number; records the shape doesn't move
                // stay null. The pointers lead into sm.vertices, so that array may be overwritten
                // only after `rewritten` is complete.
                std::vector<const int32_t*> byOld(size_t(oldCount), nullptr);
                for (int v = 0; v < sm.vertexCount; ++v) {
                    const int32_t* words = sm.vertices + v * kModelShapeVertexWords;
                    if (words[0] >= 0 && words[0] < oldCount) byOld[size_t(words[0])] = words;
                }
                std::vector<int32_t> rewritten;
                // If old record 5 was split into 5 and 12, its offsets are written twice, under
                // both numbers. Entries come out in ascending order of the new number.
                for (int v = 0; v < count; ++v)
                    if (const int32_t* words = byOld[size_t(origin[size_t(v)])]) {
                        rewritten.push_back(v);
                        rewritten.insert(rewritten.end(), words + 1, words + kModelShapeVertexWords);
                    }
                int32_t* out = sm.vertices;
                // Both sides count words. A longer result moves to a block that lives as long as
                // the base, and a shorter one is written over the old.
                if (int(rewritten.size()) > sm.vertexCount * kModelShapeVertexWords) {
                    out = static_cast<int32_t*>(AllocExtraBlock(base, rewritten.size() * 4));
                    if (!out) return Fail("シェイプ頂点データ格納用メモリの確保に失敗しました\n");
                }
                if (!rewritten.empty()) std::memcpy(out, rewritten.data(), rewritten.size() * 4);
                sm.vertices = out;
                sm.vertexCount = int(rewritten.size()) / kModelShapeVertexWords;
            }
        }
        if (mesh.hasShapes) mesh.shapeVertexCount = count;

        // Each triangle list again from the faces that name it.
        for (int l = 0; l < mesh.triangleListCount; ++l) {
            ModelBaseTriangleList& list = mesh.firstTriangleList[l];
            std::vector<int32_t> table;
            std::vector<uint16_t> indices;
            // Maps a mesh vertex number to its place in this list, -1 until met. Corners 8, 3, 8
            // give table {8, 3} and indices 0, 1, 0.
            std::vector<int> local(size_t(count), -1);
            for (int f = 0; f < mesh.faceCount; ++f) {
                if (faces[f * 4] != l) continue;
                for (int k = 0; k < 3; ++k) {
                    const int v = faces[f * 4 + 1 + k];
                    if (local[size_t(v)] < 0) {
                        local[size_t(v)] = int(table.size());
                        table.push_back(v);
                    }
                    indices.push_back(uint16_t(local[size_t(v)]));
                }
            }
            // The index array isn't resized, so the corner count has to match exactly. Indices are
            // 16 bits wide, so a table of more than 65535 vertices is refused before anything is
            // copied into the list.
            if (indices.size() != list.indexCount || table.size() > 0xFFFF)
                return Fail("トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n");
            const int stride = ModelVertexBytes(list.type, frame->maxBonesPerVertex);
            if (int(table.size()) > list.vertexCount) {
                auto* numbers = static_cast<int32_t*>(TrackedCalloc(table.size() * 4, __FILE__, __LINE__));
                void* vertices = AllocExtraBlock(base, table.size() * size_t(stride));
                if (!numbers || !vertices) {
                    TrackedFree(numbers);
                    return Fail("トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
                }
                if (list.allocated)
                    TrackedFree(list.faceVertexNumbers);
                else {
                    // The index array stays where it is; it must not be freed with a block of its own.
                    auto* own = static_cast<uint16_t*>(TrackedCalloc(size_t(list.indexCount) * 2 + 2, __FILE__, __LINE__));
                    if (!own) {
                        TrackedFree(numbers);
                        return Fail("トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
                    }
                    // Only the pointer changes here; the contents are copied in below. With
                    // `allocated` set, the next growth frees faceVertexNumbers instead of coming
                    // here.
                    list.indices = own;
                    list.allocated = 1;
                }
                list.faceVertexNumbers = numbers;
                list.vertices = vertices;
                // Scratch arrays sized by the old count are made again on the next draw.
                TrackedFree(list.softwareVertices);
                TrackedFree(list.outlineVertices);
                list.softwareVertices = list.outlineVertices = nullptr;
            }
            // The base's totals move by the difference, which is negative when the list shrinks:
            // 24 to 30 vertices adds 6. Type 3 is totalled in bytes, because its vertex size
            // depends on the frame's bone count.
            if (list.type < 3)
                base->vertexTotals[list.type] += int(table.size()) - list.vertexCount;
            else
                base->type3VertexBytes += (int(table.size()) - list.vertexCount) * stride;
            // Has to follow the totals above, which still need the old count.
            list.vertexCount = int(table.size());
            std::memcpy(list.faceVertexNumbers, table.data(), table.size() * 4);
            std::memcpy(list.indices, indices.data(), indices.size() * 2);
            // Reads the new numbers, vertex records and normals, so it comes after all of them are
            // in place.
            SetupTriangleListVertices(&list);
        }
        if (BuildVertexTangents(&mesh) != 0) return -1;
    }
    return 0;
}

namespace {

bool HasShapedMeshes(const ModelBaseRecord* base) {
    for (int i = 0; i < base->meshCount; ++i)
        if (base->meshes[i].hasShapes) return true;
    return false;
}

}  // namespace

// Applies one angle to every frame that has meshes. Graphics are released before the arrays change
// and set up again from the finished ones.
int RecalculateModelBaseNormals(int baseHandle, float angle) {
    if (!IsModelSystemStarted()) return -1;
    ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    if (!base) return -1;
    // Models made already hold shape vertices sized by the old vertex counts.
    if (base->modelCount > 0 && HasShapedMeshes(base)) return -1;
    ReleaseModelBaseGraphics(baseHandle);
    for (int f = 0; f < base->frameCount; ++f)
        if (base->frames[f].meshCount && RecalculateModelNormals(base, &base->frames[f], angle) != 0) return -1;
    base->boxValid = 0;
    SetupModelBaseGraphics(baseHandle);
    return 0;
}

// Merges equal positions and vertex records frame by frame, between the same release and setup of
// graphics as above.
int OptimizeModelBaseVertices(int baseHandle) {
    if (!IsModelSystemStarted()) return -1;
    ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
    if (!base) return -1;
    ReleaseModelBaseGraphics(baseHandle);
    for (int f = 0; f < base->frameCount; ++f)
        if (base->frames[f].meshCount && OptimizeModelVertices(&base->frames[f]) != 0) return -1;
    SetupModelBaseGraphics(baseHandle);
    return 0;
}

}  // namespace pusher_engine
