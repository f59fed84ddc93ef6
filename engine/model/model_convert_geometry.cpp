// model_convert_geometry.cpp - the geometry of an intermediate record written
// into its model base: per-frame position and normal records, base-mesh
// vertices (byte-equal ones shared), skin bones, and triangle lists cut to
// 16-bit indices and bone palettes, in one 16-byte aligned block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/numbers.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_convert_geometry.h"
#include "engine/model/model_geometry.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// Empty plans have no data pointer at all.
void CopyBytes(void* to, const void* from, size_t bytes) {
    if (bytes) std::memcpy(to, from, bytes);
}

// Copied as 8 raw bytes into the position records, so its size and field order are part of that
// format. The bone is a number in the frame's list of skin-bone uses, not a frame number.
struct BonePair {
    int32_t bone;
    float weight;
};

// Faces that are drawn together. Only types 1 and 2 fill the palette; for types 0 and 3 it stays
// empty.
struct ListPlan {
    int type;
    TriangleListPlan palette;
    std::vector<int> faces;  // base-mesh face numbers
    int vertexCount = 0;     // its own vertices (numbered and indexed as the block is written)
};

// One for each base mesh of a frame, so a source mesh with several materials has several plans.
// firstPosition turns the frame-wide position numbers in the vertex records back into the mesh's
// own.
struct MeshPlan {
    ModelBaseMesh* out;
    const ReadModelMesh* source;
    int firstPosition;
    std::vector<uint8_t> faceVertices;
    std::vector<int32_t> faces;  // word, three vertex numbers
    std::vector<ListPlan> lists;
};

// One skin weight of one mesh. meshFrame and number together give its slot in the table of uses,
// which stays valid after the plans are sorted by bone frame.
struct SkinPlan {
    int boneFrame;
    int meshFrame;
    int number;  // in the mesh frame's list of skin-bone uses
    Matrix4x4 offset;
};

// A frame's position and normal records are written from its meshes straight into the block.
struct FramePlan {
    // maxBones is the highest count on a single position over all of the frame's meshes, because
    // the frame's position records share one size.
    int positionCount = 0, normalCount = 0, maxBones = 0, skinCount = 0;
};

// Packs to alpha, red, green, blue from the top byte down, clamped and cut rather than rounded:
// 0.5 gives 127.5 and so 127.
uint32_t ColorWord(const ReadModelColor* c) {
    auto channel = [](float v) {
        // Written as a negated comparison so that a NaN also becomes 0 and never reaches the
        // conversion to int.
        if (!(v > 0.0f)) return 0u;
        if (v >= 1.0f) return 255u;
        return uint32_t(FloatToIntTruncate(v * 255.0f));
    };
    return channel(c->a) << 24 | channel(c->r) << 16 | channel(c->g) << 8 | channel(c->b);
}

// Vertex records made so far, found by their bytes: byte-equal records are
// shared. An open-addressed table of vertex numbers that doubles at half
// full, so a position named by thousands of corners with different normals
// costs a probe per corner, not a walk of every record made for it.
class VertexTable {
public:
    // The records are held by reference and must outlive the table. The slot count starts at a
    // power of two and only doubles, which masking with size - 1 depends on.
    VertexTable(const std::vector<uint8_t>& records, size_t recordBytes) : records_(records), bytes_(recordBytes), slots_(64, -1) {}
    // The vertex whose record equals `record`, or -1 (then `Add` the next one).
    int Find(const uint8_t* record) const {
        // Steps to the next slot on a mismatch and wraps at the end. It always stops, since at
        // least half of the slots stay empty.
        for (size_t i = Hash(record) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            AddModelMeshPrepareSteps(1);
            const int v = slots_[i];
            if (v < 0 || std::memcmp(records_.data() + size_t(v) * bytes_, record, bytes_) == 0) return v;
        }
    }
    // Vertex `v`, whose record is already at its place in the records.
    void Add(int v) {
        // With 64 slots the 33rd vertex triggers growth, as 2 * 33 is over 64. After the swap, old
        // holds the filled slots, and each vertex is placed again because its slot depends on the
        // table size.
        if (2 * (size_t(count_) + 1) > slots_.size()) {
            std::vector<int> old(slots_.size() * 2, -1);
            old.swap(slots_);
            for (int u : old)
                if (u >= 0) Place(u);
        }
        Place(v);
        ++count_;
    }

private:
    size_t Hash(const uint8_t* record) const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the record's bytes
        for (size_t i = 0; i < bytes_; ++i) h = (h ^ record[i]) * 1099511628211ull;
        // Folds the high bits down, since the mask keeps only the low ones.
        return size_t(h ^ (h >> 29));
    }
    // Looks for a free slot without comparing records, so it must be used only after Find returned
    // -1 or while the table is rebuilt.
    void Place(int v) {
        size_t i = Hash(records_.data() + size_t(v) * bytes_) & (slots_.size() - 1);
        while (slots_[i] >= 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = v;
    }
    // The vector itself and not a pointer into it, because appending a record can move the bytes.
    const std::vector<uint8_t>& records_;
    size_t bytes_;
    std::vector<int> slots_;
    int count_ = 0;
};

