// The carried shader pack on the real Direct3D 9 device under Wine inside Xvfb:
// the start-up log lines with and without pixel shader 2.0, the fixed programs
// against the platform's own assembler, declarations and single sends on the
// device, and lit, fogged, vertex-coloured, textured meshes (rigid, 4 and 8
// bones; point, directional and spot lights) drawn through the pack's programs
// from vertex buffers and through fixed function, read back and compared, also
// after the device is made again.
#include <doctest/doctest.h>

#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/projection.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/win/d3d_objects.h"
#include "graphics/recording_device.h"
#include "support/engine_test_support.h"
#include "win/graphics_win_support.h"
#include "win/shader_scene_support.h"
#include "graphics/shader_pack_fixtures.h"

#include <d3dcommon.h>

// The generator of the programs is build-time code of tools/make_shader_pack.
#include "tools/make_shader_pack/shader_assembler.cpp"
#include "tools/make_shader_pack/shader_programs.cpp"

using namespace pusher_engine;

namespace {

// The title is Latin text only; the size below gives 320 * 240 = 76800 pixels in each read-back.
constexpr char kTitle[] = "shader pack test";
constexpr int kWidth = 320, kHeight = 240;

// Per-channel difference allowed between the two roads: both light per vertex with the
// same equations; they differ in rounding and in how the rasteriser interpolates.
constexpr int kTolerance = 3;

// Holds a started engine for one scope, with the back screen as draw target. The REQUIREs end the
// test when there is no device, so code after the declaration can use it freely. Tests that read
// the log or undo an override do so after this scope has closed.
struct Engine {
    GraphicsEngine engine{kTitle, kWidth, kHeight, 32};
    Engine() {
        REQUIRE(engine.ok);
        REQUIRE(HasDirect3DDevice() == 1);
        REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    }
};

// ---------------------------------------------------------------- the meshes

struct Rows {
    // An affine transform for column vectors: the left 3x3 part turns, column 3 shifts, and the
    // fourth row is taken as 0, 0, 0, 1. The twelve floats lie row after row, so one Rows can be
    // copied straight into three shader constants.
    float m[3][4];
};

// Turns about x by ax first, then about y by ay, then shifts. There is no scale, so the same 3x3
// part also serves for normals and keeps their length.
Rows Rotation(float ax, float ay, float tx, float ty, float tz) {
    float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    // Ry * Rx, column vectors.
    Rows r{{{cy, sy * sx, sy * cx, tx}, {0, cx, -sx, ty}, {-sy, cy * sx, cy * cx, tz}}};
    return r;
}

// The common source both roads repack into their own vertex formats, so that they start from
// identical numbers. Rigid meshes leave bone and weight zero; 4-bone meshes fill the first four
// entries only.
struct MeshVertex {
    float p[3], n[3];
    uint32_t diffuse, specular;
    float uv[2];
    uint8_t bone[8];
    float weight[8];
};

// 13 * 13 gives 169 vertices and 12 * 12 * 2 = 288 triangles, well within 16-bit indices.
constexpr int kSide = 13;

// A sphere cap facing the camera at the origin, centre (0, 0, 12), radius 4.
void MakeMesh(int skinning, std::vector<MeshVertex>* vertices, std::vector<uint16_t>* indices) {
    vertices->clear();
    indices->clear();
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            // Maps the grid to -1..1 in both directions: column 0 gives -1, column 6 gives 0 and
            // column 12 gives 1.
            float u = -1 + 2.0f * float(i) / (kSide - 1), v = -1 + 2.0f * float(j) / (kSide - 1);
            // The direction from the sphere's centre points back along -z, towards the viewer. The
            // middle vertex gets the normal (0, 0, -1) and, after the scale by 4 and the shift by
            // 12, the position (0, 0, 8).
            float d[3] = {0.8f * u, 0.8f * v, -1};
            float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            MeshVertex m{};
            for (int k = 0; k < 3; ++k) {
                m.n[k] = d[k] / len;
                m.p[k] = 4 * m.n[k];
            }
            m.p[2] += 12;
            // Red follows u and blue follows v, each from 28 to 228, with green fixed at 200. The
            // sums stay positive and below 256, so no channel spills into its neighbour.
            m.diffuse = 0xFF000000u | uint32_t(128 + 100 * u) << 16 | 200u << 8 | uint32_t(128 + 100 * v);
            // Red runs from 10 to 70 and blue from 60 to 180; the top byte stays 0.
            m.specular = uint32_t(40 + 30 * v) << 16 | 90u << 8 | uint32_t(120 + 60 * u);
            m.uv[0] = (u + 1) / 2;
            m.uv[1] = (v + 1) / 2;
            if (skinning == 1) {
                // With u and v in -1..1 the first three weights stay between 0.15 and 0.35, and
                // the fourth takes the remainder, at least 0.05. All four are therefore positive
                // and add up to 1.
                float w[4] = {0.25f + 0.1f * u, 0.25f - 0.1f * v, 0.2f + 0.05f * u, 0};
                w[3] = 1 - w[0] - w[1] - w[2];
                for (int k = 0; k < 4; ++k) {
                    // Columns 0 to 5 use bones 0, 1, 2, 3 and columns 6 to 12 use 3, 2, 1, 0, so a
                    // mix-up in bone order shows as a different shape.
                    m.bone[k] = uint8_t(u < 0 ? k : 3 - k);
                    m.weight[k] = w[k];
                }
            } else if (skinning == 2) {
                float sum = 0;
                // The inner assignment runs first and its value is added to the sum. Each raw
                // weight is at least 1, so the division below has a nonzero divisor; at u = 0 the
                // sum is 10.8.
                for (int k = 0; k < 8; ++k) sum += m.weight[k] = 1 + 0.1f * float(k) + 0.05f * u * float(k % 3);
                for (int k = 0; k < 8; ++k) {
                    m.weight[k] /= sum;
                    // Shifting by the column makes neighbouring vertices pair the same weight with
                    // different bones, while each vertex still uses all eight once.
                    m.bone[k] = uint8_t((k + i) % 8);
                }
            }
            vertices->push_back(m);
        }
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            // a and b are neighbours in a row, c and d lie below them in the next one. The first
            // cell has a = 0, b = 1, c = 13, d = 14 and gives triangles 0, 1, 13 and 1, 14, 13,
            // which share one winding.
            uint16_t a = uint16_t(j * kSide + i), b = uint16_t(a + 1), c = uint16_t(a + kSide), d = uint16_t(c + 1);
            for (uint16_t x : {a, b, c, b, d, c}) indices->push_back(x);
        }
}

