// The DirectX loader, on files made by the shared writer in text and both
// binary forms: what it reads into the intermediate record, and the files it
// refuses without leaking.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/read_model.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// The binary cases are told apart by float width, so a loop over these three runs a check through
// the text reader and both binary float sizes.
const xfile::Form kForms[] = {xfile::Form::kText, xfile::Form::kBinary32, xfile::Form::kBinary64};

const char* FormName(xfile::Form form) {
    return form == xfile::Form::kText ? "text" : form == xfile::Form::kBinary32 ? "bin 0032"
                                                                                : "bin 0064";
}

// The list head carries no element type, so the caller must name the type the list really holds.
// Each list is also walked by its own link: next, nextInFrame, nextInSet or nextInAnim.
template <typename T>
T* Head(const ReadModelList& list) {
    return reinterpret_cast<T*>(list.head);
}

// Every field the loader fills, as text, so two loads compare as a whole.
struct RecordDump {
    // Holds copies, not pointers, because the record is freed before LoadX returns to the test.
    std::string text;
    // A few values looked at one by one.
    std::vector<std::string> frames;  // "name<parent"
    // Counted once per frame that holds a mesh, so a mesh hung on two frames would show as 2.
    int meshCount = 0;
    // The first and last entries of a mesh's colour array. A later mesh with colours overwrites
    // them.
    ReadModelColor firstColor{}, whiteColor{};
    float firstRotationKey[4] = {};
    // Stays 0 unless a key set of kind 2 was met.
    int matrixKeyFloats = 0;
    // Starts at a value other than -1, since -1 is what the loader stores for a bone whose frame
    // was not found. A test that sees -1 therefore knows a skin was really dumped.
    int boneFrame = -5;
    int keyDataBytes = 0;
    float setLength = 0;
};

