// Model fixtures: Metasequoia texts from the shared writer, a loader call on
// them, and a copy of the intermediate record the loader filled (taken as the
// conversion begins), so tests can look at what the loader read.
#pragma once

#include <string>
#include <vector>

#include "engine/core/math3d.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/x_writer.h"

namespace pusher_engine {
struct ReadModelData;
struct ReadModelFrame;
struct ReadModelMesh;
}  // namespace pusher_engine

using namespace pusher_engine;

namespace fixtures {

struct CapturedFace {
    std::vector<int> positions;
    int material;               // position in the mesh's material list
    std::vector<float> uv;      // u, v per corner
    std::vector<float> colors;  // r, g, b, a per corner
};

struct CapturedMesh {
    std::vector<Vec3> positions;
    std::vector<CapturedFace> faces;
    std::vector<std::string> materials;
};

struct CapturedFrame {
    std::string name;
    std::string parent;  // "" at the top level
    int flag;
    Vec3 scale, rotation, translation;
    float smoothingAngle;
    std::vector<CapturedMesh> meshes;
};

struct CapturedMaterial {
    std::string name;
    float diffuse[4], ambient[4], emissive[4], specular[4];
    float power;
    std::vector<int> layerTextures[3];  // texture indexes
};

struct CapturedTexture {
    std::string name, colorPath, alphaPath;  // "<null>" for none
    int normalMap;
    float bumpScale;
};

struct CapturedModel {
    int rebuildNormals = -1;
    std::vector<CapturedFrame> frames;  // pre-order
    std::vector<CapturedMaterial> materials;
    std::vector<CapturedTexture> textures;
};

// Loads the text with LoadMqoModel (as LoadModel hands it over: size + 1
// bytes, the last 0) and captures the record when the load got as far as the
// conversion. Returns the base handle or a negative value.
int LoadMqoText(const std::string& text, CapturedModel* captured = nullptr, const char* folder = "models");

// The model system started for one test, both handle tables already grown, so
// that tracked-heap counts show only what a load or a model takes.
struct StartedModelSystem {
    StartedModelSystem();
    ~StartedModelSystem();
};

// Logging on, "Log.txt" in the current folder started afresh; its text.
std::string FreshLog();

// A square of two triangles (vertices 0..3 in the xy plane) in one object.
mqo::ObjectDesc SquareObject(const std::string& name, int material = -1);
// One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0): a DirectX mesh with a material list
// whose one entry is `material` (or, with `reference`, a reference by that name), and a
// PMD of one root bone whose materials the caller adds.
xfile::MeshDesc TriangleMesh(const xfile::MaterialDesc& material, const std::string& reference = "");
pmd::ModelDesc TrianglePmd();

// A mesh of one four-cornered face (corners 0..3) on the frame of a record.
ReadModelMesh* AddQuadMesh(ReadModelData* data, ReadModelFrame* frame, const Vec3 corners[4]);

// A model from a record (no file): a root frame holding a 2 x 1 strip whose
// positions at x = 2 follow frame "bone" (frame 1) wholly, the others the
// root; one triangle list of up to four bones. The model handle, or -1.
int MakeSkinnedStripModel();

}  // namespace fixtures
