// Shared by the model drawing tests under Wine.
#pragma once

#include <doctest/doctest.h>

#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/model/model.h"
#include "graphics/recording_device.h"
#include "win/graphics_win_support.h"

using namespace pusher_engine;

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

struct Shade {
    int r, g, b;
    bool operator==(const Shade& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Every `step`th pixel of the draw target's top-left width x height, row by row,
// starting half a step in.
inline std::vector<Shade> SampleShades(int width, int height, int step) {
    DrawTargetPixels p = ReadDrawTarget(IntRect{0, 0, width, height});
    REQUIRE(p.ok);
    std::vector<Shade> out;
    for (int y = step / 2; y < height; y += step)
        for (int x = step / 2; x < width; x += step) {
            Shade c{};
            int a;
            GetColorFromFormatValue(&p.format, p.At(x, y), &c.r, &c.g, &c.b, &a);
            out.push_back(c);
        }
    return out;
}

// The sample of SampleShades(width, ..., step) that holds pixel (x, y).
inline Shade ShadeAt(const std::vector<Shade>& sample, int width, int step, int x, int y) {
    return sample[size_t((y / step) * (width / step) + x / step)];
}
