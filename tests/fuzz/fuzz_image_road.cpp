// The road a game's image takes from bytes to pixels, over untrusted bytes: every loader
// in turn (LoadImageFromStream), the load with mirroring or as a device-independent
// bitmap, the image with its alpha image (from memory, or the "_a" file beside it read
// through the file layer), and the bitmap made from a loaded image. A mirrored load must
// be the plain load reversed left to right; every bitmap row is read; nothing stays
// allocated.
//
// Input: one byte of switches, two bytes giving where the image ends and its alpha image
// begins, then the two images.
// The custom mutator writes the chunk checksums of every PNG among them again after each
// mutation (fuzz_checksums.h), so that mutated PNG headers and data reach the decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/file/file_access.h"
#include "engine/image/image_loader.h"
#include "fuzz_checksums.h"
#include "fuzz_support.h"

using namespace pusher_engine;

namespace {

BASEIMAGE Empty() {
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    return image;
}

// Reads every byte of a bitmap's rows (a wrong size shows up under AddressSanitizer).
uint32_t TouchDib(const DibInfo& info, const void* pixels) {
    FuzzCheck(info.header.bitCount == 8 || info.header.bitCount == 24);
    const int64_t rows = info.header.height < 0 ? -int64_t(info.header.height) : info.header.height;
    const int64_t rowSize = (int64_t(info.header.width) * info.header.bitCount / 8 + 3) / 4 * 4;
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    uint32_t sum = 0;
    for (int64_t i = 0; i < rows * rowSize; ++i) sum += p[i];
    return sum;
}

void CheckMirrored(const BASEIMAGE& plain, const BASEIMAGE& mirrored) {
    if (plain.format.compression != kCompressionNone) return;
    FuzzCheck(mirrored.width == plain.width && mirrored.height == plain.height);
    for (int y = 0; y < plain.height; y += 1 + plain.height / 8)
        for (int x = 0; x < plain.width; x += 1 + plain.width / 8)
            FuzzCheck(GetBaseImagePixelARGB(&plain, x, y) == GetBaseImagePixelARGB(&mirrored, plain.width - 1 - x, y));
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return fuzz_checksums::MutateWithPngs(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    const uint8_t switches = data[0];
    const size_t split = 3 + (data[1] | data[2] << 8) % (size - 2);
    const uint8_t* image = data + 3;
    const uint32_t imageSize = uint32_t(split - 3);
    const uint8_t* alpha = data + split;
    const uint32_t alphaSize = uint32_t(size - split);

    // Every loader in turn, over a memory stream.
    BASEIMAGE plain = Empty();
    {
        MemStreamData* mem = OpenMemStream(image, imageSize);
        if (!mem) return 0;
        LoaderStream stream;
        stream.functions = *GetMemStreamFunctions();
        stream.handle = reinterpret_cast<uintptr_t>(mem);
        if (LoadImageFromStream(&stream, &plain) != 0) {
            BASEIMAGE zero = Empty();
            FuzzCheck(std::memcmp(&plain, &zero, sizeof plain) == 0);
        }
        CloseMemStream(stream.handle);
    }
    const bool loads = plain.pixels != nullptr;
    // A small file may describe a huge image (run-length data); loading it is the loaders'
    // work above, but converting, mirroring and copying it again only takes time.
    if (int64_t(plain.width) * plain.height > (int64_t(1) << 22)) {
        FreeBaseImage(&plain);
        return 0;
    }

    // Mirrored, or as a bitmap.
    const int dibRequest = switches & 1;
    const int mirror = (switches >> 1) & 1;
    BASEIMAGE made = Empty();
    DibInfo* info = nullptr;
    void* dibPixels = nullptr;
    const int result = CreateImageFromFileOrMemory(nullptr, image, imageSize, 1, dibRequest, mirror, &made, &info,
                                                   &dibPixels);
    FuzzCheck((result == 0) == loads);
    if (result == 0 && dibRequest) {
        FuzzCheck(info && dibPixels);
        FuzzCheck(info->header.width == plain.width && -info->header.height == plain.height);
        TouchDib(*info, dibPixels);
        TrackedFree(dibPixels);
        TrackedFree(info);
    } else if (result == 0) {
        if (mirror) CheckMirrored(plain, made);
        FreeBaseImage(&made);
    }

    // The bitmap of the plain image: its own block, or a copy the caller frees.
    if (loads) {
        DibInfo own;
        void* pixels = nullptr;
        const int dib = MakeDibFromBaseImage(&plain, &own, &pixels, (switches >> 2) & 1, (switches >> 3) & 1);
        FuzzCheck(dib >= -1 && dib <= 1);
        if (dib >= 0) TouchDib(own, pixels);
        if (dib == 0) FuzzCheck(pixels == plain.pixels);
        if (dib == 1) TrackedFree(pixels);
    }

    // The image with its alpha image: from memory, or as "road.bin" and "road_a.bin" files.
    BASEIMAGE withAlpha = Empty(), alphaImage = Empty();
    int pair;
    if (switches & 0x10) {
        InScratchFolder here;
        if (!FuzzWriteFile(FuzzScratchFolder() + "road.bin", image, imageSize) ||
            !FuzzWriteFile(FuzzScratchFolder() + "road_a.bin", alpha, alphaSize)) {
            FreeBaseImage(&plain);
            return 0;
        }
        pair = LoadImageWithAlphaFile("road.bin", nullptr, 0, 0, nullptr, 0, 0, &withAlpha, &alphaImage, mirror);
    } else {
        const int alphaSource = (switches >> 5) & 3;  // 1 memory; 0, 2 and 3 have no alpha block here
        pair = LoadImageWithAlphaFile(nullptr, image, imageSize, 1, alpha, alphaSize, alphaSource, &withAlpha,
                                      &alphaImage, mirror);
    }
    FuzzCheck((pair != -1) == loads);
    if (pair == 0) FuzzCheck(alphaImage.pixels != nullptr);
    if (pair == 1) FuzzCheck(alphaImage.pixels == nullptr);
    FreeBaseImage(&withAlpha);
    FreeBaseImage(&alphaImage);
    FreeBaseImage(&plain);
    return 0;
}