// Runs inside LoadXFile through the inspector hook, after the record is filled and before the
// converter judges it. A load that the converter refuses still leaves a full dump. The context
// must be the RecordDump that LoadX registered.
void Dump(const ReadModelData* data, void* context) {
    auto* out = static_cast<RecordDump*>(context);
    std::ostringstream s;
    // Nine significant digits tell any two different 32-bit floats apart, so equal text means
    // equal values. It is also why 0.1f shows up as 0.100000001 in the expected strings.
    s.precision(9);
    for (auto* f = Head<ReadModelFrame>(data->frames); f; f = f->next) {
        out->frames.push_back(std::string(f->name) + "<" + (f->parent ? f->parent->name : ""));
        s << "frame " << f->index << ' ' << f->name << " parent " << (f->parent ? f->parent->index : -1) << " m";
        for (auto& row : f->matrix.m)
            for (float v : row) s << ' ' << v;
        s << '\n';
        for (auto* m = Head<ReadModelMesh>(f->meshes); m; m = m->nextInFrame) {
            ++out->meshCount;
            s << " mesh p";
            for (int i = 0; i < m->positionCount; ++i) s << ' ' << m->positions[i].x << ',' << m->positions[i].y << ',' << m->positions[i].z;
            s << " n";
            for (int i = 0; i < m->normalCount; ++i) s << ' ' << m->normals[i].x << ',' << m->normals[i].y << ',' << m->normals[i].z;
            s << " uv";
            for (int i = 0; i < m->texCoordCount[0]; ++i) s << ' ' << m->texCoords[0][i].u << ',' << m->texCoords[0][i].v;
            s << " c";
            for (int i = 0; i < m->colorCount; ++i)
                s << ' ' << m->colors[i].r << ',' << m->colors[i].g << ',' << m->colors[i].b << ',' << m->colors[i].a;
            // The last colour is the white one only when the mesh has a corner without a colour of
            // its own, as Body in RichModel does.
            if (m->colorCount) out->firstColor = m->colors[0], out->whiteColor = m->colors[m->colorCount - 1];
            s << " mat";
            for (int i = 0; i < m->materialCount; ++i) s << ' ' << m->materials[i]->name;
            s << "\n  faces";
            for (int i = 0; i < m->faceCount; ++i) {
                const ReadModelFace& face = m->faces[i];
                s << " [" << face.materialIndex;
                // A corner is written as position/normal/uv/colour, four separate indices, so a
                // mix-up between the index arrays changes the text even when the arrays themselves
                // match.
                for (int c = 0; c < face.cornerCount; ++c)
                    s << ' ' << face.positionIndex[c] << '/' << face.normalIndex[c] << '/' << face.uvIndex[0][c] << '/'
                      << face.colorIndex[c];
                s << ']';
            }
            for (int i = 0; i < m->skinWeightCount; ++i) {
                const ReadModelSkinWeight* w = m->skinWeights[i];
                out->boneFrame = w->boneFrame;
                s << "\n  skin " << w->boneFrame;
                for (int p = 0; p < w->pairCount; ++p) s << ' ' << w->pairs[p].position << ':' << w->pairs[p].weight;
                for (auto& row : w->offset.m)
                    for (float v : row) s << ' ' << v;
            }
            s << '\n';
        }
    }
    for (auto* m = Head<ReadModelMaterial>(data->materials); m; m = m->next) {
        s << "material " << m->name << ' ' << m->diffuse.r << ',' << m->diffuse.g << ',' << m->diffuse.b << ','
          << m->diffuse.a << " specular " << m->specular.r << ',' << m->specular.g << ',' << m->specular.b << ','
          << m->specular.a << " emi " << m->emissive.r << ',' << m->emissive.g << ',' << m->emissive.b << " pow "
          << m->power << " tex " << m->layers[0].count;
        // The texture slot is read only when the count says it is filled. A material without a
        // texture ends in "tex 0", which the texture test relies on.
        if (m->layers[0].count) s << ' ' << m->layers[0].textures[0]->name;
        s << '\n';
    }
    for (auto* set = Head<ReadModelAnimSet>(data->animSets); set; set = set->next) {
        out->setLength = set->length;
        s << "set " << set->name << ' ' << set->length << '\n';
        for (auto* a = Head<ReadModelAnim>(set->anims); a; a = a->nextInSet) {
            s << " anim " << a->targetName << ' ' << a->targetFrame << '\n';
            for (auto* k = Head<ReadModelAnimKeySet>(a->keySets); k; k = k->nextInAnim) {
                // Floats per key: 4 for a rotation, 3 for a position, 12 for a matrix. These kinds
                // are the record's own numbers 0, 1 and 2; the file's key types for the same data
                // are 0, 2 and 4.
                const int width = k->kind == 0 ? 4 : k->kind == 1 ? 3
                                                                  : 12;
                // Copies the first four floats, so a rotation set must hold at least one key. With
                // several rotation sets the last one walked wins.
                if (k->kind == 0) std::memcpy(out->firstRotationKey, k->keys, sizeof out->firstRotationKey);
                if (k->kind == 2) out->matrixKeyFloats = width;
                s << "  keys " << int(k->kind) << ' ' << int(k->target) << ' ' << k->keyCount << ' ' << k->length;
                for (int i = 0; i < k->keyCount; ++i) {
                    s << " @" << k->times[i];
                    // Keys are packed without gaps: with width 3 the third position key, i = 2,
                    // starts at float 6.
                    for (int c = 0; c < width; ++c) s << ' ' << static_cast<const float*>(k->keys)[i * width + c];
                }
                s << '\n';
            }
        }
    }
    out->keyDataBytes = data->keyDataBytes;
    out->text = s.str();
}