// Eight small, differing transforms, built from k alone, so both roads get the same set on each
// call. Bone 5, for example, turns by 0.05 and -0.01 and shifts by (0.1, -0.16, 0.2).
std::vector<Rows> Bones() {
    std::vector<Rows> bones;
    for (int k = 0; k < 8; ++k)
        bones.push_back(Rotation(0.04f * float(k % 3) - 0.03f, 0.05f * float(k % 4) - 0.06f, 0.1f * float(k % 2),
                                 -0.08f * float(k % 3), 0.2f * float(k % 2)));
    return bones;
}

// Used for rigid meshes only; for skinned ones the bone transforms take its place in both roads.
const Rows kWorld = Rotation(0.1f, 0.3f, 0.5f, -0.3f, 1.0f);

// ---------------------------------------------------------------- the scene state

struct Case {
    // One row of kCases: SetSceneState turns it into device state, and both drawing functions read
    // it again to choose vertex format or program number.
    const char* name;
    // 0 rigid, 1 four bones, 2 eight bones. The value is also multiplied into the vertex program
    // number, so it must stay in this range.
    int skinning;
    int lighting;
    // These numbers are Direct3D's own light types and are handed on unchanged; only 0 is special
    // and leaves the slot disabled.
    int lights[3];  // device slots 0-2: 0 off, 1 point, 2 spot, 3 directional
    int fog;        // 0 off, 1 exp, 2 exp2, 3 linear
    // These must be exactly 0 or 1: DrawFixedFunction adds the first two into the vertex stride.
    int vertexDiffuse, vertexSpecular, specular;
};

// Fills the fields for any of the three types; Direct3D ignores those a type does not use, such as
// the position of a directional light. The slot must be 0 to 2, as it indexes the colour and
// position tables.
DeviceLight MakeLight(int type, int slot) {
    DeviceLight l{};
    l.type = uint32_t(type);
    const float colors[3][4] = {{0.9f, 0.6f, 0.3f, 1}, {0.3f, 0.7f, 0.9f, 1}, {0.8f, 0.8f, 0.5f, 1}};
    std::memcpy(l.diffuse, colors[slot], sizeof l.diffuse);
    for (int i = 0; i < 4; ++i) {
        l.specular[i] = 1.0f;
        l.ambient[i] = 0.1f + 0.05f * float(slot);
    }
    // The range reaches far past the mesh, so no vertex is cut off by distance and only the
    // attenuation dims the light.
    l.range = 40;
    l.falloff = 1;
    // Direct3D divides by 0.6 + 0.05 * distance here. From slot 0 to the unmoved middle vertex the
    // distance is about 5.83, which gives a factor of about 1.12.
    l.attenuation0 = 0.6f;
    l.attenuation1 = 0.05f;
    // Direct3D takes these as full cone angles in radians, so the half angles are 0.25 and 0.55.
    // The unmoved middle vertex lies about 0.33 off the axis of slot 0's spot light, inside the
    // falloff band, so the falloff equation is exercised.
    l.theta = 0.5f;
    l.phi = 1.1f;
    const Vec3 positions[3] = {{-3, 3, 4}, {3, 2, 3}, {0, -3, 5}};
    l.position = positions[slot];
    Vec3 target{0, 0, 12};
    // Point and spot lights aim from their position at the sphere's centre: slot 0 gives (3, -3,
    // 8), made unit length below. A directional light replaces this with a direction that varies
    // by slot.
    Vec3 d{target.x - l.position.x, target.y - l.position.y, target.z - l.position.z};
    if (type == 3) d = Vec3{0.3f + 0.2f * float(slot), -0.5f, 1};
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    l.direction = Vec3{d.x / len, d.y / len, d.z / len};
    return l;
}

