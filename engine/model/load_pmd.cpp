// load_pmd.cpp - PMD models into the intermediate record: bones become
// frames, the vertices one skinned mesh (two when the model has morphs, the
// second holding every face a morph moves), morphs become shapes, and the
// numbered VMD motions beside the model become animation sets.
//
// The whole file is walked and checked first (every count against the bytes
// left, every index against what it indexes), so building never reads
// outside the image or past a list.
#include <cstring>

#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "engine/model/model_blocks.h"
#include "engine/model/pmd_format.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

constexpr int kMaxMotions = 1000;  // three digits in the file name

Vec3 V3(const uint8_t* p) { return {PmdF32(p), PmdF32(p + 4), PmdF32(p + 8)}; }

// A fixed-size Shift-JIS field as a terminated string.
void Field(char* out, const uint8_t* p, int bytes) {
    // The output needs bytes + 1 characters, because a name that fills its whole field carries no
    // terminator of its own. The local buffers here are sized kNameBytes + 1 for that reason.
    std::memcpy(out, p, size_t(bytes));
    out[bytes] = '\0';
}

// The file's sections, located and checked.
struct PmdFile {
    // The pointers borrow from the caller's image and nothing is copied, so the image must stay
    // alive until the load has finished. The bones, vertices, indices and materials are fixed-size
    // arrays; iks and morphs point at variable-length records that can only be walked from the
    // first.
    uint32_t vertexCount, indexCount, materialCount;
    uint16_t boneCount, ikCount, morphCount;
    const uint8_t *vertices, *indices, *materials, *bones, *iks, *morphs;
};

struct Cursor {
    const uint8_t* image;
    size_t size, at;
    // A count of `unit`-byte records at the cursor: null when they do not fit.
    const uint8_t* Take(uint64_t count, size_t unit) {
        // Dividing the bytes left avoids a product that a huge count could overflow. With 100
        // bytes left and 38-byte records, 100 / 38 allows 2, so a count of 3 is refused. The
        // subtraction cannot wrap: the caller has checked that the image holds the header, and at
        // moves only after a successful check.
        if (count > (size - at) / unit) return nullptr;
        const uint8_t* p = image + at;
        at += size_t(count) * unit;
        return p;
    }
};

constexpr char kShort[] = "PMD Load Error : ファイルのデータが足りません\n";

