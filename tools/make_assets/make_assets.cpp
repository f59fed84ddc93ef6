// make_assets - writes the game's stand-in images and sound effects.
//
//   make_assets <output root>
//       writes <root>/image/image/kaku1.png, kaku2.png, kaku3.png, loo1.png,
//       loo2.png and miti.png, <root>/image/SE/se01.wav to se13.wav, the models
//       <root>/image/data_3d/*.mqo and the music <root>/image/sound/Sound01.ogg to
//       Sound04.ogg, creating the folders; the same bytes every run with the same
//       libpng, zlib and libvorbis
//
// The committed copies live in assets/; tests check that they still match
// what the generator makes.
#include <cstdio>

#include "tools/make_assets/stand_in_images.h"
#include "tools/make_assets/stand_in_models.h"
#include "tools/make_assets/stand_in_music.h"
#include "tools/make_assets/stand_in_sounds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets <output root>\n");
        return 2;
    }
    return WriteStandInImages(argv[1]) && WriteStandInSounds(argv[1]) && WriteStandInModels(argv[1]) &&
                   WriteStandInMusic(argv[1])
               ? 0
               : 1;
}
