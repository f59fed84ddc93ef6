// The shader pack without a device: the carried image rebuilt from the templates
// byte for byte, the pack's index and code pointers, damaged images refused, the
// assembler's tokens, the numbers the drawing state selects, and shader selection
// over a recording device (created once, sent once; the declarations are
// checked on the device under Wine).
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "testing/graphics/graphics_testing.h"
#include "testing/graphics/renderer_testing.h"
#include "engine/graphics/shader_declarations.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "graphics/recording_device.h"
#include "graphics/shader_pack_fixtures.h"

// The generator is build-time code of tools/make_shader_pack; the test builds it in.
#include "tools/make_shader_pack/shader_assembler.cpp"
#include "tools/make_shader_pack/shader_programs.cpp"

using namespace pusher_engine;

namespace {

// A pack whose slots hold the given byte counts (code bytes are the slot number's low byte).
std::vector<uint8_t> PackWith(const std::vector<std::pair<int, int>>& slots) {
    std::vector<uint8_t> pack(kShaderPackIndexSize, 0);
    std::vector<std::pair<int, int>> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    for (auto [n, size] : sorted) {
        pack[size_t(n) * 2] = uint8_t(size);
        pack[size_t(n) * 2 + 1] = uint8_t(size >> 8);
        pack.insert(pack.end(), size_t(size), uint8_t(n));
    }
    return pack;
}

uint32_t Token(const uint8_t* code, int i) {
    uint32_t v;
    std::memcpy(&v, code + 4 * i, 4);
    return v;
}

struct PackImage {
    std::vector<uint8_t> bytes;
    explicit PackImage(std::vector<uint8_t> b) : bytes(std::move(b)) {
        SetCarriedShaderImageForTesting(bytes.data(), uint32_t(bytes.size()));
    }
    ~PackImage() { SetCarriedShaderImageForTesting(nullptr, 0); }
};

}  // namespace

TEST_CASE("the carried image is what the generator makes from the templates, byte for byte") {
    std::vector<uint8_t> pack, image;
    std::string error;
    ShaderPackStats stats;
    REQUIRE_MESSAGE(BuildShaderPackFile(&pack, &error, &stats), error);
    REQUIRE_MESSAGE(BuildCarriedShaderImage(pack, &image, &error), error);
    REQUIRE(image.size() == kCarriedShaderImageSize);
    CHECK(std::memcmp(image.data(), kCarriedShaderImage, image.size()) == 0);
    // Rigid, 4-bone and 8-bone programs for every light, fog and colour state, lit and
    // unlit, the bump programs of the unlit ones, and the outline programs of every fog mode.
    CHECK(stats.vertexPrograms == 3 * 2 * 4 * 64 * 8 + 3 * 4 * 64 * 8 + 3 * 4);
    CHECK(pack.size() == kShaderPackIndexSize + stats.codeBytes);
}

