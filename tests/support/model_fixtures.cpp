// Model fixtures: Metasequoia texts, loader calls and record captures.
#include "support/model_fixtures.h"

#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/read_model.h"
#include "support/engine_test_support.h"

using namespace pusher_engine;

namespace fixtures {

namespace {

// Hands small models to the engine and copies what its loader read into plain structs. LoadMqoText
// sets Capture as the inspector around a single LoadMqoModel call; Capture walks the record's
// frame, material and texture lists and replaces pointers by names and indexes, so the copy keeps
// nothing that belongs to the record. The shape helpers return descriptions for the writers.
// MakeSkinnedStripModel needs no text: it fills a record by hand and converts it.
std::string Text(const char* s) { return s ? s : "<null>"; }

// The context is the CapturedModel registered with this function. Results are appended to its
// lists, so it must start empty.
void Capture(const ReadModelData* data, void* context) {
    auto* out = static_cast<CapturedModel*>(context);
    out->rebuildNormals = data->rebuildNormals;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data->frames.head); f; f = f->next) {
        CapturedFrame frame{f->name, f->parent ? f->parent->name : "", f->flag, f->scale, f->rotation, f->translation, f->smoothingAngle, {}};
        for (auto* m = reinterpret_cast<ReadModelMesh*>(f->meshes.head); m; m = m->nextInFrame) {
            CapturedMesh mesh;
            mesh.positions.assign(m->positions, m->positions + m->positionCount);
            for (int i = 0; i < m->materialCount; ++i) mesh.materials.push_back(m->materials[i]->name);
            for (int i = 0; i < m->faceCount; ++i) {
                const ReadModelFace& face = m->faces[i];
                CapturedFace captured{{}, face.materialIndex, {}, {}};
                // Corner data is flattened in corner order: a triangle adds 3 positions, 6 uv
                // floats and, with colours, 12 colour floats. Only the first uv set is copied, and
                // a mesh with faces must have one.
                for (int c = 0; c < face.cornerCount; ++c) {
                    captured.positions.push_back(face.positionIndex[c]);
                    const ReadModelTexCoord& uv = m->texCoords[0][face.uvIndex[0][c]];
                    captured.uv.insert(captured.uv.end(), {uv.u, uv.v});
                    if (!m->colors) continue;  // a mesh without colours leaves them empty
                    const ReadModelColor& col = m->colors[face.colorIndex[c]];
                    captured.colors.insert(captured.colors.end(), {col.r, col.g, col.b, col.a});
                }
                mesh.faces.push_back(captured);
            }
            frame.meshes.push_back(mesh);
        }
        out->frames.push_back(frame);
    }
    for (auto* m = reinterpret_cast<ReadModelMaterial*>(data->materials.head); m; m = m->next) {
        CapturedMaterial material{};
        material.name = m->name;
        // Each copy takes the size of the destination, four floats, so the engine's colour type
        // must start with its four float channels.
        std::memcpy(material.diffuse, &m->diffuse, sizeof material.diffuse);
        std::memcpy(material.ambient, &m->ambient, sizeof material.ambient);
        std::memcpy(material.emissive, &m->emissive, sizeof material.emissive);
        std::memcpy(material.specular, &m->specular, sizeof material.specular);
        material.power = m->power;
        for (int layer = 0; layer < 3; ++layer)
            for (int i = 0; i < m->layers[layer].count; ++i)
                material.layerTextures[layer].push_back(m->layers[layer].textures[i]->index);
        out->materials.push_back(material);
    }
    for (auto* t = reinterpret_cast<ReadModelTexture*>(data->textures.head); t; t = t->next)
        out->textures.push_back({Text(t->name), Text(t->colorPath), Text(t->alphaPath), t->normalMap, t->bumpScale});
}

}  // namespace

int LoadMqoText(const std::string& text, CapturedModel* captured, const char* folder) {
    auto* image = static_cast<uint8_t*>(TrackedAlloc(text.size() + 1, __FILE__, __LINE__));
    if (!image) return -2;
    std::memcpy(image, text.data(), text.size());
    // The zero lies outside the size given to the loader: a 10-character text takes 11 bytes and
    // is passed as 10.
    image[text.size()] = 0;
    // The reset comes before the load, so a load that stops before the conversion leaves empty
    // lists and rebuildNormals at -1.
    if (captured) {
        *captured = CapturedModel{};
        SetReadModelInspectorForTest(Capture, captured);
    }
    const int handle = LoadMqoModel(image, int(text.size()), "models\\test.mqo", "test", folder);
    // Removed whatever the load returned, since a later load would otherwise write through a
    // pointer to a struct that may be gone.
    SetReadModelInspectorForTest(nullptr, nullptr);
    TrackedFree(image);
    return handle;
}