void SetSceneState(const Case& c, IDirect3DTexture9* texture) {
    SetTexturedSceneState(texture, kWidth, kHeight);
    // Point sampling takes a single texel without blending neighbours, and the checker texture has
    // just one level, so there is nothing for mip filtering to choose from.
    SetSamplerStateCached(0, d3d::kSampMagFilter, D3DTEXF_POINT);
    SetSamplerStateCached(0, d3d::kSampMinFilter, D3DTEXF_POINT);
    SetSamplerStateCached(0, d3d::kSampMipFilter, D3DTEXF_NONE);

    DeviceMaterial m{{0.8f, 0.7f, 0.9f, 1}, {0.3f, 0.35f, 0.3f, 1}, {0.6f, 0.6f, 0.6f, 0}, {0.05f, 0, 0.02f, 0}, 12};
    SetDeviceMaterial(&m);
    SetDeviceAmbient(0xFF202020);
    // All eight slots are switched off first, because lights from the previous case would
    // otherwise stay enabled.
    for (int i = 0; i < 8; ++i) SetDeviceLightEnable(i, 0);
    for (int i = 0; i < 3; ++i)
        if (c.lights[i]) {
            DeviceLight l = MakeLight(c.lights[i], i);
            SetDeviceLight(i, &l);
            SetDeviceLightEnable(i, 1);
        }
    SetLightingEnable(c.lighting);
    SetSpecularEnable(c.specular);
    SetVertexDiffuseSource(c.vertexDiffuse);
    SetVertexSpecularSource(c.vertexSpecular);
    SetFogColorState(0xFF8090A0);
    // Start and end matter for linear fog only: at distance 11 the factor is (14 - 11) / 6 = 0.5.
    SetFogStartEndState(8, 14);
    // The two densities give exp and exp2 similar strength: at distance 10 the factors are about
    // 0.449 for exp and 0.445 for exp2.
    SetFogDensityState(c.fog == 2 ? 0.09f : 0.08f);
    SetFogVertexModeState(c.fog);
    SetFogEnableState(c.fog != 0);
    // Last on purpose: DrawThroughShaders adds only the colour sources, specular and skinning to
    // the cached bases, so lights and fog have to be accounted for in the bases by then.
    RecomputeShaderIndexBases();
}

// ---------------------------------------------------------------- the two roads

