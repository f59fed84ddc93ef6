// pmd_format.h - the PMD model and VMD motion layouts, shared by the loaders
// and the writer (tests, fuzz seeds, benchmarks).
//
// PMD, little-endian, strings fixed-size and zero-padded:
//   "Pmd" f32 version, name[20], comment[256]
//   u32 V, V vertices; u32 I, I u16 indices; u32 M, M materials;
//   u16 B, B bones; u16 K, K IK records; u16 S, S morphs
// VMD: header[30], model name[20]; u32 N, N bone keys; u32 F, F morph keys.
#pragma once

#include <cstdint>

namespace pusher_engine {

namespace pmd {

inline constexpr char kMagic[] = "Pmd";
inline constexpr int kMagicBytes = 3;
inline constexpr float kVersion = 1.0f;
inline constexpr int kNameBytes = 20;
inline constexpr int kCommentBytes = 256;
inline constexpr int kHeaderBytes = kMagicBytes + 4 + kNameBytes + kCommentBytes;  // 283

// vertex: position 3f, normal 3f, uv 2f, bone 0 u16, bone 1 u16, weight of bone 0 u8 (percent), edge u8
inline constexpr int kVertexBytes = 38;
// material: diffuse 4f, power f, specular 3f, ambient 3f, toon u8, edge u8, index count u32, texture[20]
inline constexpr int kMaterialBytes = 70;
inline constexpr int kMaterialIndexCountOffset = 46;
// bone: name[20], parent u16, tail u16, type u8, IK parent u16, position 3f
inline constexpr int kBoneBytes = 39;
inline constexpr uint16_t kNoBone = 0xFFFF;
// IK: IK bone u16, target u16, chain length u8, iterations u16, control weight f, chain u16 x n
inline constexpr int kIkBytes = 11;
inline constexpr int kIkChainEntryBytes = 2;
// morph: name[20], entry count u32, type u8, entries of (u32 index, 3f)
inline constexpr int kMorphBytes = 25;
inline constexpr int kMorphEntryBytes = 16;

inline constexpr char kVmdMagic[] = "Vocaloid Motion Data 0002";  // and its zero byte
inline constexpr int kVmdMagicBytes = 26;
inline constexpr int kVmdHeaderBytes = 30;
inline constexpr int kVmdModelNameBytes = 20;
inline constexpr int kVmdNameBytes = 15;
// bone key: name[15], frame u32, position 3f, rotation 4f (x, y, z, w), interpolation[64]
inline constexpr int kVmdBoneKeyBytes = 111;
inline constexpr int kVmdInterpolationBytes = 64;
// morph key: name[15], frame u32, weight f
inline constexpr int kVmdMorphKeyBytes = 23;
// A motion longer than this many frames (about 15 minutes at 30 frames a
// second) is refused: the per-frame arrays are sized from the file's numbers.
inline constexpr uint32_t kVmdMaxFrame = 30000;

}  // namespace pmd

}  // namespace pusher_engine
