// draw_3d.h - the draw settings of 3D drawing: fog, the depth settings of 2D
// and 3D draws, the user's lighting choices and the default material, and how
// a draw brings them onto the device.
//
// The public setters store the value first and go on to the device only on
// the Direct3D path, so the settings hold for whichever device comes next.
#pragma once

#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/api/graphics.h"

namespace pusher_engine {

struct DepthSettings {
    int32_t zEnable, zWrite, zFunc, depthBias;
};

struct Draw3DSettings {
    DepthSettings depth2D, depth3D;
    int32_t fogEnable;  // the user's fog switch
    int32_t fogMode;    // D3DFOGMODE: 0 none, 1 exp, 2 exp2, 3 linear
    uint32_t fogColor;  // 0xFFRRGGBB
    float fogStart, fogEnd;
    int32_t specular;            // the user's specular switch
    int32_t diffuseFromVertex;   // diffuse from vertex colour 1, else the material
    int32_t specularFromVertex;  // specular from vertex colour 2, else the material
    int32_t useDefaultMaterial;
    DeviceMaterial material;  // the default material
};

// The 3D part of the settings reset: depth sets, fog, default material,
// projection settings and the default light.
void Reset3DDrawSettings();

// PrepareDrawState's lighting, specular, depth and fog part (its flag bits
// kPrepLighting, kPrepSpecular, kPrep3DDepth, kPrepUserFog).
void Prepare3DDrawState(int flags);

}  // namespace pusher_engine