// Returns the base handle, or the loader's negative result. The caller owns a base it gets back
// and must delete it, or the allocation counts no longer match.
int LoadX(const std::string& bytes, RecordDump* dump = nullptr) {
    // One byte more than the file, for a closing zero. The size passed to LoadXFile leaves that
    // byte out, so the loader must stop at the given length.
    auto* image = static_cast<uint8_t*>(TrackedAlloc(bytes.size() + 1, __FILE__, __LINE__));
    // A failed allocation gives -2, so it cannot pass for the -1 that the refusal tests expect.
    if (!image) return -2;
    std::memcpy(image, bytes.data(), bytes.size());
    image[bytes.size()] = 0;
    if (dump) SetReadModelInspectorForTest(Dump, dump);
    const int handle = LoadXFile(image, int(bytes.size()), "models\\test.x", "test", "models");
    // The hook is global and points at the caller's dump. Clearing it keeps a later load from
    // writing into a RecordDump that has gone out of scope.
    SetReadModelInspectorForTest(nullptr, nullptr);
    // The loader does not take over the image, so it is freed here on success and on failure
    // alike. Both calls sit inside the tests' before and after counts and cancel out.
    TrackedFree(image);
    return handle;
}

// Loads, checks a base was made, frees it, and checks the heap is back.
RecordDump LoadAndDump(const std::string& bytes) {
    // Taken before the load, so the final comparison covers the file image, the intermediate
    // record and the finished base together.
    const int live = GetTrackedAllocCount();
    RecordDump dump;
    const int base = LoadX(bytes, &dump);
    CHECK(base >= 0);
    if (base >= 0) CHECK(DeleteModelBase(base) == 0);
    CHECK(GetTrackedAllocCount() == live);
    return dump;
}

// Four vertices and two triangles. Several tests rest on these counts: index 4 is the first one
// out of range, and the text patches search for the "4;" and "2;\n3;" that they produce.
xfile::MeshDesc Square(const std::string& name) {
    xfile::MeshDesc m;
    m.name = name;
    m.vertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// One model using every part of the layout the loader reads.
xfile::Document RichModel() {
    xfile::Document d;
    // The alpha of 0.3 is a probe: the expected line for this material has 1 in its place.
    d.materials = {{"Shared", {{0.5f, 0.25f, 0.125f, 0.3f}}, 8.0f, {{0.1f, 0.2f, 0.3f}}, {{0.4f, 0.5f, 0.6f}}, ""}};
    xfile::MeshDesc top = Square("TopMesh");
    d.meshes = {top};

    xfile::MeshDesc body = Square("Body");
    // A fifth vertex, index 4. The second face, the second colour and the second skin weight all
    // refer to it.
    body.vertices.push_back({{0.5f, 2.0f, -1.0f}});
    // A quad and a triangle, so corner counts differ within one mesh. The normal faces below must
    // repeat the same counts, 4 and 3, or the loader refuses the mesh.
    body.faces = {{0, 1, 2, 3}, {2, 4, 3}};
    body.normals = {{{0, 0, -1}}, {{0, 1, 0}}};
    body.normalFaces = {{0, 0, 0, 0}, {1, 1, 1}};
    body.uv = {{{0, 0}}, {{1, 0}}, {{1, 1}}, {{0, 1}}, {{0.5f, 0.25f}}};
    // Only vertices 2 and 4 have a colour. Corners on 0, 1 and 3 must fall back to white.
    body.colors = {{2, {{0.25f, 0.5f, 0.75f, 1.0f}}}, {4, {{1.0f, 0.0f, 0.0f, 0.5f}}}};
    body.materialList = true;
    // Index 1 is valid only because the list holds two materials, Red written in place and Shared
    // by reference. A reference that was not counted would make the load fail.
    body.faceMaterials = {0, 1};
    body.materials = {{"Red", {{1, 0, 0, 1}}, 5.0f, {{1, 1, 1}}, {{0, 0, 0}}, ""}};
    body.materialRefs = {"Shared"};
    xfile::SkinDesc skin;
    // Arm comes after the mesh that names it in frame order, index 3 against 1, so this is a link
    // to a frame further on.
    skin.frame = "Arm";
    skin.vertices = {0, 4};
    skin.weights = {0.25f, 1.0f};
    skin.offset[12] = 3.0f;
    body.skins = {skin};

    xfile::FrameDesc arm;
    arm.name = "Arm";
    arm.hasMatrix = true;
    arm.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    xfile::FrameDesc root;
    root.name = "Root";
    root.meshes = {body};
    // Naming the top-level mesh here places it under Root, so it must not get a top-level frame as
    // well.
    root.meshRefs = {"TopMesh"};
    root.children = {arm};
    d.frames = {root};

    xfile::AnimationSetDesc set{"Walk", {}};
    xfile::AnimationDesc walk{"", "Arm", {}};
    // Written w first: the first key is no rotation, the second a quarter turn about z, as
    // 0.7071068 is the cosine and sine of 45 degrees.
    walk.keys.push_back({0, {0, 10}, {{1, 0, 0, 0}, {0.7071068f, 0, 0, 0.7071068f}}});
    // The last time, 40, is the latest of the three key sets and becomes the length of the whole
    // animation set.
    walk.keys.push_back({2, {0, 20, 40}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});
    // Sixteen floats in the file, twelve in the record: the fourth value of each row (0, 0, 0, 1)
    // is dropped, which leaves 1 0 0 0 1 0 0 0 1 7 8 9.
    walk.keys.push_back({4, {5}, {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1}}});
    set.animations = {walk};
    d.animationSets = {set};
    return d;
}

}  // namespace

