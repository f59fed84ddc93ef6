// shader_pack_win.cpp - the shader pack on the Direct3D 9 device: turning
// shaders on for a new device (its objects come through the device table).
#include <windows.h>
#include <d3d9.h>

#include "engine/core/log.h"
#include "engine/graphics/device_resources.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/shader_pack.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/win/d3d_objects.h"

namespace pusher_engine {

namespace {

// The pack's objects go with the device; a new device's SetupShaders makes the fixed
// pair again and the rest come back on first use.
int RestoreNothing() { return 0; }
constexpr DeviceResourceOwner kShaderPackOwner{"shader pack", ReleaseShaderPackShaders, RestoreNothing};

}  // namespace

int SetupShaders() {
    AddDeviceResourceOwner(&kShaderPackOwner);
    ReleaseShaderPackShaders();
    DeviceStateCache& c = g_renderer.stateCache;
    c.shadersInUse = 0;
    if (g_renderer.d3d.vertexShaderUsable && g_renderer.d3d.pixelShaderUsable) {
        c.shadersInUse = 1;
        if (!LoadShaderPack()) {
            LogAdd("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            c.shadersInUse = 0;
        }
    }
    if (c.shadersInUse &&
        (!CreateShaderPackVertexShader(kFixedVertexShader) || !CreateShaderPackPixelShader(kFixedPixelShader)))
        c.shadersInUse = 0;
    LogAdd(c.shadersInUse ? "プログラマブルシェーダーを使用します\n" : "プログラマブルシェーダーを使用しません\n");
    if (c.shadersInUse) SwitchShaderConstantSet(0);
    SetShaderDefaultConstants();
    return 0;
}

void EndShaderPack() {
    ReleaseShaderPackShaders();
    RemoveDeviceResourceOwner(&kShaderPackOwner);
    FreeShaderPack();
}

}  // namespace pusher_engine
