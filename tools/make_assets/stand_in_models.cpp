// stand_in_models.cpp - the game's stand-in 3D models as Metasequoia text.
#include "tools/make_assets/stand_in_models.h"

#include "tools/make_assets/asset_files.h"

#include <cstdio>
#include <filesystem>

#include "engine/model/mqo_writer.h"

using namespace pusher_engine;

namespace {

struct Color {
    float r, g, b;
    float emissive;  // lit regardless of the lights: the table must read even in the dark event lighting
};

// One object under construction; world coordinates in, the file's negated z out.
class Shape {
public:
    explicit Shape(std::string name) { object_.name = std::move(name); }

    int Vertex(float x, float y, float z) {
        object_.vertices.push_back({x, y, -z});
        return int(object_.vertices.size()) - 1;
    }
    // Corners are given counter-clockwise as seen from outside; they are written the other way
    // round, clockwise from outside, so the normal the engine takes from a face, (p1 - p0) x
    // (p2 - p0), points out of the solid and a light reaches the side that shows.
    void Face(std::vector<int> corners, int material) {
        object_.faces.push_back({std::vector<int>(corners.rbegin(), corners.rend()), material, {}, {}});
    }

    // An axis-aligned box.
    void Box(float x0, float x1, float y0, float y1, float z0, float z1, int material) {
        int v[8];
        for (int i = 0; i < 8; ++i) v[i] = Vertex(i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : z0);
        Face({v[0], v[1], v[3], v[2]}, material);  // z0
        Face({v[4], v[6], v[7], v[5]}, material);  // z1
        Face({v[0], v[2], v[6], v[4]}, material);  // x0
        Face({v[1], v[5], v[7], v[3]}, material);  // x1
        Face({v[0], v[4], v[5], v[1]}, material);  // y0
        Face({v[2], v[3], v[7], v[6]}, material);  // y1
    }
    // A flat rectangle in the x-y plane at depth z, facing the camera (smaller z).
    void Plate(float x0, float x1, float y0, float y1, float z, int material) {
        const int a = Vertex(x0, y0, z), b = Vertex(x1, y0, z), c = Vertex(x1, y1, z), d = Vertex(x0, y1, z);
        Face({a, b, c, d}, material);  // the winding of the boxes' faces toward the camera
    }
    // A disc about the y axis from y0 to y1, its top split into sectors of alternating materials.
    void Disc(float radius, float y0, float y1, int sides, const std::vector<int>& topMaterials, int sideMaterial) {
        // Exact corners of a regular 16-gon (cos and sin of multiples of 22.5 degrees), scaled.
        static constexpr float kCos16[16] = {1.0f, 0.9238795f, 0.70710677f, 0.38268343f,
                                             0.0f, -0.38268343f, -0.70710677f, -0.9238795f,
                                             -1.0f, -0.9238795f, -0.70710677f, -0.38268343f,
                                             0.0f, 0.38268343f, 0.70710677f, 0.9238795f};
        const int step = 16 / sides;
        std::vector<int> top, bottom;
        for (int i = 0; i < sides; ++i) {
            const float c = kCos16[(i * step) % 16], s = kCos16[(i * step + 12) % 16];
            top.push_back(Vertex(radius * c, y1, radius * s));
            bottom.push_back(Vertex(radius * c, y0, radius * s));
        }
        if (topMaterials.size() == 1) {
            Face(top, topMaterials[0]);
        } else {
            const int centre = Vertex(0.0f, y1, 0.0f);
            for (int i = 0; i < sides; ++i)
                Face({centre, top[i], top[(i + 1) % sides]}, topMaterials[size_t(i) % topMaterials.size()]);
        }
        Face(std::vector<int>(bottom.rbegin(), bottom.rend()), sideMaterial);
        for (int i = 0; i < sides; ++i) {
            const int j = (i + 1) % sides;
            Face({bottom[i], bottom[j], top[j], top[i]}, sideMaterial);
        }
    }
    // Bar s (a to g) of a seven-segment digit w wide and h tall about the origin, bars t thick, in the
    // plane z.
    void Segment(int s, float w, float h, float t, float z, int material) {
        const float hw = w / 2, hh = h / 2, ht = t / 2;
        switch (s) {
            case 0:
                Plate(-hw + t, hw - t, hh - t, hh, z, material);
                break;  // a
            case 1:
                Plate(hw - t, hw, ht, hh - t, z, material);
                break;  // b
            case 2:
                Plate(hw - t, hw, -hh + t, -ht, z, material);
                break;  // c
            case 3:
                Plate(-hw + t, hw - t, -hh, -hh + t, z, material);
                break;  // d
            case 4:
                Plate(-hw, -hw + t, -hh + t, -ht, z, material);
                break;  // e
            case 5:
                Plate(-hw, -hw + t, ht, hh - t, z, material);
                break;  // f
            default:
                Plate(-hw + t, hw - t, -ht, ht, z, material);
                break;  // g
        }
    }

