// blend_state.cpp - building and sending the blend state.
#include "engine/graphics/blend_state.h"

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

namespace pusher_engine {

namespace {
// Holds the current blend mode, graphic and blend image, and turns them into Direct3D 9 render and
// texture-stage states. The setters flush the vertex batch, store the new choice in
// g_renderer.blendSelection and mark it dirty; the flush comes first so that queued vertices are
// drawn under the state they were queued with. ApplyBlendState then sends one record: the one
// passed in, else the installed user record, else one that BuildBlendState2D makes from the
// selection. SendRecord does the sending through the state cache, and the stage that receives the
// graphic must agree between the builder and ApplyBlendState.
BlendStateRecord g_userBlendState;
// While this is 1, ApplyBlendState called without a record sends g_userBlendState and ignores the
// selection.
int32_t g_userBlendInstalled = 0;
int32_t g_userBlendFlag = 0;
}  // namespace

namespace {

// Device values (d3d9types.h).
enum : int32_t {
    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSrcColor = 3,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendInvDestColor = 10,
    kOpAdd = 1,
    kOpRevSubtract = 3,
};
enum : uint16_t {
    kTopDisable = 1,
    kTopSelectArg1 = 2,
    kTopSelectArg2 = 3,
    kTopModulate = 4,
    kTopModulate2x = 5,
    kTopModulate4x = 6,
    kTopAdd = 7,
    kTopSubtract = 10,
    kTopBlendDiffuseAlpha = 12,
    kTopBlendCurrentAlpha = 16,
    kTaDiffuse = 0,
    kTaCurrent = 1,
    kTaTexture = 2,
    kTaTFactor = 3,
    kTaSpecular = 4,
    // Or-ed onto an argument, this makes the stage read 1 - x in place of x.
    kTaComplement = 0x10,
    // Marks a stage field that SendRecord must not send, so the device keeps its value.
    kLeave = 0xFFFF,
};
enum : int32_t { kCmpGreater = 5,
                 kCmpGreaterEqual = 7,
                 kCmpAlways = 8 };

// The destination factor comes before the source factor. kind selects the colour handling in
// BuildBlendState2D: 0 takes the colour as it is, 1 fades it towards the texture factor by alpha,
// 2 inverts it.
struct ModeRow {
    int32_t dest, src, kind, op;
};
// Per blend mode; -1 leaves the factor as the device has it.
constexpr ModeRow kModeRows[kBlendModeCount] = {
    {-1, -1, 0, kOpAdd},
    {kBlendInvSrcAlpha, kBlendSrcAlpha, 0, kOpAdd},
    {kBlendOne, kBlendSrcAlpha, 0, kOpAdd},
    {kBlendZero, kBlendInvDestColor, 0, kOpAdd},
    {kBlendSrcColor, kBlendZero, 0, kOpAdd},
    {kBlendOne, kBlendSrcAlpha, 0, kOpAdd},
    {-1, -1, 0, kOpAdd},
    {-1, -1, 0, kOpAdd},
    {kBlendOne, kBlendZero, 0, kOpAdd},
    {kBlendZero, kBlendInvDestColor, 0, kOpAdd},
    {kBlendInvSrcAlpha, kBlendSrcAlpha, 2, kOpAdd},
    {kBlendSrcColor, kBlendZero, 1, kOpAdd},
    {kBlendOne, kBlendSrcAlpha, 0, kOpRevSubtract},
};

// Takes the alpha operation and its arguments before the colour ones. The texture is not set here:
// for built records ApplyBlendState passes the textures in a separate array.
BlendStageRecord Stage(int texCoord, uint16_t alphaOp, uint16_t alpha1, uint16_t alpha2, uint16_t colorOp,
                       uint16_t color1, uint16_t color2) {
    BlendStageRecord s{};
    s.texCoordIndex = texCoord;
    s.alphaOp = alphaOp;
    s.alphaArg1 = alpha1;
    s.alphaArg2 = alpha2;
    s.colorOp = colorOp;
    s.colorArg1 = color1;
    s.colorArg2 = color2;
    return s;
}

// Ends a stage chain: Direct3D stops at the first stage whose colour operation is disabled. It
// counts as a stage, so a lone graphic gives a stageCount of 2.
BlendStageRecord Closing() { return Stage(-1, kTopDisable, kLeave, kLeave, kTopDisable, kLeave, kLeave); }

// Gives the last value known to be on the device, or the fallback if none is known. The builder
// uses it to carry over states that a branch does not set.
uint32_t Cached(uint32_t state, uint32_t otherwise) {
    return g_renderer.stateCache.renderStateKnown[state] ? g_renderer.stateCache.renderState[state] : otherwise;
}

// A record has room for eight stages; further ones are dropped without an error.
void Append(BlendStateRecord* r, const BlendStageRecord& s) {
    if (r->stageCount < 8) r->stages[r->stageCount++] = s;
}

// Sends the render states first, then the stages. textures is indexed by stage and is used in
// place of the record's own texture fields.
int SendRecord(const BlendStateRecord& r, IDirect3DBaseTexture9* const textures[8], int flag) {
    int count = r.stageCount < 0 ? 0 : r.stageCount > 8 ? 8
                                                        : r.stageCount;
    // A new stage count changes which samplers are in use, so filter and anisotropy must reach
    // them although the settings themselves are unchanged. Raising forceStateResend for these two
    // calls does that, and the old value is put back afterwards.
    if (count != g_renderer.blendSelection.usedStages) {
        g_renderer.blendSelection.usedStages = count;
        g_renderer.stateCache.usedSamplers = count > 0 ? count : 1;
        int32_t force = g_renderer.stateCache.forceStateResend;
        g_renderer.stateCache.forceStateResend = 1;
        SetDrawFilterMode(g_renderer.graphicsSettings.drawFilterMode);
        SetMaxAnisotropyAll(g_renderer.graphicsSettings.maxAnisotropy);
        g_renderer.stateCache.forceStateResend = force;
    }
    SetRenderStateCached(d3d::kRsAlphaFunc, uint32_t(r.alphaFunc), true);
    SetRenderStateCached(d3d::kRsAlphaRef, uint32_t(r.alphaRef), true);
    SetRenderStateCached(d3d::kRsAlphaTestEnable, uint32_t(r.alphaTestEnable), true);
    SetRenderStateCached(d3d::kRsAlphaBlendEnable, uint32_t(r.alphaBlendEnable), true);
    SetRenderStateCached(d3d::kRsTextureFactor, r.textureFactor, true);
    // The engine's copy stays current for shaders set later; the device
    // gets the constant only while shaders are in use.
    const float factor[4] = {float(r.textureFactor & 0xFF) / 255.0f, float(r.textureFactor >> 8 & 0xFF) / 255.0f,
                             float(r.textureFactor >> 16 & 0xFF) / 255.0f, float(r.textureFactor >> 24) / 255.0f};
    // Lowest byte first, so x is blue, y green, z red and w alpha. A factor of 0x80FFFFFF gives 1,
    // 1, 1 and 128/255, about 0.5.
    SetEnginePixelConstantF(5, 1, factor);
    const bool forced = g_renderer.stateCache.forceStateResend != 0;
    // -1 leaves a blend state as it is; a forced send repeats what the cache holds.
    auto sendBlend = [forced](uint32_t state, int32_t value) {
        if (value != -1) {
            SetRenderStateCached(state, uint32_t(value), true);
        } else if (forced && g_renderer.stateCache.renderStateKnown[state] && g_renderer.stateCache.renderState[state] > 1) {
            SetRenderStateCached(state, g_renderer.stateCache.renderState[state], true);
        }
    };
    sendBlend(d3d::kRsSrcBlend, r.srcBlend);
    sendBlend(d3d::kRsDestBlend, r.destBlend);
    sendBlend(d3d::kRsBlendOp, r.blendOp);
    for (int i = 0; i < count; ++i) {
        // Stages 0 and 1 are always sent if present. From stage 2 on, the loop ends once the stage
        // before it, already sent, has its alpha operation disabled; a nonzero flag sends every
        // stage regardless.
        if (i >= 2 && !flag && r.stages[i - 1].alphaOp == kTopDisable) break;
        const BlendStageRecord& s = r.stages[i];
        SetStageTexture(i, textures[i]);
        if (forced && flag) continue;  // a forced send with the flag: textures only
        if (s.texCoordIndex != -1) SetStageStateCached(i, d3d::kTssTexCoordIndex, uint32_t(s.texCoordIndex));
        if (s.alphaOp != kLeave) SetStageStateCached(i, d3d::kTssAlphaOp, s.alphaOp);
        if (s.alphaArg1 != kLeave) SetStageStateCached(i, d3d::kTssAlphaArg1, s.alphaArg1);
        if (s.alphaArg2 != kLeave) SetStageStateCached(i, d3d::kTssAlphaArg2, s.alphaArg2);
        if (s.colorOp != kLeave) SetStageStateCached(i, d3d::kTssColorOp, s.colorOp);
        if (s.colorArg1 != kLeave) SetStageStateCached(i, d3d::kTssColorArg1, s.colorArg1);
        if (s.colorArg2 != kLeave) SetStageStateCached(i, d3d::kTssColorArg2, s.colorArg2);
    }
    return 0;
}

// Finds the texture behind a graphic handle, or null if the handle has no record, no draw info or
// no tiles. Only the first tile is used, so a graphic split over several tiles gives just that
// part.
IDirect3DBaseTexture9* GraphTexture(uintptr_t handle) {
    GraphicHandleRecord* r = GetGraphData(int(handle));
    if (!r || !r->drawInfo || r->drawInfo->tileCount < 1) return nullptr;
    return reinterpret_cast<IDirect3DBaseTexture9*>(r->drawInfo->tiles[0].texture);
}

}  // namespace

void ResetBlendSelection() {
    // The blend image is a draw setting: it survives, only its state is re-sent.
    BlendSelection kept = g_renderer.blendSelection;
    g_renderer.blendSelection = BlendSelection{};
    g_renderer.blendSelection.blendTexture = kept.blendTexture;
    g_renderer.blendSelection.borderParam = kept.borderParam;
    g_renderer.blendSelection.borderRange = kept.borderRange;
    g_renderer.blendSelection.blendStateDirty = g_renderer.blendSelection.textureDirty = 1;
    // SendRecord clamps its count to 0..8, so -1 never matches and the next send sets up the
    // samplers again.
    g_renderer.blendSelection.usedStages = -1;
}

// Does nothing when all three values are already selected, unless a forced resend is on. Otherwise
// the batch is flushed and the state is only marked; nothing reaches the device here.
int SetBlendModeState(int blendMode, int alphaBlend, int alphaTest) {
    BlendSelection& s = g_renderer.blendSelection;
    if (s.blendMode == blendMode && s.alphaBlend == alphaBlend && s.alphaTest == alphaTest &&
        !g_renderer.stateCache.forceStateResend)
        return 0;
    RenderVertexBatch();
    s.blendMode = blendMode;
    s.alphaBlend = alphaBlend;
    s.alphaTest = alphaTest;
    s.blendStateDirty = 1;
    return 0;
}

int SetCurrentTexture(IDirect3DBaseTexture9* texture) {
    BlendSelection& s = g_renderer.blendSelection;
    if (s.texture == texture && !g_renderer.stateCache.forceStateResend) return 0;
    RenderVertexBatch();
    s.textureDirty = 1;
    // The stage layout depends on whether there is a graphic, not on which one. Swapping one
    // texture for another therefore needs only textureDirty, which lets ApplyBlendState take its
    // short path.
    if ((s.texture == nullptr) != (texture == nullptr)) s.blendStateDirty = 1;
    s.texture = texture;
    return 0;
}

// A border value of -1 keeps the stored one. With a null texture only the removal of an existing
// blend image counts as a change, so border values passed when there is none are not stored.
int SetBlendTextureState(IDirect3DBaseTexture9* texture, int borderParam, int borderRange) {
    BlendSelection& s = g_renderer.blendSelection;
    bool changed = texture == nullptr ? s.blendTexture != nullptr
                                      : s.blendTexture != texture || (borderParam != -1 && borderParam != s.borderParam) ||
                                            (borderRange != -1 && borderRange != s.borderRange);
    if (!changed) return 0;
    RenderVertexBatch();
    s.blendTexture = texture;
    if (borderParam != -1) s.borderParam = borderParam;
    if (borderRange != -1) s.borderRange = borderRange;
    s.blendStateDirty = 1;
    return 0;
}

// Fills the whole record from the selection without sending anything. There are three layouts: no
// graphic, a graphic alone, and a graphic gated by a blend image; each ends with a closing stage.
void BuildBlendState2D(const BlendSelection& sel, int zBufferOn, BlendStateRecord* out) {
    BlendStateRecord& r = *out;
    r = BlendStateRecord{};
    // A mode outside the table is treated as mode 0, which keeps the lookup in bounds.
    int mode = sel.blendMode >= 0 && sel.blendMode < kBlendModeCount ? sel.blendMode : 0;
    ModeRow row = kModeRows[mode];
    // Screen minus source times alpha: screen 200, source 100 and alpha 128 give about 150.
    if (mode == 3 && sel.subtractBlendOp) row = ModeRow{kBlendOne, kBlendSrcAlpha, 0, kOpRevSubtract};
    r.srcBlend = row.src;
    r.destBlend = row.dest;
    r.blendOp = row.op;
    // Modes 0 and 6 draw without blending, but the branches below turn it back on when alpha must
    // count.
    r.alphaBlendEnable = mode != 0 && mode != 6 ? 1 : 0;
    r.alphaTestEnable = 0;
    r.alphaRef = int32_t(Cached(d3d::kRsAlphaRef, 0));
    r.alphaFunc = int32_t(Cached(d3d::kRsAlphaFunc, kCmpAlways));
    r.textureFactor = Cached(d3d::kRsTextureFactor, 0xFFFFFFFF);
    // 1 is alpha blending, 2 alpha test only, 0 neither; blending wins when both are set.
    int choice = sel.alphaBlend ? 1 : sel.alphaTest ? 2
                                                    : 0;

    if (!sel.texture) {
        static const uint16_t color[3][3] = {{kTopSelectArg2, kTaDiffuse, kTaDiffuse},
                                             {kTopBlendDiffuseAlpha, kTaDiffuse, kTaTFactor},
                                             {kTopSelectArg1, kTaDiffuse | kTaComplement, kLeave}};
        // Kind 1 mixes the vertex colour with the texture factor by vertex alpha. Its mode
        // multiplies the screen by the result, so with a white factor alpha 0 leaves the screen
        // unchanged.
        const uint16_t* c = color[row.kind];
        Append(&r, Stage(0, kTopSelectArg2, kLeave, kTaDiffuse, c[0], c[1], c[2]));
        Append(&r, Closing());
        return;
    }
    if (!sel.blendTexture) {
        uint16_t t = row.kind == 2 ? uint16_t(kTaTexture | kTaComplement) : uint16_t(kTaTexture);
        // The vertex colour is multiplied in only when brightness is in use; otherwise the texture
        // colour passes straight through.
        BlendStageRecord s0 = sel.brightnessInUse ? Stage(0, 0, 0, 0, kTopModulate, t, kTaDiffuse)
                                                  : Stage(0, 0, 0, 0, kTopSelectArg1, t, kLeave);
        // Without alpha blending or test the texture's alpha is ignored and the vertex alpha is
        // used. Otherwise it is the texture's alpha, multiplied by the vertex alpha when
        // alphaInUse is set.
        if (choice == 0) {
            s0.alphaOp = kTopSelectArg2;
            s0.alphaArg1 = kLeave;
            s0.alphaArg2 = kTaDiffuse;
        } else if (!sel.alphaInUse) {
            s0.alphaOp = kTopSelectArg1;
            s0.alphaArg1 = kTaTexture;
            s0.alphaArg2 = kLeave;
        } else {
            s0.alphaOp = kTopModulate;
            s0.alphaArg1 = kTaTexture;
            s0.alphaArg2 = kTaDiffuse;
        }
        Append(&r, s0);
        if (row.kind == 1) Append(&r, Stage(1, kTopSelectArg1, kTaCurrent, kLeave, kTopBlendCurrentAlpha, kTaCurrent, kTaTFactor));
        Append(&r, Closing());
        if (sel.alphaTest == 1) {
            r.alphaTestEnable = 1;
            // The comparison is strictly greater: alpha 16 is discarded and 17 is drawn.
            r.alphaRef = 16;
            r.alphaFunc = kCmpGreater;
        } else if (zBufferOn) {
            // With the depth buffer on, pixels of alpha 0 are discarded, since they would
            // otherwise write depth and hide what is drawn behind them later.
            r.alphaTestEnable = 1;
            r.alphaRef = 0;
            r.alphaFunc = kCmpGreater;
        }
        // These modes have no factors of their own, so normal alpha weighting is supplied here.
        if (sel.alphaBlend == 1 && (mode == 0 || mode == 6)) {
            r.alphaBlendEnable = 1;
            r.srcBlend = kBlendSrcAlpha;
            r.destBlend = kBlendInvSrcAlpha;
        }
        return;
    }
    // Blend image: stage 0 holds it, a later stage the graphic.
    uint16_t gOp = sel.brightnessInUse ? kTopModulate : kTopSelectArg1;
    uint16_t gArg2 = sel.brightnessInUse ? kTaDiffuse : kLeave;
    // The blend image contributes only alpha here, offset by the texture factor's alpha; the
    // colour is the vertex colour. The border code below may turn the add into a subtract.
    Append(&r, Stage(0, kTopAdd, kTaTexture, kTaTFactor, kTopSelectArg2, kLeave, kTaDiffuse));
    if (choice == 0) {
        if (!sel.alphaInUse)
            Append(&r, Stage(1, kTopModulate, kTaCurrent, kTaDiffuse, gOp, kTaTexture, gArg2));
        else
            Append(&r, Stage(1, kTopModulate, kTaDiffuse, kTaCurrent, gOp, kTaTexture, gArg2));
    } else if (choice == 1) {
        // With alpha blending this extra stage multiplies in the specular alpha and pushes the
        // graphic to stage 2. ApplyBlendState binds the graphic there for alphaBlend 1, so both
        // must change together.
        Append(&r, Stage(1, kTopModulate, kTaSpecular, kTaCurrent, kTopSelectArg1, kTaCurrent, kLeave));
        Append(&r, Stage(1, kTopModulate, kTaTexture, kTaCurrent, gOp, kTaTexture, gArg2));
        if (sel.alphaInUse) Append(&r, Stage(0, kTopModulate, kTaDiffuse, kTaCurrent, kTopSelectArg1, kTaCurrent, kLeave));
    } else {
        Append(&r, Stage(1, kTopModulate, kTaTexture, kTaCurrent, gOp, kTaTexture, gArg2));
        if (sel.alphaInUse) Append(&r, Stage(1, kTopModulate, kTaDiffuse, kTaCurrent, kTopSelectArg1, kTaCurrent, kLeave));
    }
    // Appended before the loop that assigns coordinate sets, which stops short of the last stage,
    // so the closing stage keeps its -1.
    Append(&r, Closing());
    // The batch's blend vertices carry the graphic's coordinates first and the
    // blend image's second: the stages take their sets accordingly.
    for (int i = 0; i + 1 < r.stageCount; ++i) r.stages[i].texCoordIndex = i == 0 ? 1 : 0;
    int p = sel.borderParam;
    // A range below 2 gives a hard edge by alpha test: with border 128, a combined alpha of 127 is
    // cut and 128 is kept. The factor's alpha is 0, so stage 0 adds nothing to the image's alpha.
    if (sel.borderRange < 2) {
        r.alphaTestEnable = 1;
        // At border 0 every pixel would pass; when alpha is in use the limit becomes 1, so fully
        // transparent pixels are still dropped.
        r.alphaRef = p == 0 && (sel.alphaBlend || sel.alphaTest) ? 1 : p;
        r.alphaFunc = kCmpGreaterEqual;
        r.alphaBlendEnable = 0;
        r.textureFactor = 0x00FFFFFF;
    } else {
        // Soft edge: stage 0 shifts the image's alpha by the border and stage 1 multiplies it by
        // 4, 2 or 1. A narrower range takes the larger factor and so a steeper ramp.
        int scale, unit, m;
        uint16_t op;
        if (sel.borderRange <= 64)
            scale = 0x500, unit = 0x400, op = kTopModulate4x, m = 64;
        else if (sel.borderRange <= 128)
            scale = 0x300, unit = 0x200, op = kTopModulate2x, m = 128;
        else
            scale = 0x200, unit = 0x100, op = kTopModulate, m = 255;
        // Range 64 and border 128: d = 1280 - 642 = 638, below 1024, so alpha = 255 - 158 = 97 is
        // subtracted. Times 4, image alpha 97 gives 0 and about 161 gives full, a ramp 64 wide
        // around the border.
        int d = scale - p * scale / 255;
        uint32_t alpha;
        if (d < unit) {
            alpha = uint32_t(255 - d * 255 / unit);
            r.stages[0].alphaOp = kTopSubtract;
        } else {
            // For low borders the offset is added instead. Range 64 and border 0 add 64, which
            // times 4 saturates, so even image alpha 0 is fully visible.
            alpha = uint32_t((256 - p * scale / 255) * m / 256);
            r.stages[0].alphaOp = kTopAdd;
        }
        // Replaces the plain modulate that each branch above put in stage 1.
        r.stages[1].alphaOp = op;
        r.alphaBlendEnable = 1;
        // Modes 0 and 6 name no blend factors: the gate's alpha must still weigh
        // the graphic against the screen, as the software renderer does.
        if (mode == 0 || mode == 6) {
            r.srcBlend = kBlendSrcAlpha;
            r.destBlend = kBlendInvSrcAlpha;
        }
        r.textureFactor = (alpha & 0xFF) << 24 | 0x00FFFFFF;
    }
}

// Returns 0 after sending something, and -1 if there is no device or nothing has changed. handles
// says whether the passed record's texture fields are graphic handles or texture pointers.
int ApplyBlendState(const BlendStateRecord* record, int flag, int handles) {
    if (!GetDeviceCalls()) return -1;
    BlendSelection& sel = g_renderer.blendSelection;
    IDirect3DBaseTexture9* textures[8] = {};
    if (record) {
        for (int i = 0; i < record->stageCount && i < 8; ++i)
            textures[i] = handles ? GraphTexture(record->stages[i].texture)
                                  : reinterpret_cast<IDirect3DBaseTexture9*>(record->stages[i].texture);
        // Clears a skip that an earlier built state may have left, so drawing with this record is
        // not suppressed.
        g_renderer.vertexBatch.skipDraw = 0;
        SendRecord(*record, textures, flag);
        sel.blendStateDirty = sel.textureDirty = 0;
        return 0;
    }
    if (g_userBlendInstalled) {
        for (int i = 0; i < g_userBlendState.stageCount && i < 8; ++i)
            textures[i] = GraphTexture(g_userBlendState.stages[i].texture);
        g_renderer.vertexBatch.skipDraw = 0;
        // Uses the flag stored at installation, not the one passed to this call.
        SendRecord(g_userBlendState, textures, g_userBlendFlag);
        sel.blendStateDirty = sel.textureDirty = 0;
        return 0;
    }
    if (!sel.blendStateDirty && !g_renderer.stateCache.forceStateResend) {
        if (!sel.textureDirty) return -1;
        // Only the graphic changed, so it alone is bound, at the stage where BuildBlendState2D
        // placed it.
        int stage = !sel.blendTexture ? 0 : sel.alphaBlend == 1 ? 2
                                                                : 1;
        SetStageTexture(stage, sel.texture);
        sel.textureDirty = 0;
        return 0;
    }
    BlendStateRecord built;
    int zOn = g_renderer.stateCache.renderStateKnown[d3d::kRsZEnable] && g_renderer.stateCache.renderState[d3d::kRsZEnable] ? 1 : 0;
    BuildBlendState2D(sel, zOn, &built);
    if (!sel.texture) {
        // The batch's vertex kind follows the layout: 0 without a graphic, 1 with one, 2 with a
        // blend image, whose vertices carry a second coordinate set.
        SetVertexBatchKind(0);
    } else if (!sel.blendTexture) {
        SetVertexBatchKind(1);
        textures[0] = sel.texture;
    } else {
        SetVertexBatchKind(2);
        textures[0] = sel.blendTexture;
        textures[sel.alphaBlend == 1 ? 2 : 1] = sel.texture;
    }
    // At border 255 the soft edge subtracts 255 from the image's alpha, which leaves 0 everywhere,
    // so drawing is skipped.
    g_renderer.vertexBatch.skipDraw = sel.texture && sel.blendTexture && sel.borderRange >= 2 && sel.borderParam == 255 ? 1 : 0;
    SendRecord(built, textures, flag);
    sel.blendStateDirty = sel.textureDirty = 0;
    return 0;
}

int SetDeviceBlendState(const BlendStateRecord* record, int flag, int handles) {
    RenderVertexBatch();
    int result = ApplyBlendState(record, flag, handles);
    // The device now holds the caller's states, not the selection's. Marking both dirty makes the
    // next ApplyBlendState without a record send its own state again.
    g_renderer.blendSelection.blendStateDirty = g_renderer.blendSelection.textureDirty = 1;
    g_renderer.stateCache.stageTexturesResend = 1;
    return result;
}

// Copies the record, so the caller need not keep it; null removes the installed one. Its texture
// fields are read as graphic handles, looked up again at each full send.
int SetUserBlendState(const BlendStateRecord* record, int flag) {
    RenderVertexBatch();
    if (!record) {
        g_userBlendInstalled = 0;
    } else {
        g_userBlendState = *record;
        g_userBlendFlag = flag;
        g_userBlendInstalled = 1;
    }
    // After a removal this makes the next ApplyBlendState rebuild the state from the selection.
    g_renderer.blendSelection.blendStateDirty = g_renderer.blendSelection.textureDirty = 1;
    if (!record) return 0;
    // The null record selects the copy just installed, so it takes effect at once. Without a
    // device this returns -1, but the record stays installed.
    return ApplyBlendState(nullptr, flag, 1);
}

}  // namespace pusher_engine