TEST_CASE("the carried pack opens and its code pointers name each program in index order") {
    REQUIRE(LoadShaderPack() == 1);
    REQUIRE(LoadShaderPack() == 1);  // once
    const ShaderPackCodeTable* table = GetShaderPackCodeTable();
    REQUIRE(table);
    // The fixed pair: a vertex and a pixel program of shader model 2.0.
    REQUIRE(table->vertex[kFixedVertexShader]);
    REQUIRE(table->pixel[kFixedPixelShader]);
    CHECK(Token(table->vertex[kFixedVertexShader], 0) == 0xFFFE0200u);
    CHECK(Token(table->pixel[kFixedPixelShader], 0) == 0xFFFF0200u);
    // Each slot holds the program its state's template assembles to.
    struct Case {
        VertexProgramKey key;
        int number;  // from the index bases and offsets the drawing uses
    };
    const Case cases[] = {
        {{1, 1, {0, 0, 0}, 0, 1, 1, 0, 0, 0, 0}, 32774},  // the fixed vertex shader
        {{0, 1, {1, 3, 2}, 3, 1, 1, 1, 0, 0, 0}, (((((6 + 1) * 8 + 3) * 4 + 1) * 4 + 3) * 4 + 2) * 8 + 7},
        {{2, 1, {0, 2, 0}, 2, 0, 1, 1, 0, 0, 0}, (((((6 + 1) * 8 + 2) * 4 + 0) * 4 + 2) * 4 + 0) * 8 + 3 + 0x4000},
        // Unlit without highlights: the toon ramps of the lights the number names.
        {{0, 0, {0, 0, 0}, 1, 1, 0, 0, 1, 0, 0}, 1 * 4 * 4 * 4 * 8 + 4},
        {{1, 0, {2, 3, 1}, 0, 0, 1, 0, 1, 0, 0}, ((2 * 4 + 3) * 4 + 1) * 8 + 2 + 0x2000},
        // Unlit with highlights: the ramps and the toon highlight colour.
        {{0, 0, {0, 0, 0}, 0, 0, 0, 1, 1, 0, 1}, 1},
        {{2, 0, {2, 3, 1}, 1, 0, 1, 1, 1, 0, 1}, (((1 * 4 + 2) * 4 + 3) * 4 + 1) * 8 + 3 + 0x4000},
        // Bump programs: 2048 on the unlit bases, for every light state and bone set.
        {{0, 0, {1, 3, 2}, 1, 1, 0, 0, 0, 1, 0}, (((1 * 4 + 1) * 4 + 3) * 4 + 2) * 8 + 4 + 2048},
        {{2, 0, {0, 2, 3}, 3, 0, 1, 0, 0, 1, 0}, (((3 * 4 + 0) * 4 + 2) * 4 + 3) * 8 + 2 + 2048 + 0x4000},
    };
    for (const Case& c : cases) {
        CAPTURE(c.number);
        CHECK(VertexProgramNumber(c.key) == c.number);
        std::vector<uint8_t> code;
        std::string error;
        REQUIRE(AssembleShaderProgram(VertexProgramText(c.key), &code, &error));
        REQUIRE(table->vertex[c.number]);
        REQUIRE(table->vertexSize[c.number] == code.size());
        CHECK(std::memcmp(table->vertex[c.number], code.data(), code.size()) == 0);
    }
    // The state cache's index bases land on filled slots.
    ShaderIndexInputs in{};
    in.lighting = 1;
    in.lightEnabled[0] = in.lightEnabled[2] = 1;
    in.lightType[0] = 2;
    in.lightType[2] = 3;
    in.fogMode = 3;
    ShaderIndexBases bases = ComputeShaderIndexBases(in);
    for (int offsets = 0; offsets < 8; ++offsets) {
        CHECK(table->vertex[bases.vertex + offsets]);
        CHECK(table->vertex[bases.vertex + offsets + 0x2000]);
        CHECK(table->vertex[bases.vertex + offsets + 0x4000]);
        CHECK(table->pixel[bases.pixel + offsets]);
    }
    // Toon pixel programs, modes 0 and 2, on the unlit bases toon draws select.
    in.lighting = 0;
    bases = ComputeShaderIndexBases(in);
    const int toonBase = bases.pixel + kToonPixelOffset;
    for (int offsets = 0; offsets < 8; offsets += 2) {
        CHECK(table->pixel[toonBase + offsets]);
        CHECK(table->pixel[toonBase + offsets + kToonModeTwoPixelOffset]);
    }
    std::vector<uint8_t> toon;
    std::string toonError;
    REQUIRE(AssembleShaderProgram(ToonPixelProgramText(1, 2), &toon, &toonError));
    REQUIRE(table->pixelSize[toonBase + 4 + kToonModeTwoPixelOffset] == toon.size());
    CHECK(std::memcmp(table->pixel[toonBase + 4 + kToonModeTwoPixelOffset], toon.data(), toon.size()) == 0);
    // Toon materials that add the highlights: 3456 on, at the specular numbers, both modes.
    CHECK(kToonHighlightPixelOffset == 3456);
    for (int offsets = 1; offsets < 8; offsets += 2) {
        CHECK(table->pixel[toonBase + offsets + kToonHighlightPixelOffset]);
        CHECK(table->pixel[toonBase + offsets + kToonHighlightPixelOffset + kToonModeTwoPixelOffset]);
    }
    REQUIRE(AssembleShaderProgram(ToonPixelProgramText(0, 0, 1), &toon, &toonError));
    REQUIRE(table->pixelSize[toonBase + 1 + kToonHighlightPixelOffset] == toon.size());
    CHECK(std::memcmp(table->pixel[toonBase + 1 + kToonHighlightPixelOffset], toon.data(), toon.size()) == 0);
    // The unlit specular vertex programs the toon highlight draws select carry it.
    CHECK(table->vertex[bases.vertex + 1]);
    CHECK(table->vertex[bases.vertex + 1 + 0x4000]);
    // Bump pixel programs (216 on the unlit bases, without highlights) and sphere-mapped
    // ones (864 on every base), and both together.
    CHECK(kBumpVertexOffset == 2048);
    CHECK(kBumpPixelOffset == 216);
    CHECK(kSpherePixelOffset == 864);
    for (int offsets = 0; offsets < 8; offsets += 2) {
        CHECK(table->pixel[bases.pixel + offsets + kBumpPixelOffset]);
        CHECK(table->pixel[bases.pixel + offsets + kBumpPixelOffset + kSpherePixelOffset]);
        CHECK(table->pixel[bases.pixel + offsets + kSpherePixelOffset]);
        CHECK(table->pixel[bases.pixel + offsets + 1 + kSpherePixelOffset]);
    }
    std::vector<uint8_t> bump;
    REQUIRE(AssembleShaderProgram(BumpPixelProgramText(1), &bump, &toonError));
    const int bumpSphere = bases.pixel + 4 + kBumpPixelOffset + kSpherePixelOffset;
    REQUIRE(table->pixelSize[bumpSphere] == bump.size());
    CHECK(std::memcmp(table->pixel[bumpSphere], bump.data(), bump.size()) == 0);
    // Outline programs: (fog mode + 0x60) x 0x200, and 0x2000 more per bone set.
    for (int skinning = 0; skinning < 3; ++skinning) {
        const int n = (3 + 0x60) * 0x200 + skinning * 0x2000;
        CHECK(OutlineProgramNumber(skinning, 3) == n);
        std::vector<uint8_t> code;
        REQUIRE(AssembleShaderProgram(OutlineProgramText(skinning, 3), &code, &toonError));
        REQUIRE(table->vertexSize[n] == code.size());
        CHECK(std::memcmp(table->vertex[n], code.data(), code.size()) == 0);
    }
    // Bump vertex programs are carried on the unlit bases only (bump draws switch
    // lighting off and light themselves).
    CHECK(table->vertex[bases.vertex + kBumpVertexOffset]);
    in.lighting = 1;
    CHECK(table->vertex[ComputeShaderIndexBases(in).vertex + kBumpVertexOffset] == nullptr);
    FreeShaderPack();
    CHECK(IsShaderPackLoaded() == 0);
}

