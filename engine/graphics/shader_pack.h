// shader_pack.h - the packed vertex and pixel shaders the engine carries.
//
// The program holds one engine-LZ block that expands to an archive image; its
// member "OvShaderPack.bin" (itself engine-LZ compressed) is the pack: an index
// of 20992 entries of six u16 byte-code sizes (16384 vertex entries, then 4608
// pixel entries; 0 = empty slot), then the byte code of every filled slot back
// to back in index order. A shader is named by entry x 6 + slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pusher_engine {

inline constexpr int kShaderPackSlots = 6;
inline constexpr int kShaderPackVertexEntries = 16384;
inline constexpr int kShaderPackPixelEntries = 4608;
inline constexpr int kShaderPackEntries = kShaderPackVertexEntries + kShaderPackPixelEntries;  // 20992
inline constexpr uint32_t kShaderPackIndexSize = kShaderPackEntries * kShaderPackSlots * 2;    // 251904
inline constexpr int kShaderPackVertexShaders = kShaderPackVertexEntries * kShaderPackSlots;   // 98304
inline constexpr int kShaderPackPixelShaders = kShaderPackPixelEntries * kShaderPackSlots;     // 27648
inline constexpr char kShaderPackMemberName[] = "OvShaderPack.bin";

// The fixed shaders created with every device, and the default constants.
inline constexpr int kFixedVertexShader = 32774;
inline constexpr int kFixedPixelShader = 2454;

// Pixel-program offsets of toon materials (on the unlit bases: toon draws switch
// lighting off), and of toon mode 2 on top.
inline constexpr int kToonPixelOffset = 13824;
inline constexpr int kToonModeTwoPixelOffset = 6912;
// And of a toon material that adds the lighting's highlights (its specular mode 1),
// on the specular programs' numbers.
inline constexpr int kToonHighlightPixelOffset = 3456;
// Program offsets of bump-mapped materials (vertex: the bump layouts' programs, pixel: on
// the unlit bases) and of sphere-mapped ones.
inline constexpr int kBumpVertexOffset = 2048;
inline constexpr int kBumpPixelOffset = 216;
inline constexpr int kSpherePixelOffset = 864;
// The vertex constant that holds the toon ramps' upper clamp (0.999 in x).
inline constexpr int kToonClampConstant = 75;

// Code pointers of the pack by flat number (null for an empty slot) and their sizes.
struct ShaderPackCodeTable {
    const uint8_t* vertex[kShaderPackVertexShaders];
    const uint8_t* pixel[kShaderPackPixelShaders];
    uint16_t vertexSize[kShaderPackVertexShaders];
    uint16_t pixelSize[kShaderPackPixelShaders];
};

// Fills table from an expanded pack. false when the pack is shorter than its index or
// than the code its index names (the table is then left empty).
bool BuildShaderPackCodeTable(const uint8_t* pack, size_t size, ShaderPackCodeTable* table);

// The vertex declaration a vertex shader number uses: ((n / 8192) mod 3) + 3 x ((n / 2048) mod 2),
// the entry without extra texture coordinates of that base layout.
constexpr int ShaderPackDeclarationNumber(int n) { return (n / 8192) % 3 + 3 * ((n / 2048) % 2); }

// The carried image (carried_shader_pack.cpp, made by tools/make_shader_pack).
extern const unsigned char kCarriedShaderImage[];
extern const uint32_t kCarriedShaderImageSize;

// Expands the carried image and the pack in it (once; later calls return 1 at once).
// 1 when the pack is loaded, 0 when memory runs out or the image is damaged.
int LoadShaderPack();
int IsShaderPackLoaded();
const ShaderPackCodeTable* GetShaderPackCodeTable();  // null until loaded
// Closes the archive and frees both expanded blocks (the end of graphics).
void FreeShaderPack();

// ---------------------------------------------------------------- shader objects
// Made and released through the device table (device_calls.h).

// Creates shader n from the pack unless it exists: 1 when it exists, 0 for an empty
// slot, a number out of range, no pack or a failed creation.
int CreateShaderPackVertexShader(int n);
int CreateShaderPackPixelShader(int n);
// Select shader n (created on first use) through the state cache; the vertex variant also
// selects its declaration. 1, or 0 without shaders in use, for an empty slot or a failure.
int SetShaderPackVertexShader(int n);
int SetShaderPackPixelShader(int n);
// Unsets the shaders and releases every created pack shader object. 0.
int ReleaseShaderPackShaders();
// Re-sends the 2D drawing's base state: sampler address modes and coordinate indices of
// stages 0-3, shade mode and lighting from the caches, cull mode none, dither off, the
// default constants; no vertex and no pixel shader. -1 without a device.
int ResetDevice2DState();
// Shader objects created now (a statistic for tests and benchmarks).
int CountShaderPackObjects();
// Vertex constant 0 = (0, 1, 0, 0), 75 = (0.999, 0, 0, 0) and pixel constant 0 = (0, 0.5, 1, 2),
// sent with shaders and always kept in the engine's constant copies.
void SetShaderDefaultConstants();
// The shader version word the device code uses: the device's own, or the one a test set.
uint32_t ShaderCapsVersion(int pixel, uint32_t reported);

}  // namespace pusher_engine