// Fills f and returns 0, or returns LogAdd's result, which the caller takes as failure when it is
// not zero. The first half finds the sections and proves they fit; the second half reads inside
// them and so must come after it. The later stages repeat none of these checks.
int Locate(const uint8_t* image, int size, PmdFile* f) {
    Cursor c{image, size_t(size), size_t(pmd::kHeaderBytes)};
    const uint8_t* p;
    if (!(p = c.Take(1, 4))) return LogAdd(kShort);
    f->vertexCount = PmdU32(p);
    // Each step takes a section and then the count that opens the next one, so the order of these
    // lines is the order of the file. The || matters: the count is read only once the section
    // before it is known to fit.
    if (!(f->vertices = c.Take(f->vertexCount, pmd::kVertexBytes)) || !(p = c.Take(1, 4))) return LogAdd(kShort);
    f->indexCount = PmdU32(p);
    if (!(f->indices = c.Take(f->indexCount, 2)) || !(p = c.Take(1, 4))) return LogAdd(kShort);
    f->materialCount = PmdU32(p);
    if (!(f->materials = c.Take(f->materialCount, pmd::kMaterialBytes)) || !(p = c.Take(1, 2))) return LogAdd(kShort);
    f->boneCount = PmdU16(p);
    if (!(f->bones = c.Take(f->boneCount, pmd::kBoneBytes)) || !(p = c.Take(1, 2))) return LogAdd(kShort);
    f->ikCount = PmdU16(p);
    // The start is noted without taking anything, since the section's length is known only after
    // walking it: byte 4 of each record gives its chain length. The fixed part is taken first, so
    // that byte is inside the image when it is read.
    f->iks = image + c.at;
    for (int i = 0; i < f->ikCount; ++i) {
        const uint8_t* ik = c.Take(1, pmd::kIkBytes);
        if (!ik || !c.Take(ik[4], pmd::kIkChainEntryBytes)) return LogAdd(kShort);
    }
    if (!(p = c.Take(1, 2))) return LogAdd(kShort);
    f->morphCount = PmdU16(p);
    f->morphs = image + c.at;
    for (int i = 0; i < f->morphCount; ++i) {
        const uint8_t* morph = c.Take(1, pmd::kMorphBytes);
        if (!morph || !c.Take(PmdU32(morph + 20), pmd::kMorphEntryBytes)) return LogAdd(kShort);
    }

    // Indices: each one against what it indexes.
    for (uint32_t i = 0; i < f->indexCount; ++i)
        if (PmdU16(f->indices + 2 * i) >= f->vertexCount) return LogAdd("PMD Load Error : 面の頂点番号が頂点の数を超えています\n");
    for (uint32_t i = 0; i < f->vertexCount; ++i) {
        const uint8_t* v = f->vertices + size_t(i) * pmd::kVertexBytes;
        // Both bone numbers are checked even when the weight gives one of them nothing, because
        // SkinWeights uses both as array indices. It follows that a file with vertices but no
        // bones is refused.
        if (PmdU16(v + 32) >= f->boneCount || PmdU16(v + 34) >= f->boneCount)
            return LogAdd("PMD Load Error : 頂点のボーン番号がボーンの数を超えています\n");
    }
    // A parent must come before its child: its frame is made first.
    for (int i = 0; i < f->boneCount; ++i) {
        const uint16_t parent = PmdU16(f->bones + size_t(i) * pmd::kBoneBytes + 20);
        // The >= also refuses a bone that names itself, and makes cycles impossible, since each
        // parent link leads to a lower number. Bone 0 can therefore only be a root.
        if (parent != pmd::kNoBone && parent >= i) return LogAdd("PMD Load Error : ボーンの親の番号が不正です\n");
    }
    const uint8_t* ik = f->iks;
    for (int i = 0; i < f->ikCount; ++i) {
        bool bad = PmdU16(ik) >= f->boneCount || PmdU16(ik + 2) >= f->boneCount;
        for (int j = 0; j < ik[4]; ++j) bad = bad || PmdU16(ik + pmd::kIkBytes + 2 * j) >= f->boneCount;
        if (bad) return LogAdd("PMD Load Error : ＩＫのボーン番号がボーンの数を超えています\n");
        ik += pmd::kIkBytes + 2 * ik[4];
    }
    // One or two indices left over at the end form no face: 7 indices give 2 faces. Mesh uses the
    // same division, so this limit equals the length of its face list.
    const uint32_t faces = f->indexCount / 3;
    uint64_t used = 0;
    for (uint32_t i = 0; i < f->materialCount; ++i)
        used += (uint64_t(PmdU32(f->materials + size_t(i) * pmd::kMaterialBytes + pmd::kMaterialIndexCountOffset)) + 2) / 3;
    // Each material's index count is rounded up to whole faces, so 4 indices claim 2 faces, and
    // Materials rounds the same way. This check is what keeps its writes inside the face list. The
    // sum is 64-bit so that many large counts cannot wrap to a small total.
    if (used > faces) return LogAdd("PMD Load Error : マテリアルの面の数が面の総数を超えています\n");
    const uint8_t* morph = f->morphs;
    uint32_t baseCount = 0;
    for (int i = 0; i < f->morphCount; ++i) {
        const uint32_t entries = PmdU32(morph + 20);
        // The first morph is the base and its entries name mesh vertices. Entries of later morphs
        // name positions in the base's list instead: with 1000 vertices and 50 base entries, the
        // base may use 0 to 999 and the others only 0 to 49.
        const uint32_t limit = i == 0 ? f->vertexCount : baseCount;
        for (uint32_t e = 0; e < entries; ++e)
            if (PmdU32(morph + pmd::kMorphBytes + size_t(e) * pmd::kMorphEntryBytes) >= limit)
                return LogAdd("PMD Load Error : 表情の頂点番号が不正です\n");
        if (i == 0) baseCount = entries;
        morph += pmd::kMorphBytes + size_t(entries) * pmd::kMorphEntryBytes;
    }
    return 0;
}

// Holds the state of one load, passed from stage to stage. Scratch memory hangs on work and the
// record's memory on data, and the destructor releases both, so a stage can return at a failure
// without cleaning up. The bone and IK tables live in work and must not be used after the Loader
// is gone.
struct Loader {
    ReadModelData data;
    TrackedMemoryBlock* work = nullptr;
    PmdFile file{};
    PmdBoneInfo* bones = nullptr;
    PmdIkInfo* ikHead = nullptr;
    ReadModelFrame* meshFrame = nullptr;
    ReadModelMesh* mesh = nullptr;
    PmdMotionBudget motionBudget;  // shared by every motion of this load