namespace {

// Instruction slots of a shader model 2.0 program as a device counts them against its
// limits: declarations, definitions and comments take none; nrm and pow take three
// (the platform's macro costs); texture loads are counted apart.
struct SlotCount {
    int arithmetic = 0, texture = 0;
};

SlotCount CountSlots(const uint8_t* code, size_t size) {
    SlotCount n;
    auto token = [code](size_t i) {
        uint32_t t;
        std::memcpy(&t, code + 4 * i, 4);
        return t;
    };
    const size_t count = size / 4;
    for (size_t i = 1; i < count;) {
        const uint32_t t = token(i);
        const uint32_t op = t & 0xFFFF;
        if (op == 0xFFFF) break;  // end
        if (op == 0xFFFE) {       // comment
            i += 1 + (t >> 16 & 0x7FFF);
            continue;
        }
        if (op == 0x42) {
            ++n.texture;  // texld
        } else if (op != 0x1F && op != 0x51) {
            n.arithmetic += op == 0x20 || op == 0x24 ? 3 : 1;
        }
        i += 1 + (t >> 24 & 0xF);
    }
    return n;
}

}  // namespace

TEST_CASE("every program of the pack fits the slots shader model 2.0 gives it") {
    REQUIRE(LoadShaderPack() == 1);
    const ShaderPackCodeTable* table = GetShaderPackCodeTable();
    REQUIRE(table);
    // vs_2_0: 256 instruction slots; ps_2_0: 64 arithmetic and 32 texture instructions.
    int longestVertex = 0, longestPixel = 0, vertexPrograms = 0;
    for (int n = 0; n < kShaderPackVertexShaders; ++n) {
        if (!table->vertex[n]) continue;
        ++vertexPrograms;
        const SlotCount c = CountSlots(table->vertex[n], table->vertexSize[n]);
        longestVertex = std::max(longestVertex, c.arithmetic);
    }
    for (int n = 0; n < kShaderPackPixelShaders; ++n) {
        if (!table->pixel[n]) continue;
        const SlotCount c = CountSlots(table->pixel[n], table->pixelSize[n]);
        longestPixel = std::max(longestPixel, c.arithmetic);
        CHECK(c.texture <= 32);
    }
    CAPTURE(longestVertex);
    CAPTURE(longestPixel);
    CHECK(vertexPrograms > 0);
    CHECK(longestVertex <= 256);
    CHECK(longestPixel <= 64);
    // The counting itself, on a program written here: dcl, def, two mov, nrm, pow, end.
    ShaderAssembler assembler;
    REQUIRE(assembler.Begin("vs_2_0"));
    for (const char* line : {"dcl_position v0", "def c90, 1, 0, 0, 0", "mov r0, v0", "nrm r1.xyz, r0", "pow r2.x, r0.x, c90.x",
                             "mov oPos, r0"})
        REQUIRE(assembler.Line(line));
    const std::vector<uint32_t>& tokens = assembler.End();
    std::vector<uint8_t> bytes(tokens.size() * 4);
    std::memcpy(bytes.data(), tokens.data(), bytes.size());
    CHECK(CountSlots(bytes.data(), bytes.size()).arithmetic == 1 + 3 + 3 + 1);
    FreeShaderPack();
}

