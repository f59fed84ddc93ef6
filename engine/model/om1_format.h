// om1_format.h - the engine's own compressed model format: the byte layout of
// every record, and the packed number forms, shared by the reader
// (load_om1.cpp) and the writer (om1_writer.cpp) so that the two cannot drift.
//
// A file is "OM11" and an engine-LZ stream; the stream decodes to the image
// that follows the magic, and every offset counts from the magic's first byte.
// Records are little-endian, linked by image offsets (0 = none).
#pragma once

#include <cstdint>
#include <cstring>

namespace pusher_engine {

namespace om1 {

inline constexpr uint8_t kMagic[4] = {'O', 'M', '1', '1'};
inline constexpr uint32_t kImageBase = 4;  // image offset of the first decoded byte
// Biggest decoded image and biggest block a load allocates: far above any real
// model, and low enough that a damaged count cannot ask for all memory.
inline constexpr uint64_t kMaxImageBytes = 256u << 20;
inline constexpr uint64_t kMaxBlockBytes = 256u << 20;
// A stream's codes reach 2048 times its bytes, so its decoded size alone would let a
// 100 KB file have 200 MB allocated for an image it hardly holds. Real models decode to
// 4 to 7 times their file (packed floats and offsets compress poorly), so an image is
// held to 64 times the file, and any file may decode to 64 KB.
inline constexpr uint64_t kMaxImageRatio = 64;
inline constexpr uint64_t kImageFloorBytes = 64u << 10;
// The most bytes (magic included) the image of a file of `fileBytes` bytes may have.
inline constexpr uint64_t MaxImageBytesOfFile(uint64_t fileBytes) {
    const uint64_t held = fileBytes * kMaxImageRatio > kImageFloorBytes ? fileBytes * kMaxImageRatio : kImageFloorBytes;
    return held < kMaxImageBytes ? held : kMaxImageBytes;
}

// Image header (32-bit fields).
namespace header {
inline constexpr uint32_t kModelValue = 8, kRaw1Size = 16, kRaw2Size = 20, kRaw1 = 24, kRaw2 = 28;
inline constexpr uint32_t kFrameCount = 32, kFirstFrame = 36, kTopFrameCount = 40, kFirstTopFrame = 44,
                          kLastTopFrame = 48, kFrameSkinListCount = 52, kFrameSkinList = 56;
inline constexpr uint32_t kMaterialCount = 60, kFirstMaterial = 64, kTextureCount = 68, kFirstTexture = 72;
inline constexpr uint32_t kMeshCount = 76, kFirstMesh = 80, kAttachmentCount = 84, kFirstAttachment = 88;
inline constexpr uint32_t kSkinBoneCount = 92, kFirstSkinBone = 96, kUseCount = 100, kUses = 104;
inline constexpr uint32_t kListCount = 108, kFirstList = 112;
inline constexpr uint32_t kType0Vertices = 124, kType1Vertices = 128, kType2Vertices = 132, kType3Bytes = 136;
inline constexpr uint32_t kPositionBytes = 140, kNormalCount = 144, kMeshVertexBytes = 148, kFaceCount = 152;
inline constexpr uint32_t kListVertexCount = 156, kIndexCount = 160, kValue164 = 164, kValue168 = 168;
inline constexpr uint32_t kPoolSize = 172, kPool = 176, kKeyDataBytes = 180;
// How the frames' bit ranges are held: each range's own words in the raw blocks, or
// with kRangesOfTree, every range covers its frame and the frames below it (its
// descendant count) over one run of ones at the start of raw block 1, so that a
// long chain costs a run as long as the chain's range, not the sum of every range.
// The word is one the header leaves free, and the mark a value no count or offset there
// would take by chance, so another writer's file reads as it always did.
inline constexpr uint32_t kFrameRanges = 184;
inline constexpr uint32_t kRangesOfTree = 0x45455254;  // "TREE"
inline constexpr uint32_t kKeySetCount = 192, kKeySetStride = 196, kFirstKeySet = 200;
inline constexpr uint32_t kAnimCount = 204, kAnimStride = 208, kFirstAnim = 212;
inline constexpr uint32_t kAnimSetCount = 216, kFirstAnimSet = 220, kShapeHeader = 240;
inline constexpr uint32_t kSize = 256;
}  // namespace header

// Every table record: offset of the next at 4, name (string-pool offset) at 8.
inline constexpr uint32_t kNext = 4, kName = 8;

namespace frame {
inline constexpr uint32_t kIndex = 12;
// The change-bit range at 16 (first word, mask-words offset, word count, own
// mask), the stale-bit range at 32 likewise; the mask words lie in raw blocks 1 and 2
// (see header::kFrameRanges).
inline constexpr uint32_t kChangeRange = 16, kStaleRange = 32, kCarried = 48;
inline constexpr uint32_t kParent = 56, kFirstChild = 60, kLastChild = 64, kPrevSibling = 68, kNextSibling = 72;
inline constexpr uint32_t kTranslation = 76, kScale = 88, kRotation = 100, kRotationOrder = 112, kQuaternion = 116;
inline constexpr uint32_t kFlags = 132, kNoBoxTest = 136, kDescendants = 140, kTotalMeshes = 144, kMeshCount = 148;
inline constexpr uint32_t kFirstMesh = 152, kSkinBoneCount = 156, kFirstSkinBone = 160;
inline constexpr uint32_t kSkinListCount = 164, kSkinList = 168, kAttachment = 172;
inline constexpr uint32_t kVertexFlags = 176, kMaxWeights = 178, kSmoothing = 180, kRecalculated = 184;
inline constexpr uint32_t kPositionCount = 188, kNormalCount = 192, kVertexData = 196, kShapes = 216;
inline constexpr uint32_t kSize = 220;
// Vertex-data flags.
inline constexpr uint16_t kNormalFormMask = 3;  // 0 none, 1 signed bytes, 2 signed 16-bit, 3 floats
inline constexpr uint16_t kPackedPositions = 1 << 2, kNoWeights = 1 << 3, kWideBones = 1 << 4, kWideWeights = 1 << 5;
}  // namespace frame

namespace texture {
inline constexpr uint32_t kIndex = 12, kColorName = 16, kAlphaName = 20, kNormalMap = 24, kBumpScale = 28, kSampler = 32;
inline constexpr uint32_t kSize = 44;
}  // namespace texture

namespace material {
inline constexpr uint32_t kIndex = 12, kColors = 16, kBumpMapped = 84;
inline constexpr uint32_t kLayers = 88, kLayerStride = 196, kEntryBytes = 24, kEntriesPerLayer = 8;
inline constexpr uint32_t kWords = 676, kFlag = 696, kValue = 700, kOutlineSize = 704, kHasTexture = 708, kExtra = 712;
inline constexpr uint32_t kSphereMap = 716, kSphereTexture = 720, kToonTexture = 724, kToonTexture2 = 728,
                          kToonSpecularMode = 732, kTexture = 736;
inline constexpr uint32_t kSize = 740;
inline constexpr uint32_t kExtraSize = 40;  // word, two single textures, two modes, spare, outline colour
}  // namespace material

namespace mesh {
inline constexpr uint32_t kIndex = 8, kFrame = 12, kMaterial = 16, kDiffuseColors = 20, kSpecularColors = 28,
                          kVertexAlpha = 32, kShapeVertices = 36, kVisible = 44, kCullMode = 45;
inline constexpr uint32_t kListCount = 48, kFirstList = 52, kHasShapes = 56, kUvSets = 58, kUvValues = 59;
inline constexpr uint32_t kVertexFlags = 60, kVertexCount = 64, kFaceCount = 68, kVertexData = 72;
inline constexpr uint32_t kSize = 76;
// Vertex-data flags: index widths 1 8-bit, 2 16-bit, 3 32-bit, 0 none stored.
inline constexpr uint32_t kPositionWidthShift = 0, kNormalWidthShift = 2, kPackedUv = 1 << 4, kSharedColors = 1 << 5;
}  // namespace mesh

namespace list {
// The list's own index sits at 8 (lists have no name): 12 holds the owning mesh.
inline constexpr uint32_t kIndex = 8, kMesh = 12, kType = 16, kWidths = 18, kVertexCount = 20, kIndexCount = 22,
                          kData = 24;
inline constexpr uint32_t kSize = 28;
}  // namespace list

namespace skin {
inline constexpr uint32_t kBoneFrame = 12, kOffset = 16, kTranslationOnly = 64, kUseCount = 68, kFirstUse = 72;
inline constexpr uint32_t kSize = 84;
inline constexpr uint32_t kUseBytes = 8;
}  // namespace skin

namespace attachment {
inline constexpr uint32_t kValues = 12, kValueCount = 22;
inline constexpr uint32_t kSize = 100;
}  // namespace attachment

namespace shape {
// Extension header.
inline constexpr uint32_t kShapeCount = 8, kFirstShape = 12, kMeshCount = 16, kFirstMesh = 20, kVertexCount = 24,
                          kVertexStride = 44;
inline constexpr uint32_t kHeaderSize = 64;
// Shape record.
// The shape's own index at 12, as its name holds 8.
inline constexpr uint32_t kIndex = 12, kFrame = 16, kShapeMeshCount = 20, kFirstShapeMesh = 24;
inline constexpr uint32_t kSize = 28;
// Shape-mesh record.
inline constexpr uint32_t kMeshIndex = 8, kMesh = 12, kMeshVertexCount = 20, kMeshVertices = 24;
inline constexpr uint32_t kMeshSize = 28;
inline constexpr uint32_t kVertexValues = 7;
}  // namespace shape

namespace animset {
inline constexpr uint32_t kIndex = 12, kAnimCount = 16, kFirstAnim = 24, kFlags = 44;
inline constexpr uint32_t kSize = 48;
inline constexpr uint32_t kAdditive = 1, kMatrixMode = 2;
}  // namespace animset

namespace anim {
inline constexpr uint32_t kSet = 4, kFrameIndex = 8, kKeySetCount = 12, kFirstKeySet = 24;
inline constexpr uint32_t kSize = 28;
}  // namespace anim

namespace keyset {
inline constexpr uint32_t kKind = 0, kTarget = 1, kFlags = 2, kData = 4;
inline constexpr uint32_t kSize = 8;
inline constexpr uint8_t kShapeTarget = 18;
inline constexpr uint16_t kSingle = 1 << 0, kCount8 = 1 << 1, kCount16 = 1 << 2, kEven = 1 << 3, kStart16 = 1 << 4,
                          kStartZero = 1 << 5, kStep16 = 1 << 6, kPackedTimes = 1 << 7, kU16Values = 1 << 8,
                          kAngleMinusPi = 1 << 9, kAngle = 1 << 10;
// Floats a key of a kind carries.
inline int ValuesPerKey(int kind) { return kind == 0 || kind == 7 ? 4 : kind == 1 ? 3
                                                                    : kind == 5   ? 1
                                                                                  : 0; }
}  // namespace keyset

// ---------------------------------------------------------------- numbers
inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }
inline float F32(const uint8_t* p) {
    float f;
    const uint32_t u = U32(p);
    std::memcpy(&f, &u, 4);
    return f;
}
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutF32(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(p, u);
}
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// Packed positions: each coordinate value x extent / 60000 + minimum.
inline constexpr float kPositionSteps = 60000.0f;
inline float UnpackCoordinate(uint16_t value, float minimum, float extent) {
    return float(value) * extent / kPositionSteps + minimum;
}
inline float UnpackWeight(uint32_t value, bool wide) { return float(value) / (wide ? 65535.0f : 255.0f); }
inline float UnpackNormal(int32_t value, bool wide) { return float(value) / (wide ? 32767.0f : 127.0f); }
inline float UnpackUv(uint16_t value) { return float(value) / 65535.0f; }

inline constexpr float kPi = 3.14159265358979f;
inline float UnpackAngle(uint16_t value, bool minusPi) {
    const float angle = float(value) * (2.0f * kPi) / 65535.0f;
    return minusPi ? angle - kPi : angle;
}

// A packed array: two header bytes (base, scale) and a 16-bit value a number;
// number = value x scale + base.
inline float PowerOfTen(int index) {
    static const float kTable[32] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f,
                                     1e11f, 1e12f, 1e13f, 1e14f, 1e15f, 1e0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f,
                                     1e-6f, 1e-7f, 1e-8f, 1e-9f, 1e-10f, 1e-11f, 1e-12f, 1e-13f, 1e-14f, 1e-15f};
    return kTable[index];
}
// false when the base byte's table index falls past the 32-entry table.
inline bool PackedArrayBase(uint8_t byte, float* base) {
    if (byte & 0x80) {
        *base = 0.0f;
        return true;
    }
    const int index = (byte & 31) + 16 * ((byte >> 5) & 1);
    if (index > 31) return false;
    *base = (byte & 0x40) ? -PowerOfTen(index) : PowerOfTen(index);
    return true;
}
inline float PackedArrayScale(uint8_t byte) {
    return float(byte & 15) * PowerOfTen(((byte >> 4) & 7) + ((byte & 0x80) ? 16 : 0));
}
inline float UnpackArrayValue(uint16_t value, float base, float scale) { return float(value) * scale + base; }

}  // namespace om1

struct ModelBaseMesh;

namespace om1 {

// Base records the format carries that no other loader makes yet: a base's
// attachments (base->attachments) and the meshes of a shape (shape->meshes).
struct BaseAttachment {
    const char* name;
    int32_t values[attachment::kValueCount];
};
struct BaseShapeMesh {
    ModelBaseMesh* mesh;
    int32_t vertexCount;
    int32_t* vertices;  // shape::kVertexValues words a vertex
};

}  // namespace om1

}  // namespace pusher_engine