    Loader() { InitReadModelData(&data); }
    ~Loader() {
        FreeTrackedMemoryList(&work);
        TerminateReadModelData(&data);
    }
    // Scratch that lasts as long as the Loader. A zero count still asks for one element, so null
    // means only that the allocation failed. Callers count on zeroed memory: uses, bucketEnd and
    // inBase are incremented or tested without being cleared first.
    template <typename T>
    T* Work(uint64_t count) {
        return static_cast<T*>(AllocTrackedMemory(sizeof(T) * size_t(count ? count : 1), &work));
    }
    // Like Work, but the block joins the record's own list, as anything reachable from data must
    // still be there when the record is converted.
    template <typename T>
    T* Keep(uint64_t count) {
        return static_cast<T*>(AllocTrackedMemory(sizeof(T) * size_t(count ? count : 1), &data.blocks));
    }

    int Bones();
    int Mesh();
    int SkinWeights();
    int Materials();
    int Iks();
    int Morphs();
    void Motions(const char* folder, const char* name, PmdMotionSource source, void* context);
};

int Loader::Bones() {
    // This root frame stands apart from the skeleton and carries the main mesh, the morph mesh and
    // the shapes.
    meshFrame = AddReadModelFrame(&data, "Mesh", nullptr);
    if (!meshFrame) return LogAdd("PMD Load Error : フレームオブジェクトの追加に失敗しました\n");
    bones = Work<PmdBoneInfo>(file.boneCount);
    if (!bones) return LogAdd("PMD Load Error : 読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
    for (int i = 0; i < file.boneCount; ++i) {
        const uint8_t* p = file.bones + size_t(i) * pmd::kBoneBytes;
        PmdBoneInfo& b = bones[i];
        Field(b.name, p, pmd::kNameBytes);
        const uint16_t parent = PmdU16(p + 20);
        b.parent = parent == pmd::kNoBone ? -1 : parent;
        b.type = p[24];
        b.knee = std::strstr(b.name, "ひざ") != nullptr;
        b.modelPosition = V3(p + 27);
        b.rest = b.modelPosition;
        // The file gives positions in model space while a frame wants an offset from its parent. A
        // bone at (0, 12, 0) under a parent at (0, 10, 0) rests at (0, 2, 0). The parent's
        // position and frame are ready because Locate accepts only parents with lower numbers.
        if (b.parent >= 0) Vec3Sub(&b.rest, &b.modelPosition, &bones[b.parent].modelPosition);
        b.frame = AddReadModelFrame(&data, b.name, b.parent >= 0 ? bones[b.parent].frame : nullptr);
        if (!b.frame) return LogAdd("PMD Load Error : フレームオブジェクトの追加に失敗しました\n");
        b.frame->translation = b.rest;
        b.translation[0] = b.rest.x, b.translation[1] = b.rest.y, b.translation[2] = b.rest.z;
        // With the other three components left at zero, this is the identity quaternion: a bone
        // starts unrotated.
        b.rotation[3] = 1.0f;
    }
    OrderReadModelFrames(&data);  // skin weights and motions take the frames' numbers
    UpdatePmdBoneMatrices(file.boneCount, bones);
    return 0;
}

int Loader::Mesh() {
    mesh = AddReadModelMesh(&data, meshFrame);
    if (!mesh) return LogAdd("PMD Load Error : メッシュオブジェクトの追加に失敗しました\n");
    const uint32_t v = file.vertexCount, faces = file.indexCount / 3;
    if (!(mesh->faces = AddReadModelFaces(&data, int(faces), 3))) return LogAdd("PMD Load Error : 面情報を保存するメモリ領域の確保に失敗しました\n");
    if (!(mesh->positions = Keep<Vec3>(v))) return LogAdd("PMD Load Error : 頂点座標を保存するメモリ領域の確保に失敗しました\n");
    if (!(mesh->normals = Keep<Vec3>(v))) return LogAdd("PMD Load Error : 頂点法線を保存するメモリ領域の確保に失敗しました\n");
    if (!(mesh->texCoords[0] = Keep<ReadModelTexCoord>(v)))
        return LogAdd("PMD Load Error : 頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
    mesh->faceCount = int(faces);
    mesh->positionCount = mesh->normalCount = mesh->texCoordCount[0] = int(v);
    for (uint32_t i = 0; i < v; ++i) {
        const uint8_t* p = file.vertices + size_t(i) * pmd::kVertexBytes;
        mesh->positions[i] = V3(p);
        mesh->normals[i] = V3(p + 12);
        mesh->texCoords[0][i] = {PmdF32(p + 24), PmdF32(p + 28), 0.0f};
    }
    // A PMD vertex holds its position, normal and texture coordinate together, so one index serves
    // all three lists. Morphs relies on this when it renumbers the corners.
    for (uint32_t i = 0; i < faces; ++i) {
        ReadModelFace& face = mesh->faces[i];
        face.cornerCount = 3;
        for (int c = 0; c < 3; ++c)
            face.positionIndex[c] = face.normalIndex[c] = face.uvIndex[0][c] = PmdU16(file.indices + 2 * (3 * i + uint32_t(c)));
    }
    return 0;
}

// Turns the two bones of each vertex into one list of vertices per bone. The first pass counts, so
// that each list can be allocated at its exact size, and the last pass fills it.
int Loader::SkinWeights() {
    const uint32_t v = file.vertexCount;
    auto* uses = Work<uint32_t>(file.boneCount);
    if (!uses) return LogAdd("PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    for (uint32_t i = 0; i < v; ++i) {
        const uint8_t* p = file.vertices + size_t(i) * pmd::kVertexBytes;
        ++uses[PmdU16(p + 32)];
        // A vertex naming the same bone twice counts once, to match the fill below, which writes a
        // single pair for it. The two passes must agree, or a list would be overrun or left with
        // unused pairs.
        if (PmdU16(p + 34) != PmdU16(p + 32)) ++uses[PmdU16(p + 34)];
    }
    // Each used bone's record first, then one walk of the vertices fills them
    // all (vertex order within a record): linear, not bones x vertices.
    auto* records = Work<ReadModelSkinWeight*>(file.boneCount);
    if (!records) return LogAdd("PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    for (int b = 0; b < file.boneCount; ++b) {
        // Unused bones get no record and their entry in records stays null. The fill never meets
        // such an entry, since it visits only bones that were counted from the same vertices.
        if (!uses[b]) continue;
        ReadModelSkinWeight* w = AllocReadModelBlock(&data);
        if (!w) return LogAdd("PMD Load Error : スキンメッシュオブジェクトの追加に失敗しました\n");
        if (AddReadModelMeshSkinWeight(mesh, w) < 0) return LogAdd("PMD Load Error : スキンメッシュオブジェクトの追加に失敗しました\n");
        // The offset takes a vertex from model space into the bone's space. Bones have no rotation
        // at rest, so subtracting the position is enough: for a bone at y = 10, a vertex at y = 12
        // lies at y = 2.
        MakeTranslateMatrix(&w->offset, -bones[b].modelPosition.x, -bones[b].modelPosition.y, -bones[b].modelPosition.z);
        w->boneFrame = bones[b].frame->index;
        w->pairs = Keep<ReadModelSkinWeight::Pair>(uses[b]);
        if (!w->pairs) return LogAdd("PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
        records[b] = w;
    }
    for (uint32_t i = 0; i < v; ++i) {
        const uint8_t* p = file.vertices + size_t(i) * pmd::kVertexBytes;
        const int bone0 = PmdU16(p + 32), bone1 = PmdU16(p + 34), weight = p[36];
        if (bone0 == bone1) {
            records[bone0]->pairs[records[bone0]->pairCount++] = {int32_t(i), 1.0f};
            continue;
        }
        // The weight is a percentage for the first bone and the second gets the rest: 70 gives 0.7
        // and 0.3. When both numbers name one bone, the branch above gives it the full 1.0
        // whatever the byte says.
        records[bone0]->pairs[records[bone0]->pairCount++] = {int32_t(i), weight / 100.0f};
        records[bone1]->pairs[records[bone1]->pairCount++] = {int32_t(i), (100 - weight) / 100.0f};
    }
    return 0;
}

int Loader::Materials() {
    // Materials claim faces in file order, each run starting where the last one ended. With 4 and
    // 6 faces, the first takes 0 to 3 and the second 4 to 9.
    uint32_t faceAt = 0;
    for (uint32_t i = 0; i < file.materialCount; ++i) {
        const uint8_t* p = file.materials + size_t(i) * pmd::kMaterialBytes;
        char name[32];
        FormatString(name, sizeof name, "Mat_%d", int(i));
        ReadModelMaterial* m = AddReadModelMaterial(&data, name);
        if (!m) return LogPrintf("PMD Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", int(i));
        m->diffuse = {PmdF32(p), PmdF32(p + 4), PmdF32(p + 8), PmdF32(p + 12)};
        const float power = PmdF32(p + 16);
        // The file's power scales the specular colour, while the power stored below is a fixed 16.
        // A component of 0.5 with a file power of 10 becomes 5.0.
        m->specular = {PmdF32(p + 20) * power, PmdF32(p + 24) * power, PmdF32(p + 28) * power, 0.0f};
        m->ambient = {PmdF32(p + 32), PmdF32(p + 36), PmdF32(p + 40), 0.0f};
        m->power = 16.0f;
        char texture[pmd::kNameBytes + 1];
        Field(texture, p + 50, pmd::kNameBytes);
        if (texture[0]) {
            ReadModelTexture* t = AddReadModelTexture(&data, texture, texture, nullptr, 0, 0.1f, 1);
            if (!t) return LogPrintf("PMD Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", int(i));
            if (SetReadModelLayerTexture(&data, m, 0, t) != 0)
                return LogPrintf("PMD Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", int(i));
        }
        const uint32_t faces = (PmdU32(p + pmd::kMaterialIndexCountOffset) + 2) / 3;
        // A material without faces still stays in the record with its texture, but takes no entry
        // on the mesh. That is why faces store the entry returned below and not i.
        if (faces == 0) continue;
        const int entry = AddReadModelMeshMaterial(mesh, m);
        if (entry < 0) return LogPrintf("PMD Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", int(i));
        for (uint32_t f = faceAt; f < faceAt + faces; ++f) mesh->faces[f].materialIndex = entry;
        faceAt += faces;
    }
    return 0;
}

int Loader::Iks() {
    auto* infos = Work<PmdIkInfo>(file.ikCount);
    // Records by first chain bone (empty chains first), each bucket in reverse
    // file order: a record goes before those with the same bone. A counting
    // sort, so 65,535 records take linear time.
    auto* bucketEnd = Work<int32_t>(uint64_t(file.boneCount) + 2);
    auto* order = Work<int32_t>(file.ikCount);
    if (!infos || !bucketEnd || !order)
        return LogAdd("PMD Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
    const uint8_t* p = file.iks;
    // An empty chain maps to bucket 0 and a first chain bone b to b + 1, so bone 0 is kept apart
    // from no bone at all.
    auto bucket = [](const PmdIkInfo& ik) { return ik.chainLength ? PmdChainBone(&ik, 0) + 1 : 0; };
    for (int i = 0; i < file.ikCount; ++i) {
        PmdIkInfo& ik = infos[i];
        ik.bone = PmdU16(p);
        ik.target = PmdU16(p + 2);
        ik.chainLength = p[4];
        ik.iterations = PmdU16(p + 5);
        ik.angleLimit = PmdF32(p + 7) * 3.14159265f;
        // The chain is not copied: it points into the image, so the motions must be loaded while
        // the image is still there.
        ik.chain = reinterpret_cast<const uint16_t*>(p + pmd::kIkBytes);
        p += pmd::kIkBytes + 2 * ik.chainLength;
        bones[ik.target].ikMoved = 1;
        for (int j = 0; j < ik.chainLength; ++j) bones[PmdChainBone(&ik, j)].ikMoved = 1;
        ++bucketEnd[bucket(ik)];
    }
    // Running totals turn each count into the end of its bucket, and the next loop fills every
    // bucket from its end downwards. For three records in buckets 2, 0, 2 the ends are 1, 1, 3,
    // and records 0, 1, 2 land in slots 2, 0, 1, giving the order 1, 2, 0.
    for (int b = 1; b <= file.boneCount; ++b) bucketEnd[b] += bucketEnd[b - 1];
    for (int i = 0; i < file.ikCount; ++i) order[--bucketEnd[bucket(infos[i])]] = i;  // later records land first
    for (int k = 0; k < file.ikCount; ++k) {
        PmdIkInfo& ik = infos[order[k]];
        ik.prev = k > 0 ? &infos[order[k - 1]] : nullptr;
        ik.next = k + 1 < file.ikCount ? &infos[order[k + 1]] : nullptr;
    }
    if (file.ikCount) ikHead = &infos[order[0]];
    return 0;
}

int Loader::Morphs() {
    // The base alone only lists vertices and moves nothing, so a second mesh is worth making only
    // when at least one morph follows it.
    if (file.morphCount < 2) return 0;
    const uint8_t* base = file.morphs;
    const uint32_t baseCount = PmdU32(base + 20);
    auto entry = [](const uint8_t* morph, uint32_t e) { return morph + pmd::kMorphBytes + size_t(e) * pmd::kMorphEntryBytes; };
    const uint32_t v = file.vertexCount;
    const int faces = mesh->faceCount;
    // Second-mesh vertex of each vertex (-1: none), whether a base vertex, and the reverse.
    auto* second = Work<int32_t>(v);
    auto* inBase = Work<uint8_t>(v);
    // The upper bound is one slot per base entry plus each vertex added at most once by the face
    // walk below.
    auto* source = Work<uint32_t>(uint64_t(baseCount) + v);
    auto* moves = Work<uint8_t>(uint32_t(faces));
    auto* secondMaterial = Work<int32_t>(kReadModelMeshMaterialMax);
    if (!second || !inBase || !source || !moves || !secondMaterial)
        return LogAdd("PMD Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
    for (uint32_t i = 0; i < v; ++i) second[i] = -1;
    for (uint32_t e = 0; e < baseCount; ++e) {
        const uint32_t vertex = PmdU32(entry(base, e));
        // Slot e of the second mesh is base entry e, so the numbers in later morphs serve directly
        // as its vertex numbers. Slots must not be merged or reordered. If the base lists a vertex
        // twice, both slots remain, but faces and weights use the first.
        source[e] = vertex;
        if (!inBase[vertex]) second[vertex] = int32_t(e);
        inBase[vertex] = 1;
    }
    int secondFaces = 0;
    for (int f = 0; f < faces; ++f) {
        const ReadModelFace& face = mesh->faces[f];
        moves[f] = inBase[face.positionIndex[0]] || inBase[face.positionIndex[1]] || inBase[face.positionIndex[2]];
        secondFaces += moves[f];
    }
    // Faces that move also bring corners the base does not list, and these are numbered after the
    // base entries. With 50 base entries the first such corner becomes vertex 50, and a second
    // face sharing it finds that number in second.
    uint32_t vertices = baseCount;
    for (int f = 0; f < faces; ++f)
        for (int c = 0; moves[f] && c < 3; ++c) {
            const int vertex = mesh->faces[f].positionIndex[c];
            if (second[vertex] < 0) second[vertex] = int32_t(vertices), source[vertices++] = uint32_t(vertex);
        }

    ReadModelMesh* morphMesh = AddReadModelMesh(&data, meshFrame);
    if (!morphMesh) return LogAdd("PMD Load Error : メッシュオブジェクトの追加に失敗しました\n");
    // These faces move out of the main mesh, where their triangles were counted already.
    data.trianglesNamed -= secondFaces;
    if (!(morphMesh->faces = AddReadModelFaces(&data, secondFaces, 3)))
        return LogAdd("PMD Load Error : 表情データの面情報を保存するメモリ領域の確保に失敗しました\n");
    if (!(morphMesh->positions = Keep<Vec3>(vertices)))
        return LogAdd("PMD Load Error : 表情データの頂点座標を保存するメモリ領域の確保に失敗しました\n");
    if (!(morphMesh->normals = Keep<Vec3>(vertices)))
        return LogAdd("PMD Load Error : 表情データの頂点法線を保存するメモリ領域の確保に失敗しました\n");
    if (!(morphMesh->texCoords[0] = Keep<ReadModelTexCoord>(vertices)))
        return LogAdd("PMD Load Error : 表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
    morphMesh->positionCount = morphMesh->normalCount = morphMesh->texCoordCount[0] = int(vertices);
    for (uint32_t i = 0; i < vertices; ++i) {
        morphMesh->positions[i] = mesh->positions[source[i]];
        morphMesh->normals[i] = mesh->normals[source[i]];
        morphMesh->texCoords[0][i] = mesh->texCoords[0][source[i]];
    }
    for (int i = 0; i < kReadModelMeshMaterialMax; ++i) secondMaterial[i] = -1;
    int kept = 0;
    // Faces that stay are packed towards the front of the same array. This is safe in place
    // because kept never passes f, so no face is overwritten before it has been read. Their corner
    // numbers stay valid, as the main mesh keeps all its vertices.
    for (int f = 0; f < faces; ++f) {
        ReadModelFace& face = mesh->faces[f];
        if (!moves[f]) {
            if (kept != f) mesh->faces[kept] = face;
            ++kept;
            continue;
        }
        ReadModelFace& out = morphMesh->faces[morphMesh->faceCount++];
        out.cornerCount = 3;
        for (int c = 0; c < 3; ++c)
            out.positionIndex[c] = out.normalIndex[c] = out.uvIndex[0][c] = second[face.positionIndex[c]];
        // The material is added to the second mesh when the first face using it arrives, and its
        // new entry is remembered here. The entry numbers of the two meshes can differ, so the old
        // index cannot be copied.
        int& material = secondMaterial[face.materialIndex];
        if (material < 0 && mesh->materialCount > 0 &&
            (material = AddReadModelMeshMaterial(morphMesh, mesh->materials[face.materialIndex])) < 0)
            return LogAdd("PMD Load Error : 表情データのマテリアルの追加に失敗しました\n");
        out.materialIndex = material < 0 ? 0 : material;
    }
    mesh->faceCount = kept;

    // Skin weights split the same way.
    const int records = mesh->skinWeightCount;
    for (int r = 0; r < records; ++r) {
        ReadModelSkinWeight* w = mesh->skinWeights[r];
        int moved = 0;
        for (int p = 0; p < w->pairCount; ++p) moved += second[w->pairs[p].position] >= 0;
        if (moved) {
            ReadModelSkinWeight* out = AllocReadModelBlock(&data);
            if (!out || AddReadModelMeshSkinWeight(morphMesh, out) < 0)
                return LogAdd("PMD Load Error : スキンメッシュオブジェクトの追加に失敗しました\n");
            out->offset = w->offset;
            out->boneFrame = w->boneFrame;
            if (!(out->pairs = Keep<ReadModelSkinWeight::Pair>(uint32_t(moved))))
                return LogAdd("PMD Load Error : 表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
            for (int p = 0; p < w->pairCount; ++p)
                if (second[w->pairs[p].position] >= 0)
                    out->pairs[out->pairCount++] = {second[w->pairs[p].position], w->pairs[p].weight};
        }
        // Every record has at least one pair, as records are made only for used bones, so this
        // index is valid. The pair is saved now because the packing below overwrites the list.
        const ReadModelSkinWeight::Pair last = w->pairs[w->pairCount - 1];
        int keep = 0;
        // The test is inBase and not second: a base vertex has lost all its faces in the main
        // mesh, but a border vertex may still be used by faces on both sides and needs its weights
        // in both.
        for (int p = 0; p < w->pairCount; ++p)
            if (!inBase[w->pairs[p].position]) w->pairs[keep++] = w->pairs[p];
        // Keeps a record from becoming empty. The pair put back belongs to a base vertex, which no
        // remaining face of the main mesh uses, so it does not alter what is drawn.
        if (keep == 0) w->pairs[keep++] = last;
        w->pairCount = keep;
    }

    // Every morph after the base: a shape on the second mesh.
    const uint8_t* morph = base + pmd::kMorphBytes + size_t(baseCount) * pmd::kMorphEntryBytes;
    for (int s = 1; s < file.morphCount; ++s) {
        char name[pmd::kNameBytes + 1];
        Field(name, morph, pmd::kNameBytes);
        const uint32_t entries = PmdU32(morph + 20);
        ReadModelFrameSubNode* shape = AddReadModelFrameSubNode(&data, name, meshFrame);
        if (!shape) return LogAdd("PMD Load Error : シェイプオブジェクトの追加に失敗しました\n");
        shape->targetMesh = morphMesh;
        if (!(shape->entries = Keep<ReadModelShapeEntry>(entries)))
            return LogAdd("PMD Load Error : シェイプ頂点データを格納するメモリ領域の確保に失敗しました\n");
        shape->entryCount = int(entries);
        for (uint32_t e = 0; e < entries; ++e) {
            const uint8_t* p = entry(morph, e);
            const uint32_t index = PmdU32(p);
            const Vec3 basePosition = V3(entry(base, index) + 4), offset = V3(p + 4);
            const Vec3& at = morphMesh->positions[index];
            // Morph offsets count from the base's position, but a shape entry counts from the mesh
            // vertex, so the difference between the two is added. With the base at 1.5, the vertex
            // at 1.0 and an offset of 0.25, the entry is 0.75.
            shape->entries[e] = {int32_t(index),
                                 {basePosition.x - at.x + offset.x, basePosition.y - at.y + offset.y,
                                  basePosition.z - at.z + offset.z},
                                 {0, 0, 0}};
        }
        morph += pmd::kMorphBytes + size_t(entries) * pmd::kMorphEntryBytes;
    }
    return 0;
}

// Must run after Bones and Iks, whose tables each motion is given. It returns nothing, because a
// motion that fails does not fail the model.
void Loader::Motions(const char* folder, const char* name, PmdMotionSource source, void* context) {
    for (int n = 0; n < kMaxMotions; ++n) {
        uint8_t* image = nullptr;
        int size = 0;
        // The first number the source cannot supply ends the series without a message. With 000,
        // 001 and 003 present, 003 is never asked for.
        if (source(context, n, &image, &size) != 0) break;
        char setName[16];
        FormatString(setName, sizeof setName, "Anim%03d", n);
        const int result = LoadVmdMotion(image, size, &data, setName, bones, file.boneCount, ikHead, &motionBudget);
        // The source hands over a tracked heap block that is owned here, and it is freed whether
        // the motion loaded or not.
        TrackedFree(image);
        if (result != 0) {
            // Motions before it stay; the model loads without this one and those after it.
            LogPrintf("PMD Load Error : モーション %s\\%s%03d.vmd を読み込めませんでした\n", folder, name, n);
            break;
        }
    }
}

struct FileMotions {
    const char* folder;
    const char* name;
};

int OpenMotionFile(void* context, int number, uint8_t** image, int* size) {
    const auto* files = static_cast<const FileMotions*>(context);
    char path[kModelPathAreaBytes + kModelNameBytes + 16];
    const size_t length = std::strlen(files->folder);
    const bool separated = length > 0 && (files->folder[length - 1] == '\\' || files->folder[length - 1] == '/');
    // The separator is added only when the folder does not end in one. An empty folder gets one
    // too, so the path then starts with a backslash. If formatting fails, the -1 looks to Motions
    // like a missing file and ends the series.
    if (FormatString(path, sizeof path, separated ? "%s%s%03d.vmd" : "%s\\%s%03d.vmd", files->folder, files->name,
                     number) != 0)
        return -1;
    return ReadModelFileImage(path, image, size);
}

}  // namespace

int LoadPmdModelWithMotions(const uint8_t* image, int size, const char* path, const char* name, const char* folder,
                            PmdMotionSource source, void* context) {
    // An image that is not a PMD is refused without a log line, unlike the failures after it. Each
    // size check comes before the read it covers: magic, then version, then the rest of the
    // header.
    if (size < pmd::kMagicBytes || std::memcmp(image, pmd::kMagic, pmd::kMagicBytes) != 0) return -1;
    if (size < pmd::kMagicBytes + 4) return LogAdd(kShort);
    if (PmdF32(image + pmd::kMagicBytes) != pmd::kVersion)
        return LogAdd("PMD Load Error : バージョン１．０以外は読み込めません\n");
    if (size < pmd::kHeaderBytes) return LogAdd(kShort);
    Loader l;
    if (Locate(image, size, &l.file) != 0) return -1;
    l.data.filePath = AddReadModelString(&l.data, path ? path : "");
    l.data.name = AddReadModelString(&l.data, name ? name : "");
    if (!l.data.filePath || !l.data.name) return LogAdd("PMD Load Error : モデル名を保存するメモリ領域の確保に失敗しました\n");
    l.data.faceWinding = 0;
    l.data.rebuildNormals = 0;
    l.data.fileBytes = size;
    l.data.cornerTexCoordSets = 1;
    // The order is fixed: Mesh needs the frame made in Bones, SkinWeights needs the ordered frame
    // numbers, and Morphs must come last because it splits the faces, materials and weights the
    // others built. The first failure stops the chain.
    if (l.Bones() != 0 || l.Mesh() != 0 || l.SkinWeights() != 0 || l.Materials() != 0 || l.Iks() != 0 ||
        l.Morphs() != 0)
        return -1;
    if (source) l.Motions(folder ? folder : "", name ? name : "", source, context);
    // The conversion runs before l is destroyed, while the record and its strings still exist.
    return ConvertReadModelToModelBase(&l.data, folder ? folder : "");
}

int LoadPmdModel(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    // This can live on the stack, since the source is called only during the load and its context
    // is not kept.
    FileMotions files{folder ? folder : "", name ? name : ""};
    return LoadPmdModelWithMotions(image, size, path, name, folder, OpenMotionFile, &files);
}

}  // namespace pusher_engine