void DrawFixedFunction(const Case& c, const std::vector<MeshVertex>& mesh, const std::vector<uint16_t>& indices) {
    // With no vertex or pixel shader bound, Direct3D 9 falls back to its fixed pipeline.
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
    // Forget the cached format and declaration, so that the format set below is not taken for one
    // already on the device. A shader draw in between binds a declaration, which replaces the
    // format there.
    TestRenderer().stateCache.fvf = 0;
    TestRenderer().stateCache.declaration = nullptr;
    // A vertex colour is part of the format only when the case uses it, so the data and the stride
    // below must make the same choice.
    uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | (c.vertexDiffuse ? D3DFVF_DIFFUSE : 0u) |
                   (c.vertexSpecular ? D3DFVF_SPECULAR : 0u);
    SetFVFCached(fvf);
    Matrix4x4 world;
    MakeIdentityMatrix(&world);
    std::vector<Rows> bones = Bones();
    // Rows is for column vectors and Direct3D's fixed pipeline uses row vectors, hence the swapped
    // indices: the x shift in kWorld.m[0][3] lands in world.m[3][0]. Skinned cases keep the
    // identity, since the blending below already includes the bone transforms.
    if (!c.skinning)
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 4; ++col) world.m[col][r] = kWorld.m[r][col];
    SetWorldMatrix(&world);
    // Vertices in the format's order; skinned ones blended here, normals made unit again.
    std::vector<float> data;
    for (const MeshVertex& v : mesh) {
        float p[3], n[3];
        if (c.skinning) {
            // Sums the weighted bone matrices first and transforms once with the result, which
            // equals blending the separately transformed points.
            float m[3][4] = {};
            for (int k = 0; k < (c.skinning == 1 ? 4 : 8); ++k)
                for (int r = 0; r < 3; ++r)
                    for (int col = 0; col < 4; ++col) m[r][col] += v.weight[k] * bones[v.bone[k]].m[r][col];
            for (int r = 0; r < 3; ++r) {
                p[r] = m[r][0] * v.p[0] + m[r][1] * v.p[1] + m[r][2] * v.p[2] + m[r][3];
                n[r] = m[r][0] * v.n[0] + m[r][1] * v.n[1] + m[r][2] * v.n[2];
            }
            // A weighted sum of differing rotations is not itself a rotation and shortens the
            // normal, which would darken the lighting.
            float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (float& x : n) x /= len;
        } else {
            std::memcpy(p, v.p, sizeof p);
            std::memcpy(n, v.n, sizeof n);
        }
        // Direct3D fixes this order for a flexible vertex format: position, normal, diffuse,
        // specular, texture coordinates.
        data.insert(data.end(), p, p + 3);
        data.insert(data.end(), n, n + 3);
        float bits;
        // The colour's four bytes are copied as they are into a float-sized slot, not converted to
        // a number. The comma keeps both steps under the one condition.
        if (c.vertexDiffuse) std::memcpy(&bits, &v.diffuse, 4), data.push_back(bits);
        if (c.vertexSpecular) std::memcpy(&bits, &v.specular, 4), data.push_back(bits);
        data.push_back(v.uv[0]);
        data.push_back(v.uv[1]);
    }
    // Position, normal and coordinates are 8 floats, 32 bytes; each colour adds 4, so a case with
    // both has a stride of 40.
    uint32_t stride = uint32_t(4 * (8 + c.vertexDiffuse + c.vertexSpecular));
    REQUIRE(GetDeviceCalls()->DrawIndexedPrimitiveUP(d3d::kPtTriangleList, uint32_t(mesh.size()),
                                                     uint32_t(indices.size() / 3), indices.data(), data.data(),
                                                     stride) >= 0);
}

// The model vertex layouts: position, bone bytes and weights, normal, colours, then
// the texture-coordinate set as four floats.
std::vector<uint8_t> ModelLayout(int skinning, const std::vector<MeshVertex>& mesh, uint32_t* stride) {
    // The writes below come to 48, 68 or 88 bytes for 0, 4 or 8 bones, of which 16 are the
    // coordinates. The base size must therefore be 32, 52 or 72 for the vertices to be packed
    // without a gap or overrun.
    int base = ShaderBaseLayoutSize(0, skinning);
    *stride = uint32_t(base + 16);
    std::vector<uint8_t> out;
    for (const MeshVertex& v : mesh) {
        size_t at = out.size();
        out.resize(at + *stride);
        uint8_t* o = out.data() + at;
        // Copies and moves on, so the order of the calls is the layout itself.
        auto put = [&](const void* p, size_t n) {
            std::memcpy(o, p, n);
            o += n;
        };
        put(v.p, 12);
        if (skinning) {
            int bones = skinning == 1 ? 4 : 8;
            uint8_t registers[8];
            // A bone occupies three constants, so the vertex stores a register offset, not a bone
            // number: bone 5 becomes 15, which is constant 109 when counted from 94. The largest
            // value, 21, fits a byte.
            for (int k = 0; k < bones; ++k) registers[k] = uint8_t(v.bone[k] * 3);
            put(registers, size_t(bones));
            put(v.weight, size_t(bones) * 4);
        }
        put(v.n, 12);
        // Unlike in the fixed-function format, both colours are stored in every case; whether they
        // are used is decided by the program number.
        put(&v.diffuse, 4);
        put(&v.specular, 4);
        // The set is four floats wide but the mesh has only u and v, so the other two are filled
        // with 1.
        const float coords[4] = {v.uv[0], v.uv[1], 1, 1};
        put(coords, 16);
    }
    return out;
}

// Releases whatever was created when the scope ends, also when a failing REQUIRE leaves the
// function early.
struct Buffers {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ~Buffers() {
        if (vertices) vertices->Release();
        if (indices) indices->Release();
    }
};

