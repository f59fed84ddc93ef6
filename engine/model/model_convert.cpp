// model_convert.cpp - the intermediate record into a model base.
//
// Frames (names, tree, placement), materials, textures and one base mesh per
// mesh and material; the geometry (triangles, normals, vertices, skin bones,
// triangle lists) is written by model_convert_geometry.cpp.
#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/paths.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_convert_geometry.h"
#include "engine/model/model_geometry.h"
#include "engine/model/model_material_words.h"
#include "engine/model/model_internal.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

// Both are shared by every conversion in the process. The inspector is called once per conversion,
// after the frames are ordered and before the matrix keys are converted, and a null one is
// skipped.
ReadModelInspector g_inspector;
void* g_inspectorContext;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. The mask works only for powers of two.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }
size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// Hands out string room from the tail of the base block. It checks no bounds, so whatever is
// copied must already be counted in the block's size.
struct Pool {
    char* next;
    // Null stays null and takes no room. Otherwise the terminator is copied too and the next
    // string starts on a 4-byte boundary: "abc" takes 4 bytes, "abcd" takes 8.
    const char* Copy(const char* text) {
        if (!text) return nullptr;
        const size_t length = std::strlen(text);
        char* at = next;
        std::memcpy(at, text, length + 1);
        next += Align4(length + 1);
        return at;
    }
};

// A mesh without materials still gets one base mesh. The count made for the block, the loops that
// fill it and BuildModelBaseGeometry must agree on this number, because all of them step through
// the base meshes with a running index.
int BaseMeshesOf(const ReadModelMesh* mesh) { return mesh->materialCount > 0 ? mesh->materialCount : 1; }

// Words of a frame's bit range: its own bit and its descendants' after it.
int RangeWords(int frame, int descendants) { return (ModelFrameBit(frame) % 32 + 1 + descendants + 31) / 32; }

// For failures after a slot was taken: the slot is given back together with whatever it already
// holds.
int Fail(int handle, const char* message) {
    LogAdd(message);
    DeleteModelBase(handle);
    return -1;
}

// Returns false only when LoadModelTexture fails; the caller then drops the whole base.
bool LoadTexture(ModelBaseTexture* out, const ReadModelTexture* texture, const char* folder) {
    char color[kModelPathAreaBytes], alpha[kModelPathAreaBytes];
    // An empty colour file (an alpha plane alone) makes a white colour image.
    const bool hasColor = texture->colorPath && texture->colorPath[0];
    const bool hasAlpha = texture->alphaPath && texture->alphaPath[0];
    // A file names its textures from its own folder (the current folder when it was loaded from there).
    // A name that makes no path is a texture not found: the lookup and the read then fail
    // on it as given, and the model draws with the stand-in, never refused for it.
    const auto full = [folder](const char* path, char* out) {
        if (MakeFullPath(path, out, kModelPathAreaBytes, folder) != 0 && StrCopy(out, kModelPathAreaBytes, path) != 0) out[0] = 0;
    };
    if (hasColor) full(texture->colorPath, color);
    if (hasAlpha) full(texture->alphaPath, alpha);
    // A texture that names no file at all is not found either: the stand-in.
    if (!hasColor && !hasAlpha) color[0] = 0;
    if (LoadModelTexture(&out->colorFileImage, &out->colorFileSize, &out->alphaFileImage, &out->alphaFileSize,
                         &out->graph, &out->transparent, &out->colorPath, &out->alphaPath, hasColor || !hasAlpha ? color : nullptr,
                         hasAlpha ? alpha : nullptr, folder, texture->normalMap, texture->bumpScale) != 0)
        return false;
    out->colorPathAllocated = out->colorPath ? 1 : 0;
    out->alphaPathAllocated = out->alphaPath ? 1 : 0;
    return true;
}

}  // namespace

// The context is kept as given and passed back on each call. A null inspector turns the call off.
void SetReadModelInspector(ReadModelInspector inspector, void* context) {
    g_inspector = inspector;
    g_inspectorContext = context;
}

