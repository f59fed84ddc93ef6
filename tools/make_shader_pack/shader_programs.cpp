// shader_programs.cpp - the engine's shader programs and the pack built from them.
//
// Constant registers the engine fills (vertex): c0 (0, 1, 0, 0); c1 global ambient x
// material ambient + emissive; c2-c5 projection and c6-c9 view (transposed); c10 fog
// (end / (end - start), -1 / (end - start), density, e); c11-c13 material diffuse,
// specular, power; per device light k (0 to 2) at b = 14 + 7k: position and direction
// in view space, (cos phi/2, cos theta/2, falloff, range), (attenuation 0, 1, 2), then
// the light's ambient, diffuse and specular colours times the material's; c60 + 2k and
// c61 + 2k the light's own diffuse and specular colours (for meshes with their own
// colours), c70 + k its own ambient colour, c74 the device's ambient colour (the toon
// ramps sum these as they are); c88-c89 texture-coordinate transform rows; c94 on the
// world matrix or the bone matrices (three rows each). Pixel: c1 material diffuse, c5
// the texture factor.
//
// Unlit programs also write the toon ramps' coordinates (u of t1 the diffuse sum with
// the ambient terms, u of t2 the highlight sum, red parts only, clamped to 0..0.999),
// per vertex as the CPU road does, for the toon pixel programs; those with highlights
// on also the highlight colour as lighting makes it (see AddLight: the light's
// specular colour times the material's or the vertex's) into t4, clamped, for the toon
// materials that add it.
// Every program writes the sphere map's coordinates into t3 from the unit view-space
// normal: (0.5 + 0.5 x, 0.5 - 0.5 y).
//
// Bump programs (vertex number + 2048: the buffers carry tangent, binormal and normal as
// normals 0, 1 and 2) light per texel: unlit (the bump material switches lighting off),
// they write the direction towards the lights in the vertex's tangent space into the
// diffuse colour (0.5 + 0.5 d; the lights' own diffuse sums weight each direction) and
// the lights' diffuse colours times the material's (or the vertex's), attenuated, into
// the specular colour. The bump pixel program takes the normal map's texel on sampler 1
// as a tangent-space normal n and draws texture x saturate(c6 + specular x
// saturate(4 (n - 0.5).(diffuse - 0.5))), as fixed function's dot-product stage does;
// c6 holds the ambient and emissive term. Bump materials draw no highlights.
//
// Lighting follows the fixed-function rules of the device: per-vertex, in view space,
// local viewer, attenuation 1 / (a0 + a1 d + a2 d^2) inside the range, spot cone with
// falloff, specular only where the light reaches the front of the surface, colours
// clamped to 0..1 per vertex.
#include "tools/make_shader_pack/shader_programs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/file/archive_writer.h"
#include "engine/file/engine_lz.h"
#include "engine/graphics/shader_pack.h"
#include "tools/make_shader_pack/shader_assembler.h"

using namespace pusher_engine;

