// The PNG loader over untrusted bytes. A mutated byte almost always breaks a chunk's
// checksum, and libpng refuses such a file before the loader's own code runs; so after
// each mutation the custom mutator below writes every whole chunk's checksum again (and
// mostly puts the signature back: fuzz_checksums.h), and the mutations reach IHDR's
// parsing and the decoding itself.
#include "fuzz_checksums.h"
#include "fuzz_image_common.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutatePngFile(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageLoader(LoadPngImage, data, size);
}