// The text form is the reference. Each binary form is loaded twice, with split off and on, and its
// whole dump is compared with that reference.
TEST_CASE("text, bin 0032 and bin 0064 of one model fill identical records") {
    StartedModelSystem started;
    const xfile::Document d = RichModel();
    const RecordDump text = LoadAndDump(xfile::WriteDocument(d, xfile::Form::kText));
    // Without this, loads that all failed before the dump would compare equal as empty strings.
    REQUIRE(!text.text.empty());
    for (xfile::Form form : {xfile::Form::kBinary32, xfile::Form::kBinary64}) {
        for (bool split : {false, true}) {
            CAPTURE(FormName(form));
            CAPTURE(split);
            CHECK(LoadAndDump(xfile::WriteDocument(d, form, split)).text == text.text);
        }
    }

    // What the record holds, from the document above.
    CHECK(text.frames == std::vector<std::string>{"Root<", "Body<Root", "TopMesh<Root", "Arm<Root"});
    CHECK(text.meshCount == 2);  // the top-level mesh once, on the frame that names it
    // Vertex colours stay in 0..1 as read; white for corners without one.
    CHECK(text.firstColor.r == 0.25f);
    CHECK(text.firstColor.b == 0.75f);
    CHECK(text.firstColor.a == 1.0f);
    CHECK(text.whiteColor.r == 1.0f);
    CHECK(text.whiteColor.a == 1.0f);
    // The file's w first, stored last.
    CHECK(text.firstRotationKey[0] == 0.0f);
    CHECK(text.firstRotationKey[3] == 1.0f);
    CHECK(text.matrixKeyFloats == 12);
    CHECK(text.boneFrame == 3);  // "Arm" in pre-order
    CHECK(text.setLength == 40.0f);
    // Per key: rotation 16 + 4, position 12 + 4, matrix 48 + 4.
    CHECK(text.keyDataBytes == 2 * 20 + 3 * 16 + 1 * 52);
    CHECK(text.text.find("material Red 1,0,0,1") != std::string::npos);
    CHECK(text.text.find("material Shared 0.5,0.25,0.125,1 specular 0.100000001,0.200000003,0.300000012,0 emi "
                         "0.400000006,0.5,0.600000024 pow 8") != std::string::npos);
    CHECK(text.text.find("frame 3 Arm parent 0 m 1 0 0 0 0 1 0 0 0 0 1 0 2 3 4 1") != std::string::npos);
    // Reads as kind 2, target 15, one key, length 5, then the key at time 5 with its twelve
    // floats.
    CHECK(text.text.find("keys 2 15 1 5 @5 1 0 0 0 1 0 0 0 1 7 8 9") != std::string::npos);
}

TEST_CASE("a mesh at the top level not named by a frame gets a top-level frame of its own") {
    StartedModelSystem started;
    xfile::Document d;
    d.meshes = {Square("Loose"), Square("")};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        const RecordDump dump = LoadAndDump(xfile::WriteDocument(d, form));
        // An unnamed mesh gives its frame the name "Mesh".
        CHECK(dump.frames == std::vector<std::string>{"Loose<", "Mesh<"});
        CHECK(dump.meshCount == 2);
        // Neither mesh has a material list, so the loader supplies a material called "Normal".
        CHECK(dump.text.find("material Normal") != std::string::npos);
    }
}