// Each position's bone pairs; empty (no entry at all) for a mesh without skin weights.
using PositionBones = std::vector<std::vector<BonePair>>;

// The shared empty list lets callers treat a mesh without skin weights like a position without
// bones.
const std::vector<BonePair>& BonesAt(const PositionBones& bones, int position) {
    static const std::vector<BonePair> kNone;
    return size_t(position) < bones.size() ? bones[size_t(position)] : kNone;
}

// firstNumber is how many skin weights the frame's earlier meshes have: with 4 before it, this
// mesh's second weight becomes bone 5. Planning and writing both call this and must pass the same
// number for a mesh.
PositionBones BonesOfPositions(const ReadModelMesh* mesh, int firstNumber) {
    if (mesh->skinWeightCount == 0) return {};
    PositionBones bones(size_t(mesh->positionCount));
    for (int r = 0; r < mesh->skinWeightCount; ++r) {
        const ReadModelSkinWeight* w = mesh->skinWeights[r];
        for (int p = 0; p < w->pairCount; ++p) {
            const int position = w->pairs[p].position;
            // Pairs outside the mesh, and weights that are zero, negative or NaN, are dropped
            // here, so they count neither toward maxBones nor toward a triangle's kind.
            if (position < 0 || position >= mesh->positionCount || !(w->pairs[p].weight > 0.0f)) continue;
            bones[size_t(position)].push_back({firstNumber + r, w->pairs[p].weight});
        }
    }
    return bones;
}