TEST_CASE("damaged images and packs load nothing and leak nothing") {
    std::vector<uint8_t> good = PackWith({{5, 40}, {98304 + 7, 12}});
    int64_t before = GetTrackedAllocSize();
    SUBCASE("a pack shorter than its index") {
        std::vector<uint8_t> shortPack(good.begin(), good.begin() + 1000);
        PackImage image(ImageAroundPack(shortPack));
        CHECK(LoadShaderPack() == 0);
    }
    SUBCASE("a pack whose index names more code than it holds") {
        std::vector<uint8_t> cut(good.begin(), good.end() - 1);
        PackImage image(ImageAroundPack(cut));
        CHECK(LoadShaderPack() == 0);
    }
    SUBCASE("an archive without the pack member") {
        PackImage image(ImageAroundPack(good, "Other.bin"));
        CHECK(LoadShaderPack() == 0);
    }
    SUBCASE("a truncated carried block") {
        std::vector<uint8_t> bytes = ImageAroundPack(good);
        bytes.resize(bytes.size() / 2);
        PackImage image(bytes);
        CHECK(LoadShaderPack() == 0);
    }
    SUBCASE("a good one opens with its two programs where the index puts them") {
        PackImage image(ImageAroundPack(good));
        REQUIRE(LoadShaderPack() == 1);
        const ShaderPackCodeTable* t = GetShaderPackCodeTable();
        CHECK(t->vertexSize[5] == 40);
        CHECK(t->vertex[5][0] == 5);
        CHECK(t->pixelSize[7] == 12);
        CHECK(t->pixel[7][0] == uint8_t(98304 + 7));
        CHECK(t->pixel[7] == t->vertex[5] + 40);
        FreeShaderPack();
    }
    CHECK(IsShaderPackLoaded() == 0);
    CHECK(GetTrackedAllocSize() == before);
}

