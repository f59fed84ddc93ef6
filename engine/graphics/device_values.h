// device_values.h - the Direct3D 9 numbers the portable graphics code uses.
//
// The state cache, the vertex batch and the format probe are portable, so they
// cannot include d3d9.h; they name the device's enumerations through these
// constants instead. engine/graphics/win/d3d_device_calls.cpp checks every one
// of them against the platform header at compile time.
#pragma once

#include <cstdint>

namespace pusher_engine {

namespace d3d {

// D3DRENDERSTATETYPE
inline constexpr uint32_t kRsZEnable = 7;
inline constexpr uint32_t kRsShadeMode = 9;
inline constexpr uint32_t kRsZWriteEnable = 14;
inline constexpr uint32_t kRsAlphaTestEnable = 15;
inline constexpr uint32_t kRsSrcBlend = 19;
inline constexpr uint32_t kRsDestBlend = 20;
inline constexpr uint32_t kRsCullMode = 22;
inline constexpr uint32_t kRsZFunc = 23;
// The reference for the alpha test, 0 to 255; it matters only while kRsAlphaTestEnable is on, with
// kRsAlphaFunc choosing the comparison.
inline constexpr uint32_t kRsAlphaRef = 24;
inline constexpr uint32_t kRsAlphaFunc = 25;
inline constexpr uint32_t kRsDitherEnable = 26;
inline constexpr uint32_t kRsAlphaBlendEnable = 27;
inline constexpr uint32_t kRsFogEnable = 28;
inline constexpr uint32_t kRsSpecularEnable = 29;
inline constexpr uint32_t kRsFogColor = 34;
// Fog start, end and density are floats, but render states travel as 32-bit integers: pass the bit
// pattern, not a converted number. 1.0f goes as 0x3F800000, not as 1. kRsDepthBias works the same
// way.
inline constexpr uint32_t kRsFogStart = 36;
inline constexpr uint32_t kRsFogEnd = 37;
inline constexpr uint32_t kRsFogDensity = 38;
inline constexpr uint32_t kRsTextureFactor = 60;
inline constexpr uint32_t kRsLighting = 137;
// Takes a packed 0xAARRGGBB colour, the form SetDeviceAmbient receives and passes on.
inline constexpr uint32_t kRsAmbient = 139;
inline constexpr uint32_t kRsFogVertexMode = 140;
// The three material source states take the kMcs values below; a vertex colour source has effect
// only if the vertices carry that colour.
inline constexpr uint32_t kRsDiffuseMaterialSource = 145;
inline constexpr uint32_t kRsSpecularMaterialSource = 146;
inline constexpr uint32_t kRsAmbientMaterialSource = 147;
inline constexpr uint32_t kRsBlendOp = 171;
inline constexpr uint32_t kRsScissorTestEnable = 174;
inline constexpr uint32_t kRsDepthBias = 195;
// Bounds the render state loop of ResendDeviceDrawState, which runs from 0 to 209. The numbering
// has gaps, so the loop relies on the known flags to pass over unused numbers.
inline constexpr uint32_t kRenderStateCount = 210;  // one past the highest render state

// D3DSAMPLERSTATETYPE
inline constexpr uint32_t kSampAddressU = 1;
inline constexpr uint32_t kSampAddressV = 2;
inline constexpr uint32_t kSampMagFilter = 5;
inline constexpr uint32_t kSampMinFilter = 6;
inline constexpr uint32_t kSampMipFilter = 7;
inline constexpr uint32_t kSampMaxAnisotropy = 10;
// One past the highest sampler state. Direct3D numbers these from 1, so entry 0 of a table indexed
// by them stands for no state.
inline constexpr uint32_t kSamplerStateCount = 14;

// D3DTEXTURESTAGESTATETYPE
inline constexpr uint32_t kTssColorOp = 1;
inline constexpr uint32_t kTssColorArg1 = 2;
inline constexpr uint32_t kTssColorArg2 = 3;
inline constexpr uint32_t kTssAlphaOp = 4;
inline constexpr uint32_t kTssAlphaArg1 = 5;
inline constexpr uint32_t kTssAlphaArg2 = 6;
inline constexpr uint32_t kTssTexCoordIndex = 11;
inline constexpr uint32_t kTssTextureTransformFlags = 24;
// One past the highest stage state, so a table of this size can be indexed by the Direct3D number
// itself.
inline constexpr uint32_t kStageStateCount = 33;

// D3DTRANSFORMSTATETYPE
inline constexpr uint32_t kTsView = 2;
inline constexpr uint32_t kTsProjection = 3;
// Stage n uses this value plus n: stage 3 has its texture matrix at 19.
inline constexpr uint32_t kTsTexture0 = 16;
inline constexpr uint32_t kTsWorld = 256;

// D3DCULL, D3DSHADEMODE, D3DMATERIALCOLORSOURCE, D3DTEXTUREFILTERTYPE, D3DTEXTUREADDRESS
inline constexpr uint32_t kCullNone = 1;
// A cull mode names the winding that is dropped, not the one that is kept.
inline constexpr uint32_t kCullCw = 2;
inline constexpr uint32_t kCullCcw = 3;
inline constexpr uint32_t kShadeFlat = 1;
inline constexpr uint32_t kMcsMaterial = 0;
inline constexpr uint32_t kMcsColor1 = 1;
inline constexpr uint32_t kMcsColor2 = 2;
inline constexpr uint32_t kFilterNone = 0;
inline constexpr uint32_t kFilterPoint = 1;
inline constexpr uint32_t kFilterLinear = 2;
inline constexpr uint32_t kFilterAnisotropic = 3;
inline constexpr uint32_t kAddressClamp = 3;
inline constexpr uint32_t kTtffDisable = 0;
inline constexpr uint32_t kTtffCount3 = 3;

// D3DPRIMITIVETYPE
inline constexpr uint32_t kPtPointList = 1;
inline constexpr uint32_t kPtLineList = 2;
inline constexpr uint32_t kPtLineStrip = 3;
inline constexpr uint32_t kPtTriangleList = 4;
// A strip of n vertices gives n - 2 triangles and a list gives n / 3: six vertices make four
// triangles in a strip but two in a list.
inline constexpr uint32_t kPtTriangleStrip = 5;
inline constexpr uint32_t kPtTriangleFan = 6;

// Flexible vertex format bits
inline constexpr uint32_t kFvfXyz = 0x002;
// Marks positions already in screen space, which skip the transforms and lighting. It excludes
// kFvfXyz; a format has one or the other.
inline constexpr uint32_t kFvfXyzRhw = 0x004;
inline constexpr uint32_t kFvfDiffuse = 0x040;
inline constexpr uint32_t kFvfSpecular = 0x080;
// The texture coordinate count is a number stored from bit 8 up, not a set of flags: combining
// kFvfTex1 and kFvfTex2 gives 0x300, which means three sets.
inline constexpr uint32_t kFvfTex1 = 0x100;
inline constexpr uint32_t kFvfTex2 = 0x200;

// D3DFORMAT
inline constexpr uint32_t kFmtUnknown = 0;
inline constexpr uint32_t kFmtA8R8G8B8 = 21;
inline constexpr uint32_t kFmtX8R8G8B8 = 22;
inline constexpr uint32_t kFmtR5G6B5 = 23;
inline constexpr uint32_t kFmtX1R5G5B5 = 24;
inline constexpr uint32_t kFmtA1R5G5B5 = 25;
inline constexpr uint32_t kFmtA4R4G4B4 = 26;
inline constexpr uint32_t kFmtD32 = 71;
inline constexpr uint32_t kFmtD24X8 = 77;
inline constexpr uint32_t kFmtD16 = 80;
// Packs the first character into the lowest byte: 'D', 'X', 'T', '1' give 0x31545844. The cast
// through uint8_t keeps a negative char from spreading its sign over the higher bytes, and
// widening to uint32_t comes before the shift so that the top byte fits.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFmtDxt1 = FourCC('D', 'X', 'T', '1');
// DXT2 and DXT4 store blocks like DXT3 and DXT5, but their colours are already multiplied by
// alpha.
inline constexpr uint32_t kFmtDxt2 = FourCC('D', 'X', 'T', '2');
inline constexpr uint32_t kFmtDxt3 = FourCC('D', 'X', 'T', '3');
inline constexpr uint32_t kFmtDxt4 = FourCC('D', 'X', 'T', '4');
inline constexpr uint32_t kFmtDxt5 = FourCC('D', 'X', 'T', '5');
// An index buffer format from the same enumeration; 16-bit indices reach vertex 65535 at most.
inline constexpr uint32_t kFmtIndex16 = 101;

// D3DUSAGE, D3DPOOL and D3DLOCK values of device buffers
inline constexpr uint32_t kUsageWriteOnly = 0x8;
// Cannot be combined with kPoolManaged; a dynamic buffer belongs in kPoolDefault.
inline constexpr uint32_t kUsageDynamic = 0x200;
// Objects in this pool must be released before a device reset, while managed ones are restored by
// the runtime.
inline constexpr uint32_t kPoolDefault = 0;
inline constexpr uint32_t kPoolManaged = 1;
// Valid only on buffers made with kUsageDynamic: the old contents are given up, so the lock need
// not wait for the GPU.
inline constexpr uint32_t kLockDiscard = 0x2000;

// D3DCMPFUNC
inline constexpr uint32_t kCmpLessEqual = 4;

}  // namespace d3d

}  // namespace pusher_engine