// Plans one base mesh: collects the faces of one material entry, shares equal vertices, then cuts
// the faces into triangle lists. Returns false for a position or normal number out of range, or
// when a face fits no palette.
bool PlanMesh(MeshPlan& plan, const ReadModelData* data, const ReadModelMesh* mesh, int entry, int firstPosition,
              int firstNormal, const PositionBones& bones) {
    ModelBaseMesh* out = plan.out;
    const ModelBaseMaterial* material = out->material;
    // No material or no layers still gives one texture coordinate set, and more than 8 are cut to
    // 8. The base material must be filled already, because its layer count decides the record
    // size.
    int sets = material ? material->layerCount[0] : 0;
    sets = sets < 1 ? 1 : sets > 8 ? 8
                                   : sets;
    out->texCoordSets = uint8_t(sets);
    out->faceVertexBytes = ModelFaceVertexBytes(sets);
    out->hasDiffuseColors = mesh->colors ? 1 : 0;
    const size_t recordBytes = size_t(out->faceVertexBytes);
    // Vertices made so far: byte-equal records are shared.
    VertexTable made(plan.faceVertices, recordBytes);
    int vertexCount = 0;
    std::vector<uint8_t> record(recordBytes);
    const int triangles = ReadModelTriangleCount(mesh);
    // Sized once: the faces of this entry, their kinds and (skinned meshes only) bone sets.
    int entryFaces = 0;
    // Uses the same test as the loop below. A mesh without materials takes all of its triangles
    // whatever index they carry.
    for (int t = 0; t < triangles; ++t) entryFaces += mesh->materialCount <= 0 || ReadModelTriangleFace(mesh, t).materialIndex == entry;
    plan.faces.reserve(size_t(entryFaces) * 4);
    // At most a record a corner: room for that at once rather than doubling toward it.
    plan.faceVertices.reserve(size_t(entryFaces) * 3 * recordBytes);
    std::vector<uint8_t> kinds;
    kinds.reserve(size_t(entryFaces));
    std::vector<std::vector<uint16_t>> faceBones;
    if (mesh->skinWeightCount > 0) faceBones.reserve(size_t(entryFaces));
    const ReadModelColor white = {1, 1, 1, 1};
    for (int t = 0; t < triangles; ++t) {
        const ReadModelFace& face = ReadModelTriangleFace(mesh, t);
        if (mesh->materialCount > 0 && face.materialIndex != entry) continue;
        int corners[3] = {0, 1, 2};
        // Swapping two corners turns the triangle over: 0, 1, 2 becomes 0, 2, 1.
        if (data->faceWinding) std::swap(corners[1], corners[2]);
        // Word 0 is the triangle list, known only once the lists are cut, and the other three are
        // vertex numbers.
        int32_t faceRecord[4] = {0, 0, 0, 0};
        int most = 0;
        std::vector<uint16_t> set;
        for (int k = 0; k < 3; ++k) {
            const int c = ReadModelTriangleCorner(mesh, t, corners[k]);
            const int position = face.positionIndex[c];
            // Positions and normals must be in range because the numbers are written into the
            // records. A bad colour or texture coordinate number is tolerated instead and falls
            // back to white or zero.
            if (position < 0 || position >= mesh->positionCount) return false;
            const int normal = ReadModelTriangleNormal(mesh, t, corners[k]);
            if (normal < 0 || normal >= mesh->normalCount) return false;
            // Cleared for every corner: a skipped texture coordinate would otherwise keep the last
            // corner's bytes and spoil the byte comparison that shares vertices.
            std::fill(record.begin(), record.end(), 0);
            // Numbers count through the whole frame: position 2 of a mesh whose first is 100 is
            // stored as 102.
            const int32_t numbers[2] = {firstPosition + position, firstNormal + normal};
            std::memcpy(record.data(), numbers, 8);
            const int ci = face.colorIndex[c];
            const ReadModelColor* color = mesh->colors && ci >= 0 && ci < mesh->colorCount ? &mesh->colors[ci] : &white;
            const uint32_t diffuse = ColorWord(color);
            // One corner below full alpha is enough to mark the whole base mesh.
            if ((diffuse >> 24) != 255) out->hasVertexAlpha = 1;
            std::memcpy(record.data() + 8, &diffuse, 4);
            for (int s = 0; s < sets; ++s) {
                if (!mesh->texCoords[s] || !face.uvIndex[s]) continue;
                const int ui = face.uvIndex[s][c];
                if (ui < 0 || ui >= mesh->texCoordCount[s]) continue;
                // Set s lies at 16 + 8 * s, so set 1 has u at 24 and v at 28. Bytes 12 to 15 stay
                // zero.
                std::memcpy(record.data() + 16 + 8 * s, &mesh->texCoords[s][ui].u, 4);
                std::memcpy(record.data() + 20 + 8 * s, &mesh->texCoords[s][ui].v, 4);
            }
            int vertex = made.Find(record.data());
            if (vertex < 0) {
                vertex = vertexCount++;
                // Appended before Add, which hashes the record from its place in the vector.
                plan.faceVertices.insert(plan.faceVertices.end(), record.begin(), record.end());
                made.Add(vertex);
            }
            faceRecord[1 + k] = vertex;
            const auto& pb = BonesAt(bones, position);
            // The corner with the most bones decides the triangle's kind, while the set gathers
            // the bones of all three corners.
            most = std::max(most, int(pb.size()));
            for (const BonePair& b : pb) set.push_back(uint16_t(b.bone));
        }
        // Sorting comes first because unique removes only neighbouring duplicates.
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        plan.faces.insert(plan.faces.end(), faceRecord, faceRecord + 4);
        // kinds, and faceBones for a skinned mesh, grow in step with the faces, so one face number
        // serves all three.
        kinds.push_back(uint8_t(TriangleKindOfBoneCount(most)));
        if (mesh->skinWeightCount > 0) faceBones.push_back(std::move(set));
    }
    // The records are copied into the base block: no room to spare while they wait.
    plan.faceVertices.shrink_to_fit();
    out->vertexCount = vertexCount;
    out->faceCount = int(kinds.size());

    // One pass per kind, so a mesh's lists come out grouped by type in rising order and no list
    // mixes types.
    for (int kind = 0; kind < 4; ++kind) {
        const size_t firstList = plan.lists.size();
        std::vector<TriangleListPlan> palettes;
        int open = -1;
        for (int f = 0; f < out->faceCount; ++f) {
            if (kinds[size_t(f)] != kind) continue;
            int list;
            if (kind == 0 || kind == 3) {
                // A new list starts when three more indices would pass the limit: after 10 faces
                // the test is whether 33 is over it.
                if (open < 0 || 3 * (int(plan.lists[size_t(open)].faces.size()) + 1) > kTriangleListIndexLimit) {
                    plan.lists.push_back(ListPlan{kind, {}, {}, 0});
                    open = int(plan.lists.size()) - 1;
                }
                list = open;
            } else {
                const auto& set = faceBones[size_t(f)];
                int count = int(palettes.size());
                // One spare palette gives PlaceSkinnedFace room to open a new one. Afterwards the
                // vector is cut back to the count it reports, so an unused spare is not taken for
                // a list.
                palettes.resize(size_t(count) + 1);
                const int at = PlaceSkinnedFace(palettes.data(), &count, count + 1, set.data(), int(set.size()), 1);
                palettes.resize(size_t(count));
                if (at < 0) return false;
                while (plan.lists.size() < firstList + palettes.size()) plan.lists.push_back(ListPlan{kind, {}, {}, 0});
                // Palettes are numbered from 0 within a kind, so the lists made for earlier kinds
                // are added.
                list = int(firstList) + at;
            }
            plan.lists[size_t(list)].faces.push_back(f);
            plan.faces[size_t(f) * 4] = list;  // the face's list among the mesh's
        }
        // Copied only after all faces of the kind are placed, because placing a face can still
        // change a palette.
        for (size_t i = 0; i < palettes.size(); ++i) plan.lists[firstList + i].palette = palettes[i];
    }
    // Each list numbers its own vertices: counted here, written with the block.
    std::vector<int> stamp(size_t(out->vertexCount), -1);
    // Each vertex remembers the last list that counted it, so nothing needs clearing between
    // lists. A vertex used by three faces of a list counts once there, and once more in another
    // list.
    for (size_t l = 0; l < plan.lists.size(); ++l) {
        ListPlan& list = plan.lists[l];
        for (int f : list.faces)
            for (int k = 0; k < 3; ++k) {
                const int v = plan.faces[size_t(f) * 4 + 1 + size_t(k)];
                if (stamp[size_t(v)] != int(l)) stamp[size_t(v)] = int(l), ++list.vertexCount;
            }
    }
    return true;
}

