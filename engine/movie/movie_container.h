// movie_container.h - the check of a movie file's first bytes before the platform's
// filter graph is given it: a file the graph would only guess at (no known container, an
// AVI whose header does not hold together) is refused here, so no guess can hang.
#pragma once

#include <cstdint>

namespace pusher_engine {

// Bytes of the file's start the check needs at least, and the most it reads (an AVI's
// stream headers come within that in the files seen; those past it are not looked at).
inline constexpr uint32_t kMovieHeaderBytes = 96;
inline constexpr uint32_t kMovieHeaderReadBytes = 16384;

// Null when `head` (the file's first `size` bytes, at most kMovieHeaderReadBytes; `fileSize`
// the whole file's) starts a container the graph plays, else what is wrong with it.
const char* CheckMovieContainer(const uint8_t* head, uint32_t size, uint64_t fileSize);

}  // namespace pusher_engine
