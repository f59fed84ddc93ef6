// shader_scene_support.h - the 3D state the shader-road tests and benchmarks
// draw under: identity view, a 60-degree perspective, no depth test, no cull,
// Gouraud shading, no blending, stage 0 texture times diffuse.
#pragma once

#include <d3d9.h>

#include "engine/graphics/camera_transforms.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/projection.h"
#include "engine/graphics/state_cache.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

inline void SetTexturedSceneState(IDirect3DTexture9* texture, int width, int height) {
    BeginDeviceScene();
    Matrix4x4 identity, projection;
    MakeIdentityMatrix(&identity);
    MakePerspectiveMatrix(&projection, 1.0471976f, 1.0f, 100.0f, float(height) / float(width));
    TestRenderer().camera.view = identity;
    SetViewTransform(&identity);
    SetProjectionTransform(&projection);
    SetUseZBuffer(0);
    SetCullMode(0);
    SetShadeMode(D3DSHADE_GOURAUD);
    SetRenderStateCached(d3d::kRsAlphaBlendEnable, FALSE, true);
    SetRenderStateCached(d3d::kRsAlphaTestEnable, FALSE, true);
    SetRenderStateCached(d3d::kRsTextureFactor, 0xFFFFFFFF, true);
    SetStageTexture(0, texture);
    SetStageStateCached(0, d3d::kTssColorOp, D3DTOP_MODULATE);
    SetStageStateCached(0, d3d::kTssColorArg1, D3DTA_TEXTURE);
    SetStageStateCached(0, d3d::kTssColorArg2, D3DTA_DIFFUSE);
    SetStageStateCached(0, d3d::kTssAlphaOp, D3DTOP_MODULATE);
    SetStageStateCached(0, d3d::kTssAlphaArg1, D3DTA_TEXTURE);
    SetStageStateCached(0, d3d::kTssAlphaArg2, D3DTA_DIFFUSE);
    SetStageStateCached(0, d3d::kTssTexCoordIndex, 0);
    SetStageStateCached(1, d3d::kTssColorOp, D3DTOP_DISABLE);
    SetStageStateCached(1, d3d::kTssAlphaOp, D3DTOP_DISABLE);
    // The texture-coordinate rows and the texture factor of the programs.
    const float coordRows[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    SetEngineVertexConstantF(88, 2, &coordRows[0][0]);
    const float factor[4] = {1, 1, 1, 1};
    SetEnginePixelConstantF(5, 1, factor);
}
