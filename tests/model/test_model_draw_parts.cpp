// The portable parts of model drawing: the view box test, inherited draw
// parameters and the opacity stage, CPU skinning and the base's boxes.
#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_draw.h"
#include "testing/graphics/renderer_testing.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/read_model.h"
#include "support/model_fixtures.h"

using namespace pusher_engine;

using namespace fixtures;

namespace {

// Lists the eight corners as 24 packed floats, x, y, z in turn. The low three bits of i choose
// between lo and hi for each axis: i = 5 is binary 101 and gives hi.x, lo.y, hi.z.
std::vector<float> Box(Vec3 lo, Vec3 hi) {
    std::vector<float> c;
    for (int i = 0; i < 8; ++i) {
        c.push_back(i & 1 ? hi.x : lo.x);
        c.push_back(i & 2 ? hi.y : lo.y);
        c.push_back(i & 4 ? hi.z : lo.z);
    }
    return c;
}

}  // namespace

TEST_CASE("the view box test: wholly outside one plane, or partly inside") {
    // Under an identity matrix the corners are already clip coordinates with w = 1, so x and y are
    // inside the view from -1 to 1 and the boxes can be given directly in view terms.
    Matrix4x4 identity;
    MakeIdentityMatrix(&identity);
    struct Case {
        Vec3 lo, hi;
        int outside;
    };
    // A box counts as outside when its eight corners all lie beyond one and the same plane. The
    // box from -3 to 3 has no corner inside, yet its corners fall on opposite sides, so it must be
    // kept; the last box starts at x = 1.5 and is wholly to the right.
    const Case cases[] = {
        {{-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.8f}, 0},
        {{1.5f, -0.5f, 0.2f}, {2.5f, 0.5f, 0.8f}, 1},  // right of the view
        {{-0.5f, -3, 0.2f}, {0.5f, -2, 0.8f}, 1},      // below
        {{-0.5f, -0.5f, 2}, {0.5f, 0.5f, 3}, 1},       // beyond the far plane
        {{-0.5f, -0.5f, -3}, {0.5f, 0.5f, -2}, 1},     // before the near plane
        {{0.5f, -0.5f, 0.2f}, {2.5f, 0.5f, 0.8f}, 0},  // partly inside
        {{-3, -3, 0.5f}, {3, 3, 0.5f}, 0},             // around the view, no corner inside
        {{1.5f, -3, 0.5f}, {3, 3, 0.5f}, 1},
    };
    for (const Case& c : cases) {
        CAPTURE(c.lo.x);
        CAPTURE(c.hi.z);
        const std::vector<float> corners = Box(c.lo, c.hi);
        CHECK(IsBoxOutsideViewOf(corners.data(), &identity) == c.outside);
    }
}

