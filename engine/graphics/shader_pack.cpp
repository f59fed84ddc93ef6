// shader_pack.cpp - opening the carried shader pack and laying out its code pointers.
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/renderer.h"

#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/file/archive.h"
#include "engine/file/engine_lz.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graphics_internal.h"
#include "engine/graphics/mesh_gather.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/state_cache.h"

namespace pusher_engine {

namespace {

// Unpacks the carried shaders in two steps, image first and then the pack member inside it, and
// turns their code into Direct3D 9 shader objects on first use. LoadShaderPack fills g_pack with
// the expanded blocks and a table of pointers into the pack; it has to run before a shader can be
// created. The Create functions take code from that table and keep the objects in g_objects, and
// the Set functions create on demand and select through the state cache. The two states are
// released separately, so created objects outlive FreeShaderPack.
struct ShaderPackState {
    OvaArchive archive;
    int archiveOpen;
    uint8_t* image;  // the expanded archive image
    uint8_t* pack;   // the expanded pack member
    ShaderPackCodeTable table;
    const unsigned char* carried = kCarriedShaderImage;
    uint32_t carriedSize = kCarriedShaderImageSize;
};
ShaderPackState g_pack;

// Runs the decoder without an output buffer to learn the expanded size. A stream shorter than its
// header gives kEngineLzError before the decoder reads it.
uint32_t ExpandedSize(const void* stream, uint32_t size) {
    if (size < kEngineLzHeaderSize) return kEngineLzError;
    return DecodeEngineLz(stream, size, nullptr, 0);
}

// Expands an engine-LZ stream into a new tracked block; null when it is damaged or memory runs out.
uint8_t* Expand(const void* stream, uint32_t size, uint32_t* expandedSize) {
    uint32_t n = ExpandedSize(stream, size);
    if (n == kEngineLzError || n == 0) return nullptr;
    auto* block = static_cast<uint8_t*>(TrackedAlloc(n));
    if (!block) return nullptr;
    // The second pass must produce exactly the size the first one reported; otherwise the block is
    // given back, so a caller never gets a half-filled one. On success the caller owns the block.
    if (DecodeEngineLz(stream, size, block, n) != n) {
        TrackedFree(block);
        return nullptr;
    }
    *expandedSize = n;
    return block;
}

}  // namespace

// Walks the index once with a running offset, which replaces stored positions: a slot's code
// starts where the previous filled slot's code ended. The table points into the pack, so it is
// valid only as long as that block.
bool BuildShaderPackCodeTable(const uint8_t* pack, size_t size, ShaderPackCodeTable* table) {
    std::memset(table, 0, sizeof *table);
    if (!pack || size < kShaderPackIndexSize) return false;
    // Every size is checked against the bytes that remain: a short pack names no code outside itself.
    size_t offset = kShaderPackIndexSize;
    for (int n = 0; n < kShaderPackVertexShaders + kShaderPackPixelShaders; ++n) {
        // The sizes are little-endian, low byte first: bytes 0x34 and 0x12 give 0x1234, or 4660
        // bytes.
        uint16_t codeSize = uint16_t(pack[n * 2] | pack[n * 2 + 1] << 8);
        if (codeSize == 0) continue;
        // The offset never exceeds size, because it starts at the index size checked above and
        // grows only by amounts that passed this test. The unsigned subtraction therefore can't
        // wrap.
        if (codeSize > size - offset) {
            std::memset(table, 0, sizeof *table);
            return false;
        }
        if (n < kShaderPackVertexShaders) {
            table->vertex[n] = pack + offset;
            table->vertexSize[n] = codeSize;
        } else {
            table->pixel[n - kShaderPackVertexShaders] = pack + offset;
            table->pixelSize[n - kShaderPackVertexShaders] = codeSize;
        }
        offset += codeSize;
    }
    return true;
}

int LoadShaderPack() {
    ShaderPackState& s = g_pack;
    if (s.pack) return 1;
    InitOvaArchive(&s.archive);
    uint32_t imageSize = 0;
    s.image = Expand(s.carried, s.carriedSize, &imageSize);
    // Nothing but the archive structure has been set up at this point, so there is nothing to
    // undo.
    if (!s.image) return 0;
    uint32_t offset = 0, size = 0, stored = 0;
    if (OpenMemArchive(&s.archive, s.image, imageSize, nullptr) == 0) {
        s.archiveOpen = 1;
        if (GetMemArchiveFileInfo(&s.archive, kShaderPackMemberName, &offset, &size, &stored) == 0) {
            const uint8_t* base = static_cast<const uint8_t*>(GetMemArchiveImage(&s.archive));
            uint32_t packSize = 0;
            // The member is expanded into a block of its own, separate from the image. The packed
            // bytes are read in place from the archive image, and stored is their packed length.
            s.pack = Expand(base + offset, stored, &packSize);
            if (s.pack && !BuildShaderPackCodeTable(s.pack, packSize, &s.table)) {
                TrackedFree(s.pack);
                s.pack = nullptr;
            }
        }
    }
    // One exit for every failure after the image was expanded: FreeShaderPack copes with a
    // half-loaded state through archiveOpen and the pointers, and a later call can start again.
    if (!s.pack) {
        FreeShaderPack();
        return 0;
    }
    return 1;
}

int IsShaderPackLoaded() { return g_pack.pack ? 1 : 0; }

const ShaderPackCodeTable* GetShaderPackCodeTable() { return g_pack.pack ? &g_pack.table : nullptr; }

void FreeShaderPack() {
    ShaderPackState& s = g_pack;
    // The archive was opened over the image block, so it is closed before that block is freed.
    // Clearing the table afterwards removes the pointers into the freed pack.
    if (s.archiveOpen) CloseMemArchive(&s.archive);
    s.archiveOpen = 0;
    TrackedFree(s.pack);
    TrackedFree(s.image);
    s.pack = nullptr;
    s.image = nullptr;
    std::memset(&s.table, 0, sizeof s.table);
}

// Replaces the source for the next LoadShaderPack, and a null image selects the built-in one
// again. Only the pointer is kept, so the caller's bytes must stay in place until they have been
// expanded. Shader objects already created are not touched.
void SetCarriedShaderImage(const unsigned char* image, uint32_t size) {
    FreeShaderPack();
    g_pack.carried = image ? image : kCarriedShaderImage;
    g_pack.carriedSize = image ? size : kCarriedShaderImageSize;
}

// ---------------------------------------------------------------- shader objects

namespace {

struct ShaderObjects {
    IDirect3DVertexShader9* vertex[kShaderPackVertexShaders];
    IDirect3DPixelShader9* pixel[kShaderPackPixelShaders];
    int count;
};
ShaderObjects g_objects;

}  // namespace

int CreateShaderPackVertexShader(int n) {
    if (n < 0 || n >= kShaderPackVertexShaders) return 0;
    // An existing object is accepted before the table is looked at, so it stays usable after the
    // pack has been freed.
    if (g_objects.vertex[n]) return 1;
    const ShaderPackCodeTable* table = GetShaderPackCodeTable();
    DeviceCalls* device = GetDeviceCalls();
    if (!table || !table->vertex[n] || !device) return 0;
    g_objects.vertex[n] = device->CreateVertexShader(table->vertex[n]);
    if (!g_objects.vertex[n]) return 0;
    ++g_objects.count;
    return 1;
}

int CreateShaderPackPixelShader(int n) {
    if (n < 0 || n >= kShaderPackPixelShaders) return 0;
    if (g_objects.pixel[n]) return 1;
    const ShaderPackCodeTable* table = GetShaderPackCodeTable();
    DeviceCalls* device = GetDeviceCalls();
    if (!table || !table->pixel[n] || !device) return 0;
    g_objects.pixel[n] = device->CreatePixelShader(table->pixel[n]);
    if (!g_objects.pixel[n]) return 0;
    ++g_objects.count;
    return 1;
}

int SetShaderPackVertexShader(int n) {
    if (!g_renderer.stateCache.shadersInUse || !CreateShaderPackVertexShader(n)) return 0;
    SetVertexShaderCached(g_objects.vertex[n]);
    // The declaration number packs bump x 3 + skinning, and the division and remainder take it
    // apart. For n = 10240 it is 1 + 3 x 1 = 4, so bump 1 and skinning 1, which is table index (1
    // x 3 + 1) x 9 = 36.
    SetVertexDeclarationCached(GetShaderVertexDeclaration(
        ShaderDeclarationIndex(ShaderPackDeclarationNumber(n) / 3, ShaderPackDeclarationNumber(n) % 3, 0)));
    return 1;
}

int SetShaderPackPixelShader(int n) {
    if (!g_renderer.stateCache.shadersInUse || !CreateShaderPackPixelShader(n)) return 0;
    SetPixelShaderCached(g_objects.pixel[n]);
    return 1;
}

// Waiting mesh draws go out first, while the shaders they may need still exist. Without a device
// the pointers are just dropped.
int ReleaseShaderPackShaders() {
    FlushMeshGather();
    // Unset first: the device must not hold a shader that is about to go.
    // The objects go before their device does, so it is still there.
    DeviceCalls* device = GetDeviceCalls();
    if (device) {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }
    // A stale pointer here could equal the address of a shader made later, and the cached setters
    // would then skip sending it.
    g_renderer.stateCache.vertexShader = nullptr;
    g_renderer.stateCache.pixelShader = nullptr;
    g_renderer.stateCache.declaration = nullptr;
    ShaderObjects& o = g_objects;
    for (int n = 0; n < kShaderPackPixelShaders; ++n)
        if (o.pixel[n]) {
            if (device) device->ReleasePixelShader(o.pixel[n]);
            o.pixel[n] = nullptr;
        }
    for (int n = 0; n < kShaderPackVertexShaders; ++n)
        if (o.vertex[n]) {
            if (device) device->ReleaseVertexShader(o.vertex[n]);
            o.vertex[n] = nullptr;
        }
    o.count = 0;
    return 0;
}

int CountShaderPackObjects() { return g_objects.count; }

// Writes straight to the device instead of through the cached setters, which would skip values the
// cache already holds. States that get a new value here are also written to the cache, so later
// comparisons stay true.
int ResetDevice2DState() {
    FlushMeshGather();
    DeviceCalls* device = GetDeviceCalls();
    if (!device) return -1;
    DeviceStateCache& c = g_renderer.stateCache;
    // Stages 0 and 3 read coordinate set 0, stages 1 and 2 read set 1.
    static const uint32_t kCoordSet[4] = {0, 1, 1, 0};
    for (int stage = 0; stage < 4; ++stage) {
        device->SetSamplerState(uint32_t(stage), d3d::kSampAddressU, c.samplerState[stage][d3d::kSampAddressU]);
        device->SetSamplerState(uint32_t(stage), d3d::kSampAddressV, c.samplerState[stage][d3d::kSampAddressV]);
        device->SetTextureStageState(uint32_t(stage), d3d::kTssTexCoordIndex, kCoordSet[stage]);
        c.stageState[stage][d3d::kTssTexCoordIndex] = kCoordSet[stage];
        c.stageKnown[stage][d3d::kTssTexCoordIndex] = 1;
    }
    device->SetRenderState(d3d::kRsShadeMode, c.renderState[d3d::kRsShadeMode]);
    device->SetRenderState(d3d::kRsLighting, c.renderState[d3d::kRsLighting]);
    const uint32_t kCullNone = 1;
    device->SetRenderState(d3d::kRsCullMode, kCullNone);
    c.renderState[d3d::kRsCullMode] = kCullNone;
    c.renderStateKnown[d3d::kRsCullMode] = 1;
    device->SetRenderState(d3d::kRsDitherEnable, 0);
    c.renderState[d3d::kRsDitherEnable] = 0;
    c.renderStateKnown[d3d::kRsDitherEnable] = 1;
    SetShaderDefaultConstants();
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    c.vertexShader = nullptr;
    c.pixelShader = nullptr;
    return 0;
}

// Uses the storing setters, so the values survive in the engine's copies and come back whenever
// SwitchShaderConstantSet(0) resends them.
void SetShaderDefaultConstants() {
    static const float kVertex0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float kPixel0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    static const float kToonClamp[4] = {0.999f, 0.0f, 0.0f, 0.0f};
    SetEngineVertexConstantF(0, 1, kVertex0);
    SetEngineVertexConstantF(kToonClampConstant, 1, kToonClamp);
    SetEnginePixelConstantF(0, 1, kPixel0);
}

namespace {
uint32_t g_capsOverride[2];
}  // namespace

void SetShaderCapsOverride(uint32_t vertexVersion, uint32_t pixelVersion) {
    g_capsOverride[0] = vertexVersion;
    g_capsOverride[1] = pixelVersion;
}

// Zero means no override, and the vertex and pixel versions are forced independently of each
// other.
uint32_t ShaderCapsVersion(int pixel, uint32_t reported) {
    uint32_t forced = g_capsOverride[pixel ? 1 : 0];
    return forced ? forced : reported;
}

}  // namespace pusher_engine