// 1 when the pack had programs for the state and the mesh was drawn through them.
int DrawThroughShaders(const Case& c, const std::vector<MeshVertex>& mesh, const std::vector<uint16_t>& indices) {
    // Vertex diffuse counts 4, vertex specular 2 and the specular switch 1, so a case with diffuse
    // and specular adds 5. Vertex numbers also move up by 8192 for each skinning step; pixel
    // numbers do not depend on skinning.
    int offsets = (c.vertexDiffuse ? 4 : 0) + (c.vertexSpecular ? 2 : 0) + (c.specular ? 1 : 0);
    int vertexShader = TestRenderer().stateCache.shaderVertexIndexBase + offsets + c.skinning * 0x2000;
    int pixelShader = TestRenderer().stateCache.shaderPixelIndexBase + offsets;
    // Leaves before anything is drawn when either program is missing; DrawBoth treats that as a
    // failure.
    if (!SetShaderPackVertexShader(vertexShader) || !SetShaderPackPixelShader(pixelShader)) return 0;
    // The declaration with the mesh's texture coordinates.
    SetVertexDeclarationCached(GetShaderVertexDeclaration(ShaderDeclarationIndex(0, c.skinning, 1)));
    if (c.skinning) {
        std::vector<Rows> bones = Bones();
        // Eight bones fill constants 94 to 117, also for 4-bone meshes. One pointer is enough
        // because the Rows lie one after another in the vector.
        SetEngineVertexConstantF(94, int(bones.size()) * 3, &bones[0].m[0][0]);
    } else {
        SetEngineVertexConstantF(94, 3, &kWorld.m[0][0]);
    }
    uint32_t stride = 0;
    std::vector<uint8_t> layout = ModelLayout(c.skinning, mesh, &stride);
    IDirect3DDevice9* device = TestRenderer().d3d.device;
    Buffers b;
    REQUIRE(SUCCEEDED(device->CreateVertexBuffer(UINT(layout.size()), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                                 &b.vertices, nullptr)));
    REQUIRE(SUCCEEDED(device->CreateIndexBuffer(UINT(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                D3DPOOL_MANAGED, &b.indices, nullptr)));
    void* p = nullptr;
    // Offset and size 0 lock the whole buffer.
    REQUIRE(SUCCEEDED(b.vertices->Lock(0, 0, &p, 0)));
    std::memcpy(p, layout.data(), layout.size());
    b.vertices->Unlock();
    REQUIRE(SUCCEEDED(b.indices->Lock(0, 0, &p, 0)));
    std::memcpy(p, indices.data(), indices.size() * 2);
    b.indices->Unlock();
    device->SetStreamSource(0, b.vertices, 0, stride);
    device->SetIndices(b.indices);
    SendLightConstantsIfDirty();  // as the engine's own draws do just before drawing
    HRESULT hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(mesh.size()), 0, UINT(indices.size() / 3));
    // Unbind before checking the result: a failing REQUIRE leaves at once, and the device would
    // keep its own references to the buffers.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    REQUIRE(SUCCEEDED(hr));
    return 1;
}

// The caller owns the returned texture and has to take it off stage 0 and release it. Neighbouring
// texels alternate, so a shift in the texture coordinates changes colours at once.
IDirect3DTexture9* MakeCheckerTexture() {
    IDirect3DTexture9* texture = nullptr;
    REQUIRE(SUCCEEDED(TestRenderer().d3d.device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)));
    D3DLOCKED_RECT r;
    REQUIRE(SUCCEEDED(texture->LockRect(0, &r, nullptr, 0)));
    // Pitch is in bytes and may exceed the row's 32, so it is divided by 4 and used as the row
    // step.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            static_cast<uint32_t*>(r.pBits)[y * (r.Pitch / 4) + x] = (x + y) % 2 ? 0xFFFFFFFF : 0xFFC0A070;
    texture->UnlockRect(0);
    return texture;
}

// Pixel (x, y) ends up at index y * 320 + x, so two read-backs can be compared index by index.
std::vector<uint32_t> ReadScreen() {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, kWidth, kHeight});
    REQUIRE(p.ok);
    std::vector<uint32_t> out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.push_back(Rgb(p, x, y));
    return out;
}

struct Comparison {
    int largest = 0;             // largest per-channel difference
    int over = 0;                // pixels with a channel beyond the tolerance
    int drawnA = 0, drawnB = 0;  // pixels that differ from the background
};

// Both images must be equally large, since b is indexed by a's length. A pixel counts once by its
// worst channel: 0x102030 against 0x132034 differs by 3, 0 and 4, so it adds one to over.
Comparison Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t background) {
    Comparison c;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)));
        c.largest = std::max(c.largest, worst);
        c.over += worst > kTolerance;
        c.drawnA += a[i] != background;
        c.drawnB += b[i] != background;
    }
    return c;
}

