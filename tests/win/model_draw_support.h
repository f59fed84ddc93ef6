// Shared by the model drawing tests under Wine.
#pragma once

#include <doctest/doctest.h>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "graphics/recording_device.h"
#include "win/graphics_win_support.h"

// Clear to black; identity view and projection, so x and y of -1..1 fill the
// screen (y up) and z of 0..1 is the depth range; lighting on, no ambient.
inline void StartModelFrame() {
    REQUIRE(ClearDrawTarget() == 0);
    Matrix4x4 identity;
    MakeIdentityMatrix(&identity);
    SetViewTransform(&identity);
    SetProjectionTransform(&identity);
    SetLightingSwitch(1);
    SetRenderStateCached(d3d::kRsAmbient, 0, true);
}

// DrawModel with every device call noted by `recorder` on its way to the device.
inline int DrawModelRecorded(int model, RecordingDevice* recorder) {
    DeviceCalls* real = GetDeviceCalls();
    SetDeviceCalls(recorder);
    const int result = DrawModel(model);
    SetDeviceCalls(real);
    return result;
}
