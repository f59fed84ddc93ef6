// make_assets - writes the game's stand-in images and sound effects.
//
//   make_assets <output root>
//       writes <root>/image/image/kaku1.png, kaku2.png, kaku3.png, loo1.png,
//       loo2.png and miti.png, and <root>/image/SE/se01.wav to se13.wav, creating
//       the folders; the same bytes every run with the same libpng and zlib
//
// The committed copies live in assets/; a test checks that they still match
// what stand_in_images.cpp draws.
#include <cstdio>

#include "tools/make_assets/stand_in_images.h"
#include "tools/make_assets/stand_in_sounds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets <output root>\n");
        return 2;
    }
    return WriteStandInImages(argv[1]) && WriteStandInSounds(argv[1]) ? 0 : 1;
}