// The rows cover all three skinnings and each fog mode. The test that remakes the device picks row
// 5 by index, so inserting a row before it changes what that test draws.
const Case kCases[] = {
    {"rigid, point + spot + directional, linear fog, both vertex colours, specular", 0, 1, {1, 2, 3}, 3, 1, 1, 1},
    {"rigid, one directional light, material colours, specular", 0, 1, {3, 0, 0}, 0, 0, 0, 1},
    {"rigid, three point lights, exp fog, no specular", 0, 1, {1, 1, 1}, 1, 0, 0, 0},
    {"rigid, three spot lights, exp2 fog, vertex specular colour", 0, 1, {2, 2, 2}, 2, 0, 1, 1},
    {"rigid, lighting off, vertex colours, linear fog", 0, 0, {1, 3, 0}, 3, 1, 1, 1},
    {"4 bones, point + spot + directional, exp fog, vertex diffuse, specular", 1, 1, {1, 2, 3}, 1, 1, 0, 1},
    {"4 bones, lighting on and no light: the fixed vertex program 32774", 1, 1, {0, 0, 0}, 0, 1, 1, 0},
    {"8 bones, spot + point, exp2 fog, vertex specular, specular", 2, 1, {2, 0, 1}, 2, 0, 1, 1},
    {"8 bones, directional lights in slots 1 and 2, linear fog, material colours", 2, 1, {0, 3, 3}, 3, 0, 0, 1},
};

// Draws the case through both roads; returns the two read-backs (fixed function first).
void DrawBoth(const Case& c, IDirect3DTexture9* texture, std::vector<uint32_t>* fixed, std::vector<uint32_t>* shaded) {
    std::vector<MeshVertex> mesh;
    std::vector<uint16_t> indices;
    MakeMesh(c.skinning, &mesh, &indices);
    REQUIRE(ClearDrawTarget() == 0);
    // The state is set in full before each road, so the second draw does not depend on what the
    // first one left behind.
    SetSceneState(c, texture);
    DrawFixedFunction(c, mesh, indices);
    *fixed = ReadScreen();
    REQUIRE(ClearDrawTarget() == 0);
    SetSceneState(c, texture);
    REQUIRE(DrawThroughShaders(c, mesh, indices) == 1);
    *shaded = ReadScreen();
    // Leave no program bound for whatever draws next.
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
}

std::string LogText() { return ReadFileText("Log.txt"); }

}  // namespace

TEST_CASE("the shader road draws what fixed function draws") {
    Engine e;
    REQUIRE(TestRenderer().stateCache.shadersInUse == 1);
    IDirect3DTexture9* texture = MakeCheckerTexture();
    for (const Case& c : kCases) {
        CAPTURE(std::string(c.name));
        std::vector<uint32_t> fixed, shaded;
        DrawBoth(c, texture, &fixed, &shaded);
        // The top left pixel of the fixed-function image serves as the background, so the mesh
        // must not reach that corner.
        Comparison cmp = Compare(fixed, shaded, fixed[0]);
        MESSAGE(std::string(c.name) << ": largest channel difference " << cmp.largest);
        // Two empty screens would match perfectly; requiring over 5000 of the 76800 pixels on each
        // side rules that out.
        CHECK(cmp.drawnA > 5000);  // the mesh covers a good part of the screen
        CHECK(cmp.drawnB > 5000);
        CHECK(cmp.over == 0);
    }
    // Taken off the stage first, so that the device does not hold on to the texture after the
    // release.
    SetStageTexture(0, nullptr);
    texture->Release();
}

TEST_CASE("after the device is made again the shaders are created again and draw the same pixels") {
    Engine e;
    // Four bones, all three light types and exp fog, so bone constants, light constants and the
    // program itself all have to be sent again.
    const Case& c = kCases[5];
    IDirect3DTexture9* texture = MakeCheckerTexture();
    std::vector<uint32_t> fixed, before, after;
    DrawBoth(c, texture, &fixed, &before);
    // More than the fixed pair exists by now, because drawing created the case's own programs.
    CHECK(CountShaderPackObjects() > 2);
    // The texture belongs to the device about to be replaced, so it is given up here and made
    // again afterwards.
    SetStageTexture(0, nullptr);
    texture->Release();

    REQUIRE(RestoreGraphSystem() == 0);
    REQUIRE(TestRenderer().stateCache.shadersInUse == 1);
    CHECK(CountShaderPackObjects() == 2);  // the fixed pair; the rest on first use
    REQUIRE(SetDrawTarget(kDrawScreenBack) == 0);
    texture = MakeCheckerTexture();
    DrawBoth(c, texture, &fixed, &after);
    CHECK(CountShaderPackObjects() > 2);
    // Exact equality, without the tolerance: this compares the shader road with itself.
    CHECK(after == before);
    SetStageTexture(0, nullptr);
    texture->Release();
}

