// shader_declarations_native.cpp - no device here: no declarations.
#include "engine/graphics/shader_declarations.h"

int CreateShaderVertexDeclarations() { return -1; }
void ReleaseShaderVertexDeclarations() {}
IDirect3DVertexDeclaration9* GetShaderVertexDeclaration(int) { return nullptr; }
