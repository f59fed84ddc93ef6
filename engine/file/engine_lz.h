// Engine LZ: the byte-oriented LZ77 format of the engine's own data (compressed
// archive members, the compressed model format, the shader pack).
//
// Stream layout (little-endian):
//   u32 decoded size, u32 encoded size (this 9-byte header included), u8 escape byte,
//   then codes: a literal byte; escape+escape = one literal escape byte;
//   escape+c = a match (c above the escape is first reduced by 1):
//     length bits = c >> 3, extended by one more byte b (bits << 5) when c & 4;
//     c & 3 = size of the little-endian distance field (1, 2 or 3 bytes);
//     length = bits + 4 (4..8195), distance = field + 1 (1..16777216).
//
// The decoder checks everything: it never reads past the source size, never writes past
// the destination size, and rejects a stream that is damaged in any way.
#pragma once

#include <cstdint>

namespace pusher_engine {

constexpr uint32_t kEngineLzHeaderSize = 9;
constexpr uint32_t kEngineLzMinMatch = 4;
constexpr uint32_t kEngineLzMaxMatch = 8195;
constexpr uint32_t kEngineLzMaxDistance = 1u << 24;
// Result of DecodeEngineLz / EncodeEngineLz for a stream or a buffer that does not work out.
constexpr uint32_t kEngineLzError = 0xFFFFFFFFu;
// The most one stream may decode to: 256 MB, the largest image the engine builds
// (16384 x 16384 at one byte a pixel, or 8192 x 8192 at four) with room for its file's
// header, and well past a 180-second sound. A stream's codes reach 2048 times its bytes,
// so without this a 1 MB archive member would ask for 2 GB and as long to decode it.
constexpr uint32_t kEngineLzMaxDecodedBytes = 256u << 20;

// Decodes the stream in source[0, sourceSize) into destination[0, destinationSize).
// Null destination: checks the header only (sizes that fit the source and each other, the
// decoded size at most kEngineLzMaxDecodedBytes) and returns the decoded size it states, so
// a caller can size its buffer. Otherwise decodes and returns the decoded size, or
// kEngineLzError when the header, a code, a distance or a length is bad, when the codes do
// not produce exactly the decoded size, or when the destination is smaller than it.
uint32_t DecodeEngineLz(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationSize);

// The most bytes a stream of encodedSize bytes can decode to (every code a longest match
// at a one-byte distance). Headers claiming more are refused, so a damaged stream cannot
// make its caller allocate a buffer out of all proportion to it.
uint64_t EngineLzMaxDecodedSize(uint32_t encodedSize);

// The largest stream EncodeEngineLz can produce for size input bytes (every byte an escaped
// literal in the worst case, plus the header).
uint64_t EngineLzBound(uint32_t size);

// Compresses source into destination: hash chains with lazy evaluation at levels 1 to 7,
// binary trees over the whole window with an optimal parse at 8 and 9; the escape byte is
// the input's rarest byte. Returns the stream size, or kEngineLzError when the
// destination is too small or memory runs out. level 1 (fast) to 9 (thorough); 0 = default:
// level 6's search taking only matches that save at least 3 bytes, for a faster decode.
uint32_t EncodeEngineLz(const void* source, uint32_t sourceSize, void* destination, uint32_t destinationCapacity,
                        int level = 0);

}  // namespace pusher_engine