TEST_CASE("the assembler writes the platform's token format") {
    // Token values worked out by hand from the documented format: instruction token
    // (opcode, length in bits 24-27), parameter tokens (bit 31; register kind in bits
    // 28-30 and 11-12; write mask 16-19 or swizzle 16-23; negation 24-27; relative bit 13).
    struct Case {
        const char* version;
        const char* line;
        std::vector<uint32_t> tokens;
    };
    const Case cases[] = {
        {"ps_2_0", "texld r0, t0, s0", {0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800}},
        {"ps_2_0", "dcl_2d s0", {0x0200001F, 0x90000000, 0xA00F0800}},
        {"ps_2_0", "dcl t0.xy", {0x0200001F, 0x80000000, 0xB0030000}},
        {"ps_2_0", "mov oC0, r0", {0x02000001, 0x800F0800, 0x80E40000}},
        {"ps_2_0", "mul_sat r1.w, r0.w, c5.w", {0x03000005, 0x80180001, 0x80FF0000, 0xA0FF0005}},
        {"vs_2_0", "dcl_position v0", {0x0200001F, 0x80000000, 0x900F0000}},
        {"vs_2_0", "dcl_texcoord1 v8", {0x0200001F, 0x80010005, 0x900F0008}},
        {"vs_2_0", "dp4 oPos.x, v0, c2", {0x03000009, 0xC0010000, 0x90E40000, 0xA0E40002}},
        {"vs_2_0", "mad oFog, r1.z, c10.y, c10.x", {0x04000004, 0xC00F0001, 0x80AA0001, 0xA055000A, 0xA000000A}},
        {"vs_2_0", "mov oD1.xyz, -r6", {0x02000001, 0xD0070001, 0x81E40006}},
        {"vs_2_0", "mul r3, v3.y, c[a0.y+95]", {0x04000005, 0x800F0003, 0x90550003, 0xA0E4205F, 0xB0550000}},
        {"vs_2_0", "mova a0, v1", {0x0200002E, 0xB00F0000, 0x90E40001}},
        {"vs_2_0", "dp4 oT0.y, v8, c89", {0x03000009, 0xE0020000, 0x90E40008, 0xA0E40059}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.line);
        ShaderAssembler a;
        REQUIRE(a.Begin(c.version));
        REQUIRE_MESSAGE(a.Line(c.line), a.error());
        std::vector<uint32_t> tokens = a.End();
        REQUIRE(tokens.size() == c.tokens.size() + 2);
        for (size_t i = 0; i < c.tokens.size(); ++i) CHECK(tokens[i + 1] == c.tokens[i]);
        CHECK(tokens.back() == 0x0000FFFFu);
    }
    ShaderAssembler a;
    REQUIRE(a.Begin("vs_2_0"));
    CHECK_FALSE(a.Line("mov_sat r0, r1"));  // no saturation in vertex programs
    CHECK_FALSE(a.Line("texld r0, t0, s0"));
    CHECK_FALSE(a.Line("mov r0"));
    CHECK_FALSE(a.Begin("vs_3_0"));
}

TEST_CASE("the declaration a vertex shader number selects") {
    struct Case {
        int number, declaration;
    };
    const Case cases[] = {{2048, 3}, {8192, 1}, {16384, 2}, {24576, 0}, {32774, 1}, {0, 0}, {2048 + 0x4000, 5}};
    for (const Case& c : cases) {
        CAPTURE(c.number);
        CHECK(ShaderPackDeclarationNumber(c.number) == c.declaration);
    }
}

