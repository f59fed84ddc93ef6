// The JPEG loader over untrusted bytes.
#include "fuzz_image_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageLoader(LoadJpegImage, data, size);
}