// A list's vertex numbers (the mesh's vertices in order of first use) and its indices
// into them. `local` has a place for each of the mesh's vertices, -1 for none.
void WriteListNumbers(const MeshPlan& plan, const ListPlan& list, int32_t* numbers, uint16_t* indices, std::vector<int>& local) {
    // Faces (7, 3, 9) and (9, 3, 4) give the numbers 7, 3, 9, 4 and the indices 0, 1, 2, 2, 1, 3.
    // The vertices found here must match the count made in PlanMesh, which sized the room.
    int count = 0;
    for (int f : list.faces)
        for (int k = 0; k < 3; ++k) {
            const int v = plan.faces[size_t(f) * 4 + 1 + size_t(k)];
            if (local[size_t(v)] < 0) local[size_t(v)] = count, numbers[count++] = v;
            *indices++ = uint16_t(local[size_t(v)]);
        }
    // Puts back only the places this list used, so the next list finds all -1 without a sweep over
    // every vertex of the mesh.
    for (int i = 0; i < count; ++i) local[size_t(numbers[i])] = -1;
}

// A frame's position records (coordinates, then its bone pairs or none) and normal records
// (normal, tangent, binormal), mesh by mesh in the order the plan numbered them.
void WriteFrameRecords(const ReadModelFrame* f, const FramePlan& fp, uint8_t* positions, float* normals) {
    // Three floats and 8 bytes for each bone place: with maxBones 2 a record has 28 bytes.
    const size_t recordBytes = 12 + 8 * size_t(fp.maxBones);
    int skins = 0;
    for (auto* mesh = reinterpret_cast<const ReadModelMesh*>(f->meshes.head); mesh; mesh = mesh->nextInFrame) {
        // The running number repeats the one used in planning, so the bone numbers in the records
        // match the frame's table of uses.
        const PositionBones bones = BonesOfPositions(mesh, skins);
        skins += mesh->skinWeightCount;
        for (int p = 0; p < mesh->positionCount; ++p, positions += recordBytes) {
            std::memcpy(positions, &mesh->positions[p], 12);
            const auto& pb = BonesAt(bones, p);
            for (int k = 0; k < fp.maxBones; ++k) {
                // Unused places get bone -1 and weight 0: with maxBones 3, a position with one
                // bone gets two of them.
                const BonePair pair = k < int(pb.size()) ? pb[size_t(k)] : BonePair{-1, 0.0f};
                std::memcpy(positions + 12 + 8 * k, &pair, 8);
            }
        }
        for (int n = 0; n < mesh->normalCount; ++n, normals += 9) {
            normals[0] = mesh->normals[n].x, normals[1] = mesh->normals[n].y, normals[2] = mesh->normals[n].z;
            // Only the normal is known here; the six floats of tangent and binormal start at zero.
            for (int i = 3; i < 9; ++i) normals[i] = 0;
        }
    }
}

// The base mesh's vertices that one shape moves. meshPlan is a place in the list of mesh plans,
// and each vertex takes 7 words: its number and six floats kept bit for bit.
struct ShapeMeshPlan {
    size_t meshPlan;
    std::vector<int32_t> words;  // per vertex: its number, position offset, normal offset
};

struct ShapePlan {
    const char* name;
    int frame;
    std::vector<ShapeMeshPlan> meshes;
};

// Every shape of every frame: the vertices of its target mesh's base meshes
// whose positions it moves, with the offsets of the entry naming the position.
std::vector<ShapePlan> PlanShapes(const ReadModelData* data, const std::vector<MeshPlan>& meshPlans) {
    std::vector<ShapePlan> shapes;
    for (auto* f = reinterpret_cast<const ReadModelFrame*>(data->frames.head); f; f = f->next)
        for (auto* node = reinterpret_cast<const ReadModelFrameSubNode*>(f->shapes.head); node; node = node->nextInFrame) {
            ShapePlan plan{node->name, f->index, {}};
            const ReadModelMesh* target = node->targetMesh;
            // Maps each position of the target mesh to the entry that moves it, -1 for none. When
            // a position is named twice the later entry wins, and out-of-range positions are
            // ignored.
            std::vector<int> table(target ? size_t(target->positionCount) : 0, -1);
            for (int i = 0; i < node->entryCount; ++i) {
                const int position = node->entries[i].positionIndex;
                if (position >= 0 && position < int(table.size())) table[size_t(position)] = i;
            }
            // A target mesh with several materials was split into several plans, and each can hold
            // vertices of the moved positions.
            for (size_t m = 0; target && m < meshPlans.size(); ++m) {
                const MeshPlan& mp = meshPlans[m];
                if (mp.source != target) continue;
                ShapeMeshPlan smp{m, {}};
                const size_t recordBytes = size_t(mp.out->faceVertexBytes);
                for (int v = 0; v < mp.out->vertexCount; ++v) {
                    int32_t number;
                    // The record starts with the frame-wide position number: 102 in a mesh that
                    // starts at 100 is its position 2. Several vertices can share that position,
                    // and each gets the offsets.
                    std::memcpy(&number, mp.faceVertices.data() + size_t(v) * recordBytes, 4);
                    const int position = number - mp.firstPosition;
                    if (position < 0 || position >= int(table.size()) || table[size_t(position)] < 0) continue;
                    const ReadModelShapeEntry& e = node->entries[table[size_t(position)]];
                    const float offsets[6] = {e.position.x, e.position.y, e.position.z,
                                              node->hasNormals ? e.normal.x : 0.0f, node->hasNormals ? e.normal.y : 0.0f,
                                              node->hasNormals ? e.normal.z : 0.0f};
                    smp.words.push_back(v);
                    int32_t bits[6];
                    // Copied bit for bit, so the offsets can travel in the same word array as the
                    // vertex number.
                    std::memcpy(bits, offsets, sizeof bits);
                    smp.words.insert(smp.words.end(), bits, bits + 6);
                }
                if (!smp.words.empty()) plan.meshes.push_back(std::move(smp));
            }
            // Added even when it moves nothing or has no target, because shape keys name a shape
            // by its place among the frame's.
            shapes.push_back(std::move(plan));
        }
    return shapes;
}

}  // namespace

