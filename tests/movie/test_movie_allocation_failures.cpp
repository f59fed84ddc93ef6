// Running out of memory at every step of OpenMovie on an Ogg Theora file (the
// file opened, the headers and keyframes scanned, the decoder and its thread
// set up) and of closing it: a run whose allocation failed gives -1 and leaves
// the heap as it was; the walk ends in a movie that opens and closes.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "engine/movie/movie.h"
#include "testing/movie/movie_testing.h"
#include "support/allocation_walk.h"
#include "support/theora_fixtures.h"
#include "support/whole_files.h"

using namespace pusher_engine;

TEST_CASE("OpenMovie of a Theora file survives every allocation failure") {
    InitializeYuvToRgbTables();
    TheoraFixture fx;
    fx.width = 16;
    fx.height = 16;
    fx.frames = 3;
    const std::vector<uint8_t> movie = EncodeTheoraMovie(fx);
    REQUIRE(WriteFileBytes("walk.ogv", movie.data(), movie.size()));
    CHECK(WalkAllocationFailures(
              [&] {
                  int width = 0, height = 0;
                  const int handle = OpenMovie("walk.ogv", &width, &height, 0);
                  if (handle == -1) return false;
                  CHECK(width == 16);
                  CHECK(CloseMovieHandle(handle) == 0);
                  // The decode thread has ended and given back what it held.
                  CHECK(GetLiveTheoraThreadsForTest() == 0);
                  return true;
              },
              Recovery::WhenHarmless) >= 1);
}
