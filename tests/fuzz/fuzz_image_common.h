// Shared body of the image loader fuzz targets: run one loader over the
// input through a memory stream, then read every pixel of what it returned
// (a wrong pitch or size shows up under AddressSanitizer) and check that the
// tracked heap holds exactly what it held before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/image/color_convert.h"
#include "engine/image/image_loader.h"
#include "fuzz_support.h"

using namespace pusher_engine;

inline int FuzzImageLoader(ImageLoaderFunction loader, const uint8_t* data, size_t size) {
    EngineLeakCheck leaks;
    MemStreamData* mem = OpenMemStream(data, uint32_t(size));
    if (!mem) return 0;
    LoaderStream stream;
    stream.functions = *GetMemStreamFunctions();
    stream.handle = reinterpret_cast<uintptr_t>(mem);
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    if (loader(&stream, &image) == 0) {
        if (!image.pixels || image.width <= 0 || image.height <= 0) std::abort();
        if (image.format.compression == kCompressionNone || DecompressDxtBaseImage(&image) == 0) {
            BASEIMAGE out;
            std::memset(&out, 0, sizeof(out));
            if (CreateXRGB8BaseImage(image.width, image.height, &out) == 0) {
                IntRect r = {0, 0, image.width, image.height};
                ConvertImageFormatBlt(out.pixels, out.pitch, &out.format, image.pixels, image.pitch, &image.format,
                                      nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
            }
            FreeBaseImage(&out);
        }
    } else {
        BASEIMAGE zero;
        std::memset(&zero, 0, sizeof(zero));
        if (std::memcmp(&image, &zero, sizeof(image)) != 0) std::abort();  // a failed loader leaves the record empty
    }
    FreeBaseImage(&image);
    CloseMemStream(stream.handle);
    return 0;
}