StartedModelSystem::StartedModelSystem() {
    StartModelSystem(1);
    DeleteModelBase(AddModelBaseSlot());
    DeleteModel(AddModelHandle());
}

StartedModelSystem::~StartedModelSystem() { TerminateModelSystem(); }

// Output and folder are set before the file is opened. Lines logged after this call are not in the
// text.
std::string FreshLog() {
    SetLogFileOutput(1);
    SetLogFolder(".");
    OpenLogFile();
    return ReadFileText("Log.txt");
}

xfile::MeshDesc TriangleMesh(const xfile::MaterialDesc& material, const std::string& reference) {
    xfile::MeshDesc mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    mesh.materialList = true;
    mesh.faceMaterials = {0};
    // The face's material index is 0, so one entry in either list is enough; with a reference, the
    // material argument is ignored.
    if (reference.empty())
        mesh.materials = {material};
    else
        mesh.materialRefs = {reference};
    return mesh;
}

pmd::ModelDesc TrianglePmd() {
    pmd::ModelDesc m;
    m.vertices.resize(3);
    m.vertices[1].position = {1, 0, 0};
    m.vertices[2].position = {0, 1, 0};
    m.indices = {0, 1, 2};
    // 0xFFFF as the parent index marks a PMD bone without a parent.
    m.bones = {{"root", 0xFFFF, 0, {0, 0, 0}}};
    return m;
}

mqo::ObjectDesc SquareObject(const std::string& name, int material) {
    mqo::ObjectDesc o;
    o.name = name;
    o.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    o.faces = {{{0, 1, 2}, material, {}, {}}, {{0, 2, 3}, material, {}, {}}};
    return o;
}

ReadModelMesh* AddQuadMesh(ReadModelData* data, ReadModelFrame* frame, const Vec3 corners[4]) {
    ReadModelMesh* mesh = AddReadModelMesh(data, frame);
    mesh->positionCount = 4;
    mesh->positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * 4, &data->blocks));
    std::memcpy(mesh->positions, corners, sizeof(Vec3) * 4);
    mesh->faceCount = 1;
    mesh->faces = AddReadModelFaces(data, 1, 4);
    for (int c = 0; c < 4; ++c) mesh->faces[0].positionIndex[c] = c;
    return mesh;
}

// Root frame with a strip of two triangles from x = 0 to 2; the positions at
// x = 2 follow frame "bone" wholly, the others stay with the root.
int MakeSkinnedStripModel() {
    ReadModelData data{};
    InitReadModelData(&data);
    data.name = AddReadModelString(&data, "skin");
    ReadModelFrame* root = AddReadModelFrame(&data, AddReadModelString(&data, "root"), nullptr);
    ReadModelFrame* bone = AddReadModelFrame(&data, AddReadModelString(&data, "bone"), root);
    const Vec3 p[4] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    ReadModelMesh* mesh = AddQuadMesh(&data, root, p);
    const int bones[2] = {root->index, bone->index};
    // Indexes into p: 0 and 3 lie at x = 0 and go to the root, 1 and 2 at x = 2 go to the bone.
    // Each position is in one list only, so its weight of 1 is its whole sum.
    const std::vector<int> positions[2] = {{0, 3}, {1, 2}};
    for (int b = 0; b < 2; ++b) {
        ReadModelSkinWeight* w = AllocReadModelBlock(&data);
        MakeIdentityMatrix(&w->offset);
        w->boneFrame = bones[b];
        w->pairCount = 2;
        w->pairs = static_cast<ReadModelSkinWeight::Pair*>(AllocTrackedMemory(2 * sizeof(ReadModelSkinWeight::Pair), &data.blocks));
        for (int i = 0; i < 2; ++i) w->pairs[i] = {positions[b][size_t(i)], 1.0f};
        AddReadModelMeshSkinWeight(mesh, w);
    }
    const int base = ConvertReadModelToModelBase(&data, "models");
    // The record is released before the result is tested, so a failed conversion frees it too; the
    // model needs only the base.
    TerminateReadModelData(&data);
    if (base < 0) return -1;
    const int model = AddModelHandle();
    if (model < 0 || SetupModelFromBase(model, base) != 0) return -1;
    return model;
}

}  // namespace fixtures