TEST_CASE("start-up uses the pack with shader model 2.0 and never loads it without pixel shader 2.0") {
    // The two messages differ at their ends and neither contains the other, so each can be counted
    // separately in the log.
    const char kUsing[] = "プログラマブルシェーダーを使用します";
    const char kNotUsing[] = "プログラマブルシェーダーを使用しません";
    SUBCASE("the device offers shader model 2.0") {
        {
            Engine e;
            CHECK(IsShaderPackLoaded() == 1);
            CHECK(TestRenderer().stateCache.shadersInUse == 1);
        }
        // Read only after the engine's scope has closed.
        std::string log = LogText();
        CHECK(CountOccurrences(log, kUsing) == 1);
        CHECK(CountOccurrences(log, kNotUsing) == 0);
    }
    SUBCASE("vertex shader 2.0 but pixel shader 1.4") {
        // 0xFFFF0104 is Direct3D's version number for pixel shader 1.4. The override has to be in
        // place before the engine starts, and is taken back below so that later tests see the real
        // device again.
        SetShaderCapsForTesting(0, 0xFFFF0104);
        SetCarriedShaderImageForTesting(nullptr, 0);  // nothing loaded before
        {
            Engine e;
            CHECK(IsShaderPackLoaded() == 0);
            CHECK(TestRenderer().stateCache.shadersInUse == 0);
            // Without a loaded pack even the fixed program's number is refused with 0.
            CHECK(SetShaderPackVertexShader(kFixedVertexShader) == 0);
        }
        SetShaderCapsForTesting(0, 0);
        std::string log = LogText();
        CHECK(CountOccurrences(log, kNotUsing) == 1);
        CHECK(CountOccurrences(log, kUsing) == 0);
    }
    SUBCASE("a damaged carried image turns shaders off with the memory message") {
        // Only the first half of the image is kept. The vector outlives the engine, and the
        // override is removed before the vector goes.
        std::vector<uint8_t> damaged(kCarriedShaderImage, kCarriedShaderImage + kCarriedShaderImageSize / 2);
        SetCarriedShaderImageForTesting(damaged.data(), uint32_t(damaged.size()));
        {
            Engine e;
            CHECK(TestRenderer().stateCache.shadersInUse == 0);
        }
        SetCarriedShaderImageForTesting(nullptr, 0);
        std::string log = LogText();
        CHECK(CountOccurrences(log, "シェーダーコードを展開するメモリ領域の確保に失敗しました") == 1);
        // The failed unpacking is reported first-hand and the engine still starts, just without
        // shaders.
        CHECK(CountOccurrences(log, kNotUsing) == 1);
    }
}

namespace {

// A carried image whose vertex slots 2048, 8192, 16384 and 24576 hold the carried
// rigid unlit program, so that the device takes them whatever their declaration.
std::vector<uint8_t> ImageForDeclarations() {
    // The carried pack has to be loaded before its code table can be read; the programs are then
    // copied into vectors of their own.
    REQUIRE(LoadShaderPack() == 1);
    const ShaderPackCodeTable* t = GetShaderPackCodeTable();
    std::vector<uint8_t> program(t->vertex[0], t->vertex[0] + t->vertexSize[0]);
    std::vector<uint8_t> fixedPixel(t->pixel[kFixedPixelShader], t->pixel[kFixedPixelShader] + t->pixelSize[kFixedPixelShader]);
    std::vector<uint8_t> fixedVertex(t->vertex[kFixedVertexShader],
                                     t->vertex[kFixedVertexShader] + t->vertexSize[kFixedVertexShader]);
    // A zeroed index means that slots not filled below stay empty, which the test relies on when
    // it asks for number 4096.
    std::vector<uint8_t> pack(kShaderPackIndexSize, 0);
    for (int n : {2048, 8192, 16384, 24576}) PutPackSlot(&pack, n, program);
    PutPackSlot(&pack, kFixedVertexShader, fixedVertex);
    // Pixel slots follow all the vertex slots in the index, hence the added offset.
    PutPackSlot(&pack, kShaderPackVertexShaders + kFixedPixelShader, fixedPixel);
    return ImageAroundPack(pack);
}

}  // namespace

TEST_CASE("on the device: each number's declaration, one SetVertexShader for the same shader twice") {
    std::vector<uint8_t> image = ImageForDeclarations();
    SetCarriedShaderImageForTesting(image.data(), uint32_t(image.size()));
    {
        Engine e;
        REQUIRE(TestRenderer().stateCache.shadersInUse == 1);
        DeviceCalls* real = GetDeviceCalls();
        // The recorder stands in front of the real device calls, so a call is both counted and
        // carried out, and the device itself can be asked for the result.
        RecordingDevice recorder(real);
        SetDeviceCalls(&recorder);
        struct Number {
            int shader, declaration;
        };
        // The four declarations differ from one another, so the first selection of each number has
        // to send a new one. They are looked up in steps of nine: number 2048 with declaration 3
        // is entry 27.
        for (Number n : {Number{2048, 3}, Number{8192, 1}, Number{16384, 2}, Number{24576, 0}}) {
            CAPTURE(n.shader);
            recorder.Clear();
            REQUIRE(SetShaderPackVertexShader(n.shader) == 1);
            // The second selection must still succeed but send nothing, which the counts of 1
            // below show.
            REQUIRE(SetShaderPackVertexShader(n.shader) == 1);
            CHECK(recorder.Count("SetVertexShader") == 1);
            CHECK(recorder.Count("SetVertexDeclaration") == 1);
            CHECK(TestRenderer().stateCache.declaration == GetShaderVertexDeclaration(n.declaration * 9));
            IDirect3DVertexDeclaration9* onDevice = nullptr;
            REQUIRE(SUCCEEDED(TestRenderer().d3d.device->GetVertexDeclaration(&onDevice)));
            CHECK(onDevice == GetShaderVertexDeclaration(n.declaration * 9));
            // GetVertexDeclaration adds a reference for the caller, which has to be given back.
            if (onDevice) onDevice->Release();
        }
        // A slot the pack leaves empty selects nothing and sends nothing.
        recorder.Clear();
        CHECK(SetShaderPackVertexShader(4096) == 0);
        CHECK(recorder.calls.empty());
        // The real calls go back in before the recorder is destroyed at the end of this scope,
        // ahead of the engine.
        SetDeviceCalls(real);
    }
    SetCarriedShaderImageForTesting(nullptr, 0);
}

