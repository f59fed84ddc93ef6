// Engine LZ streams from untrusted data: the decoder never reads or writes outside its
// buffers, and accepts, refuses and writes exactly what a plain byte-by-byte decoder does. (The encoder's
// round trip has its own target, fuzz_engine_lz_pack: its match search would set the pace.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/file/engine_lz.h"
#include "fuzz_support.h"
#include "support/engine_lz_reference.h"

using namespace pusher_engine;

namespace {

void Check(bool ok) { FuzzCheck(ok); }

// Streams stating more are not decoded: every decoder path shows at this size, and writing
// megabytes for each input would slow the whole run down.
constexpr uint32_t kMaxOutput = 1u << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    const uint32_t n = uint32_t(size);

    // The input as a stream, decoded into a buffer of exactly the stated size.
    uint32_t stated = DecodeEngineLz(data, n, nullptr, 0);
    if (stated != kEngineLzError && stated <= kMaxOutput) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[stated ? stated : 1]);  // not cleared: the decoder writes it
        std::unique_ptr<uint8_t[]> want(new uint8_t[stated ? stated : 1]);
        uint32_t got = DecodeEngineLz(data, n, out.get(), stated);
        Check(got == ReferenceDecodeEngineLz(data, n, want.get(), stated));
        Check(got == kEngineLzError || std::memcmp(out.get(), want.get(), stated) == 0);
        // A smaller destination is always refused.
        if (stated > 0) Check(DecodeEngineLz(data, n, out.get(), stated - 1) == kEngineLzError);
    }
    return 0;
}