// Makes the meshes ready for planning, in place. The triangle limit is checked over the whole
// model before the first mesh is changed.
int PrepareReadModelMeshes(ReadModelData* data) {
    // A face of n corners is n - 2 triangles, each drawn with vertices of its own where its
    // corners differ: a file is held to the triangles its bytes can carry before any is made.
    int64_t triangles = 0;
    // Counts a face of 6 corners as 4 triangles and one of 3 or fewer as 1.
    for (auto* mesh = reinterpret_cast<ReadModelMesh*>(data->meshes.head); mesh; mesh = mesh->next)
        for (int f = 0; f < mesh->faceCount; ++f) triangles += mesh->faces[f].cornerCount > 3 ? mesh->faces[f].cornerCount - 2 : 1;
    // Without a known file size there is nothing to hold the count against, and the check is left
    // out.
    if (data->fileBytes > 0 && triangles > ModelTrianglesOfFile(data->fileBytes)) {
        LogPrintf("Read Model Convert Error : 三角形 %lld 個はファイルの %lld バイトに対して多すぎます (上限 %lld 個)\n",
                  static_cast<long long>(triangles), static_cast<long long>(data->fileBytes),
                  static_cast<long long>(ModelTrianglesOfFile(data->fileBytes)));
        return -1;
    }
    for (auto* mesh = reinterpret_cast<ReadModelMesh*>(data->meshes.head); mesh; mesh = mesh->next) {
        // The order matters: polygons are cut first, then vertices are optimized if that is on,
        // and normals are made from the result when they are missing or to be rebuilt.
        if (!TriangulateReadModelPolygons(data, mesh)) return -1;
        if (IsModelVertexOptimizationOn() && !OptimizeReadModelVertices(data, mesh)) return -1;
        if ((!mesh->normals || data->rebuildNormals) && !CreateReadModelNormals(data, mesh)) return -1;
        for (int f = 0; f < mesh->faceCount; ++f) mesh->faces[f].triangleCount = mesh->faces[f].cornerCount - 2;
    }
    return 0;
}