    mqo::ObjectDesc Take() { return std::move(object_); }

private:
    mqo::ObjectDesc object_;
};

class Model {
public:
    int Material(const char* name, Color c) {
        mqo::MaterialDesc m{name};
        m.color[0] = c.r;
        m.color[1] = c.g;
        m.color[2] = c.b;
        m.diffuse = 0.8f;
        // No ambient: the file's ambient is one grey for all channels, and the event's
        // point lights (attenuation 1 / (0.002 d)) multiply their own ambient by up to
        // ~70 near the wheel, which turned any grey ambient into white there.
        m.ambient = 0.0f;
        m.emissive = c.emissive;
        document_.materials.push_back(m);
        return int(document_.materials.size()) - 1;
    }
    void Add(Shape& shape) { document_.objects.push_back(shape.Take()); }
    StandInModel Finish(const char* fileName) { return {fileName, mqo::WriteDocument(document_)}; }

private:
    mqo::Document document_;
};

// The cabinet: the lower field (top at y 85, x -420..-12, z -280..-80) with its
// side walls and front lip, the tray below the front edge, the back panels
// behind the counters and the reels.
StandInModel MakeTable() {
    Model m;
    const int field = m.Material("field", {0.10f, 0.45f, 0.25f, 0.35f});
    const int wall = m.Material("wall", {0.55f, 0.60f, 0.70f, 0.35f});
    const int cabinet = m.Material("cabinet", {0.55f, 0.10f, 0.12f, 0.35f});
    const int panel = m.Material("panel", {0.08f, 0.08f, 0.12f, 0.5f});
    const int trim = m.Material("trim", {0.90f, 0.75f, 0.20f, 0.45f});
    Shape s("table");
    s.Box(-420, -12, 70, 85, -280, -80, field);      // the field
    s.Box(-12, 112, 70, 85, -280, -80, cabinet);     // under the pusher's stroke
    s.Box(-430, 122, 0, 70, -290, -70, cabinet);     // the body below it
    s.Box(-248, 112, 85, 140, -111, -104, wall);     // far side wall (beside z -122)
    s.Box(-248, 112, 85, 100, -278, -271, wall);     // near side wall (beside z -260), low so the field shows
    s.Box(112, 122, 85, 170, -280, -80, cabinet);    // the back, beyond the pusher's stroke
    s.Box(-470, -420, 30, 40, -290, -70, trim);      // the tray the won coins fall into
    s.Box(-425, -420, 40, 86, -290, -70, trim);      // the front lip
    s.Box(-260, -110, 128, 250, -50, -40, panel);    // behind the counters
    s.Box(-530, -420, 140, 310, -112, -104, panel);  // behind the reels
    s.Box(-530, -420, 40, 140, -112, -104, cabinet);
    m.Add(s);
    return m.Finish("dai.mqo");
}

// The pusher: a block whose deck (y 118) carries the table coins from local x
// -188 to +60 and whose front face at -200 shoves the field's coins.
StandInModel MakePusher() {
    Model m;
    const int deck = m.Material("deck", {0.20f, 0.35f, 0.75f, 0.35f});
    const int face = m.Material("face", {0.85f, 0.85f, 0.90f, 0.35f});
    Shape s("pusher");
    s.Box(-188, 60, 108, 118, -272, -110, deck);
    s.Box(-200, -188, 86, 118, -272, -110, face);
    s.Box(-188, 60, 86, 108, -272, -110, face);
    m.Add(s);
    return m.Finish("pusher.mqo");
}

// The door in front of the event wheel: a plate near x -30, z -32, above y 160.
StandInModel MakeDoor() {
    Model m;
    const int door = m.Material("door", {0.95f, 0.55f, 0.10f, 0.4f});
    Shape s("door");
    s.Box(-62, 2, 160, 186, -34, -30, door);
    m.Add(s);
    return m.Finish("dor.mqo");
}

// The event wheel: a disc of radius 66 about the origin, top at y 157, in
// alternating sectors so that its turn shows.
StandInModel MakeWheel() {
    Model m;
    const int red = m.Material("red", {0.85f, 0.15f, 0.15f, 0.4f});
    const int white = m.Material("white", {0.95f, 0.95f, 0.95f, 0.4f});
    const int rim = m.Material("rim", {0.90f, 0.75f, 0.20f, 0.4f});
    Shape s("wheel");
    s.Disc(66, 152, 157, 16, {red, white}, rim);
    m.Add(s);
    return m.Finish("fiv.mqo");
}

// A coin: a disc 22 across in the local x-z plane, 3 thick.
StandInModel MakeCoin(const char* fileName, Color face, Color edge) {
    Model m;
    const int top = m.Material("face", face);
    const int side = m.Material("edge", edge);
    Shape s("coin");
    s.Disc(11, 0, 3, 8, {top}, side);
    m.Add(s);
    return m.Finish(fileName);
}

// The launcher: a barrel 50 long along +z from its pivot, on a small base.
StandInModel MakeLauncher() {
    Model m;
    const int barrel = m.Material("barrel", {0.75f, 0.75f, 0.80f, 0.4f});
    const int base = m.Material("base", {0.30f, 0.30f, 0.35f, 0.4f});
    Shape s("launcher");
    s.Box(-6, 6, -6, 6, 0, 50, barrel);
    s.Box(-10, 10, -30, -6, -10, 10, base);
    m.Add(s);
    return m.Finish("hassya.mqo");
}

// A reel: seven objects, segment s of a digit 20 wide and 40 tall, facing the camera.
StandInModel MakeSegments(const char* fileName, Color color) {
    Model m;
    const int material = m.Material("segment", color);
    static const char* const kNames[kSegmentCount] = {"a", "b", "c", "d", "e", "f", "g"};
    for (int seg = 0; seg < kSegmentCount; ++seg) {
        Shape s(kNames[seg]);
        s.Segment(seg, 20, 40, 4, 0, material);
        m.Add(s);
    }
    return m.Finish(fileName);
}

// The counter digits: ten objects, digit d 14 wide and 26 tall, facing the camera.
StandInModel MakeDigits() {
    Model m;
    const int material = m.Material("digit", {0.20f, 1.0f, 0.30f, 0.5f});
    for (int d = 0; d < 10; ++d) {
        Shape s(std::to_string(d));
        for (int seg = 0; seg < kSegmentCount; ++seg)
            if (kDigitSegments[d] >> seg & 1) s.Segment(seg, 14, 26, 3, 0, material);
        m.Add(s);
    }
    return m.Finish("kazu.mqo");
}

}  // namespace

