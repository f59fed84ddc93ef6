// vorbis_setup.h - the check an Ogg Vorbis setup header passes before the decoder sees it.
//
// The decoder library trusts a setup header once it has parsed: a codebook of dimension 0
// that a residue uses is an integer divide by zero in its residue decode, and one with a
// value table hangs its set-up. Every Vorbis stream the engine opens (whole sounds, streams,
// a movie's sound track) has each of its setup headers walked field by field here first
// (codebooks, time slots, floors, residues, mappings, modes) and is refused with a log line
// when the decoder could not decode it safely.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pusher_engine {

// What the decoder's tables for one setup may hold. Its set-up takes about 12 bytes of stack
// and 20 of heap an entry of a codebook, and 4 bytes a value (entries x dimension of a book
// with a value table): a few bytes of a setup can state 2^24 entries. A real encoder's largest
// book has 6,561 entries, its setups 11,241 entries and 52,488 values in all at most.
inline constexpr uint32_t kVorbisBookEntriesMax = 65536;
inline constexpr uint32_t kVorbisSetupEntriesMax = 262144;
inline constexpr uint32_t kVorbisSetupValuesMax = 2097152;

// Null when `packet` (the third Vorbis header packet of a stream of `channels` channels) is
// one the decoder decodes safely within the bounds above; else what is wrong with it. Costs
// one pass over the packet.
const char* CheckVorbisSetupHeader(const uint8_t* packet, size_t bytes, int channels);

}  // namespace pusher_engine
