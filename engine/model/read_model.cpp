// read_model.cpp - the intermediate model record and its builders.
#include "engine/model/read_model.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/core/log.h"
#include "engine/model/model_geometry.h"
#include "engine/model/model_internal.h"

namespace pusher_engine {

namespace {

int64_t g_frameLinkSteps = 0;  // links walked placing and ordering frames (GetReadModelFrameLinkSteps)

// Nodes and strings come by the hundred thousand in a file of small frames (10 bytes
// each): they are carved from shared blocks, so each costs its own bytes and not a
// block's links too. The blocks grow from 4 KB to 64 KB, so a small model stays small.
constexpr size_t kSmallAllocMax = 1024;
constexpr int64_t kSmallPoolFirst = 4096, kSmallPoolMost = 65536;
void* AllocSmall(ReadModelData* data, size_t size) {
    size = (size + 7) & ~size_t(7);  // the nodes' own alignment (checked in AllocNode)
    if (size > kSmallAllocMax) return AllocTrackedMemory(size, &data->blocks);
    if (data->smallPoolBytes < int64_t(size)) {
        const int64_t bytes = data->smallPoolGrowth ? data->smallPoolGrowth : kSmallPoolFirst;
        auto* pool = static_cast<uint8_t*>(AllocTrackedMemory(size_t(bytes), &data->blocks));
        if (!pool) return nullptr;
        data->smallPool = pool;
        data->smallPoolBytes = bytes;
        data->smallPoolGrowth = bytes * 2 < kSmallPoolMost ? bytes * 2 : kSmallPoolMost;
    }
    void* out = data->smallPool;  // zero-filled with its block
    data->smallPool += size;
    data->smallPoolBytes -= int64_t(size);
    return out;
}

template <typename T>
T* AllocNode(ReadModelData* data) {
    static_assert(alignof(T) <= 8, "pool carving keeps 8-byte alignment");
    return static_cast<T*>(AllocSmall(data, sizeof(T)));
}

// Appends a node whose first three words are prev, next, index.
void AppendNode(ReadModelList* list, void* nodePointer) {
    auto* node = static_cast<ReadModelNode*>(nodePointer);
    node->prev = list->tail;
    node->next = nullptr;
    node->index = list->count;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
}

// Appends through a node's own pair of links at the given offsets (lists of a
// frame, a set or an animation run through links other than the first words).
template <typename T>
void AppendLinked(ReadModelList* list, T* node, T* T::*prevLink, T* T::*nextLink) {
    T* tail = reinterpret_cast<T*>(list->tail);
    node->*prevLink = tail;
    node->*nextLink = nullptr;
    if (tail)
        tail->*nextLink = node;
    else
        list->head = reinterpret_cast<ReadModelNode*>(node);
    list->tail = reinterpret_cast<ReadModelNode*>(node);
    ++list->count;
}

// The share lookup: for each pair of paths, the textures that have them, in list order.
using TextureIndex = std::unordered_map<std::string, std::vector<ReadModelTexture*>>;

std::string TextureKey(const char* colorPath, const char* alphaPath) {
    std::string key = colorPath ? std::string(1, '+') + colorPath : std::string(1, '-');
    key += '\0';
    key += alphaPath ? std::string(1, '+') + alphaPath : std::string(1, '-');
    return key;
}

TextureIndex* IndexOf(ReadModelData* data) {
    if (!data->textureIndex) data->textureIndex = new TextureIndex;
    return static_cast<TextureIndex*>(data->textureIndex);
}

void IndexTexture(ReadModelData* data, ReadModelTexture* texture) {
    std::vector<ReadModelTexture*>& same = (*IndexOf(data))[TextureKey(texture->colorPath, texture->alphaPath)];
    same.insert(std::lower_bound(same.begin(), same.end(), texture,
                                 [](const ReadModelTexture* a, const ReadModelTexture* b) { return a->index < b->index; }),
                texture);
}

void UnindexTexture(ReadModelData* data, ReadModelTexture* texture) {
    TextureIndex* index = IndexOf(data);
    auto found = index->find(TextureKey(texture->colorPath, texture->alphaPath));
    if (found == index->end()) return;
    std::vector<ReadModelTexture*>& same = found->second;
    same.erase(std::remove(same.begin(), same.end(), texture), same.end());
    if (same.empty()) index->erase(found);
}

}  // namespace

int InitReadModelData(ReadModelData* data) {
    std::memset(data, 0, sizeof *data);
    return 0;
}

int TerminateReadModelData(ReadModelData* data) {
    FreeTrackedMemoryList(&data->blocks);
    delete static_cast<TextureIndex*>(data->textureIndex);
    data->textureIndex = nullptr;
    return 0;
}

char* AddReadModelString(ReadModelData* data, const char* text) {
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(AllocSmall(data, length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length + 1);
    data->stringPoolBytes += int32_t((length + 1 + 3) / 4 * 4);
    return copy;
}

ReadModelFrame* AddReadModelFrame(ReadModelData* data, const char* name, ReadModelFrame* parent) {
    auto* frame = AllocNode<ReadModelFrame>(data);
    if (!frame) return nullptr;
    ReadModelList& list = data->frames;
    auto* tail = reinterpret_cast<ReadModelFrame*>(list.tail);
    // In pre-order the frame goes after its parent's last descendant; that is
    // the list's last frame exactly when the parent is on the tail's path.
    if (!data->framesUnordered && (parent && !parent->onTailPath)) data->framesUnordered = 1;
    if (!data->framesUnordered) {
        // The frames below the parent on the old path leave it for good: each
        // leaves once, so keeping the path costs a constant a frame, amortised.
        for (ReadModelFrame* f = tail; f && f != parent; f = f->parent) f->onTailPath = 0, ++g_frameLinkSteps;
        frame->onTailPath = 1;
    }
    AppendNode(&list, frame);
    if (parent) {
        frame->parent = parent;
        frame->prevSibling = parent->lastChild;
        if (parent->lastChild)
            parent->lastChild->nextSibling = frame;
        else
            parent->firstChild = frame;
        parent->lastChild = frame;
    }

    MakeIdentityMatrix(&frame->matrix);
    frame->scale = {1.0f, 1.0f, 1.0f};
    frame->rotationOrder = 0;
    frame->quaternion[3] = 1.0f;
    frame->flag = 1;
    frame->smoothingAngle = kReadModelDefaultSmoothingAngle;
    frame->name = AddReadModelString(data, name);
    return frame->name ? frame : nullptr;
}

void OrderReadModelFrames(ReadModelData* data) {
    if (!data->framesUnordered) return;
    ReadModelList& list = data->frames;
    // The roots, in list order (the order they came), chained through their
    // sibling links, which roots do not otherwise use.
    ReadModelFrame* firstRoot = nullptr;
    ReadModelFrame* lastRoot = nullptr;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(list.head); f; f = f->next) {
        ++g_frameLinkSteps;
        f->onTailPath = 0;
        if (f->parent) continue;
        if (lastRoot)
            lastRoot->nextSibling = f;
        else
            firstRoot = f;
        lastRoot = f;
    }
    list.head = list.tail = nullptr;
    list.count = 0;
    for (ReadModelFrame* root = firstRoot; root;) {
        ReadModelFrame* const nextRoot = root->nextSibling;
        root->nextSibling = nullptr;
        // Pre-order through the child and sibling links, without a stack.
        ReadModelFrame* f = root;
        while (f) {
            ++g_frameLinkSteps;
            AppendNode(&list, f);
            if (f->firstChild) {
                f = f->firstChild;
                continue;
            }
            while (f != root && !f->nextSibling) f = f->parent, ++g_frameLinkSteps;
            f = f == root ? nullptr : f->nextSibling;
        }
        root = nextRoot;
    }
    for (auto* f = reinterpret_cast<ReadModelFrame*>(list.tail); f; f = f->parent) f->onTailPath = 1, ++g_frameLinkSteps;
    data->framesUnordered = 0;
}

int64_t GetReadModelFrameLinkSteps() { return g_frameLinkSteps; }

ReadModelMesh* AddReadModelMesh(ReadModelData* data, ReadModelFrame* frame) {
    auto* mesh = AllocNode<ReadModelMesh>(data);
    if (!mesh) return nullptr;
    mesh->blocks = &data->blocks;
    AppendNode(&data->meshes, mesh);
    if (frame) {
        mesh->frame = frame;
        AppendLinked(&frame->meshes, mesh, &ReadModelMesh::prevInFrame, &ReadModelMesh::nextInFrame);
    }
    return mesh;
}

void RemoveReadModelMesh(ReadModelData* data, ReadModelFrame* frame, ReadModelMesh* mesh) {
    ReadModelList& all = data->meshes;
    if (mesh->prev)
        mesh->prev->next = mesh->next;
    else
        all.head = reinterpret_cast<ReadModelNode*>(mesh->next);
    if (mesh->next)
        mesh->next->prev = mesh->prev;
    else
        all.tail = reinterpret_cast<ReadModelNode*>(mesh->prev);
    --all.count;
    if (frame) {
        ReadModelList& own = frame->meshes;
        if (mesh->prevInFrame)
            mesh->prevInFrame->nextInFrame = mesh->nextInFrame;
        else
            own.head = reinterpret_cast<ReadModelNode*>(mesh->nextInFrame);
        if (mesh->nextInFrame)
            mesh->nextInFrame->prevInFrame = mesh->prevInFrame;
        else
            own.tail = reinterpret_cast<ReadModelNode*>(mesh->prevInFrame);
        --own.count;
    }
    mesh->prev = mesh->next = mesh->prevInFrame = mesh->nextInFrame = nullptr;
}

ReadModelMaterial* AddReadModelMaterial(ReadModelData* data, const char* name) {
    auto* material = AllocNode<ReadModelMaterial>(data);
    if (!material) return nullptr;
    AppendNode(&data->materials, material);
    material->diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material->mode0 = 2;
    material->mode1 = 1;
    material->flag = 1;
    material->value = 255;
    material->name = AddReadModelString(data, name);
    return material->name ? material : nullptr;
}

ReadModelMaterial* GetReadModelMaterial(ReadModelData* data, int n) {
    auto* material = reinterpret_cast<ReadModelMaterial*>(data->materials.head);
    for (int i = 1; i <= n && material; ++i) material = material->next;
    return material;
}

ReadModelTexture* AddReadModelTexture(ReadModelData* data, const char* name, const char* colorPath,
                                      const char* alphaPath, int normalMap, float bumpScale, int share) {
    // The paths as the file names them: they name files from the model's folder, where
    // the texture lookup looks first when the model is made (LoadModelTexture).
    const char* resolvedColor = colorPath;
    const char* resolvedAlpha = alphaPath;
    if (share) {
        // The first texture in list order with both paths the same.
        TextureIndex* index = IndexOf(data);
        const auto found = index->find(TextureKey(resolvedColor, resolvedAlpha));
        if (found != index->end() && !found->second.empty()) return found->second.front();
    }
    auto* texture = AllocNode<ReadModelTexture>(data);
    if (!texture) return nullptr;
    AppendNode(&data->textures, texture);
    texture->sampler[0] = 1;
    texture->sampler[1] = 1;
    texture->sampler[2] = 2;
    texture->normalMap = normalMap;
    texture->bumpScale = bumpScale;
    texture->name = AddReadModelString(data, name);
    if (!texture->name) return nullptr;
    if (resolvedColor && !(texture->colorPath = AddReadModelString(data, resolvedColor))) return nullptr;
    if (resolvedAlpha && !(texture->alphaPath = AddReadModelString(data, resolvedAlpha))) return nullptr;
    IndexTexture(data, texture);
    return texture;
}

ReadModelTexture* CloneReadModelTexture(ReadModelData* data, const ReadModelTexture* texture) {
    auto* copy = AllocNode<ReadModelTexture>(data);
    if (!copy) return nullptr;
    *copy = *texture;
    AppendNode(&data->textures, copy);
    // Own copies of the strings, so the string pool counts them.
    if (texture->name && !(copy->name = AddReadModelString(data, texture->name))) return nullptr;
    if (texture->colorPath && !(copy->colorPath = AddReadModelString(data, texture->colorPath))) return nullptr;
    if (texture->alphaPath && !(copy->alphaPath = AddReadModelString(data, texture->alphaPath))) return nullptr;
    copy->layerUses = 0;
    IndexTexture(data, copy);
    return copy;
}

int SetReadModelTextureAlphaPath(ReadModelData* data, ReadModelTexture* texture, const char* alphaPath) {
    const char* copy = alphaPath ? AddReadModelString(data, alphaPath) : nullptr;
    if (alphaPath && !copy) return -1;
    UnindexTexture(data, texture);
    texture->alphaPath = copy;
    IndexTexture(data, texture);
    return 0;
}

ReadModelFrameSubNode* AddReadModelFrameSubNode(ReadModelData* data, const char* name, ReadModelFrame* frame) {
    auto* shape = AllocNode<ReadModelFrameSubNode>(data);
    if (!shape) return nullptr;
    AppendNode(&data->shapes, shape);
    if (frame) {
        shape->frame = frame;
        AppendLinked(&frame->shapes, shape, &ReadModelFrameSubNode::prevInFrame, &ReadModelFrameSubNode::nextInFrame);
    }
    shape->name = AddReadModelString(data, name);
    return shape->name ? shape : nullptr;
}

ReadModelAttachment* AddReadModelAttachment(ReadModelData* data, const char* name, ReadModelFrame* frame) {
    auto* attachment = AllocNode<ReadModelAttachment>(data);
    if (!attachment) return nullptr;
    AppendNode(&data->attachments, attachment);
    if (name && !(attachment->name = AddReadModelString(data, name))) return nullptr;
    if (frame) frame->attachment = attachment;
    return attachment;
}

ReadModelSkinWeight* AllocReadModelBlock(ReadModelData* data) {
    auto* weight = AllocNode<ReadModelSkinWeight>(data);
    if (weight) ++data->skinWeightCount;
    return weight;
}

ReadModelAnimSet* AddReadModelAnimSet(ReadModelData* data, const char* name) {
    auto* set = AllocNode<ReadModelAnimSet>(data);
    if (!set) return nullptr;
    AppendNode(&data->animSets, set);
    set->name = AddReadModelString(data, name);
    return set->name ? set : nullptr;
}

ReadModelAnim* AddReadModelAnim(ReadModelData* data, ReadModelAnimSet* set) {
    auto* anim = AllocNode<ReadModelAnim>(data);
    if (!anim) return nullptr;
    // The set pointer comes first here, so the record-wide links are set by hand.
    ReadModelList& all = data->anims;
    auto* tail = reinterpret_cast<ReadModelAnim*>(all.tail);
    anim->prev = tail;
    anim->index = all.count;
    if (tail)
        tail->next = anim;
    else
        all.head = reinterpret_cast<ReadModelNode*>(anim);
    all.tail = reinterpret_cast<ReadModelNode*>(anim);
    ++all.count;
    anim->set = set;
    AppendLinked(&set->anims, anim, &ReadModelAnim::prevInSet, &ReadModelAnim::nextInSet);
    return anim;
}

ReadModelAnimKeySet* AddReadModelAnimKeySet(ReadModelData* data, ReadModelAnim* anim) {
    auto* keySet = AllocNode<ReadModelAnimKeySet>(data);
    if (!keySet) return nullptr;
    AppendNode(&data->keySets, keySet);
    keySet->timed = 1;
    AppendLinked(&anim->keySets, keySet, &ReadModelAnimKeySet::prevInAnim, &ReadModelAnimKeySet::nextInAnim);
    return keySet;
}

namespace {

// Appends to a mesh list that doubles its room when full (up to `most`
// entries); the outgrown arrays stay in the record's blocks, at most as much
// again as the final one. The entry's position, or -1 (full, out of memory).
template <typename T>
int AppendToMeshList(TrackedMemoryBlock** blocks, T*** list, int32_t* count, int32_t* room, int most, T* entry) {
    if (*count >= most) return -1;
    if (*count == *room) {
        const int grown = *room ? (*room * 2 < most ? *room * 2 : most) : 4;
        auto* bigger = static_cast<T**>(AllocTrackedMemory(sizeof(T*) * size_t(grown), blocks));
        if (!bigger) return -1;
        if (*count) std::memcpy(bigger, *list, sizeof(T*) * size_t(*count));
        *list = bigger;
        *room = grown;
    }
    (*list)[*count] = entry;
    return (*count)++;
}

}  // namespace

int AddReadModelMeshMaterial(ReadModelMesh* mesh, ReadModelMaterial* material) {
    return AppendToMeshList(mesh->blocks, &mesh->materials, &mesh->materialCount, &mesh->materialRoom,
                            kReadModelMeshMaterialMax, material);
}

int AddReadModelMeshSkinWeight(ReadModelMesh* mesh, ReadModelSkinWeight* weight) {
    return AppendToMeshList(mesh->blocks, &mesh->skinWeights, &mesh->skinWeightCount, &mesh->skinWeightRoom,
                            kReadModelMeshSkinWeightMax, weight);
}

int SetReadModelLayerTexture(ReadModelData* data, ReadModelMaterial* material, int layer, ReadModelTexture* texture) {
    ReadModelMaterialLayer& l = material->layers[layer];
    for (int i = 0; i < l.count; ++i) --l.textures[i]->layerUses;
    l.count = 0;
    if (AppendToMeshList(&data->blocks, &l.textures, &l.count, &l.room, kReadModelMaterialLayerMax, texture) < 0) return -1;
    ++texture->layerUses;
    return 0;
}

int ReadModelCornerWords(const ReadModelData* data) {
    const int sets = data->cornerTexCoordSets;
    return 3 + (sets > 0 && sets < kReadModelTexCoordSets ? sets : kReadModelTexCoordSets);
}

int ReserveReadModelCorners(ReadModelData* data, int64_t corners) {
    const int64_t words = corners * ReadModelCornerWords(data);
    if (corners < 0 || words > int64_t(kTrackedMaxSize / sizeof(int32_t))) return -1;
    if (words <= data->cornerPoolWords) return 0;
    // Small requests get a block of many faces' worth, so runs are not one allocation each.
    const int64_t kLeastBlockWords = int64_t(4096) * ReadModelCornerWords(data);
    const int64_t blockWords = words > kLeastBlockWords ? words : kLeastBlockWords;
    auto* pool = static_cast<int32_t*>(AllocTrackedMemory(sizeof(int32_t) * size_t(blockWords), &data->blocks));
    if (!pool) return -1;
    data->cornerPool = pool;
    data->cornerPoolWords = blockWords;
    return 0;
}

int SetReadModelFaceCorners(ReadModelData* data, ReadModelFace* face, int corners) {
    if (corners < 0) return -1;
    // Refused while the faces are read, before their triangles cost anything.
    data->trianglesNamed += corners > 3 ? corners - 2 : 1;
    if (data->fileBytes > 0 && data->trianglesNamed > ModelTrianglesOfFile(data->fileBytes)) {
        if (data->trianglesNamed - (corners > 3 ? corners - 2 : 1) <= ModelTrianglesOfFile(data->fileBytes))
            LogPrintf("Read Model Error : 面の三角形がファイルの %lld バイトに対して多すぎます (上限 %lld 個)\n",
                      static_cast<long long>(data->fileBytes), static_cast<long long>(ModelTrianglesOfFile(data->fileBytes)));
        return -1;
    }
    if (ReserveReadModelCorners(data, corners) != 0) return -1;
    int32_t* run = data->cornerPool;
    const int words = ReadModelCornerWords(data);
    data->cornerPool += int64_t(corners) * words;
    data->cornerPoolWords -= int64_t(corners) * words;
    face->cornerCount = corners;
    face->positionIndex = run;
    face->normalIndex = run + corners;
    face->colorIndex = run + 2 * corners;
    for (int set = 0; set < kReadModelTexCoordSets; ++set) face->uvIndex[set] = 3 + set < words ? run + (3 + set) * corners : nullptr;
    return 0;
}

ReadModelFace* AddReadModelFaces(ReadModelData* data, int count, int corners) {
    if (count < 0 || corners < 0) return nullptr;
    // Never a zero-byte block: an empty mesh still gets a face array to point at.
    auto* faces = static_cast<ReadModelFace*>(
        AllocTrackedMemory(sizeof(ReadModelFace) * size_t(count ? count : 1), &data->blocks));
    if (!faces || !corners) return faces;
    if (ReserveReadModelCorners(data, int64_t(count) * corners) != 0) return nullptr;
    for (int f = 0; f < count; ++f) SetReadModelFaceCorners(data, &faces[f], corners);
    return faces;
}

}  // namespace pusher_engine