namespace {

class Text {
public:
    void operator()(const char* format, ...) {
        char line[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text_ += line;
        text_ += '\n';
    }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// Input registers by meaning (bound by the declarations' usages).
constexpr int kInPosition = 0, kInIndices0 = 1, kInIndices1 = 2, kInWeights0 = 3, kInWeights1 = 4, kInNormal = 5,
              kInDiffuse = 6, kInSpecular = 7, kInTexCoord = 8, kInBinormal = 9, kInBumpNormal = 10;
// In the bump layouts normal 0 is the tangent.
constexpr int kInTangent = kInNormal;
// The vertex programs' own constants: (0.5, -0.5, a length below which a direction is none, 0).
constexpr int kVertexLocalConstant = 76;
// The pixel programs' own constants: (0.5, 4, 0, 0).
constexpr int kPixelLocalConstant = 20;

// Blends the bone rows into r3, r4, r5 (the rows of the vertex's world matrix).
void BlendBones(Text& t, int skinning) {
    int sets = skinning == 2 ? 2 : 1;
    for (int set = 0; set < sets; ++set) {
        t("mova a0, v%d", set ? kInIndices1 : kInIndices0);
        int weights = set ? kInWeights1 : kInWeights0;
        for (int bone = 0; bone < 4; ++bone) {
            const char comp = "xyzw"[bone];
            for (int row = 0; row < 3; ++row) {
                if (set == 0 && bone == 0)
                    t("mul r%d, v%d.%c, c[a0.%c+%d]", 3 + row, weights, comp, comp, 94 + row);
                else
                    t("mad r%d, v%d.%c, c[a0.%c+%d], r%d", 3 + row, weights, comp, comp, 94 + row, 3 + row);
            }
        }
    }
}

// Adds light k of the given type to the ambient (r4), diffuse (r5) and specular (r6) sums.
// r1 view position, r2 view normal, r7 direction to the eye.
void AddLight(Text& t, const VertexProgramKey& key, int k, int type) {
    const int b = 14 + 7 * k;
    const int position = b, direction = b + 1, cone = b + 2, attenuation = b + 3, ambient = b + 4;
    if (type == 3) {
        t("nrm r8.xyz, -c%d", direction);  // towards the light
        t("mov r9.z, c0.y");               // no attenuation
    } else {
        t("add r8.xyz, c%d, -r1", position);
        t("dp3 r8.w, r8, r8");  // d^2
        t("rsq r9.w, r8.w");    // 1 / d
        t("mul r8.xyz, r8, r9.w");
        t("mul r9.y, r8.w, r9.w");  // d
        t("mad r9.z, c%d.y, r9.y, c%d.x", attenuation, attenuation);
        t("mad r9.z, c%d.z, r8.w, r9.z", attenuation);
        t("rcp r9.z, r9.z");
        t("sge r9.x, c%d.w, r9.y", cone);  // beyond the range nothing arrives
        t("mul r9.z, r9.z, r9.x");
        if (type == 2) {
            t("nrm r10.xyz, c%d", direction);
            t("dp3 r9.x, -r8, r10");  // cosine to the spot axis
            t("add r9.x, r9.x, -c%d.x", cone);
            t("add r10.w, c%d.y, -c%d.x", cone, cone);
            t("rcp r10.w, r10.w");
            t("mul r9.x, r9.x, r10.w");
            t("max r9.x, r9.x, c0.x");
            t("min r9.x, r9.x, c0.y");
            t("pow r9.x, r9.x, c%d.z", cone);
            t("mul r9.z, r9.z, r9.x");
        }
    }
    t("mad r4, r9.z, c%d, r4", ambient);
    t("dp3 r9.x, r2, r8");
    t("max r9.x, r9.x, c0.x");
    t("mul r9.y, r9.x, r9.z");
    if (key.vertexDiffuse) {
        t("mul r11, v%d, c%d", kInDiffuse, 60 + 2 * k);
        t("mad r5, r9.y, r11, r5");
    } else {
        t("mad r5, r9.y, c%d, r5", b + 5);
    }
    if (key.specular) {
        t("add r10.xyz, r7, r8");
        t("nrm r3.xyz, r10");  // half vector
        t("dp3 r10.x, r2, r3");
        t("max r10.x, r10.x, c0.x");
        t("pow r10.x, r10.x, c13.x");
        t("slt r10.y, c0.x, r9.x");  // only on the lit side
        t("mul r10.x, r10.x, r10.y");
        t("mul r10.x, r10.x, r9.z");
        if (key.vertexSpecular) {
            t("mul r3, v%d, c%d", kInSpecular, 61 + 2 * k);
            t("mad r6, r10.x, r3, r6");
        } else {
            t("mad r6, r10.x, c%d, r6", b + 6);
        }
    }
}

// Adds light k to the toon sums: diffuse r4.x, highlight r6.x. r1 view position,
// r2 view normal, r7 direction to the eye. Lights of the ramps have no range limit and
// a linear cone, as on the CPU road. With `highlight` the highlight colour is summed
// into r0 as the lit programs sum it: within the range, the cone with its falloff,
// only on the lit side.
void AddToonLight(Text& t, const VertexProgramKey& key, int k, int type) {
    const int b = 14 + 7 * k;
    const int position = b, direction = b + 1, cone = b + 2, attenuation = b + 3;
    const bool highlight = key.toonHighlight != 0;
    if (type == 3) {
        t("nrm r8.xyz, -c%d", direction);
        t("mov r9.z, c0.y");
        if (highlight) t("mov r11.x, c0.y");
    } else {
        t("add r8.xyz, c%d, -r1", position);
        t("dp3 r8.w, r8, r8");
        t("rsq r9.w, r8.w");
        t("mul r8.xyz, r8, r9.w");
        t("mul r9.y, r8.w, r9.w");
        t("mad r9.z, c%d.y, r9.y, c%d.x", attenuation, attenuation);
        t("mad r9.z, c%d.z, r8.w, r9.z", attenuation);
        t("rcp r9.z, r9.z");
        if (highlight) {
            t("sge r11.x, c%d.w, r9.y", cone);  // beyond the range no highlight arrives
            t("mul r11.x, r11.x, r9.z");
        }
        if (type == 2) {
            t("nrm r10.xyz, c%d", direction);
            t("dp3 r9.x, -r8, r10");
            t("add r9.x, r9.x, -c%d.x", cone);
            t("add r10.w, c%d.y, -c%d.x", cone, cone);
            t("rcp r10.w, r10.w");
            t("mul r9.x, r9.x, r10.w");
            t("max r9.x, r9.x, c0.x");
            t("min r9.x, r9.x, c0.y");
            if (highlight) {
                t("pow r11.y, r9.x, c%d.z", cone);
                t("mul r11.x, r11.x, r11.y");
            }
            t("mul r9.z, r9.z, r9.x");
        }
    }
    t("dp3 r9.x, r2, r8");
    if (highlight) t("slt r11.z, c0.x, r9.x");  // only on the lit side
    t("max r9.x, r9.x, c0.x");
    t("mul r9.x, r9.x, r9.z");
    t("mad r4.x, r9.x, c%d.x, r4.x", 60 + 2 * k);
    t("add r4.x, r4.x, c%d.x", 70 + k);
    t("add r10.xyz, r7, r8");
    t("nrm r3.xyz, r10");
    t("dp3 r10.x, r2, r3");
    t("max r10.x, r10.x, c0.x");
    t("pow r10.x, r10.x, c13.x");
    if (highlight) {
        t("mul r11.y, r10.x, r11.z");
        t("mul r11.y, r11.y, r11.x");
        if (key.vertexSpecular) {
            t("mul r3, v%d, c%d", kInSpecular, 61 + 2 * k);
            t("mad r0.xyz, r11.y, r3, r0");
        } else {
            t("mad r0.xyz, r11.y, c%d, r0", b + 6);
        }
    }
    if (type != 3) t("mul r10.x, r10.x, r9.z");
    t("mad r6.x, r10.x, c%d.x, r6.x", 61 + 2 * k);
}

void ToonRamps(Text& t, const VertexProgramKey& key) {
    t("nrm r7.xyz, -r1");
    t("mov r4, c0.x");
    t("mov r6, c0.x");
    // The world position is spent: r0 sums the highlight colour.
    if (key.toonHighlight) t("mov r0, c0.x");
    for (int k = 0; k < 3; ++k)
        if (key.lightType[k]) AddToonLight(t, key, k, key.lightType[k]);
    if (key.toonHighlight) {
        t("max r0.xyz, r0, c0.x");
        t("min oT4.xyz, r0, c0.y");
    }
    t("add r4.x, r4.x, c74.x");
    t("mov r4.w, c0.x");  // v of both ramps is 0
    t("max r4.x, r4.x, c0.x");
    t("min oT1.xy, r4.xw, c%d.x", kToonClampConstant);
    t("max r6.x, r6.x, c0.x");
    t("mov r6.w, c0.x");
    t("min oT2.xy, r6.xw, c%d.x", kToonClampConstant);
}

// Vertex register `in` taken to view space by the world rows and the view, unit length, into r`out`.
void ToView(Text& t, int in, const char reg, const int rows[3], int out) {
    for (int i = 0; i < 3; ++i) t("dp3 r8.%c, v%d, %c%d", "xyz"[i], in, reg, rows[i]);
    for (int i = 0; i < 3; ++i) t("dp3 r9.%c, r8, c%d", "xyz"[i], 6 + i);
    t("nrm r%d.xyz, r9", out);
}

// Adds light k to the bump sums: the weighted direction towards it r3, the diffuse colour
// r5. r1 view position. Attenuation, range and cone as the lit programs take them.
void AddBumpLight(Text& t, const VertexProgramKey& key, int k, int type) {
    const int b = 14 + 7 * k;
    const int position = b, direction = b + 1, cone = b + 2, attenuation = b + 3, diffuse = b + 5;
    if (type == 3) {
        t("nrm r8.xyz, -c%d", direction);
        t("mov r9.z, c0.y");
    } else {
        t("add r8.xyz, c%d, -r1", position);
        t("dp3 r8.w, r8, r8");
        t("rsq r9.w, r8.w");
        t("mul r8.xyz, r8, r9.w");
        t("mul r9.y, r8.w, r9.w");
        t("mad r9.z, c%d.y, r9.y, c%d.x", attenuation, attenuation);
        t("mad r9.z, c%d.z, r8.w, r9.z", attenuation);
        t("rcp r9.z, r9.z");
        t("sge r9.x, c%d.w, r9.y", cone);
        t("mul r9.z, r9.z, r9.x");
        if (type == 2) {
            t("nrm r6.xyz, c%d", direction);
            t("dp3 r9.x, -r8, r6");
            t("add r9.x, r9.x, -c%d.x", cone);
            t("add r6.w, c%d.y, -c%d.x", cone, cone);
            t("rcp r6.w, r6.w");
            t("mul r9.x, r9.x, r6.w");
            t("max r9.x, r9.x, c0.x");
            t("min r9.x, r9.x, c0.y");
            t("pow r9.x, r9.x, c%d.z", cone);
            t("mul r9.z, r9.z, r9.x");
        }
    }
    if (key.vertexDiffuse) {
        t("mul r7, v%d, c%d", kInDiffuse, 60 + 2 * k);
        t("mad r5, r9.z, r7, r5");
    } else {
        t("mad r5, r9.z, c%d, r5", diffuse);
    }
    // The direction's weight: the light's own diffuse red + green + blue, attenuated.
    t("dp3 r7.x, c%d, c0.y", 60 + 2 * k);
    t("mul r7.x, r7.x, r9.z");
    t("mad r3.xyz, r7.x, r8, r3");
}

// r2 view normal; the tangent and binormal from the world rows into r10 and r11 first.
void BumpLighting(Text& t, const VertexProgramKey& key, const char reg, const int rows[3]) {
    ToView(t, kInTangent, reg, rows, 10);
    ToView(t, kInBinormal, reg, rows, 11);
    t("mov r3, c0.x");
    t("mov r5, c0.x");
    for (int k = 0; k < 3; ++k)
        if (key.lightType[k]) AddBumpLight(t, key, k, key.lightType[k]);
    t("dp3 r6.x, r3, r10");
    t("dp3 r6.y, r3, r11");
    t("dp3 r6.z, r3, r2");
    // No light: no direction (the diffuse sum is 0 as well).
    t("dp3 r6.w, r6, r6");
    t("max r6.w, r6.w, c%d.z", kVertexLocalConstant);
    t("rsq r6.w, r6.w");
    t("mul r6.xyz, r6, r6.w");
    t("mad oD0.xyz, r6, c%d.x, c%d.x", kVertexLocalConstant, kVertexLocalConstant);
    t("mov oD0.w, %s", key.vertexDiffuse ? "v6.w" : "c11.w");
    t("max r5, r5, c0.x");
    t("min oD1.xyz, r5, c0.y");
    t("mov oD1.w, c0.x");
}

void Fog(Text& t, int mode) {
    switch (mode) {
        case 3:
            t("mad oFog, r1.z, c10.y, c10.x");
            break;
        case 1:
            t("mul r9.x, r1.z, c10.z");
            t("pow r9.x, c10.w, -r9.x");
            t("mov oFog, r9.x");
            break;
        case 2:
            t("mul r9.x, r1.z, c10.z");
            t("mul r9.x, r9.x, r9.x");
            t("pow r9.x, c10.w, -r9.x");
            t("mov oFog, r9.x");
            break;
        default:
            break;
    }
}

}  // namespace

int VertexProgramNumber(const VertexProgramKey& key) {
    int any = 0;
    for (int i = 0; i < 3; ++i) any |= key.lightType[i] != 0;
    int lit = key.lighting ? 1 : 0;
    int a = any && lit ? 1 : 0;
    int base = (((((6 * lit + a) * 8 + key.fogMode) * 4 + key.lightType[0]) * 4 + key.lightType[1]) * 4 +
                key.lightType[2]) *
               8;
    return base + (key.vertexDiffuse ? 4 : 0) + (key.vertexSpecular ? 2 : 0) + (key.specular ? 1 : 0) +
           (key.bump ? kBumpVertexOffset : 0) + key.skinning * 0x2000;
}

std::string VertexProgramText(const VertexProgramKey& key) {
    Text t;
    t("vs_2_0");
    t("dcl_position v%d", kInPosition);
    if (key.skinning >= 1) {
        t("dcl_blendindices v%d", kInIndices0);
        t("dcl_blendweight v%d", kInWeights0);
    }
    if (key.skinning == 2) {
        t("dcl_blendindices1 v%d", kInIndices1);
        t("dcl_blendweight1 v%d", kInWeights1);
    }
    t("dcl_normal v%d", kInNormal);
    if (key.bump) {
        t("dcl_normal1 v%d", kInBinormal);
        t("dcl_normal2 v%d", kInBumpNormal);
    }
    if (key.vertexDiffuse) t("dcl_color v%d", kInDiffuse);
    if (key.vertexSpecular) t("dcl_color1 v%d", kInSpecular);
    t("dcl_texcoord v%d", kInTexCoord);
    // The platform's assembler writes constants after the declarations.
    t("def c%d, 0.5, -0.5, 0.000000000001, 0", kVertexLocalConstant);

    // World rows: the world matrix, or the blend of the vertex's bones.
    int rows[3] = {94, 95, 96};
    char reg = 'c';
    if (key.skinning) {
        BlendBones(t, key.skinning);
        rows[0] = 3, rows[1] = 4, rows[2] = 5;
        reg = 'r';
    }
    for (int i = 0; i < 3; ++i) t("dp4 r0.%c, v%d, %c%d", "xyz"[i], kInPosition, reg, rows[i]);
    t("mov r0.w, c0.y");
    for (int i = 0; i < 3; ++i) t("dp4 r1.%c, r0, c%d", "xyz"[i], 6 + i);
    t("mov r1.w, c0.y");
    for (int i = 0; i < 4; ++i) t("dp4 oPos.%c, r1, c%d", "xyzw"[i], 2 + i);

    // The unit view-space normal (r2), for the lighting and the sphere map.
    ToView(t, key.bump ? kInBumpNormal : kInNormal, reg, rows, 2);
    if (key.bump) {
        BumpLighting(t, key, reg, rows);
    } else if (key.lighting) {
        t("mov r4, c1");
        t("mov r5, c0.x");
        if (key.specular) {
            t("mov r6, c0.x");
            t("nrm r7.xyz, -r1");
        }
        for (int k = 0; k < 3; ++k)
            if (key.lightType[k]) AddLight(t, key, k, key.lightType[k]);
        t("add r4, r4, r5");
        t("max r4, r4, c0.x");
        t("min oD0.xyz, r4, c0.y");
        t("mov oD0.w, %s", key.vertexDiffuse ? "v6.w" : "c11.w");
        if (key.specular) {
            t("max r6, r6, c0.x");
            t("min oD1.xyz, r6, c0.y");
            t("mov oD1.w, c0.x");
        } else {
            t("mov oD1, c0.x");
        }
    } else {
        // Unlit: the vertex's own colours, else opaque white and no specular.
        t(key.vertexDiffuse ? "mov oD0, v6" : "mov oD0, c0.y");
        t(key.vertexSpecular ? "mov oD1, v7" : "mov oD1, c0.x");
        if (key.toonRamps) ToonRamps(t, key);
    }
    t("dp4 oT0.x, v%d, c88", kInTexCoord);
    t("dp4 oT0.y, v%d, c89", kInTexCoord);
    t("mad oT3.xy, r2.xy, c%d.xy, c%d.x", kVertexLocalConstant, kVertexLocalConstant);
    Fog(t, key.fogMode);
    return t.str();
}

int OutlineProgramNumber(int skinning, int fogMode) { return (fogMode + 0x60) * 0x200 + skinning * 0x2000; }

std::string OutlineProgramText(int skinning, int fogMode) {
    Text t;
    t("vs_2_0");
    t("dcl_position v%d", kInPosition);
    if (skinning >= 1) {
        t("dcl_blendindices v%d", kInIndices0);
        t("dcl_blendweight v%d", kInWeights0);
    }
    if (skinning == 2) {
        t("dcl_blendindices1 v%d", kInIndices1);
        t("dcl_blendweight1 v%d", kInWeights1);
    }
    t("dcl_normal v%d", kInNormal);
    // The shell: each vertex moved along its unit normal by the outline size (c42.x),
    // in the mesh's space for a rigid mesh, after skinning for a skinned one, as the
    // CPU road moves its vertices.
    if (skinning) {
        BlendBones(t, skinning);
        for (int i = 0; i < 3; ++i) t("dp4 r0.%c, v%d, r%d", "xyz"[i], kInPosition, 3 + i);
        for (int i = 0; i < 3; ++i) t("dp3 r2.%c, v%d, r%d", "xyz"[i], kInNormal, 3 + i);
        t("nrm r1.xyz, r2");
        t("mad r0.xyz, r1, c42.x, r0");
    } else {
        t("nrm r1.xyz, v%d", kInNormal);
        t("mad r2.xyz, r1, c42.x, v%d", kInPosition);
        t("mov r2.w, c0.y");
        for (int i = 0; i < 3; ++i) t("dp4 r0.%c, r2, c%d", "xyz"[i], 94 + i);
    }
    t("mov r0.w, c0.y");
    for (int i = 0; i < 3; ++i) t("dp4 r1.%c, r0, c%d", "xyz"[i], 6 + i);
    t("mov r1.w, c0.y");
    for (int i = 0; i < 4; ++i) t("dp4 oPos.%c, r1, c%d", "xyzw"[i], 2 + i);
    t("mov oD0, c43");
    t("mov oD1, c0.x");
    t("mov oT0, c0.x");
    Fog(t, fogMode);
    return t.str();
}

std::string PixelProgramText(int specular, int sphere) {
    Text t;
    t("ps_2_0");
    t("dcl t0.xy");
    if (sphere) t("dcl t3.xy");
    t("dcl v0");
    if (specular) t("dcl v1");
    t("dcl_2d s0");
    if (sphere) t("dcl_2d s2");
    t("texld r0, t0, s0");
    if (sphere) t("texld r1, t3, s2");
    t("mul r0, r0, v0");
    if (sphere) t("mul r0.xyz, r0, r1");
    if (specular) t("add r0.xyz, r0, v1");
    t("mul r0.w, r0.w, c5.w");
    t("mov oC0, r0");
    return t.str();
}

std::string BumpPixelProgramText(int sphere) {
    Text t;
    t("ps_2_0");
    t("dcl t0.xy");
    if (sphere) t("dcl t3.xy");
    t("dcl v0");
    t("dcl v1");
    t("dcl_2d s0");
    t("dcl_2d s1");
    if (sphere) t("dcl_2d s2");
    t("def c%d, 0.5, 4, 0, 0", kPixelLocalConstant);
    t("texld r0, t0, s0");
    t("texld r1, t0, s1");
    if (sphere) t("texld r4, t3, s2");
    t("sub r1.xyz, r1, c%d.x", kPixelLocalConstant);
    t("sub r2.xyz, v0, c%d.x", kPixelLocalConstant);
    t("dp3 r1.x, r1, r2");
    t("mul_sat r1.x, r1.x, c%d.y", kPixelLocalConstant);
    t("mad_sat r2.xyz, r1.x, v1, c6");
    t("mul r0.xyz, r0, r2");
    if (sphere) t("mul r0.xyz, r0, r4");
    t("mul r0.w, r0.w, v0.w");
    t("mul r0.w, r0.w, c5.w");
    t("mov oC0, r0");
    return t.str();
}

std::string ToonPixelProgramText(int vertexDiffuse, int toonMode, int highlight) {
    Text t;
    t("ps_2_0");
    t("dcl t0.xy");
    t("dcl t1.xy");
    t("dcl t2.xy");
    t("dcl t3.xy");
    if (highlight) t("dcl t4.xyz");
    if (vertexDiffuse) t("dcl v0");
    t("dcl_2d s0");
    t("dcl_2d s2");
    t("dcl_2d s3");
    t("dcl_2d s4");
    t("texld r0, t0, s0");
    t("texld r1, t1, s3");
    t("texld r2, t2, s4");
    t("texld r4, t3, s2");
    // The stages of the CPU road: texture times the colour, times the sphere map (white
    // on sampler 2 without one), the first ramp blended by its alpha (mode 0) or
    // multiplied in (mode 2), the second ramp added.
    t(vertexDiffuse ? "mul r0, r0, v0" : "mul r0, r0, c1");
    t("mul r0.xyz, r0, r4");
    if (toonMode == 2) {
        t("mul r0, r0, r1");
    } else {
        t("sub r3.xyz, r1, r0");
        t("mad r0.xyz, r1.w, r3, r0");
    }
    t("add_sat r0.xyz, r0, r2");
    if (highlight) t("add_sat r0.xyz, r0, t4");
    t("mul r0.w, r0.w, r2.w");
    t("mul r0.w, r0.w, c5.w");
    t("mov oC0, r0");
    return t.str();
}

bool AssembleShaderProgram(const std::string& text, std::vector<uint8_t>* code, std::string* error) {
    ShaderAssembler assembler;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        bool ok = first ? assembler.Begin(line) : assembler.Line(line);
        first = false;
        if (!ok) {
            *error = assembler.error();
            return false;
        }
    }
    const std::vector<uint32_t>& tokens = assembler.End();
    code->resize(tokens.size() * 4);
    for (size_t i = 0; i < tokens.size(); ++i)
        for (int b = 0; b < 4; ++b) (*code)[i * 4 + size_t(b)] = uint8_t(tokens[i] >> (8 * b));
    return true;
}

bool BuildShaderPackFile(std::vector<uint8_t>* pack, std::string* error, ShaderPackStats* stats) {
    std::vector<std::vector<uint8_t>> vertex(kShaderPackVertexShaders), pixel(kShaderPackPixelShaders);
    ShaderPackStats s;
    // Vertex programs: every state the model drawing can select for rigid and skinned
    // meshes. With lighting off the light types still count in the
    // number but the program ignores them.
    // Bump programs exist for the unlit bases only (bump materials light themselves).
    for (int skinning = 0; skinning < 3; ++skinning)
        for (int lighting = 0; lighting < 3; ++lighting)
            for (int fog = 0; fog < 4; ++fog)
                for (int lights = 0; lights < 64; ++lights)
                    for (int offsets = 0; offsets < 8; ++offsets) {
                        VertexProgramKey key{};
                        key.skinning = skinning;
                        key.lighting = lighting == 1;
                        key.bump = lighting == 2;
                        key.fogMode = fog;
                        key.lightType[0] = lights >> 4 & 3;
                        key.lightType[1] = lights >> 2 & 3;
                        key.lightType[2] = lights & 3;
                        key.vertexDiffuse = offsets >> 2 & 1;
                        key.vertexSpecular = offsets >> 1 & 1;
                        key.specular = offsets & 1;
                        int number = VertexProgramNumber(key);
                        VertexProgramKey program = key;
                        // Unlit programs light nothing themselves; they write the toon ramps
                        // (and with highlights on the toon highlight) from the lights.
                        program.toonRamps = !key.lighting && !key.bump;
                        program.toonHighlight = program.toonRamps && key.specular;
                        std::vector<uint8_t> code;
                        if (!AssembleShaderProgram(VertexProgramText(program), &code, error)) return false;
                        if (code.size() > 0xFFFF) {
                            *error = "a vertex program is too long";
                            return false;
                        }
                        vertex[size_t(number)] = std::move(code);
                    }
    // Outline programs of toon materials, per fog mode and bone set.
    for (int skinning = 0; skinning < 3; ++skinning)
        for (int fog = 0; fog < 4; ++fog) {
            std::vector<uint8_t> code;
            if (!AssembleShaderProgram(OutlineProgramText(skinning, fog), &code, error)) return false;
            vertex[size_t(OutlineProgramNumber(skinning, fog))] = std::move(code);
        }
    // Pixel programs: every base the lighting state gives, with the vertex-colour and
    // specular offsets; the fixed pixel shader is the plain textured one.
    // Sphere-mapped materials add 864 (sampler 2 by t3); bump materials add 216 on the
    // unlit bases (their vertex programs' lighting), without highlights.
    std::vector<uint8_t> plain[2][2], bump[2];
    for (int sphere = 0; sphere < 2; ++sphere) {
        for (int sp = 0; sp < 2; ++sp)
            if (!AssembleShaderProgram(PixelProgramText(sp, sphere), &plain[sphere][sp], error)) return false;
        if (!AssembleShaderProgram(BumpPixelProgramText(sphere), &bump[sphere], error)) return false;
    }
    for (int lighting = 0; lighting < 2; ++lighting)
        for (int lights = 0; lights < 27; ++lights) {
            int t1 = lights / 9, t2 = lights / 3 % 3, t3 = lights % 3;
            int a = lighting && (t1 || t2 || t3) ? 1 : 0;
            int base = ((((a + 4 * lighting) * 6 + t1) * 3 + t2) * 3 + t3) * 8;
            for (int sphere = 0; sphere < 2; ++sphere)
                for (int offsets = 0; offsets < 8; ++offsets) {
                    const size_t at = size_t(base + sphere * kSpherePixelOffset + offsets);
                    pixel[at] = plain[sphere][offsets & 1];
                    if (!lighting && !(offsets & 1)) pixel[at + kBumpPixelOffset] = bump[sphere];
                }
        }
    pixel[kFixedPixelShader] = plain[0][kFixedPixelShader & 1];
    // Toon pixel programs: unlit bases (the toon material switches lighting off) of every
    // light state, toon modes 0 and 2, with and without vertex colours.
    // Those that add the highlights (toon specular mode 1) are on the specular numbers.
    std::vector<uint8_t> toon[2][2], toonHighlight[2][2];
    for (int vd = 0; vd < 2; ++vd)
        for (int mode = 0; mode < 2; ++mode) {
            if (!AssembleShaderProgram(ToonPixelProgramText(vd, mode * 2), &toon[vd][mode], error)) return false;
            if (!AssembleShaderProgram(ToonPixelProgramText(vd, mode * 2, 1), &toonHighlight[vd][mode], error)) return false;
        }
    for (int lights = 0; lights < 27; ++lights) {
        const int base = lights * 8;
        for (int offsets = 0; offsets < 8; ++offsets)
            for (int mode = 0; mode < 2; ++mode) {
                const size_t at = size_t(base + offsets + kToonPixelOffset + mode * kToonModeTwoPixelOffset);
                if (offsets & 1)
                    pixel[at + kToonHighlightPixelOffset] = toonHighlight[offsets >> 2 & 1][mode];
                else
                    pixel[at] = toon[offsets >> 2 & 1][mode];
            }
    }

    pack->assign(kShaderPackIndexSize, 0);
    auto put = [&](size_t entryIndexSlot, const std::vector<uint8_t>& code) {
        (*pack)[entryIndexSlot * 2] = uint8_t(code.size());
        (*pack)[entryIndexSlot * 2 + 1] = uint8_t(code.size() >> 8);
        pack->insert(pack->end(), code.begin(), code.end());
        s.codeBytes += code.size();
    };
    for (size_t n = 0; n < vertex.size(); ++n)
        if (!vertex[n].empty()) put(n, vertex[n]), ++s.vertexPrograms;
    for (size_t n = 0; n < pixel.size(); ++n)
        if (!pixel[n].empty()) put(size_t(kShaderPackVertexShaders) + n, pixel[n]), ++s.pixelPrograms;
    if (stats) *stats = s;
    return true;
}

bool BuildCarriedShaderImage(const std::vector<uint8_t>& pack, std::vector<uint8_t>* image, std::string* error) {
    auto compress = [&](const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
        out->resize(size_t(EngineLzBound(uint32_t(in.size()))));
        uint32_t n = EncodeEngineLz(in.data(), uint32_t(in.size()), out->data(), uint32_t(out->size()));
        if (n == kEngineLzError) return false;
        out->resize(n);
        return true;
    };
    ArchiveSourceNode root;
    root.folder = true;
    ArchiveSourceNode member;
    member.name = kShaderPackMemberName;
    if (!compress(pack, &member.data)) {
        *error = "the pack does not compress";
        return false;
    }
    root.children.push_back(std::move(member));
    ArchiveWriteOptions options;
    options.compress = false;  // the member is compressed already
    std::vector<uint8_t> archive;
    if (!BuildArchiveImage(root, options, &archive, error)) return false;
    if (!compress(archive, image)) {
        *error = "the archive image does not compress";
        return false;
    }
    return true;
}

std::string CarriedShaderImageSource(const std::vector<uint8_t>& image) {
    std::string s;
    s += "// carried_shader_pack.cpp - made by tools/make_shader_pack; do not edit.\n";
    s += "// The engine-LZ block of the archive image that holds the shader pack.\n";
    s += "#include \"engine/graphics/shader_pack.h\"\n\n";
    char line[96];
    std::snprintf(line, sizeof line, "const uint32_t pusher_engine::kCarriedShaderImageSize = %u;\n", unsigned(image.size()));
    s += line;
    s += "alignas(16) const unsigned char pusher_engine::kCarriedShaderImage[] =\n";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < image.size(); i += 32) {
        s += "    \"";
        for (size_t j = i; j < image.size() && j < i + 32; ++j) {
            s += "\\x";
            s += hex[image[j] >> 4];
            s += hex[image[j] & 15];
        }
        s += i + 32 < image.size() ? "\"\n" : "\";\n";
    }
    return s;
}