std::vector<StandInModel> MakeStandInModels() {
    const Color gold = {1.0f, 0.80f, 0.15f, 0.45f}, goldEdge = {0.75f, 0.55f, 0.05f, 0.4f};
    return {
        MakeTable(),
        MakePusher(),
        MakeDoor(),
        MakeWheel(),
        MakeCoin("coin.mqo", gold, goldEdge),
        MakeCoin("coin2.mqo", {0.85f, 0.85f, 0.90f, 0.45f}, {0.55f, 0.55f, 0.60f, 0.4f}),
        MakeCoin("coin3.mqo", {0.85f, 0.45f, 0.20f, 0.45f}, {0.55f, 0.28f, 0.10f, 0.4f}),
        MakeCoin("coin4.mqo", {0.30f, 0.55f, 1.0f, 0.45f}, {0.15f, 0.30f, 0.65f, 0.4f}),
        MakeLauncher(),
        MakeSegments("suuzi.mqo", {1.0f, 0.25f, 0.10f, 0.5f}),    // lit
        MakeSegments("suuzi2.mqo", {1.0f, 1.0f, 0.55f, 0.7f}),    // highlighted
        MakeSegments("suuzi3.mqo", {0.22f, 0.08f, 0.08f, 0.1f}),  // unlit
        MakeDigits(),
    };
}

bool WriteStandInModels(const std::string& root) {
    const std::filesystem::path folder = MakeAssetFolder(root, "data_3d");
    if (folder.empty()) return false;
    for (const StandInModel& model : MakeStandInModels()) {
        if (!WriteAssetFile(folder, model.fileName, model.text.data(), model.text.size())) return false;
    }
    return true;
}