TEST_CASE("template blocks and unknown objects are skipped") {
    StartedModelSystem started;
    xfile::Document d;
    d.meshes = {Square("Loose")};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        d.templates = false;
        const RecordDump plain = LoadAndDump(xfile::WriteDocument(d, form));
        d.templates = true;
        const RecordDump withTemplates = LoadAndDump(xfile::WriteDocument(d, form));
        CHECK(plain.text == withTemplates.text);
        // Keeps the comparison above from passing on two dumps without a mesh.
        CHECK(plain.meshCount == 1);
    }
}

TEST_CASE("an unresolved reference is logged and the load goes on") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::FrameDesc frame;
    frame.name = "F";
    frame.meshes = {Square("M")};
    frame.meshRefs = {"Nowhere"};
    d.frames = {frame};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        // The log starts afresh for each form, so a message found below comes from this load and
        // not from the form before.
        FreshLog();
        const RecordDump dump = LoadAndDump(xfile::WriteDocument(d, form));
        CHECK(dump.meshCount == 1);
        CHECK(ReadFileText("Log.txt").find("Load XFile : 間接参照が失敗しました") != std::string::npos);
    }
}

TEST_CASE("skin weights naming a missing frame reach the converter without a bone frame, and it refuses them") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::FrameDesc frame;
    frame.name = "F";
    xfile::MeshDesc mesh = Square("M");
    xfile::SkinDesc skin;
    skin.frame = "arm";  // names compare case-sensitively: "Arm" is not "arm"
    skin.vertices = {0};
    skin.weights = {1.0f};
    mesh.skins = {skin};
    frame.meshes = {mesh};
    xfile::FrameDesc arm;
    arm.name = "Arm";
    frame.children = {arm};
    d.frames = {frame};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        RecordDump dump;
        FreshLog();
        const int live = GetTrackedAllocCount();
        // LoadX is called directly because LoadAndDump would demand a valid base. Here the load
        // must fail, yet the dump must still be filled.
        CHECK(LoadX(xfile::WriteDocument(d, form), &dump) == -1);
        CHECK(GetTrackedAllocCount() == live);
        CHECK(dump.boneFrame == -1);
        // Named by the frame being written: the mesh's own frame "M".
        CHECK(ReadFileText("Log.txt").find("Read Model Convert Error : フレーム M のスキニングメッシュのスキンウエイト情報で"
                                           "一致するノードの無いリンク情報がありました") != std::string::npos);
    }
}

TEST_CASE("nesting: 63 objects below the root load, 64 fail") {
    StartedModelSystem started;
    // Builds from the innermost frame outwards: depth 3 starts with F2, which holds the mesh, then
    // wraps it in F1 and F0.
    auto nested = [](int depth) {
        xfile::FrameDesc frame;
        frame.name = "F" + std::to_string(depth - 1);
        frame.meshes = {Square("M")};
        for (int i = depth - 2; i >= 0; --i) {
            xfile::FrameDesc parent;
            parent.name = "F" + std::to_string(i);
            parent.children = {frame};
            frame = parent;
        }
        xfile::Document d;
        d.frames = {frame};
        return d;
    };
    // The mesh is one more level: 62 frames and the mesh fill the 63 places below the root.
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        // The result is not needed, since LoadAndDump itself checks that the load succeeds and the
        // heap is back.
        LoadAndDump(xfile::WriteDocument(nested(62), form));
        FreshLog();
        const int live = GetTrackedAllocCount();
        CHECK(LoadX(xfile::WriteDocument(nested(63), form)) == -1);
        CHECK(GetTrackedAllocCount() == live);
        CHECK(ReadFileText("Log.txt").find("階層構造の限界数 64 を超えました") != std::string::npos);
    }
}

