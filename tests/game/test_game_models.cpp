// The committed stand-in models: each still matches what the generator
// writes, loads through the engine's Metasequoia loader, and has the frames,
// sizes and places the game's scene relies on (the field at y 85 under the
// coins' paths, the pusher's deck and face, seven segments per reel, ten
// digits), in colours that tell lit, highlighted and unlit apart.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/model/model.h"
#include "support/model_fixtures.h"
#include "support/whole_files.h"
// The generator's code, built into this test.
#include "tools/make_assets/stand_in_models.cpp"

using namespace pusher_engine;

using namespace fixtures;

namespace {

struct Bounds {
    float lo[3] = {1e9f, 1e9f, 1e9f};
    float hi[3] = {-1e9f, -1e9f, -1e9f};
    void Add(const Vec3& p) {
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
    }
    float Size(int axis) const { return hi[axis] - lo[axis]; }
};

Bounds FrameBounds(const CapturedFrame& frame) {
    Bounds b;
    for (const CapturedMesh& mesh : frame.meshes)
        for (const Vec3& p : mesh.positions) b.Add(p);
    return b;
}

Bounds ModelBounds(const CapturedModel& model) {
    Bounds b;
    for (const CapturedFrame& frame : model.frames)
        for (const CapturedMesh& mesh : frame.meshes)
            for (const Vec3& p : mesh.positions) b.Add(p);
    return b;
}

std::string Committed(const std::string& name) {
    const char* root = std::getenv("PUSHER_SOURCE_DIR");
    REQUIRE(root != nullptr);
    const std::vector<uint8_t> bytes = ReadFileBytes(std::string(root) + "/assets/image/data_3d/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// The committed file as the game's engine loads it (positions in world units, z as the game uses it).
CapturedModel Load(const std::string& name) {
    CapturedModel model;
    const std::string text = Committed(name);
    INFO(name);
    REQUIRE(!text.empty());
    const int base = LoadMqoText(text, &model);
    REQUIRE(base >= 0);
    DeleteModelBase(base);
    return model;
}

float Brightness(const CapturedModel& model) {
    REQUIRE(!model.materials.empty());
    const float* d = model.materials[0].diffuse;
    const float* e = model.materials[0].emissive;
    return d[0] + d[1] + d[2] + e[0] + e[1] + e[2];
}

}  // namespace

TEST_CASE("the committed models are what the generator writes") {
    const char* const names[] = {"dai.mqo", "pusher.mqo", "dor.mqo", "fiv.mqo", "coin.mqo",
                                 "coin2.mqo", "coin3.mqo", "coin4.mqo", "hassya.mqo", "suuzi.mqo",
                                 "suuzi2.mqo", "suuzi3.mqo", "kazu.mqo"};
    const std::vector<StandInModel> models = MakeStandInModels();
    REQUIRE(models.size() == std::size(names));
    for (size_t i = 0; i < models.size(); ++i) {
        CAPTURE(names[i]);
        CHECK(models[i].fileName == names[i]);
        CHECK(Committed(names[i]) == models[i].text);
        CHECK(models[i].text.size() < 16 * 1024);
    }
    // A folder that cannot be made is reported.
    REQUIRE(WriteFileBytes("models-blocked", "x", 1));
    CHECK_FALSE(WriteStandInModels("models-blocked"));
}

TEST_CASE("the table, pusher, door and wheel stand where the game's rules put their surfaces") {
    StartedModelSystem started;
    // The field's top at y 85 over x -420..-12 and z -280..-80.
    Bounds field;
    for (const CapturedFrame& frame : Load("dai.mqo").frames)
        for (const CapturedMesh& mesh : frame.meshes)
            for (const Vec3& p : mesh.positions)
                if (p.y == 85.0f && p.x >= -420.0f && p.x <= -12.0f) field.Add(p);
    CHECK(field.lo[0] == -420.0f);
    CHECK(field.hi[0] == -12.0f);
    CHECK(field.lo[2] <= -280.0f);
    CHECK(field.hi[2] >= -80.0f);

    const Bounds pusher = ModelBounds(Load("pusher.mqo"));
    CHECK(pusher.hi[1] == 118.0f);   // the deck the table coins lie on
    CHECK(pusher.lo[0] == -200.0f);  // its front face
    CHECK(pusher.hi[0] == 60.0f);
    CHECK(pusher.lo[2] <= -260.0f);  // under every table coin across
    CHECK(pusher.hi[2] >= -122.0f);

    const Bounds door = ModelBounds(Load("dor.mqo"));
    CHECK(door.lo[0] <= -30.0f);
    CHECK(door.hi[0] >= -30.0f);
    CHECK(door.lo[2] <= -32.0f);
    CHECK(door.hi[2] >= -32.0f);
    CHECK(door.lo[1] >= 160.0f);

    float radius = 0;
    const CapturedModel wheel = Load("fiv.mqo");
    for (const CapturedFrame& frame : wheel.frames)
        for (const CapturedMesh& mesh : frame.meshes)
            for (const Vec3& p : mesh.positions) radius = std::max(radius, std::hypot(p.x, p.z));
    CHECK(radius >= 61.0f);  // event coins lie up to 60 from the centre
    CHECK(ModelBounds(wheel).hi[1] == doctest::Approx(157.0));

    const Bounds launcher = ModelBounds(Load("hassya.mqo"));
    CHECK(launcher.hi[2] == 50.0f);  // the barrel's mouth, where a shot starts
}

TEST_CASE("four coins 22 across in the x-z plane, each its own colour") {
    StartedModelSystem started;
    std::vector<std::vector<float>> colors;
    for (const char* name : {"coin.mqo", "coin2.mqo", "coin3.mqo", "coin4.mqo"}) {
        CAPTURE(name);
        const CapturedModel coin = Load(name);
        const Bounds b = ModelBounds(coin);
        CHECK(b.Size(0) == doctest::Approx(22.0));
        CHECK(b.Size(2) == doctest::Approx(22.0));
        CHECK(b.Size(1) <= 4.0f);
        const float* d = coin.materials[0].diffuse;
        const std::vector<float> color(d, d + 3);
        for (const auto& other : colors) CHECK(other != color);
        colors.push_back(color);
    }
}

TEST_CASE("the reels: seven segment frames a to g about 20 by 40; lit, highlighted and unlit tell apart") {
    StartedModelSystem started;
    std::vector<float> brightness;
    for (const char* name : {"suuzi.mqo", "suuzi2.mqo", "suuzi3.mqo"}) {
        CAPTURE(name);
        const CapturedModel reel = Load(name);
        REQUIRE(reel.frames.size() == 7);
        std::vector<Bounds> seg;
        for (const CapturedFrame& frame : reel.frames) seg.push_back(FrameBounds(frame));
        const Bounds all = ModelBounds(reel);
        CHECK(all.Size(0) == doctest::Approx(20.0));
        CHECK(all.Size(1) == doctest::Approx(40.0));
        // a top, b upper right, c lower right, d bottom, e lower left, f upper left, g middle.
        CHECK(seg[0].hi[1] == all.hi[1]);
        CHECK(seg[0].Size(0) > seg[0].Size(1));
        CHECK((seg[1].lo[0] > 0 && seg[1].lo[1] > 0));
        CHECK((seg[2].lo[0] > 0 && seg[2].hi[1] < 0));
        CHECK(seg[3].lo[1] == all.lo[1]);
        CHECK((seg[4].hi[0] < 0 && seg[4].hi[1] < 0));
        CHECK((seg[5].hi[0] < 0 && seg[5].lo[1] > 0));
        CHECK((seg[6].lo[1] < 0 && seg[6].hi[1] > 0 && seg[6].Size(0) > seg[6].Size(1)));
        brightness.push_back(Brightness(reel));
    }
    CHECK(brightness[1] > brightness[0]);         // highlighted over lit
    CHECK(brightness[0] > brightness[2] + 0.5f);  // lit well over unlit
}

TEST_CASE("the counter digits: ten frames 0 to 9, at most 18 wide, each with its digit's segments") {
    StartedModelSystem started;
    const CapturedModel digits = Load("kazu.mqo");
    REQUIRE(digits.frames.size() == 10);
    // Bars of a seven-segment digit 0..9.
    const size_t bars[10] = {6, 2, 5, 5, 4, 5, 6, 3, 7, 6};
    for (int d = 0; d < 10; ++d) {
        CAPTURE(d);
        const CapturedFrame& frame = digits.frames[size_t(d)];
        CHECK(frame.name == std::to_string(d));
        size_t faces = 0;
        for (const CapturedMesh& mesh : frame.meshes) faces += mesh.faces.size();
        CHECK(faces == bars[d]);
        CHECK(FrameBounds(frame).Size(0) <= 18.0f);
    }
    // 1 has only the right-hand bars.
    CHECK(FrameBounds(digits.frames[1]).lo[0] > 0);
}

TEST_CASE("every face faces out of its solid, so the lights reach the sides that show") {
    StartedModelSystem started;
    // Lights shade a face by the normal (p1 - p0) x (p2 - p0) of its corners as loaded (world
    // coordinates: x right, y up, z away from the camera). A face lying in a plane that bounds
    // its whole frame has the frame on one side only and must face the other; the digits and
    // reel segments are flat and face the camera (towards smaller z).
    const char* const names[] = {"dai.mqo", "pusher.mqo", "dor.mqo", "fiv.mqo", "coin.mqo",
                                 "coin2.mqo", "coin3.mqo", "coin4.mqo", "hassya.mqo", "suuzi.mqo",
                                 "suuzi2.mqo", "suuzi3.mqo", "kazu.mqo"};
    int bounding = 0, flat = 0, field = 0;
    for (const char* name : names) {
        CAPTURE(name);
        for (const CapturedFrame& frame : Load(name).frames) {
            const Bounds b = FrameBounds(frame);
            for (const CapturedMesh& mesh : frame.meshes)
                for (const CapturedFace& face : mesh.faces) {
                    REQUIRE(face.positions.size() >= 3);
                    const Vec3 &p0 = mesh.positions.at(size_t(face.positions[0])),
                               &p1 = mesh.positions.at(size_t(face.positions[1])),
                               &p2 = mesh.positions.at(size_t(face.positions[2]));
                    const float a[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
                    const float c[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
                    float n[3] = {a[1] * c[2] - a[2] * c[1], a[2] * c[0] - a[0] * c[2], a[0] * c[1] - a[1] * c[0]};
                    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    REQUIRE(length > 0.0f);
                    for (float& v : n) v /= length;
                    CAPTURE(n[0]);
                    CAPTURE(n[1]);
                    CAPTURE(n[2]);
                    for (int axis = 0; axis < 3; ++axis) {
                        CAPTURE(axis);
                        bool onLow = true, onHigh = true;
                        for (int corner : face.positions) {
                            const Vec3& p = mesh.positions.at(size_t(corner));
                            const float v = axis == 0 ? p.x : axis == 1 ? p.y
                                                                        : p.z;
                            onLow = onLow && v == b.lo[axis];
                            onHigh = onHigh && v == b.hi[axis];
                        }
                        if (onLow && onHigh) {  // a flat frame
                            CHECK(axis == 2);
                            CHECK(n[2] < -0.99f);
                            ++flat;
                        } else if (onHigh) {
                            CHECK(n[axis] > 0.99f);
                            ++bounding;
                        } else if (onLow) {
                            CHECK(n[axis] < -0.99f);
                            ++bounding;
                        }
                    }
                    // The field's top, under the coins: lit from above.
                    if (std::string(name) == "dai.mqo" && p0.y == 85.0f && p1.y == 85.0f && p2.y == 85.0f &&
                        p0.x >= -420.0f && p0.x <= -12.0f) {
                        CHECK(n[1] > 0.99f);
                        ++field;
                    }
                }
        }
    }
    // Every model has such faces: a box's six, a disc's top and bottom, every bar of a digit.
    CHECK(bounding > 13 * 2);
    CHECK(flat > 7 * 3);
    CHECK(field >= 1);
}