TEST_CASE("inherited draw parameters and the opacity stage: 0.5 x 0.5 gives alpha 63") {
    StartedModelSystem started;
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("m")};
    d.objects = {SquareObject("body", 0), SquareObject("lid", 0)};
    // The depth makes the lid a child of the body, so frame 1 inherits from frame 0 and both
    // inherit from the model.
    d.objects[1].depth = 1;
    const int model = LoadMqoText(mqo::WriteDocument(d));
    REQUIRE(model >= 0);
    const int handle = AddModelHandle();
    REQUIRE(SetupModelFromBase(handle, model) == 0);
    ModelHandleRecord* r = GetModelRecord(handle);
    // No colour scale set: none is inherited, and the model holds no room for one.
    UpdateModelDrawParameters(r);
    CHECK(r->colorScales == nullptr);
    CHECK(r->meshes[0].inherited.colorScale == nullptr);
    CHECK(r->meshes[1].inherited.colorScale == nullptr);
    // Only a model's, frame's or mesh's own settings hold one.
    CHECK(UseModelColorScale(r, &r->frames[0].inherited) == nullptr);
    // Model and frame opacity multiply on the way down: 0.5 * 0.5 = 0.25 for frame 0, and frame 1,
    // whose own opacity is untouched, receives the same 0.25.
    r->draw.opacity = 0.5f;
    r->frames[0].draw.opacity = 0.5f;
    float* const frameScale = UseModelColorScale(r, &r->frames[0].draw);
    float* const meshScale = UseModelColorScale(r, &r->meshes[1].draw);
    REQUIRE(frameScale);
    REQUIRE(meshScale);
    CHECK(UseModelColorScale(r, &r->frames[0].draw) == frameScale);  // set once, kept
    // Element 15 is the last on the diagonal of the 4x4 scale. A new scale has to start out
    // neutral there, or merely asking for one would change the colour.
    CHECK(meshScale[15] == 1.0f);
    frameScale[0] = 0.5f;
    meshScale[0] = 0.5f;
    meshScale[5] = 2.0f;
    r->frames[1].draw.visible = 0;
    // The settings above were written straight into the records, so the change bits are raised by
    // hand; the update then recomputes the inherited values instead of keeping the earlier ones.
    std::memset(r->changeBits, 0xFF, size_t(r->changeBitsBytes));
    UpdateModelDrawParameters(r);
    CHECK(r->frames[0].inherited.opacity == 0.25f);
    CHECK(r->frames[1].inherited.opacity == 0.25f);  // the child of a half-opaque frame
    CHECK(r->frames[1].inherited.visible == 0);
    CHECK(r->meshes[1].inherited.visible == 0);  // hidden with its frame
    CHECK(r->meshes[0].inherited.visible == 1);
    // Mesh 1 lies under both scaled nodes: red is 0.5 from the frame times 0.5 of its own, and
    // element 5 is the frame's neutral 1 times 2.
    CHECK(r->meshes[1].inherited.colorScale[0] == 0.25f);
    CHECK(r->meshes[1].inherited.colorScale[5] == 2.0f);
    CHECK(r->meshes[0].inherited.colorScale[0] == 0.5f);  // its frame's alone
    CHECK(r->meshes[0].inherited.colorScale[1] == 1.0f);
    CHECK(r->meshes[0].inherited.colorScale[5] == 1.0f);
    // Products land apart from the own scales: a second update gives the same.
    std::memset(r->changeBits, 0xFF, size_t(r->changeBitsBytes));
    UpdateModelDrawParameters(r);
    CHECK(meshScale[0] == 0.5f);
    CHECK(r->meshes[1].inherited.colorScale[0] == 0.25f);

    BlendStateRecord blend;
    SetupModelMeshBlend(&r->meshes[0], &blend);
    // The inherited opacity goes into the factor's top byte: 0.25 * 255 = 63.75, truncated to 63
    // or 0x3F. The colour bytes stay full, so the factor fades the mesh without tinting it.
    CHECK(blend.textureFactor == 0x3FFFFFFFu);
    CHECK(blend.alphaBlendEnable == 1);
    CHECK(blend.stageCount == 3);         // texture, opacity, closing stage
    CHECK(blend.stages[1].alphaOp == 4);  // modulate current by the factor
    CHECK(blend.stages[1].alphaArg2 == 3);
    CHECK(blend.stages[2].colorOp == 1);
    r->draw.opacity = 1.0f;
    r->frames[0].draw.opacity = 1.0f;
    std::memset(r->changeBits, 0xFF, size_t(r->changeBitsBytes));
    UpdateModelDrawParameters(r);
    SetupModelMeshBlend(&r->meshes[0], &blend);
    CHECK(blend.textureFactor == 0xFFFFFFFFu);
    // At full opacity the factor is all ones and the opacity stage is left out, which leaves the
    // texture stage and the closing stage.
    CHECK(blend.stageCount == 2);
}

