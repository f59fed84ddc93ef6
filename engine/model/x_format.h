// x_format.h - the DirectX model layout, shared by the loader and the writer
// (tests, fuzz seeds, benchmarks).
//
//   "xof " <4-byte version> "txt " | "bin " "0032" | "0064"
//   then objects: <Template> [name] { data children {reference} }
//
// Text: separators " \r\n\t,;", "//" and "#" comment to the end of the line,
// strings in double quotes. Binary: a 16-bit code, then the code's data.
#pragma once

#include <cstdint>

namespace pusher_engine {

namespace xfile {

inline constexpr char kMagic[] = "xof ";
inline constexpr int kHeaderBytes = 16;
inline constexpr int kFormatOffset = 8;
inline constexpr int kFloatSizeOffset = 12;
inline constexpr char kText[] = "txt ";
inline constexpr char kBinary[] = "bin ";
inline constexpr char kDoubleFloats[] = "0064";
inline constexpr char kSingleFloats[] = "0032";
inline constexpr char kSeparators[] = " \r\n\t,;";

// Binary token codes.
enum Token : uint16_t {
    kName = 1,         // u32 length, characters
    kString = 2,       // u32 length, characters, u16 terminator
    kInteger = 3,      // u32
    kGuid = 5,         // 16 bytes
    kIntegerList = 6,  // u32 count, u32 values
    kFloatList = 7,    // u32 count, 4- or 8-byte values
    kOpenBrace = 10,
    kCloseBrace = 11,
    kTemplate = 31,  // a bare token: the writer's template keyword
};

// Object kinds: the position in kTemplateNames.
enum Kind {
    kCoords2d = 2,
    kMatrix4x4,
    kColorRGBA,
    kColorRGB,
    kMaterial,
    kTextureFilename,
    kMeshFace,
    kMeshTextureCoords,
    kMeshNormals,
    kMeshMaterialList,
    kIndexedColor,
    kMeshVertexColors,
    kMesh,
    kFrameTransformMatrix,
    kFrame,
    kFloatKeys,
    kTimedFloatKeys,
    kAnimationKey,
    kAnimationOption,
    kAnimation,
    kAnimationSet,
    kXSkinMeshHeader,
    kSkinWeights,
    kKindCount
};

inline constexpr const char* kTemplateNames[kKindCount] = {
    "",
    "",
    "Coords2d",
    "Matrix4x4",
    "ColorRGBA",
    "ColorRGB",
    "Material",
    "TextureFilename",
    "MeshFace",
    "MeshTextureCoords",
    "MeshNormals",
    "MeshMaterialList",
    "IndexedColor",
    "MeshVertexColors",
    "Mesh",
    "FrameTransformMatrix",
    "Frame",
    "FloatKeys",
    "TimedFloatKeys",
    "AnimationKey",
    "AnimationOption",
    "Animation",
    "AnimationSet",
    "XSkinMeshHeader",
    "SkinWeights",
};

inline constexpr char kRootName[] = "XTopFrame";
inline constexpr int kMaxNesting = 64;  // open objects, the root included
inline constexpr int kMaxCorners = 32;

// Animation key types and the values each key carries.
enum KeyType { kKeyRotation = 0,
               kKeyScale = 1,
               kKeyPosition = 2,
               kKeyMatrix = 3,
               kKeyMatrix2 = 4 };
inline constexpr int KeyValueCount(int type) { return type == kKeyRotation ? 4 : type <= kKeyPosition ? 3
                                                                                                      : 16; }

}  // namespace xfile

}  // namespace pusher_engine