// Works in two stages: everything is planned in vectors, then one block is sized, allocated and
// written. The planning stage already fills fields of the base meshes, but a failure there leaves
// no block behind.
int BuildModelBaseGeometry(ModelBaseRecord* base, ReadModelData* data) {
    const int frames = base->frameCount;
    std::vector<FramePlan> framePlans(static_cast<size_t>(frames));
    std::vector<MeshPlan> meshPlans;
    std::vector<SkinPlan> skins;
    int meshIndex = 0;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data->frames.head); f; f = f->next) {
        FramePlan& fp = framePlans[size_t(f->index)];
        // The bones are gathered once for each mesh and kept for all of its entries. Their
        // numbering runs over the meshes of the frame.
        std::vector<PositionBones> meshBones;
        for (auto* mesh = reinterpret_cast<ReadModelMesh*>(f->meshes.head); mesh; mesh = mesh->nextInFrame) {
            meshBones.push_back(BonesOfPositions(mesh, fp.skinCount));
            for (int r = 0; r < mesh->skinWeightCount; ++r) {
                const ReadModelSkinWeight* w = mesh->skinWeights[r];
                // Refused here because the number later indexes the base's frames.
                if (w->boneFrame < 0 || w->boneFrame >= frames) {
                    LogPrintf("Read Model Convert Error : フレーム %s のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました\n",
                              f->name ? f->name : "");
                    return -1;
                }
                skins.push_back({w->boneFrame, f->index, fp.skinCount + r, w->offset});
            }
            fp.skinCount += mesh->skinWeightCount;
            for (const auto& pb : meshBones.back()) fp.maxBones = std::max(fp.maxBones, int(pb.size()));
        }
        size_t m = 0;
        for (auto* mesh = reinterpret_cast<ReadModelMesh*>(f->meshes.head); mesh; mesh = mesh->nextInFrame, ++m) {
            // The frame's totals so far are where this mesh's positions and normals start. All
            // entries of the mesh share them.
            const int firstPosition = fp.positionCount, firstNormal = fp.normalCount;
            fp.positionCount += mesh->positionCount;
            fp.normalCount += mesh->normalCount;
            const int entries = mesh->materialCount > 0 ? mesh->materialCount : 1;
            for (int e = 0; e < entries; ++e) {
                // Growing the list can move the plans, so PlanMesh gets the newest one afresh and
                // no reference is kept from one round to the next.
                meshPlans.push_back(MeshPlan{&base->meshes[meshIndex++], mesh, firstPosition, {}, {}, {}});
                if (!PlanMesh(meshPlans.back(), data, mesh, e, firstPosition, firstNormal, meshBones[m])) {
                    LogAdd("Read Model Convert Error : 頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
                    return -1;
                }
            }
        }
    }
    // Brings the bones of one frame together, so a first pointer and a count describe them. The
    // merge in OptimizeSkinningMeshInfo relies on this order too.
    std::stable_sort(skins.begin(), skins.end(), [](const SkinPlan& a, const SkinPlan& b) { return a.boneFrame < b.boneFrame; });
    const std::vector<ShapePlan> shapes = PlanShapes(data, meshPlans);
    size_t shapeMeshCount = 0, shapeWords = 0;
    for (const ShapePlan& sp : shapes)
        for (const ShapeMeshPlan& smp : sp.meshes) ++shapeMeshCount, shapeWords += smp.words.size();

    // Sizes, in the order the block is laid out.
    size_t size = 0;
    // The writing below repeats these steps with the same roundings. A part changed here must
    // change there as well, or later parts would overlap.
    const size_t skinOffset = size;
    size = Align16(size + sizeof(ModelBaseSkinBone) * skins.size());
    const size_t useOffset = size;
    size = Align16(size + sizeof(ModelBaseSkinBone*) * skins.size());
    const size_t frameDataOffset = size;
    // Each piece ends on a 16-byte boundary, so the total is the same whatever order the frames
    // are written in.
    for (const FramePlan& fp : framePlans)
        size = Align16(Align16(size + size_t(fp.positionCount) * (12 + 8 * size_t(fp.maxBones))) + size_t(fp.normalCount) * 9 * sizeof(float));
    int listCount = 0;
    for (const MeshPlan& mp : meshPlans) listCount += int(mp.lists.size());
    const size_t listOffset = size;
    size = Align16(size + sizeof(ModelBaseTriangleList) * size_t(listCount));
    const size_t meshDataOffset = size;
    for (const MeshPlan& mp : meshPlans) {
        size = Align16(Align16(size + mp.faceVertices.size()) + mp.faces.size() * 4);
        for (const ListPlan& lp : mp.lists) {
            // The stride depends on the list's type and the frame's maxBones, which is complete
            // only after all of the frame's meshes were seen.
            const int stride = ModelVertexBytes(lp.type, framePlans[size_t(mp.out->frame->index)].maxBones);
            size = Align16(size + size_t(lp.vertexCount) * 4);
            size = Align16(size + lp.faces.size() * 3 * 2);
            size = Align16(size + size_t(lp.vertexCount) * size_t(stride));
        }
    }
    const size_t shapeOffset = size;
    size = Align16(size + sizeof(ModelBaseShape) * shapes.size());
    const size_t shapeMeshOffset = size;
    size = Align16(size + sizeof(ModelBaseShapeMesh) * shapeMeshCount);
    const size_t shapeWordOffset = size;
    size = Align16(size + 4 * shapeWords);
    // Nothing to store, so no block is made and the base's geometry pointers stay as they are.
    if (size == 0) return 0;
    if (size > kTrackedMaxSize) {
        LogAdd("Read Model Convert Error : 頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    // The 16 spare bytes let the start be moved up to a boundary: 0x1008 becomes 0x1010. The
    // unmoved address is the one kept in the base.
    auto* raw = static_cast<uint8_t*>(TrackedCalloc(size + 16, __FILE__, __LINE__));
    if (!raw) {
        LogAdd("Read Model Convert Error : 頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    base->vertexBlock = raw;
    uint8_t* block = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));

    base->skinBones = reinterpret_cast<ModelBaseSkinBone*>(block + skinOffset);
    base->skinBoneCount = int(skins.size());
    auto** uses = reinterpret_cast<ModelBaseSkinBone**>(block + useOffset);
    // Each frame's start in the table of uses: skin counts 2, 0 and 3 give 0, 2, 2 and 5.
    std::vector<int> usesBefore(size_t(frames) + 1, 0);
    for (int i = 0; i < frames; ++i) usesBefore[size_t(i) + 1] = usesBefore[size_t(i)] + framePlans[size_t(i)].skinCount;
    for (size_t i = 0; i < skins.size(); ++i) {
        ModelBaseSkinBone& bone = base->skinBones[i];
        Matrix4x4To3x4(&bone.offset, &skins[i].offset);
        // Only the upper left 3x3 part is compared, exactly and not within a tolerance, so the
        // slightest rotation or scale clears the flag.
        bool rotationFree = true;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (skins[i].offset.m[r][c] != (r == c ? 1.0f : 0.0f)) rotationFree = false;
        bone.translationOnly = rotationFree ? 1 : 0;
        bone.boneFrame = skins[i].boneFrame;
        bone.useCount = 1;
        // The slot comes from the mesh's frame and the number in it, not from the sorted order:
        // with starts 0, 2, 2, number 1 of frame 2 goes to slot 3. The bone numbers in the
        // position records index this table.
        uses[usesBefore[size_t(skins[i].meshFrame)] + skins[i].number] = &bone;
        ModelBaseFrame& boneFrame = base->frames[skins[i].boneFrame];
        // The first bone met is the start of the frame's run, as the bones are sorted by frame.
        if (!boneFrame.firstSkinBone) boneFrame.firstSkinBone = &bone;
        ++boneFrame.skinBoneCount;
    }
    size_t at = frameDataOffset;
    for (auto* f = reinterpret_cast<const ReadModelFrame*>(data->frames.head); f; f = f->next) {
        const int i = f->index;
        FramePlan& fp = framePlans[size_t(i)];
        ModelBaseFrame& frame = base->frames[i];
        frame.maxBonesPerVertex = fp.maxBones;
        frame.positionRecordBytes = 12 + 8 * fp.maxBones;
        frame.positionCount = fp.positionCount;
        frame.positions = block + at;
        at = Align16(at + size_t(fp.positionCount) * size_t(frame.positionRecordBytes));
        frame.normalCount = fp.normalCount;
        frame.normals = reinterpret_cast<float*>(block + at);
        at = Align16(at + size_t(fp.normalCount) * 9 * sizeof(float));
        // Uses the plan's maxBones, the same value that gave positionRecordBytes above.
        WriteFrameRecords(f, fp, static_cast<uint8_t*>(frame.positions), frame.normals);
        frame.skinBoneUseCount = fp.skinCount;
        frame.skinBoneUses = fp.skinCount ? uses + usesBefore[size_t(i)] : nullptr;
    }
    base->triangleLists = reinterpret_cast<ModelBaseTriangleList*>(block + listOffset);
    base->triangleListCount = listCount;
    at = meshDataOffset;
    int listIndex = 0;
    for (MeshPlan& mp : meshPlans) {
        ModelBaseMesh* mesh = mp.out;
        mesh->faceVertices = block + at;
        CopyBytes(block + at, mp.faceVertices.data(), mp.faceVertices.size());
        at = Align16(at + mp.faceVertices.size());
        mesh->faces = block + at;
        CopyBytes(block + at, mp.faces.data(), mp.faces.size() * 4);
        at = Align16(at + mp.faces.size() * 4);
        mesh->triangleListCount = int(mp.lists.size());
        mesh->firstTriangleList = mp.lists.empty() ? nullptr : &base->triangleLists[listIndex];
        // One scratch table serves all lists of the mesh, because WriteListNumbers leaves it at -1
        // again.
        std::vector<int> local(size_t(mesh->vertexCount), -1);
        for (ListPlan& lp : mp.lists) {
            ModelBaseTriangleList& list = base->triangleLists[listIndex++];
            list.mesh = mesh;
            list.type = int16_t(lp.type);
            list.vertexCount = lp.vertexCount;
            list.boneCount = lp.palette.boneCount;
            for (int b = 0; b < lp.palette.boneCount; ++b) list.bones[b] = lp.palette.bones[b];
            list.faceVertexNumbers = reinterpret_cast<int32_t*>(block + at);
            at = Align16(at + size_t(lp.vertexCount) * 4);
            list.indexCount = uint16_t(lp.faces.size() * 3);
            list.indices = reinterpret_cast<uint16_t*>(block + at);
            at = Align16(at + lp.faces.size() * 3 * 2);
            WriteListNumbers(mp, lp, list.faceVertexNumbers, list.indices, local);
            // maxBonesPerVertex was set from the plan in the frame loop above, so this equals the
            // stride the room was sized with.
            const int stride = ModelVertexBytes(lp.type, mesh->frame->maxBonesPerVertex);
            list.softwareStride = int16_t(stride);
            list.vertices = block + at;
            at = Align16(at + size_t(list.vertexCount) * size_t(stride));
            // Types 0 to 2 are totalled in vertices and type 3 in bytes, since its stride can
            // differ from list to list.
            if (lp.type < 3)
                base->vertexTotals[lp.type] += list.vertexCount;
            else
                base->type3VertexBytes += list.vertexCount * stride;
            // Comes last for the list, once its vertex numbers, indices, palette, stride and room
            // are all set.
            SetupTriangleListVertices(&list);
        }
        BuildVertexTangents(mesh);
    }
    // Needs the uses and the frames' bone runs in place, because it merges bones and points both
    // at what is left.
    OptimizeSkinningMeshInfo(base);
    // Shapes in frame order, each frame's in its own order.
    base->shapeCount = int(shapes.size());
    base->shapes = shapes.empty() ? nullptr : reinterpret_cast<ModelBaseShape*>(block + shapeOffset);
    auto* shapeMesh = reinterpret_cast<ModelBaseShapeMesh*>(block + shapeMeshOffset);
    auto* words = reinterpret_cast<int32_t*>(block + shapeWordOffset);
    for (size_t i = 0; i < shapes.size(); ++i) {
        const ShapePlan& sp = shapes[i];
        ModelBaseShape& shape = base->shapes[i];
        shape.name = sp.name;  // the record's string until the caller copies it into the base
        shape.frame = &base->frames[sp.frame];
        // Shapes were planned in frame order, so a frame's shapes are the shapeCount entries from
        // this one. The animation sets count on that when they number shapes.
        if (!shape.frame->firstShape) shape.frame->firstShape = &shape;
        ++shape.frame->shapeCount;
        shape.meshCount = int(sp.meshes.size());
        shape.meshes = sp.meshes.empty() ? nullptr : shapeMesh;
        for (const ShapeMeshPlan& smp : sp.meshes) {
            ModelBaseMesh* mesh = meshPlans[smp.meshPlan].out;
            mesh->hasShapes = 1;
            // Set to the mesh's full vertex count, while the shape's own entry counts only the
            // vertices it moves.
            mesh->shapeVertexCount = mesh->vertexCount;
            shapeMesh->mesh = mesh;
            shapeMesh->vertexCount = int(smp.words.size() / kModelShapeVertexWords);
            shapeMesh->vertices = words;
            CopyBytes(words, smp.words.data(), smp.words.size() * 4);
            // The shapes' words lie end to end, and this moves to where the next mesh's begin.
            words += smp.words.size();
            ++shapeMesh;
        }
    }
    return 0;
}

// Merges in one pass, packing the kept bones toward the front, then redirects the use tables and
// rebuilds each frame's run. It expects bones sorted by frame and uses that point into skinBones.
int OptimizeSkinningMeshInfo(ModelBaseRecord* base) {
    const int count = base->skinBoneCount;
    if (count < 2) return 0;
    // Records of one frame with the same offset become one; the order by frame stays.
    std::vector<int> to(static_cast<size_t>(count));
    // The first kept bone of each frame, -1 before there is one. The search starts there and ends
    // at the next frame's bones, so only bones of the same frame are compared.
    std::vector<int> firstOfFrame(size_t(base->frameCount), -1);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        ModelBaseSkinBone& bone = base->skinBones[i];
        int match = -1;
        if (bone.boneFrame >= 0 && bone.boneFrame < base->frameCount)
            for (int k = firstOfFrame[size_t(bone.boneFrame)]; k >= 0 && k < kept; ++k) {
                const ModelBaseSkinBone& other = base->skinBones[k];
                if (other.boneFrame != bone.boneFrame) break;
                // Compares bytes, so offsets that differ only as 0 and -0 stay apart.
                if (std::memcmp(&other.offset, &bone.offset, sizeof bone.offset) == 0) {
                    match = k;
                    break;
                }
            }
        if (match >= 0) {
            // The kept bone takes over the merged one's uses, and the map sends the old number to
            // it.
            base->skinBones[match].useCount += bone.useCount;
            to[size_t(i)] = match;
            continue;
        }
        if (bone.boneFrame >= 0 && bone.boneFrame < base->frameCount && firstOfFrame[size_t(bone.boneFrame)] < 0)
            firstOfFrame[size_t(bone.boneFrame)] = kept;
        // Kept never passes i, so the move overwrites only bones already dealt with.
        if (kept != i) base->skinBones[kept] = bone;
        to[size_t(i)] = kept++;
    }
    // With nothing merged no bone has moved, and all pointers still hold.
    if (kept == count) return 0;
    base->skinBoneCount = kept;
    for (int f = 0; f < base->frameCount; ++f) {
        ModelBaseFrame& frame = base->frames[f];
        // The distance from the array's start is the old number. If the first two of three bones
        // merge, the map is 0, 0, 1, and a use of bone 2 now points at bone 1.
        for (int u = 0; u < frame.skinBoneUseCount; ++u)
            frame.skinBoneUses[u] = &base->skinBones[to[size_t(frame.skinBoneUses[u] - base->skinBones)]];
        frame.firstSkinBone = nullptr;
        frame.skinBoneCount = 0;
    }
    // The packing kept the order by frame, so first pointers and counts can be rebuilt the way
    // they were first made.
    for (int i = 0; i < kept; ++i) {
        ModelBaseFrame& frame = base->frames[base->skinBones[i].boneFrame];
        if (!frame.firstSkinBone) frame.firstSkinBone = &base->skinBones[i];
        ++frame.skinBoneCount;
    }
    return 0;
}

}  // namespace pusher_engine
