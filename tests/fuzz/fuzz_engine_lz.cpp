// Engine LZ from untrusted data: the decoder never reads or writes outside its buffers and
// either rejects a stream or produces exactly its stated size; the encoder's output always
// decodes back to its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/file/engine_lz.h"
#include "fuzz_support.h"

namespace {

void Check(bool ok) { FuzzCheck(ok); }

constexpr uint32_t kMaxOutput = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    const uint32_t n = uint32_t(size);

    // The input as a stream, decoded into a buffer of exactly the stated size.
    uint32_t stated = DecodeEngineLz(data, n, nullptr, 0);
    if (stated != kEngineLzError && stated <= kMaxOutput) {
        std::vector<uint8_t> out(stated);
        uint32_t got = DecodeEngineLz(data, n, out.data(), stated);
        Check(got == kEngineLzError || got == stated);
        // A smaller destination is always refused.
        if (stated > 0) Check(DecodeEngineLz(data, n, out.data(), stated - 1) == kEngineLzError);
    }

    // The input as data: encode and decode it back.
    const int level = size ? data[0] % 10 : 0;
    std::vector<uint8_t> packed(size_t(EngineLzBound(n)));
    uint32_t packedSize = EncodeEngineLz(data, n, packed.data(), uint32_t(packed.size()), level);
    Check(packedSize != kEngineLzError && packedSize <= packed.size());
    std::vector<uint8_t> back(size);
    Check(DecodeEngineLz(packed.data(), packedSize, back.data(), n) == n);
    Check(size == 0 || std::memcmp(back.data(), data, size) == 0);
    return 0;
}
