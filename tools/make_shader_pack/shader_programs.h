// shader_programs.h - the engine's carried shader programs: templates that
// write each program as assembly for the state its pack number stands for,
// the pack file built from them, and the carried archive image around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a model vertex program does.
struct VertexProgramKey {
    int skinning;        // 0 rigid, 1 four bones, 2 eight bones
    int lighting;        // lighting on
    int lightType[3];    // device lights 0 to 2: 0 off, 1 point, 2 spot, 3 directional
    int fogMode;         // 0 none, 1 exp, 2 exp2, 3 linear
    int vertexDiffuse;   // the mesh carries diffuse colours
    int vertexSpecular;  // the mesh carries specular colours
    int specular;        // specular highlights on
    int toonRamps;       // unlit: the toon ramps' coordinates into t1 and t2 from the lights
    int bump;            // unlit, bump layout: tangent-space light direction and diffuse per vertex
    int toonHighlight;   // with the ramps: the lighting's highlight colour into t4 (xyz)
};

// The pack number the drawing selects for this state (rigid numbers; skinned ones add
// 0x2000 per bone set).
int VertexProgramNumber(const VertexProgramKey& key);
std::string VertexProgramText(const VertexProgramKey& key);
// Outline programs: the mesh's vertices moved along their normals by the outline size
// (c42.x) in the outline colour (c43), unlit; pixel program 0 draws them.
int OutlineProgramNumber(int skinning, int fogMode);
std::string OutlineProgramText(int skinning, int fogMode);
// Pixel programs: texture times diffuse (times the sphere map by t3 on sampler 2), plus
// the specular colour when it is on, alpha times the texture factor's.
std::string PixelProgramText(int specular, int sphere);
// Bump pixel programs: the normal map on sampler 1 lights the texture per texel (see the
// bump vertex programs), times the sphere map when there is one.
std::string BumpPixelProgramText(int sphere);
// Toon pixel programs (samplers 0, 3 and 4, and the sphere map or white on 2 by t3):
// toon mode 0 or 2, the colour from the vertices or the material; with `highlight`
// the highlight colour of t4 added last, as fixed function adds its specular colour.
std::string ToonPixelProgramText(int vertexDiffuse, int toonMode, int highlight = 0);

// Assembly text to byte code; false with a message for a line the assembler rejects.
bool AssembleShaderProgram(const std::string& text, std::vector<uint8_t>* code, std::string* error);

struct ShaderPackStats {
    int vertexPrograms = 0, pixelPrograms = 0;  // filled slots
    uint64_t codeBytes = 0;
};
// The expanded pack file: index then byte code.
bool BuildShaderPackFile(std::vector<uint8_t>* pack, std::string* error, ShaderPackStats* stats = nullptr);
// The carried image: the pack engine-LZ compressed as the only member of an archive image,
// and that image engine-LZ compressed.
bool BuildCarriedShaderImage(const std::vector<uint8_t>& pack, std::vector<uint8_t>* image, std::string* error);
// The C++ source that carries the image in the program.
std::string CarriedShaderImageSource(const std::vector<uint8_t>& image);