namespace {

// The platform's own assembler, loaded at run time: the independent reference for
// the byte code our assembler writes.
using AssembleCall = HRESULT(WINAPI*)(const void*, SIZE_T, const char*, const void*, void*, UINT, ID3DBlob**,
                                      ID3DBlob**);

// Drops comment blocks from Direct3D byte code, so that comparisons see only the program. A token
// with low word 0xFFFE opens a comment, and bits 16 to 30 give its length in tokens: 0x0002FFFE is
// skipped with the two after it. The first token is the version and is kept.
std::vector<uint32_t> WithoutComments(const uint8_t* code, size_t size) {
    std::vector<uint32_t> tokens(size / 4);
    std::memcpy(tokens.data(), code, tokens.size() * 4);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if ((tokens[i] & 0xFFFF) == 0xFFFE && i > 0) {
            i += tokens[i] >> 16 & 0x7FFF;
            continue;
        }
        out.push_back(tokens[i]);
    }
    return out;
}

}  // namespace

TEST_CASE("the carried programs are the byte code the platform's assembler makes of their text") {
    HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
    REQUIRE(compiler != nullptr);
    auto assemble = reinterpret_cast<AssembleCall>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DAssemble")));
    const bool found = assemble != nullptr;
    REQUIRE(found);
    // Seven pixel programs, and seven vertex programs for each of the three skinnings, make 28
    // texts in all.
    std::vector<std::string> texts = {PixelProgramText(0, 0), PixelProgramText(1, 0), PixelProgramText(1, 1),
                                      ToonPixelProgramText(0, 0), ToonPixelProgramText(1, 2), BumpPixelProgramText(0),
                                      BumpPixelProgramText(1)};
    for (int skinning = 0; skinning < 3; ++skinning) {
        VertexProgramKey all{skinning, 1, {1, 2, 3}, 3, 1, 1, 1, 0, 0, 0};
        VertexProgramKey plain{skinning, 1, {3, 0, 0}, 1, 0, 0, 0, 0, 0, 0};
        VertexProgramKey unlit{skinning, 0, {0, 0, 0}, 2, 1, 0, 0, 0, 0, 0};
        VertexProgramKey spots{skinning, 1, {2, 2, 1}, 0, 0, 1, 1, 0, 0, 0};
        VertexProgramKey toon{skinning, 0, {1, 2, 3}, 1, 1, 1, 0, 1, 0, 0};
        VertexProgramKey bump{skinning, 0, {1, 2, 3}, 2, 1, 1, 0, 0, 1, 0};
        for (const VertexProgramKey& k : {all, plain, unlit, spots, toon, bump}) texts.push_back(VertexProgramText(k));
        texts.push_back(OutlineProgramText(skinning, skinning + 1));
    }
    for (const std::string& text : texts) {
        CAPTURE(text);
        std::vector<uint8_t> ours;
        std::string error;
        REQUIRE(AssembleShaderProgram(text, &ours, &error));
        ID3DBlob* blob = nullptr;
        ID3DBlob* errors = nullptr;
        HRESULT hr = assemble(text.data(), text.size(), "program", nullptr, nullptr, 0, &blob, &errors);
        // The message blob is handled apart from the result, so the assembler's text is shown
        // before the REQUIRE below can end the test.
        if (errors) {
            MESSAGE(std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()));
            errors->Release();
        }
        REQUIRE(SUCCEEDED(hr));
        REQUIRE(blob);
        std::vector<uint32_t> theirs =
            WithoutComments(static_cast<const uint8_t*>(blob->GetBufferPointer()), blob->GetBufferSize());
        // The tokens have been copied out by now, so the blob can go before the comparison.
        blob->Release();
        CHECK(WithoutComments(ours.data(), ours.size()) == theirs);
    }
    FreeLibrary(compiler);
}