TEST_CASE("malformed files give -1 with nothing leaked") {
    StartedModelSystem started;
    // Starts from a mesh that is valid in all its parts and applies one change, so a refusal can
    // be put down to that change.
    auto with = [](auto change) {
        xfile::Document d;
        xfile::MeshDesc m = Square("M");
        m.normals = {{{0, 0, 1}}};
        m.normalFaces = {{0, 0, 0}, {0, 0, 0}};
        m.materialList = true;
        m.faceMaterials = {0, 0};
        m.materials = {{"A", {{1, 1, 1, 1}}, 0, {{0, 0, 0}}, {{0, 0, 0}}, ""}};
        change(m);
        d.meshes = {m};
        return d;
    };
    // The limits follow from the starting mesh: four vertices make index 4 too large, one normal
    // makes normal index 1 too large, and one material does the same for material index 1.
    const struct {
        const char* what;
        xfile::Document document;
    } cases[] = {
        {"a 33-corner face", with([](xfile::MeshDesc& m) {
             // The new face also gets a normal face of the same size and a material index.
             // Otherwise a count mismatch could cause the refusal in place of the 33 corners.
             m.faces.push_back(std::vector<int>(33, 0));
             m.normalFaces.push_back(std::vector<int>(33, 0));
             m.faceMaterials.push_back(0);
         })},
        {"a face of two corners", with([](xfile::MeshDesc& m) { m.faces[1] = {0, 1}; })},
        {"a face index past the vertices", with([](xfile::MeshDesc& m) { m.faces[1] = {0, 2, 4}; })},
        {"a negative face index", with([](xfile::MeshDesc& m) { m.faces[1] = {0, -1, 3}; })},
        {"a normal index past the normals", with([](xfile::MeshDesc& m) { m.normalFaces[0] = {0, 1, 0}; })},
        {"normal faces of other corner counts", with([](xfile::MeshDesc& m) { m.normalFaces[0] = {0, 0, 0, 0}; })},
        {"normal faces fewer than the faces", with([](xfile::MeshDesc& m) { m.normalFaces.pop_back(); })},
        {"a material index not below the count", with([](xfile::MeshDesc& m) { m.faceMaterials[1] = 1; })},
        {"a material count the list does not hold", with([](xfile::MeshDesc& m) { m.materialCount = 2; })},
        {"more than 256 materials", with([](xfile::MeshDesc& m) {
             // Added to the material "A" already there, this makes 257, one over the limit.
             for (int i = 0; i < 256; ++i) m.materials.push_back({"m" + std::to_string(i), {{1, 1, 1, 1}}, 0, {}, {}, ""});
         })},
        {"texture coordinates fewer than the vertices", with([](xfile::MeshDesc& m) { m.uv = {{{0, 0}}}; })},
        {"a vertex colour past the vertices", with([](xfile::MeshDesc& m) { m.colors = {{4, {{1, 1, 1, 1}}}}; })},
        {"skin weights past the vertices", with([](xfile::MeshDesc& m) { m.skins = {{"M", {9}, {1.0f}, {}}}; })},
    };
    for (const auto& c : cases) {
        for (xfile::Form form : kForms) {
            CAPTURE(c.what);
            CAPTURE(FormName(form));
            const int live = GetTrackedAllocCount();
            CHECK(LoadX(xfile::WriteDocument(c.document, form)) == -1);
            CHECK(GetTrackedAllocCount() == live);
        }
    }
}

TEST_CASE("a 33-corner face logs the corner limit in every form") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::MeshDesc m = Square("M");
    std::vector<int> face(33);
    // Indices cycle through 0 to 3 and stay in range, so only the corner count can be at fault.
    for (int i = 0; i < 33; ++i) face[i] = i % 4;
    m.faces.push_back(face);
    d.meshes = {m};
    for (xfile::Form form : kForms) {
        for (bool split : {false, true}) {
            CAPTURE(FormName(form));
            FreshLog();
            CHECK(LoadX(xfile::WriteDocument(d, form, split)) == -1);
            CHECK(ReadFileText("Log.txt").find("最大数 32 を超えた面がありました( 33 個の頂点 )") != std::string::npos);
        }
    }
}