namespace {

int Created(const RecordingDevice& device) {
    return device.Count("CreateVertexShader") + device.Count("CreatePixelShader");
}
int Released(const RecordingDevice& device) {
    return device.Count("ReleaseVertexShader") + device.Count("ReleasePixelShader");
}

}  // namespace

TEST_CASE("a pack shader is created on first use, sent once while it stays current, and released with the device") {
    PackImage image(ImageAroundPack(PackWith({{32774, 16}, {32775, 16}, {98304 + 2454, 8}})));
    RecordingDevice device;
    device.makeObjects = 1;
    AttachRecordingDevice(device);
    REQUIRE(LoadShaderPack() == 1);

    SUBCASE("shaders off: nothing is selected") {
        TestRenderer().stateCache.shadersInUse = 0;
        CHECK(SetShaderPackVertexShader(32774) == 0);
        CHECK(SetShaderPackPixelShader(2454) == 0);
        CHECK(Created(device) == 0);
    }
    SUBCASE("shaders on") {
        TestRenderer().stateCache.shadersInUse = 1;
        device.Clear();
        CHECK(SetShaderPackVertexShader(32774) == 1);
        CHECK(SetShaderPackVertexShader(32774) == 1);
        CHECK(device.Count("SetVertexShader") == 1);
        CHECK(Created(device) == 1);
        CHECK(SetShaderPackVertexShader(32775) == 1);
        CHECK(device.Count("SetVertexShader") == 2);
        CHECK(SetShaderPackPixelShader(2454) == 1);
        CHECK(SetShaderPackPixelShader(2454) == 1);
        CHECK(device.Count("SetPixelShader") == 1);
        // Empty slots and numbers outside the pack select nothing.
        CHECK(SetShaderPackVertexShader(2048) == 0);
        CHECK(SetShaderPackVertexShader(-1) == 0);
        CHECK(SetShaderPackVertexShader(kShaderPackVertexShaders) == 0);
        CHECK(SetShaderPackPixelShader(0) == 0);
        CHECK(device.Count("SetVertexShader") == 2);
        CHECK(CountShaderPackObjects() == 3);
        ReleaseShaderPackShaders();
        CHECK(Released(device) == 3);
        CHECK(CountShaderPackObjects() == 0);
        // Released objects are created again on the next use.
        CHECK(SetShaderPackVertexShader(32774) == 1);
        CHECK(Created(device) == 4);
        device.failing = "CreateVertexShader";
        CHECK(SetShaderPackVertexShader(32775) == 0);  // a failed creation
        device.failing.clear();
    }
    ReleaseShaderPackShaders();
    TestRenderer().stateCache.shadersInUse = 0;
    SetDeviceCalls(nullptr);
    FreeShaderPack();
}

TEST_CASE("the 2D base state is sent again: address modes, coordinate sets, cull none, dither off, no shaders") {
    RecordingDevice device;
    AttachRecordingDevice(device);
    device.Clear();
    REQUIRE(ResetDevice2DState() == 0);
    CHECK(device.Count("SetSamplerState") == 8);
    CHECK(device.Count("SetTextureStageState") == 4);
    for (const DeviceCall& c : device.calls)
        if (c.name == "SetTextureStageState") CHECK(c.c == (c.a == 1 || c.a == 2 ? 1u : 0u));
    CHECK(device.Count("SetRenderState", d3d::kRsCullMode) == 1);
    CHECK(device.Count("SetRenderState", d3d::kRsDitherEnable) == 1);
    CHECK(device.Count("SetVertexShader") == 1);
    CHECK(device.Count("SetPixelShader") == 1);
    const float vertex0[4] = {0, 1, 0, 0}, pixel0[4] = {0, 0.5f, 1, 2};
    CHECK(std::memcmp(TestRenderer().stateCache.engineVertexConstants[0], vertex0, sizeof vertex0) == 0);
    CHECK(std::memcmp(TestRenderer().stateCache.enginePixelConstants[0], pixel0, sizeof pixel0) == 0);
    SetDeviceCalls(nullptr);
    CHECK(ResetDevice2DState() == -1);
}
