// shader_declarations.cpp - the element lists of the shader vertex declarations.
#include "engine/graphics/shader_declarations.h"

#include "engine/graphics/device_calls.h"

namespace pusher_engine {

namespace {

using namespace decl;

// Builds the element lists that tell Direct3D where each shader input lies in a vertex. A table
// holds the fixed part for each pairing of bump and skinning; BuildShaderDeclaration copies it,
// puts extra texture coordinates behind it and closes the list. ShaderBaseLayoutSize reads the
// same table, so both agree on where the extras begin. The declaration objects themselves come
// from the device calls.
struct BaseElement {
    uint16_t offset;
    uint8_t type, usage, usageIndex;
};

// size is the byte just past the last element, where extra coordinates start, so it must follow
// any change to the elements. In the first layout the last colour lies at 28 and takes 4 bytes,
// giving 32. count tells how many of the ten slots are used.
struct BaseLayout {
    int count;
    int size;
    BaseElement elements[10];
};

// [bump][skinning]
const BaseLayout kBaseLayouts[2][kDeclSkinKinds] = {
    {
        {4, 32, {{0, kFloat3, kPosition, 0}, {12, kFloat3, kNormal, 0}, {24, kColor, kColorUsage, 0}, {28, kColor, kColorUsage, 1}}},
        {6, 52, {{0, kFloat3, kPosition, 0}, {12, kUByte4, kBlendIndices, 0}, {16, kFloat4, kBlendWeight, 0}, {32, kFloat3, kNormal, 0}, {44, kColor, kColorUsage, 0}, {48, kColor, kColorUsage, 1}}},
        {8, 72, {{0, kFloat3, kPosition, 0}, {12, kUByte4, kBlendIndices, 0}, {16, kUByte4, kBlendIndices, 1}, {20, kFloat4, kBlendWeight, 0}, {36, kFloat4, kBlendWeight, 1}, {52, kFloat3, kNormal, 0}, {64, kColor, kColorUsage, 0}, {68, kColor, kColorUsage, 1}}},
    },
    {
        {6, 56, {{0, kFloat3, kPosition, 0}, {12, kFloat3, kNormal, 0}, {24, kFloat3, kNormal, 1}, {36, kFloat3, kNormal, 2}, {48, kColor, kColorUsage, 0}, {52, kColor, kColorUsage, 1}}},
        {8, 76, {{0, kFloat3, kPosition, 0}, {12, kUByte4, kBlendIndices, 0}, {16, kFloat4, kBlendWeight, 0}, {32, kFloat3, kNormal, 0}, {44, kFloat3, kNormal, 1}, {56, kFloat3, kNormal, 2}, {68, kColor, kColorUsage, 0}, {72, kColor, kColorUsage, 1}}},
        {10, 96, {{0, kFloat3, kPosition, 0}, {12, kUByte4, kBlendIndices, 0}, {16, kUByte4, kBlendIndices, 1}, {20, kFloat4, kBlendWeight, 0}, {36, kFloat4, kBlendWeight, 1}, {52, kFloat3, kNormal, 0}, {64, kFloat3, kNormal, 1}, {76, kFloat3, kNormal, 2}, {88, kColor, kColorUsage, 0}, {92, kColor, kColorUsage, 1}}},
    },
};

// The two fixed zeros are stream 0 and the default method, so all the data comes from one vertex
// stream.
DeclElement Element(uint16_t offset, uint8_t type, uint8_t usage, uint8_t usageIndex) {
    return DeclElement{0, offset, type, 0, usage, usageIndex};
}

// Direct3D finds the length of a list by this marker, stream 0xFF with the unused type, so it has
// to be the last element.
DeclElement End() { return DeclElement{0xFF, 0, kUnused, 0, 0, 0}; }

bool ValidLayout(int bump, int skinning) { return bump >= 0 && bump <= 1 && skinning >= 0 && skinning < kDeclSkinKinds; }

}  // namespace

int ShaderBaseLayoutSize(int bump, int skinning) {
    return ValidLayout(bump, skinning) ? kBaseLayouts[bump][skinning].size : 0;
}

// Returns the number of elements written, end marker included, or 0 with out untouched when an
// argument is out of range. out needs room for the base count, the extras and one more: 10 + 2 + 1
// = 13 for the largest layout with two extras.
int BuildShaderDeclaration(int bump, int skinning, int extraCoords, DeclElement* out) {
    if (!ValidLayout(bump, skinning) || extraCoords < 0 || extraCoords > kDeclMaxExtraCoords) return 0;
    const BaseLayout& base = kBaseLayouts[bump][skinning];
    int n = 0;
    for (int i = 0; i < base.count; ++i) {
        const BaseElement& e = base.elements[i];
        out[n++] = Element(e.offset, e.type, e.usage, e.usageIndex);
    }
    // Each extra is four floats, 16 bytes. Behind a 32-byte base the first lies at 32 and the
    // second at 48, with usage indices 0 and 1.
    for (int i = 0; i < extraCoords; ++i) out[n++] = Element(uint16_t(base.size + 16 * i), kFloat4, kTexCoord, uint8_t(i));
    out[n++] = End();
    return n;
}

int BuildPlainModelDeclaration(DeclElement* out) {
    int n = 0;
    out[n++] = Element(0, kFloat3, kPosition, 0);
    out[n++] = Element(12, kFloat3, kNormal, 0);
    out[n++] = Element(24, kColor, kColorUsage, 0);
    out[n++] = Element(28, kColor, kColorUsage, 1);
    out[n++] = Element(32, kFloat2, kTexCoord, 0);
    out[n++] = Element(36, kFloat2, kTexCoord, 1);
    out[n++] = End();
    return n;
}

IDirect3DVertexDeclaration9* GetShaderVertexDeclaration(int index) {
    DeviceCalls* device = GetDeviceCalls();
    // Without a device the caller gets null.
    return device ? device->ShaderVertexDeclaration(index) : nullptr;
}

}  // namespace pusher_engine