TEST_CASE("truncated files, huge counts and lengths give -1 with nothing leaked") {
    StartedModelSystem started;
    // Everything inside one frame, so that every cut leaves an object open.
    xfile::Document d = RichModel();
    d.templates = false;
    d.materials.clear();
    d.meshes.clear();
    d.animationSets.clear();
    // The references go together with the top-level objects they name. With Shared gone, Red is
    // the only material left, so both faces below must use index 0.
    d.frames[0].meshRefs.clear();
    d.frames[0].meshes[0].materialRefs.clear();
    d.frames[0].meshes[0].faceMaterials = {0, 0};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        const std::string whole = xfile::WriteDocument(d, form);
        // Cuts stop short of the last closing brace, which is a single character in text and a
        // two-byte token in the binary forms.
        const size_t last = form == xfile::Form::kText ? whole.rfind('}') : whole.size() - 2;
        // Goes byte by byte through the first 64 positions, then in growing steps: 2 from position
        // 64, 11 around position 640. Early cuts are covered in full while long files stay quick.
        for (size_t cut = 0; cut < last; cut += 1 + cut / 64) {
            if (cut == 16 || cut == 17) continue;  // the header alone (and its line end) is an empty model
            CAPTURE(cut);
            const int live = GetTrackedAllocCount();
            CHECK(LoadX(whole.substr(0, cut)) == -1);
            CHECK(GetTrackedAllocCount() == live);
        }
    }

    // Counts and lengths far beyond the bytes left.
    auto patched = [](xfile::Form form, const std::string& from, const std::string& to) {
        xfile::Document d;
        d.meshes = {Square("M")};
        std::string bytes = xfile::WriteDocument(d, form);
        const size_t at = bytes.find(from);
        REQUIRE(at != std::string::npos);
        return bytes.replace(at, from.size(), to);
    };
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The list count 9 is one face count plus two faces of 1 + 3 numbers. The explicit length 2 is
    // needed because the token contains a zero byte, at which a plain string literal would end.
    const std::string faceList = std::string("\x06\x00", 2) + u32(9);  // 2 faces of 3 corners, bin form
    // Some values are picked to overflow: 4000000000 does not fit a signed 32-bit int, and
    // 0x40000000 integers of 4 bytes come to exactly 2^32 bytes, which wraps to 0 in 32 bits. The
    // float list of 12 that gets patched is four vertices of three coordinates.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"huge vertex count", patched(xfile::Form::kText, "Mesh M {\n4;", "Mesh M {\n2000000000;")},
        {"huge face count", patched(xfile::Form::kText, "2;\n3;", "999999999;\n3;")},
        {"huge corner count", patched(xfile::Form::kText, "2;\n3;", "2;\n4000000000;")},
        {"a count that is not a number", patched(xfile::Form::kText, "Mesh M {\n4;", "Mesh M {\nfour;")},
        {"huge name length", patched(xfile::Form::kBinary32, std::string("\x01\x00\x04\x00\x00\x00Mesh", 10),
                                     std::string("\x01\x00\xff\xff\xff\x7f", 6) + "Mesh")},
        {"huge list count", patched(xfile::Form::kBinary32, faceList, std::string("\x06\x00", 2) + u32(0x40000000))},
        {"huge float list", patched(xfile::Form::kBinary64, std::string("\x07\x00", 2) + u32(12),
                                    std::string("\x07\x00", 2) + u32(0xFFFFFFFF))},
        {"an unknown format", "xof 0303zip 0032Mesh {}"},
        {"a stray closing brace", "xof 0303txt 0032\n}\n"},
        {"an unclosed string", "xof 0303txt 0032\nMesh M { \"abc"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.what);
        const int live = GetTrackedAllocCount();
        CHECK(LoadX(c.bytes) == -1);
        CHECK(GetTrackedAllocCount() == live);
    }
}