// Sizes the whole base first, then allocates it as one block and fills it, so pointers between its
// parts can be set before their targets are filled. Geometry and animation sets get blocks of
// their own. The result is the new handle, and the record stays the caller's; no string of it is
// still referred to after the last copies below.
int ConvertReadModelToModelBase(ReadModelData* data, const char* folder) {
    // Ordering comes first because the descendant counts and the frames' bit ranges below hold
    // only for frames in pre-order.
    OrderReadModelFrames(data);
    if (g_inspector) g_inspector(data, g_inspectorContext);
    if (ConvertReadModelMatrixKeys(data) != 0)
        return LogAdd("Read Model Convert Error : アニメーションキーの変換に失敗しました\n");
    // One byte more than the copy may fill, so a separator still fits behind a folder that takes
    // up the whole area.
    char folderCopy[kModelPathAreaBytes + 1];
    if (StrCopy(folderCopy, kModelPathAreaBytes, folder) != 0) return -1;
    const size_t folderLength = std::strlen(folderCopy);
    // "data" becomes "data/", while a folder that already ends in either kind of slash is kept as
    // it is.
    if (folderLength == 0 || (folderCopy[folderLength - 1] != '\\' && folderCopy[folderLength - 1] != '/'))
        StrCat(folderCopy, sizeof folderCopy, "/");

    // Changes the meshes in place (polygons cut, normals made), so it has to run before the
    // geometry is planned. No slot is taken yet, so a failure here has nothing to undo.
    if (PrepareReadModelMeshes(data) != 0) return -1;
    const int frames = data->frames.count, materials = data->materials.count, textures = data->textures.count;
    // A mesh with three materials and one with none give four base meshes.
    int meshes = 0;
    for (auto* m = reinterpret_cast<ReadModelMesh*>(data->meshes.head); m; m = m->next) meshes += BaseMeshesOf(m);

    int roots = 0;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data->frames.head); f; f = f->next) roots += f->parent ? 0 : 1;

    // Each offset is the running size before its part is added. The pointers set after the
    // allocation use these same offsets, so a new part needs both its offset and its size here.
    size_t size = Align16(sizeof(ModelBaseRecord));
    const size_t frameOffset = size;
    size += sizeof(ModelBaseFrame) * size_t(frames);
    // One pointer for each frame without a parent; the frame loop below fills them in list order.
    const size_t topOffset = size;
    size += sizeof(ModelBaseFrame*) * size_t(roots);
    const size_t materialOffset = size = Align16(size);
    size += sizeof(ModelBaseMaterial) * size_t(materials);
    const size_t textureOffset = size;
    size += sizeof(ModelBaseTexture) * size_t(textures);
    const size_t meshOffset = size;
    size += sizeof(ModelBaseMesh) * size_t(meshes);
    const size_t attachmentOffset = size;
    size += sizeof(ModelBaseAttachment) * size_t(data->attachments.count);
    // Descendants of each frame (frames come in pre-order, parents first).
    std::vector<int> descendants(size_t(frames), 0);
    // From the last frame back: a frame's count is complete before its parent takes it.
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data->frames.tail); f; f = f->prev)
        if (f->parent) descendants[size_t(f->parent->index)] += 1 + descendants[size_t(f->index)];
    // One run of ones as long as the longest range, shared by every frame's two ranges.
    const size_t maskOffset = size = Align16(size);
    // A range whose first bit is bit 30 of a word, with 3 descendants, needs (30 + 1 + 3 + 31) /
    // 32 = 2 words. Starting at 1 keeps one word even for a model without frames.
    int onesWords = 1;
    for (int i = 0; i < frames; ++i)
        if (RangeWords(i, descendants[size_t(i)]) > onesWords) onesWords = RangeWords(i, descendants[size_t(i)]);
    size += sizeof(uint32_t) * size_t(onesWords);
    const size_t poolOffset = size;
    // The pool holds the record's strings, the folder, and an empty name when the record has none.
    size += Align4(std::strlen(folderCopy) + 1) + size_t(data->stringPoolBytes) + 4;
    // Checked before a slot is taken, so an oversized model leaves nothing behind.
    if (size > kTrackedMaxSize) return LogAdd("Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");

    const int handle = AddModelBaseSlot();
    if (handle < 0) return LogAdd("Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
    // The block has to start zeroed: topFrameCount, meshCount and faceCount are only ever raised
    // below, and pointers that are not set must read as null.
    auto* block = static_cast<uint8_t*>(TrackedCalloc(size, __FILE__, __LINE__));
    if (!block) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
    auto* base = reinterpret_cast<ModelBaseRecord*>(block);
    // Stored before it is filled, so that from here on DeleteModelBase on the handle is enough to
    // undo a failure.
    StoreModelBaseRecord(handle, base);
    base->frames = reinterpret_cast<ModelBaseFrame*>(block + frameOffset);
    base->topFrames = reinterpret_cast<ModelBaseFrame**>(block + topOffset);
    base->materials = reinterpret_cast<ModelBaseMaterial*>(block + materialOffset);
    base->textures = reinterpret_cast<ModelBaseTexture*>(block + textureOffset);
    base->meshes = reinterpret_cast<ModelBaseMesh*>(block + meshOffset);
    base->frameCount = frames;
    base->materialCount = materials;
    base->textureCount = textures;
    base->meshCount = meshes;
    base->attachmentCount = data->attachments.count;
    base->attachments = data->attachments.count ? block + attachmentOffset : nullptr;
    auto* attachments = static_cast<ModelBaseAttachment*>(base->attachments);
    // Placed by index rather than by list position. The frame number stays -1 until a frame claims
    // the attachment, and the names follow at the end.
    for (auto* a = reinterpret_cast<ReadModelAttachment*>(data->attachments.head); a; a = a->next) {
        ModelBaseAttachment& out = attachments[a->index];
        out.frameIndex = -1;
        std::memcpy(out.values, a->values, sizeof out.values);
    }
    // The folder, the names of textures, materials and frames, and at the end those of shapes,
    // animation sets and attachments all come from this one pool. A further string needs more room
    // in the size above.
    Pool pool{reinterpret_cast<char*>(block + poolOffset)};
    base->folder = pool.Copy(folderCopy);
    base->name = pool.Copy(data->name ? data->name : "");
    StrCopy(base->pathArea, sizeof base->pathArea, data->filePath ? data->filePath : "");

    // Graphics first marked absent, so a failure part-way frees only what was made.
    for (int i = 0; i < textures; ++i) base->textures[i].graph = base->textures[i].secondGraph = -1;
    int index = 0;
    for (auto* t = reinterpret_cast<ReadModelTexture*>(data->textures.head); t; t = t->next, ++index) {
        ModelBaseTexture& out = base->textures[index];
        out.name = pool.Copy(t->name);
        // The folder passed on is the base's own copy, which already ends in a separator.
        if (!LoadTexture(&out, t, base->folder)) {
            LogPrintf("Read Model Convert Error : テクスチャ %s の読み込みに失敗しました", t->name ? t->name : "");
            DeleteModelBase(handle);
            return -1;
        }
        out.normalMap = t->normalMap;
        out.bumpScale = t->bumpScale;
        out.addressU = t->sampler[0];
        out.addressV = t->sampler[1];
        out.filterMode = t->sampler[2];
    }

    index = 0;
    for (auto* m = reinterpret_cast<ReadModelMaterial*>(data->materials.head); m; m = m->next, ++index) {
        ModelBaseMaterial& out = base->materials[index];
        out.name = pool.Copy(m->name);
        out.word = m->word;
        std::memcpy(out.diffuse, &m->diffuse, sizeof out.diffuse);
        std::memcpy(out.ambient, &m->ambient, sizeof out.ambient);
        std::memcpy(out.specular, &m->specular, sizeof out.specular);
        std::memcpy(out.emissive, &m->emissive, sizeof out.emissive);
        out.power = m->power;
        for (int layer = 0; layer < 3; ++layer) {
            // Layers beyond the base's maximum are dropped, so the fixed arrays are never overrun.
            const int count = m->layers[layer].count < kModelMaterialLayerBaseMax ? m->layers[layer].count
                                                                                  : kModelMaterialLayerBaseMax;
            out.layerCount[layer] = count;
            for (int i = 0; i < count; ++i) {
                // Textures are referred to by number from here on. That holds only while a
                // texture's index equals its place in the list, because the base textures were
                // filled in list order.
                out.layers[layer][i].texture = m->layers[layer].textures[i]->index;
                out.layers[layer][i].blendValue = m->layers[layer].textures[i]->blendValue;
            }
        }
        for (int i = 0; i < 2; ++i) out.singleTextures[i] = m->singleTextures[i] ? m->singleTextures[i]->index : -1;
        out.mode0 = m->mode0;
        out.mode1 = m->mode1;
        std::memcpy(out.words, m->words, sizeof out.words);
        out.flag = m->flag;
        out.value = m->value;
        out.hasTexture = out.layerCount[0] > 0;
        // The first texture of layer kind 0 doubles as the material's main texture, with -1 for
        // none. Layer kind 2 decides bumpMapped in the same way.
        out.texture = out.hasTexture ? out.layers[0][0].texture : -1;
        out.bumpMapped = out.layerCount[2] > 0;
        out.toonTexture = out.toonTexture2 = -1;
        // Runs after the defaults above, the -1 toon textures among them, so that whatever it sets
        // is not overwritten.
        ApplyMaterialWords(&out, m->mode0, m->mode1, m->words, m->flag, m->value);
    }

    // Frames in pre-order, each followed by its meshes' base meshes.
    auto* ones = reinterpret_cast<uint32_t*>(block + maskOffset);
    for (int i = 0; i < onesWords; ++i) ones[i] = 0xFFFFFFFFu;
    // Runs on over all frames and then over the frameless meshes. BuildModelBaseGeometry counts
    // through the frames' meshes in the same order, and a change to one order without the other
    // would give geometry to the wrong base mesh.
    int meshIndex = 0;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data->frames.head); f; f = f->next) {
        ModelBaseFrame& out = base->frames[f->index];
        out.index = f->index;
        out.name = pool.Copy(f->name);
        // The links may point at frames not filled yet, since their addresses are already fixed in
        // the block.
        out.parent = f->parent ? &base->frames[f->parent->index] : nullptr;
        out.firstChild = f->firstChild ? &base->frames[f->firstChild->index] : nullptr;
        out.nextSibling = f->nextSibling ? &base->frames[f->nextSibling->index] : nullptr;
        if (!f->parent) base->topFrames[base->topFrameCount++] = &out;
        std::memcpy(out.carried, f->carried, sizeof out.carried);
        out.translation = f->translation;
        out.scale = f->scale;
        out.rotation = f->rotation;
        out.rotationOrder = f->rotationOrder;
        std::memcpy(out.quaternion, f->quaternion, sizeof out.quaternion);
        // Gets the addresses of the values just copied, so it has to follow the copies: anything
        // it writes then stands.
        DecomposeFrameMatrix(&f->matrix, &out.translation, &out.scale, &out.rotation, &out.rotationOrder);
        out.smoothingAngle = f->smoothingAngle;
        if (f->attachment) {
            // The link goes both ways: the attachment learns its frame's number and the frame gets
            // a pointer to it.
            ModelBaseAttachment& a = attachments[static_cast<ReadModelAttachment*>(f->attachment)->index];
            a.frameIndex = f->index;
            out.attachment = &a;
        }
        out.normalsRecalculated = data->rebuildNormals;
        out.flags = f->flag ? kModelFrameVisibleBit : 0;
        const int d = descendants[size_t(f->index)];
        out.descendantCount = d;
        // Pre-order puts a frame's descendants directly after it, so 2 descendants make one
        // unbroken range of 3 bits. Both ranges start on the shared ones, with every bit set.
        InitSharedBitRange(&out.staleBits, ones, ModelFrameBit(f->index), 1 + d);
        InitSharedBitRange(&out.changeBits, ones, ModelFrameBit(f->index), 1 + d);
        // Taken before the loop moves meshIndex on, so the frame's base meshes are the meshCount
        // entries from here.
        out.firstMesh = f->meshes.count ? &base->meshes[meshIndex] : nullptr;
        for (auto* mesh = reinterpret_cast<ReadModelMesh*>(f->meshes.head); mesh; mesh = mesh->nextInFrame) {
            for (int entry = 0; entry < BaseMeshesOf(mesh); ++entry) {
                ModelBaseMesh& baseMesh = base->meshes[meshIndex++];
                baseMesh.frame = &out;
                baseMesh.material = mesh->materialCount ? &base->materials[mesh->materials[entry]->index] : nullptr;
                baseMesh.visible = 1;
                // Counts the triangles that name this material entry. BuildModelBaseGeometry sets
                // the count again from the faces it plans.
                for (int t = 0; t < ReadModelTriangleCount(mesh); ++t)
                    if (ReadModelTriangleFace(mesh, t).materialIndex == entry) ++baseMesh.faceCount;
                ++out.meshCount;
            }
        }
    }
    // Meshes without a frame still get their base meshes, after the frames'.
    for (auto* mesh = reinterpret_cast<ReadModelMesh*>(data->meshes.head); mesh; mesh = mesh->next) {
        // These keep a null frame and get no triangle lists, because the geometry is built from
        // the frames' mesh lists only.
        if (mesh->frame) continue;
        for (int entry = 0; entry < BaseMeshesOf(mesh); ++entry) {
            ModelBaseMesh& baseMesh = base->meshes[meshIndex++];
            baseMesh.material = mesh->materialCount ? &base->materials[mesh->materials[entry]->index] : nullptr;
            baseMesh.visible = 1;
        }
    }
    // Geometry comes first: the animation sets turn shape keys into model-wide shape numbers and
    // need the shapes in place.
    if (BuildModelBaseGeometry(base, data) != 0 || BuildModelBaseAnimSets(base, data) != 0) {
        DeleteModelBase(handle);
        return -1;
    }
    // Until now the shape and set names point at the record's strings. Copying them lets the base
    // outlive the record.
    for (int i = 0; i < base->shapeCount; ++i) base->shapes[i].name = pool.Copy(base->shapes[i].name);
    auto* sets = static_cast<ModelAnimSetBase*>(base->animSets);
    for (int i = 0; i < base->animSetCount; ++i) sets[i].name = pool.Copy(sets[i].name);
    for (auto* a = reinterpret_cast<ReadModelAttachment*>(data->attachments.head); a; a = a->next)
        attachments[a->index].name = pool.Copy(a->name);
    SetupModelBaseFrameMatrices(base);
    return handle;
}

}  // namespace pusher_engine
