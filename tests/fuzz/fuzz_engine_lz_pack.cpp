// The engine LZ encoder on any data at every level: its output fits the stated bound and
// always decodes back to its input; nothing stays allocated. The first byte picks the level.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/file/engine_lz.h"
#include "fuzz_support.h"

using namespace pusher_engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    const uint32_t n = uint32_t(size);
    const int level = size ? data[0] % 10 : 0;
    std::vector<uint8_t> packed(size_t(EngineLzBound(n)));
    const uint32_t packedSize = EncodeEngineLz(data, n, packed.data(), uint32_t(packed.size()), level);
    FuzzCheck(packedSize != kEngineLzError && packedSize <= packed.size());
    std::vector<uint8_t> back(size);
    FuzzCheck(DecodeEngineLz(packed.data(), packedSize, back.data(), n) == n);
    FuzzCheck(size == 0 || std::memcmp(back.data(), data, size) == 0);
    return 0;
}