TEST_CASE("a skinned strip: vertices follow their bone, and the base box holds the rest pose") {
    StartedModelSystem started;
    const int model = MakeSkinnedStripModel();
    ModelHandleRecord* r = GetModelRecord(model);
    ModelBaseRecord* base = r->base;
    REQUIRE(base->triangleListCount == 1);
    CHECK(base->triangleLists[0].type == 1);
    Vec3 hi, lo;
    // The upper corner is passed before the lower one; swapping the two would still compile, as
    // both are Vec3 pointers.
    REQUIRE(ComputeModelBaseBounds(model, &hi, &lo) == 0);
    CHECK(hi.x == doctest::Approx(2));
    CHECK(hi.y == doctest::Approx(1));
    CHECK(lo.x == doctest::Approx(0));

    // Lift the bone by 3 with its own matrix; the root stays.
    ModelFrameState& bone = r->frames[1];
    std::memset(&bone.userMatrix, 0, sizeof bone.userMatrix);
    bone.userMatrix.m[0][0] = bone.userMatrix.m[1][1] = bone.userMatrix.m[2][2] = 1;
    // The translation sits in the fourth column here, so row 1 yields y + 3. The memset before it
    // clears the remaining elements, and the diagonal ones keep the bone from scaling or turning.
    bone.userMatrix.m[1][3] = 3;
    bone.userMatrixInUse = 1;
    // Moving the whole model by 1 along z shows that the skinned result includes the model's
    // placement as well as the bone: vertices resting at z = 0 must come out at z = 1.
    REQUIRE(SetModelPosition(model, 0, 0, 1) == 0);
    // The frame matrices must be brought up to date after the bone and the position are set and
    // before SkinVertex reads them.
    UpdateModelMatrices(r);
    const ModelBaseFrame& root = base->frames[0];
    for (int p = 0; p < root.positionCount; ++p) {
        // Records are stepped through by their byte size, not as an array of a fixed struct,
        // because the bone data after the three position floats varies with the mesh. That data
        // starts at rec + 3 and is handed to SkinVertex as it is.
        const float* rec = reinterpret_cast<const float*>(static_cast<const uint8_t*>(root.positions) +
                                                          size_t(p) * size_t(root.positionRecordBytes));
        const Vec3 in = {rec[0], rec[1], rec[2]}, n = {0, 0, 1};
        Vec3 out, outNormal;
        SkinVertex(r, &r->frames[0], rec + 3, root.maxBonesPerVertex, &in, &n, &out, &outNormal);
        // The vertices at x = 2 hang on the lifted bone and rise by 3; the others follow the root
        // and keep their height.
        const bool onBone = in.x == 2.0f;
        CHECK(out.x == doctest::Approx(in.x));
        CHECK(out.y == doctest::Approx(in.y + (onBone ? 3 : 0)));
        CHECK(out.z == doctest::Approx(1));
        // The bone and the model only move, so a normal must come through unchanged; a translation
        // leaking into it would show here.
        CHECK(outNormal.z == doctest::Approx(1));
    }
}