TEST_CASE("a file of another format is not mine: -1 without a message") {
    StartedModelSystem started;
    const std::string before = FreshLog();
    CHECK(LoadX("Metasequoia Document\r\nFormat Text Ver 1.0\r\n") == -1);
    // Eleven bytes, so it starts like a DirectX file but is shorter than the 16-byte header.
    CHECK(LoadX("xof 0303txt") == -1);
    // Comparing the whole log catches any message, whatever its wording.
    CHECK(ReadFileText("Log.txt") == before);
}

TEST_CASE("LoadModel reads DirectX files in every form after the Metasequoia loader declines them") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::FrameDesc frame;
    frame.name = "Lid";
    frame.meshes = {Square("")};
    d.frames = {frame};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        REQUIRE(fixtures::WriteFileBytes("box.x", fixtures::ToBytes(xfile::WriteDocument(d, form))));
        const int model = LoadModel("box.x");
        // Must hold before going on, as the handle is used to fetch the record that the checks
        // below read through.
        REQUIRE(model >= 0);
        ModelHandleRecord* record = GetModelRecord(model);
        REQUIRE(record);
        CHECK(std::string(record->base->name) == "box");
        // The unnamed mesh stays on "Lid" itself. A named one would get a child frame, as "Body"
        // does under "Root".
        REQUIRE(record->base->frameCount == 1);
        CHECK(std::string(record->base->frames[0].name) == "Lid");
        CHECK(record->base->frames[0].meshCount == 1);
        CHECK(DeleteModel(model) == 0);
    }
    std::remove("box.x");
}

TEST_CASE("a mesh named by many references gets one frame and is read once") {
    StartedModelSystem started;
    xfile::Document d;
    d.meshes = {Square("M")};
    xfile::FrameDesc frame;
    frame.name = "F";
    // After the first reference, each further one must add neither a frame nor a mesh, so both
    // counts below stay the same as for a single reference.
    frame.meshRefs.assign(50000, "M");
    d.frames = {frame};
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        const RecordDump dump = LoadAndDump(xfile::WriteDocument(d, form));
        CHECK(dump.frames == std::vector<std::string>{"F<", "M<F"});
        CHECK(dump.meshCount == 1);
    }
}

TEST_CASE("material textures: a file name of its own, else the one of the material just before it in the list") {
    StartedModelSystem started;
    xfile::Document d;
    xfile::MeshDesc m = Square("M");
    m.materialList = true;
    // No face uses material 1, "Follows", yet it must still be read and take over a texture.
    m.faceMaterials = {0, 2};
    m.materials = {{"Skin", {{1, 1, 1, 1}}, 0, {}, {}, "skin.bmp"},
                   {"Follows", {{1, 1, 1, 1}}, 0, {}, {}, ""},
                   {"Own", {{1, 1, 1, 1}}, 0, {}, {}, "own.bmp"}};
    d.meshes = {m};
    d.materials = {{"Top", {{1, 1, 1, 1}}, 0, {}, {}, ""}};  // at the top level: nothing to take
    for (xfile::Form form : kForms) {
        CAPTURE(FormName(form));
        RecordDump dump;
        // The handle is not checked, because the dump is taken before conversion and is complete
        // whether or not a base comes out of it.
        const int base = LoadX(xfile::WriteDocument(d, form), &dump);
        if (base >= 0) DeleteModelBase(base);
        CHECK(dump.text.find("material Top 1,1,1,1 specular 0,0,0,0 emi 0,0,0 pow 0 tex 0\n") != std::string::npos);
        // The line break after skin.bmp shows that "Skin" comes directly before "Follows", which
        // is the order the borrowed texture depends on.
        CHECK(dump.text.find(" pow 0 tex 1 skin.bmp\nmaterial Follows") != std::string::npos);
        CHECK(dump.text.find("material Follows 1,1,1,1 specular 0,0,0,0 emi 0,0,0 pow 0 tex 1 skin.bmp") != std::string::npos);
        CHECK(dump.text.find("material Own 1,1,1,1 specular 0,0,0,0 emi 0,0,0 pow 0 tex 1 own.bmp") != std::string::npos);
    }
}
