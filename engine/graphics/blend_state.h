// blend_state.h - the texture stages, alpha test and blend factors of the
// device, set as one unit.
//
// Model drawing and the mask screen hand over a complete BlendStateRecord;
// 2D draws instead record what they need (blend mode, alpha use, the current
// texture, the blend image) and ApplyBlendState builds the state from that
// when something changed. Every value goes through the device-state cache.
#pragma once

#include <cstdint>

struct IDirect3DBaseTexture9;

namespace pusher_engine {

inline constexpr int kBlendModeCount = 13;  // modes 0 to 12

struct BlendStageRecord {
    uintptr_t texture;                       // a device texture, or a graphic handle (by the caller's flag)
    int32_t texCoordIndex;                   // -1: leave
    uint16_t alphaArg1, alphaArg2, alphaOp;  // 0xFFFF: leave
    uint16_t colorArg1, colorArg2, colorOp;
};

struct BlendStateRecord {
    int32_t alphaTestEnable;
    int32_t alphaRef;
    int32_t alphaFunc;
    int32_t alphaBlendEnable;
    uint32_t textureFactor;  // ARGB
    int32_t srcBlend;        // -1: leave
    int32_t destBlend;       // -1: leave
    int32_t blendOp;         // -1: leave
    int32_t stageCount;      // up to 8
    BlendStageRecord stages[8];
};

// What the next 2D draw asks of the blend state.
struct BlendSelection {
    int32_t blendMode;
    int32_t alphaBlend;  // the graphic's alpha channel is used for blending
    int32_t alphaTest;   // the graphic's alpha is used for the alpha test
    IDirect3DBaseTexture9* texture;
    IDirect3DBaseTexture9* blendTexture;
    int32_t borderParam;
    int32_t borderRange;
    int32_t brightnessInUse;
    int32_t alphaInUse;
    int32_t blendStateDirty;
    int32_t textureDirty;
    int32_t usedStages;       // stages of the state last applied
    int32_t subtractBlendOp;  // 1: the device has the reverse-subtract operation
};

// Forgets the selection (a new device): everything is dirty.
void ResetBlendSelection();

int SetBlendModeState(int blendMode, int alphaBlend, int alphaTest);
int SetCurrentTexture(IDirect3DBaseTexture9* texture);
int SetBlendTextureState(IDirect3DBaseTexture9* texture, int borderParam, int borderRange);
// Applies a record, or (null) the 2D state of the selection. -1 without a
// device, and -1 with no record when nothing was dirty.
int ApplyBlendState(const BlendStateRecord* record, int flag, int handles);
int SetDeviceBlendState(const BlendStateRecord* record, int flag, int handles);
// Installs a blend state (stage textures as graphic handles) that every 2D
// draw uses instead of its own until it is removed with null.
int SetUserBlendState(const BlendStateRecord* record, int flag);
// The state ApplyBlendState builds for the 2D selection; the stage count
// includes the closing stage.
void BuildBlendState2D(const BlendSelection& selection, int zBufferOn, BlendStateRecord* out);

}  // namespace pusher_engine
