// make_assets - writes the game's stand-in images.
//
//   make_assets <output root>
//       writes <root>/image/image/kaku1.png, kaku2.png, kaku3.png, loo1.png,
//       loo2.png and miti.png, creating the folders; the same bytes every run
//       with the same libpng and zlib
//
// The committed copies live in assets/; a test checks that they still match
// what stand_in_images.cpp draws.
#include <cstdio>

#include "tools/make_assets/stand_in_images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets <output root>\n");
        return 2;
    }
    return WriteStandInImages(argv[1]) ? 0 : 1;
}
