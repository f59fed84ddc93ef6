// Carried shader images from untrusted data: opening the image, its archive and the pack in
// it never touches memory outside them; every code pointer of a loaded pack lies inside the
// pack, and nothing stays allocated. The raw input is also read as an expanded pack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/graphics/graphics_testing.h"
#include "engine/graphics/shader_pack.h"
#include "fuzz_support.h"

using namespace pusher_engine;

namespace {

void Check(bool ok) { FuzzCheck(ok); }

ShaderPackCodeTable g_table;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EngineLeakCheck leaks;
    // The input as an expanded pack: every slot's code inside it.
    if (BuildShaderPackCodeTable(data, size, &g_table)) {
        for (int n = 0; n < kShaderPackVertexShaders; ++n)
            if (g_table.vertex[n]) Check(g_table.vertex[n] + g_table.vertexSize[n] <= data + size);
        for (int n = 0; n < kShaderPackPixelShaders; ++n)
            if (g_table.pixel[n]) Check(g_table.pixel[n] + g_table.pixelSize[n] <= data + size);
    }
    // The input as the carried image (a copy: the archive is unscrambled in place).
    std::vector<unsigned char> image(data, data + size);
    SetCarriedShaderImageForTesting(image.data(), uint32_t(image.size()));
    if (LoadShaderPack()) Check(GetShaderPackCodeTable() != nullptr);
    SetCarriedShaderImageForTesting(nullptr, 0);  // frees what was loaded
    return 0;
}