TEST_CASE("toon vertex lighting: point and spot lights by distance and cone, highlights, material colours") {
    // Lights and cached device state live in the shared test renderer, so they are cleared both
    // before and after the test to keep cases from influencing one another.
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
    // Vertex constants 6 to 9 hold the view matrix that the lighting reads. A one in component i
    // of constant 6 + i puts the eye at the origin, looking along z.
    for (int i = 0; i < 4; ++i) TestRenderer().stateCache.engineVertexConstants[6 + i][i] = 1.0f;  // identity view
    const DeviceMaterial material{{0.5f, 0.25f, 1.0f, 1.0f}, {}, {}, {}, 10.0f};
    ModelBaseMesh baseMesh{};
    ModelMeshState mesh{};
    mesh.baseMesh = &baseMesh;
    struct Case {
        uint32_t type;
        float angle;     // of the vertex off the light's axis, seen from the light
        float cone;      // the spot factor by hand: inner half-angle 0.2, outer 0.6
        float specular;  // the light's specular red
    };
    // At 0.4 the vertex lies between the cones, and the factor is (0.921 - 0.825) / (0.980 -
    // 0.825), about 0.62. At 0.1 it is inside the inner cone and at 0.7 outside the outer one. The
    // off-axis cases have no specular light, so a whole highlight is expected on the axis alone.
    const Case cases[] = {
        {1, 0.0f, 1.0f, 0.8f},
        {2, 0.1f, 1.0f, 0.0f},
        {2, 0.4f, (std::cos(0.4f) - std::cos(0.6f)) / (std::cos(0.2f) - std::cos(0.6f)), 0.0f},
        {2, 0.7f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        CAPTURE(c.type);
        CAPTURE(c.angle);
        DeviceLight light{};
        light.type = c.type;
        light.diffuse[0] = 1.0f, light.ambient[0] = 0.1f, light.specular[0] = c.specular;
        light.position = {0, 0, -1};
        light.direction = {0, 0, 1};
        light.attenuation0 = 1.0f, light.attenuation1 = 0.5f;
        // Theta and phi are full cone angles, twice the half-angles 0.2 and 0.6 used in the
        // expected factors.
        light.theta = 0.4f, light.phi = 1.2f;
        TestRenderer().deviceLights.light[0] = light;
        TestRenderer().deviceLights.held[0] = TestRenderer().deviceLights.enabled[0] = 1;
        // This is the index of the last enabled light, not a count, so 0 stands for a single
        // light.
        TestRenderer().deviceLights.highestEnabled = 0;
        // One vertex two units beyond the light along z, facing it.
        float vertex[20] = {2.0f * std::tan(c.angle), 0, 1, 0, 0, -1};
        // A vertex takes 20 floats: position in 0 to 2 and normal in 3 to 5 go in; two packed
        // colours in 6 and 7, the summed diffuse term in 12 and the highlight in 16 come out.
        ComputeToonVertexLighting(&mesh, material, vertex, 1, 1, nullptr);
        // The vertex is 2 units away along the axis, hence 2 / cos(angle) along the ray. On the
        // axis this gives an attenuation of 1 / (1 + 0.5 * 2) = 0.5, a diffuse term of 0.5 + 0.1 =
        // 0.6 and a highlight of 0.8 * 0.5 = 0.4.
        const float distance = 2.0f / std::cos(c.angle);
        const float attenuation = 1.0f / (1.0f + 0.5f * distance);
        // The ambient part is added after cone and attenuation, so the vertex outside the spot's
        // cone still receives exactly 0.1.
        const float diffuse = c.cone * std::cos(c.angle) * attenuation + 0.1f;
        CHECK(vertex[12] == doctest::Approx(diffuse).epsilon(1e-4));
        CHECK(vertex[13] == 0.0f);
        // On the axis the eye, the light and the normal line up: the highlight is whole.
        CHECK(vertex[16] == doctest::Approx(c.specular * attenuation).epsilon(1e-4));
        uint32_t colors[2];
        // The colours are packed integers stored in float slots; copying their bytes avoids
        // reading them as float values.
        std::memcpy(colors, &vertex[6], 8);
        CHECK(colors[0] == 0xFF7F3FFFu);  // 0.5, 0.25, 1 of 255, truncated
        // Without the closing flag the specular colour stays zero, even where the light has a
        // highlight in float 16.
        CHECK(colors[1] == 0u);
    }
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
}

TEST_CASE("toon vertex lighting with highlights: the specular colour is each light's highlight, as lighting makes it") {
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
    for (int i = 0; i < 4; ++i) TestRenderer().stateCache.engineVertexConstants[6 + i][i] = 1.0f;  // identity view
    // Material specular (0.9, 0.5, 0.2), power 6; the light's own specular (1, 0.8, 0.6).
    const DeviceMaterial material{{0.5f, 0.25f, 1.0f, 1.0f}, {}, {0.9f, 0.5f, 0.2f, 1.0f}, {}, 6.0f};
    const float lightSpecular[3] = {1.0f, 0.8f, 0.6f};
    ModelBaseMesh baseMesh{};
    ModelMeshState mesh{};
    mesh.baseMesh = &baseMesh;
    struct Case {
        const char* name;
        uint32_t type;  // 1 point, 2 spot
        float x;        // of the vertex, at z = 1, facing -z; the eye at the origin
        float range;    // of the light
        float normalZ;  // -1 faces the light, 1 turns away from it
        float cone;     // the spot factor by hand: inner half-angle 0.2, outer 0.6, falloff 2
    };
    // The cosine is 2 / 2.154, about 0.928, between cos 0.6 and cos 0.2. The ratio is then about
    // 0.667, and a falloff of 2 squares it to about 0.444.
    const float spotCos = 2.0f / std::sqrt(4.0f + 0.8f * 0.8f);  // the vertex at x 0.8 seen from the light
    const Case cases[] = {
        {"a point light straight ahead", 1, 0.0f, 100.0f, -1.0f, 1.0f},
        {"a point light to one side", 1, 0.8f, 100.0f, -1.0f, 1.0f},
        {"a point light out of range", 1, 0.8f, 1.5f, -1.0f, 0.0f},
        {"a point light behind the surface", 1, 0.8f, 100.0f, 1.0f, 0.0f},
        {"a spot light, between its cones, its falloff squared", 2, 0.8f, 100.0f, -1.0f,
         std::pow((spotCos - std::cos(0.6f)) / (std::cos(0.2f) - std::cos(0.6f)), 2.0f)},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        DeviceLight light{};
        light.type = c.type;
        light.diffuse[0] = 1.0f;
        for (int i = 0; i < 3; ++i) light.specular[i] = lightSpecular[i];
        light.position = {0, 0, -1};
        light.direction = {0, 0, 1};
        // At x = 0.8 the light is about 2.15 away, so a range of 1.5 cuts it off while 100 does
        // not.
        light.range = c.range;
        light.attenuation0 = 1.0f, light.attenuation1 = 0.5f;
        light.theta = 0.4f, light.phi = 1.2f, light.falloff = 2.0f;
        TestRenderer().deviceLights.light[0] = light;
        TestRenderer().deviceLights.held[0] = TestRenderer().deviceLights.enabled[0] = 1;
        TestRenderer().deviceLights.highestEnabled = 0;
        float vertex[20] = {c.x, 0, 1, 0, 0, c.normalZ};
        // The closing true asks for the specular colour in float 7 to be filled from the lights
        // and the material.
        ComputeToonVertexLighting(&mesh, material, vertex, 1, 1, nullptr, true);
        // Blinn-Phong by hand: V towards the eye, L towards the light, H their half way.
        const double px = c.x, pz = 1.0;
        const double vl = std::sqrt(px * px + pz * pz), vx = -px / vl, vz = -pz / vl;
        const double d = std::sqrt(px * px + 4.0), lx = -px / d, lz = -2.0 / d;
        const double hl = std::sqrt((vx + lx) * (vx + lx) + (vz + lz) * (vz + lz));
        // The normal has only a z part, so the dot product with the half vector needs just that
        // component. With the normal turned away the result is negative and the highlight drops to
        // zero.
        const double nh = ((vz + lz) / hl) * c.normalZ;
        const double reach = c.cone / (1.0 + 0.5 * d);
        uint32_t colors[2];
        std::memcpy(colors, &vertex[6], 8);
        for (int ch = 0; ch < 3; ++ch) {
            CAPTURE(ch);
            // Straight ahead nh is 1 and the reach is 0.5, so red is 0.5 * 1 * 0.9 = 0.45, or 115
            // of 255, and green is 0.5 * 0.8 * 0.5 = 0.2, or 51.
            const double h = nh > 0 ? std::pow(nh, 6.0) * reach * lightSpecular[ch] * material.specular[ch] : 0.0;
            const int expected = int(std::lround(255.0 * std::min(1.0, h)));
            // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
            // so channels 0, 1 and 2 shift by 16, 8 and 0.
            const int got = int(colors[1] >> (16 - 8 * ch) & 0xFF);
            // One step of difference is allowed, since the hand calculation runs in double and
            // rounds to the nearest value.
            CHECK(std::abs(got - expected) <= 1);
        }
        if (c.cone > 0 && c.normalZ < 0) CHECK((colors[1] & 0xFF0000u) != 0);  // a highlight shows
        CHECK(colors[0] == 0xFF7F3FFFu);                                       // the diffuse colour as without highlights
    }
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
}

TEST_CASE("toon vertex lighting under a turned view: each of several lights its own direction and colour") {
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
    // The view turns 0.5 about y and moves 3 along z; the device holds it transposed.
    const double turn = 0.5, c = std::cos(turn), s = std::sin(turn);
    const double view[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 3, 1}};
    // Each constant holds one column of the view, so a coordinate is a single dot product. The
    // movement view[3][2] = 3 therefore lands in the fourth component of constant 8. An
    // untransposed view would pass with the identity used above, but not here.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) TestRenderer().stateCache.engineVertexConstants[6 + j][i] = float(view[i][j]);
    const DeviceMaterial material{{0.5f, 0.25f, 1.0f, 1.0f}, {}, {0.9f, 0.6f, 0.3f, 1.0f}, {}, 8.0f};
    // Two directional lights around a point light, so that each light's terms are its own.
    struct Light {
        uint32_t type;
        double x, y, z;  // a directional light's direction, a point light's position
        double diffuse, ambient, specular[3];
    };
    const Light lights[3] = {{3, 0.3, -0.2, 1.0, 0.5, 0.05, {0.8, 0.7, 0.6}},
                             {1, 0.5, 1.0, -2.0, 0.4, 0.02, {0.5, 0.5, 0.9}},
                             {3, -0.6, 0.1, 0.8, 0.3, 0.0, {0.3, 0.9, 0.3}}};
    for (int i = 0; i < 3; ++i) {
        DeviceLight d{};
        d.type = lights[i].type;
        const Vec3 v = {float(lights[i].x), float(lights[i].y), float(lights[i].z)};
        (d.type == 3 ? d.direction : d.position) = v;
        d.diffuse[0] = float(lights[i].diffuse), d.ambient[0] = float(lights[i].ambient);
        for (int k = 0; k < 3; ++k) d.specular[k] = float(lights[i].specular[k]);
        d.range = 100.0f, d.attenuation0 = 1.0f, d.attenuation1 = 0.25f;
        TestRenderer().deviceLights.light[i] = d;
        TestRenderer().deviceLights.held[i] = TestRenderer().deviceLights.enabled[i] = 1;
    }
    TestRenderer().deviceLights.highestEnabled = 2;
    ModelBaseMesh baseMesh{};
    ModelMeshState mesh{};
    mesh.baseMesh = &baseMesh;
    struct Vertex {
        double p[3], n[3];
    };
    // Most normals are deliberately not of unit length, and the expected values normalise them, so
    // the lighting has to do so too. Positions off the axes give each light a different angle at
    // each vertex.
    const Vertex vertices[] = {
        {{0, 0, 0}, {0, 0, -1}},
        {{0.5, 0.2, -0.3}, {0.2, 0.1, -1}},
        {{-0.7, 0.4, 0.1}, {-0.5, 0.3, -0.8}},
        {{0.2, -0.6, 0.4}, {0, -1, -1}},
        {{0.3, 0.3, 0.3}, {1, 0, 0}},
    };
    const int count = int(sizeof vertices / sizeof vertices[0]);
    std::vector<float> buffer(size_t(count) * 20, 0.0f);
    for (int v = 0; v < count; ++v)
        for (int k = 0; k < 3; ++k) buffer[size_t(v) * 20 + k] = float(vertices[v].p[k]), buffer[size_t(v) * 20 + 3 + k] = float(vertices[v].n[k]);
    // The five vertices are lit in one call, so the 20-float stride and any state carried over
    // from one vertex to the next are tested as well.
    ComputeToonVertexLighting(&mesh, material, buffer.data(), count, 1, nullptr, true);

    // Blinn-Phong by hand in double: points go to the view as rows, p x view.
    using D3 = std::array<double, 3>;
    const auto unit = [](D3 a) {
        const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        return D3{a[0] / l, a[1] / l, a[2] / l};
    };
    const auto dot = [](D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // With w = 1 a point takes part in the view's movement; with w = 0 a direction is only turned.
    // The origin becomes (0, 0, 3) as a point, while a normal keeps its length.
    const auto toView = [&](D3 a, double w) {
        D3 r;
        for (int j = 0; j < 3; ++j) r[j] = a[0] * view[0][j] + a[1] * view[1][j] + a[2] * view[2][j] + w * view[3][j];
        return r;
    };
    bool someHighlight = false;
    for (int v = 0; v < count; ++v) {
        CAPTURE(v);
        const D3 p = {vertices[v].p[0], vertices[v].p[1], vertices[v].p[2]};
        const D3 n = unit({vertices[v].n[0], vertices[v].n[1], vertices[v].n[2]});
        // The eye is the origin of view space, so the direction towards it is the negated view
        // position.
        const D3 pv = toView(p, 1), nv = unit(toView(n, 0)), eye = unit({-pv[0], -pv[1], -pv[2]});
        double diffuse = 0, specular = 0, shine[3] = {0, 0, 0};
        for (const Light& l : lights) {
            D3 toLight, lv;
            double attenuation = 1;
            if (l.type == 3) {
                // A directional light's vector points the way the light travels, so it is negated
                // to point towards the light; such a light has no distance and keeps an
                // attenuation of 1.
                toLight = unit({-l.x, -l.y, -l.z});
                lv = unit(toView(toLight, 0));
            } else {
                const D3 d = {l.x - p[0], l.y - p[1], l.z - p[2]};
                const double distance = std::sqrt(dot(d, d));
                toLight = unit(d);
                attenuation = 1 / (1 + 0.25 * distance);
                const D3 at = toView({l.x, l.y, l.z}, 1);
                lv = unit({at[0] - pv[0], at[1] - pv[1], at[2] - pv[2]});
            }
            // The diffuse term can be taken in world space because the view only turns and moves,
            // which leaves angles unchanged. Ambient is added whole, even for a light behind the
            // surface.
            diffuse += std::max(0.0, dot(toLight, n)) * attenuation * l.diffuse + l.ambient;
            const double h = dot(unit({eye[0] + lv[0], eye[1] + lv[1], eye[2] + lv[2]}), nv);
            const double power = h > 0 ? std::pow(h, 8.0) : 0.0;
            // The specular colour counts a light only when the surface faces it. The float sum
            // below has no such condition, and it uses the light's red alone, without the
            // material.
            if (dot(nv, lv) > 0)
                for (int k = 0; k < 3; ++k) shine[k] += power * attenuation * l.specular[k] * material.specular[k];
            specular += power * attenuation * l.specular[0];
        }
        const float* out = &buffer[size_t(v) * 20];
        // The sums are capped at 0.999 rather than 1: three lights can add up to as much as 0.5 +
        // 0.4 + 0.3 + 0.07 = 1.27 here.
        CHECK(out[12] == doctest::Approx(std::min(0.999, diffuse)).epsilon(1e-4));
        CHECK(out[16] == doctest::Approx(std::min(0.999, specular)).epsilon(1e-4));
        uint32_t colors[2];
        std::memcpy(colors, &out[6], 8);
        CHECK(colors[0] == 0xFF7F3FFFu);
        for (int k = 0; k < 3; ++k) {
            CAPTURE(k);
            const int expected = int(std::lround(255.0 * std::min(1.0, shine[k])));
            CHECK(std::abs(int(colors[1] >> (16 - 8 * k) & 0xFF) - expected) <= 1);
            // A value above 8 is well clear of the tolerance of one step, so it proves a real
            // highlight.
            someHighlight = someHighlight || expected > 8;
        }
    }
    CHECK(someHighlight);  // the cases reach the highlights, not only their absence
    ForgetDeviceLights();
    InvalidateDeviceStateCache();
}
