// draw_d3d.cpp - 2D draws of texture-backed graphics through the vertex batch.
//
// Vertex positions are pixel edges: a pixel's centre is a whole number, so a
// quad covering pixels x .. x + w - 1 runs from x - 0.5 to x + w - 0.5.
#include <cmath>
#include <utility>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_light_state.h"
#include "engine/graphics/device_values.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/draw_3d.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/pack_color.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

namespace pusher_engine {

namespace {

// One quad corner: position, texture coordinates in the tile, and those in the blend image (u2,
// v2). Arrays of four run top-left, top-right, bottom-left, bottom-right, the order EmitQuad and
// GraphTilePart's corners share.
struct Corner {
    float x, y, u, v, u2, v2;
};

// The device of the last PrepareDrawState, kept only to notice a change; no call is made through
// it.
DeviceCalls* g_seenDevice = nullptr;

IDirect3DBaseTexture9* TileTexture(const GraphTextureTile* tile) {
    return tile ? reinterpret_cast<IDirect3DBaseTexture9*>(tile->texture) : nullptr;
}

// PrepareDrawState needs one texture to choose the blend state. The first tile's stands in for the
// graphic, and the draw loops then select each tile's own. A graphic without tiles gives null.
IDirect3DBaseTexture9* FirstTexture(const GraphicHandleRecord* graph) {
    return graph->partCount > 0 ? TileTexture(graph->parts[0].tile) : nullptr;
}

void ApplyIfDirty() {
    // Other code may have switched the batch's vertex kind: the state is then rebuilt.
    const BlendSelection& sel = g_renderer.blendSelection;
    // Kind 0 is untextured, 1 has a texture, 2 has a texture and a blend image. EmitQuad picks its
    // vertex layout by the same numbers, so this check must run before a quad is emitted.
    int kind = !sel.texture ? 0 : sel.blendTexture ? 2
                                                   : 1;
    if (g_renderer.vertexBatch.kind != kind) g_renderer.blendSelection.blendStateDirty = 1;
    if (g_renderer.blendSelection.blendStateDirty || g_renderer.blendSelection.textureDirty) ApplyBlendState(nullptr, 0, 0);
}

// Two triangles (top-left, top-right, bottom-left) and (bottom-right,
// bottom-left, top-right) in the batch's current kind.
void EmitQuad(const Corner c[4]) {
    // Both triangles share the edge between corners 1 and 2 and wind the same way round, so the
    // quad has one facing.
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    void* at = ReserveBatchQuad();
    // Without room in the batch the quad is dropped silently; callers get no error.
    if (!at) return;
    // The colour comes from the shared settings and not from the corners, which is why
    // DrawFilledBoxD3D swaps vertexColor around its call.
    uint32_t color = g_renderer.graphicsSettings.vertexColor;
    float z = g_renderer.draw2D.depth2D;
    switch (g_renderer.vertexBatch.kind) {
        case 0: {
            auto* v = static_cast<Vertex2D*>(at);
            for (int i = 0; i < 6; ++i) v[i] = Vertex2D{c[kOrder[i]].x, c[kOrder[i]].y, z, 1.0f, color};
            break;
        }
        case 1: {
            auto* v = static_cast<Vertex2DTex*>(at);
            for (int i = 0; i < 6; ++i) {
                const Corner& k = c[kOrder[i]];
                v[i] = Vertex2DTex{k.x, k.y, z, 1.0f, color, k.u, k.v};
            }
            break;
        }
        default: {
            auto* v = static_cast<Vertex2DBlend*>(at);
            for (int i = 0; i < 6; ++i) {
                const Corner& k = c[kOrder[i]];
                v[i] = Vertex2DBlend{k.x, k.y, z, 1.0f, color, 0xFFFFFFFF, k.u, k.v, k.u2, k.v2};
            }
            break;
        }
    }
}

// The blend image's texture coordinates of a point of the graphic.
void BlendCoords(Corner& c, float graphX, float graphY) {
    // The point is in pixels of the graphic, not of the screen, so the blend image scales and
    // turns with it. With offset 16, graphX 48 and a scale of 1/256, u2 is 0.25.
    c.u2 = (float(g_renderer.draw2D.blendOffsetX) + graphX) * g_renderer.draw2D.blendTexScaleU;
    c.v2 = (float(g_renderer.draw2D.blendOffsetY) + graphY) * g_renderer.draw2D.blendTexScaleV;
}

// The tile's quad at (fx, fy) scaled by (sx, sy), clipped to the draw area
// when asked: a clamped edge moves its texture coordinate by the clamped
// distance in texels, that is divided by the scale.
void DrawTile(const GraphTilePart& part, float fx, float fy, float sx, float sy, bool clip) {
    // The texture is selected before ApplyIfDirty, which derives the vertex kind from that
    // selection; EmitQuad at the end relies on the result.
    SetCurrentTexture(TileTexture(part.tile));
    ApplyIfDirty();
    float tw = float(part.tile->textureWidth), th = float(part.tile->textureHeight);
    Corner c[4];
    for (int k = 0; k < 4; ++k) {
        // Tile corners are stored in pixels of the whole graphic, so every tile uses the same
        // origin. A negative scale mirrors the tile about that origin.
        c[k].x = fx + part.corners[k][0] * sx;
        c[k].y = fy + part.corners[k][1] * sy;
        c[k].u = part.corners[k][2];
        c[k].v = part.corners[k][3];
        BlendCoords(c[k], part.corners[k][0], part.corners[k][1]);
    }
    if (clip) {
        const IntRect& a = g_renderer.drawSettings.drawArea;
        // The integer area is moved by the same half pixel as the vertices, so a clipped edge
        // lands exactly on a pixel edge.
        float left = float(a.left) - 0.5f, top = float(a.top) - 0.5f;
        float right = float(a.right) - 0.5f, bottom = float(a.bottom) - 0.5f;
        // The quad is upright, so corners 0 and 1 give its x range and 0 and 2 its y range. They
        // still need ordering, because a mirrored draw has corner 0 on the far side.
        float minX = c[0].x < c[1].x ? c[0].x : c[1].x, maxX = c[0].x < c[1].x ? c[1].x : c[0].x;
        float minY = c[0].y < c[2].y ? c[0].y : c[2].y, maxY = c[0].y < c[2].y ? c[2].y : c[0].y;
        if (maxX <= left || minX >= right || maxY <= top || minY >= bottom) return;
        for (Corner& k : c) {
            float nx = k.x < left ? left : k.x > right ? right
                                                       : k.x;
            float ny = k.y < top ? top : k.y > bottom ? bottom
                                                      : k.y;
            // Worked example: an edge at -10.5 clamped to -0.5 moves 10 pixels; at scale 2 that is
            // 5 texels, and in a 64 wide texture u grows by 5/64. A negative scale turns the sign,
            // so mirrored tiles are cut correctly too.
            k.u += (nx - k.x) / sx / tw;
            k.v += (ny - k.y) / sy / th;
            // No division by the tile's size here: blendTexScaleU already turns pixels of the
            // graphic into blend image coordinates.
            k.u2 += (nx - k.x) / sx * g_renderer.draw2D.blendTexScaleU;
            k.v2 += (ny - k.y) / sy * g_renderer.draw2D.blendTexScaleV;
            k.x = nx;
            k.y = ny;
        }
    }
    EmitQuad(c);
}

// Tells whether an angle in radians lies within about 4 degrees of a quarter turn between 0 and a
// full turn. 1.6 is near (pi/2 is about 1.571), 0.8 is not.
bool NearAxis(double angle) {
    const double kNear = 0.0698132;
    const double kPi = 3.14159265358979323846;
    // Angles outside that range are not reduced first but count as near: 7.0 returns true although
    // it is about 0.72 past a full turn.
    if (angle < -kNear || angle > 2 * kPi + kNear) return true;
    for (int i = 0; i <= 4; ++i)
        if (std::fabs(angle - i * kPi / 2) <= kNear) return true;
    return false;
}

}  // namespace

// Brings the device to the state a draw needs and must run before its quads are emitted. The info
// may be null, as for plain boxes. It returns -1 only without a device.
int PrepareDrawState(const GraphDrawInfo* info, IDirect3DBaseTexture9* texture, int flags) {
    DeviceCalls* device = GetDeviceCalls();
    if (!device) return -1;
    // A new device, or a state cache that forgot what the device holds, gets
    // the whole blend state again.
    if (device != g_seenDevice || !g_renderer.stateCache.textureKnown[0] ||
        !g_renderer.stateCache.renderStateKnown[d3d::kRsAlphaBlendEnable]) {
        g_seenDevice = device;
        ResetBlendSelection();
    }
    BlendSelection& sel = g_renderer.blendSelection;
    // The resend request is used up here: it becomes textureDirty, which ApplyIfDirty acts on, and
    // is cleared so that later draws do not repeat the work.
    if (g_renderer.stateCache.stageTexturesResend) {
        sel.textureDirty = 1;
        g_renderer.stateCache.stageTexturesResend = 0;
    }
    sel.subtractBlendOp = DeviceHasSubtractBlend();
    if (!(flags & kPrepKeepShaders)) {
        // The FVF set next replaces a program's declaration (the state cache knows the pair).
        SetVertexShaderCached(nullptr);
        SetPixelShaderCached(nullptr);
    }
    Prepare3DDrawState(flags);
    // With kPrepKeepBlend the texture, blend mode, brightness and alpha selection all stay as the
    // caller left them.
    if (!(flags & kPrepKeepBlend)) {
        int mode = g_renderer.drawSettings.blendMode;
        int alphaBlend = 0, alphaTest = 0;
        if (texture && (flags & kPrepTransparent) && info &&
            (info->params[kGraphParamAlpha] || info->params[kGraphParamAlphaTest])) {
            // In modes 0 and 8 the graphic's own alpha and alpha test flags are used, if the draw
            // is exact or the filter mode is not 1. Otherwise blending is switched on and the test
            // left off: a graphic with only the alpha test flag, drawn inexactly in filter mode 1,
            // is blended.
            if ((mode == 0 || mode == 8) && ((flags & kPrepExact) || g_renderer.graphicsSettings.drawFilterMode != 1)) {
                alphaBlend = info->params[kGraphParamAlpha];
                alphaTest = info->params[kGraphParamAlphaTest];
            } else {
                alphaBlend = 1;
            }
        }
        // Brightness counts as in use when the caller asks for it or any colour channel is below
        // 255; the top byte is masked out of the comparison.
        int brightness = (flags & kPrepBrightness) || (g_renderer.drawSettings.drawBrightness & 0xFFFFFF) != 0xFFFFFF ? 1 : 0;
        int alphaUse = (flags & kPrepAlpha) || mode != 0 ? 1 : 0;
        if (brightness != sel.brightnessInUse || alphaUse != sel.alphaInUse) {
            // Quads already queued belong to the old selection, so they are drawn before it
            // changes.
            RenderVertexBatch();
            sel.brightnessInUse = brightness;
            sel.alphaInUse = alphaUse;
            sel.blendStateDirty = 1;
        }
        SetCurrentTexture(texture);
        SetBlendModeState(mode, alphaBlend, alphaTest);
        // Runs after the texture, the mode and the flags above are settled, so one rebuild can
        // take in all of them.
        ApplyIfDirty();
    }
    SetShadeMode(flags & kPrepGouraud ? 2 : d3d::kShadeFlat);
    SetDrawFilterMode(g_renderer.graphicsSettings.drawFilterMode);
    SetMaxAnisotropyAll(g_renderer.graphicsSettings.maxAnisotropy);
    SetCullMode(0);
    if (g_renderer.stateCache.textureTransformDirty) {
        SetTextureTransform(0, nullptr, -1);
        g_renderer.stateCache.textureTransformDirty = 0;
    }
    if (flags & kPrepUserAddress) {
        // The user's address modes cover eight stages. The other branch sets only the first four
        // to clamp, which keeps filtering at a tile's edge from wrapping to the opposite side;
        // stages 4 to 7 are left alone.
        for (int s = 0; s < 8; ++s)
            SetTextureAddressModeUV(g_renderer.graphicsSettings.addressU[s], g_renderer.graphicsSettings.addressV[s], s);
    } else {
        for (int s = 0; s < 4; ++s) SetTextureAddressModeUV(int(d3d::kAddressClamp), int(d3d::kAddressClamp), s);
    }
    return 0;
}

// The integer position serves the clip tests and the float position the vertices, so the caller
// must pass two forms of the same place.
int DrawGraphD3D(int x, int y, const GraphicHandleRecord* graph, float fx, float fy, int transparent, int exact) {
    if (!GetDeviceCalls()) return -1;
    BeginDeviceScene();
    fx -= 0.5f;
    fy -= 0.5f;
    // State is prepared before the visibility test, so a draw that turns out to be wholly outside
    // still leaves its state selected.
    PrepareDrawState(graph->drawInfo, FirstTexture(graph), (transparent ? kPrepTransparent : 0) | (exact ? kPrepExact : 0));
    const IntRect& a = g_renderer.drawSettings.drawArea;
    int w = graph->width, h = graph->height;
    // A graphic fully inside the area lets its tiles skip clipping. One fully outside returns 0,
    // which is not a failure.
    bool inside = x >= a.left && y >= a.top && x + w <= a.right && y + h <= a.bottom;
    if (!inside && !(x < a.right && x + w > a.left && y < a.bottom && y + h > a.top)) return 0;
    for (int i = 0; i < graph->partCount; ++i) DrawTile(graph->parts[i], fx, fy, 1.0f, 1.0f, !inside);
    return 0;
}

int DrawGraphStretchedD3D(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                          const GraphicHandleRecord* graph, int transparent, int exact) {
    if (!GetDeviceCalls()) return -1;
    // A rectangle without width or height is refused with -1, tested on the integer corners.
    if (x1 == x2 || y1 == y2) return -1;
    BeginDeviceScene();
    // The integer corners are ordered for the clip test; the float corners
    // keep their order, so reversed corners draw the graphic mirrored.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Filter mode 1 cancels the exact request, so a stretched transparent graphic is blended by
    // PrepareDrawState rather than drawn with its own flags.
    bool exactDraw = exact && g_renderer.graphicsSettings.drawFilterMode != 1;
    PrepareDrawState(graph->drawInfo, FirstTexture(graph),
                     (transparent ? kPrepTransparent : 0) | (exactDraw ? kPrepExact : 0));
    const IntRect& a = g_renderer.drawSettings.drawArea;
    bool inside = x1 >= a.left && y1 >= a.top && x2 <= a.right && y2 <= a.bottom;
    if (!inside && !(x1 < a.right && x2 > a.left && y1 < a.bottom && y2 > a.top)) return 0;
    // The scale carries the mirroring: a 64 wide graphic from fx1 = 100 to fx2 = 36 gets sx = -1
    // and runs leftwards from 100.
    float sx = (fx2 - fx1) / float(graph->width), sy = (fy2 - fy1) / float(graph->height);
    for (int i = 0; i < graph->partCount; ++i) DrawTile(graph->parts[i], fx1 - 0.5f, fy1 - 0.5f, sx, sy, !inside);
    return 0;
}

// The graphic's centre is placed at (x, y), then each tile corner is scaled, optionally mirrored
// and rotated about it. Nothing is cut to the draw area here, unlike in the two draws above.
int DrawGraphRotatedD3D(float x, float y, double rate, double angle, const GraphicHandleRecord* graph, int transparent,
                        int turn) {
    if (!GetDeviceCalls()) return -1;
    if (rate == 0) return -1;
    BeginDeviceScene();
    double sine = 0, cosine = 1;
    // For angle 0 sine and cosine stay exactly 0 and 1, so an unrotated graphic picks up no
    // rounding.
    if (angle != 0) {
        sine = std::sin(angle);
        cosine = std::cos(angle);
    }
    int w = graph->width, h = graph->height;
    float cx = float(w) / 2, cy = float(h) / 2;
    float px = x, py = y;
    // A position within 0.00001 above a whole number counts as whole. Only whole positions get the
    // half pixel corrections below; fractional ones are taken as they are.
    bool fractional = std::fabs(x - std::floor(x)) >= 0.00001f || std::fabs(y - std::floor(y)) >= 0.00001f;
    if (!fractional) {
        if (rate == 1) {
            bool evenW = w % 2 == 0, evenH = h % 2 == 0;
            // With both sizes even the position moves: 64 wide at x, unrotated, starts at x - 32.5
            // and covers x - 32 to x + 31.
            if (evenW && evenH) {
                cx = float(w / 2);
                cy = float(h / 2);
                px -= 0.5f;
                py -= 0.5f;
            } else if (evenW != evenH) {
                // With one even size the pivot moves instead, on that axis only: at width 64 it is
                // 31.5, so an unrotated graphic covers x - 31 to x + 32. An odd size needs no
                // shift, since 33 / 2 = 16.5 already puts the edges between pixels.
                if (evenW)
                    cx -= 0.5f;
                else
                    cy -= 0.5f;
            }
        } else {
            px -= 0.5f;
            py -= 0.5f;
        }
    }
    PrepareDrawState(graph->drawInfo, FirstTexture(graph), transparent ? kPrepTransparent : 0);
    // Only these cases can leave an upright edge on a whole number: a fractional position, or an
    // odd size turned near a quarter turn. The tests further down then check each tile's actual
    // corners.
    bool testX = fractional || (angle != 0 && NearAxis(angle) && w % 2 == 1);
    bool testY = fractional || (angle != 0 && NearAxis(angle) && h % 2 == 1);
    for (int i = 0; i < graph->partCount; ++i) {
        const GraphTilePart& part = graph->parts[i];
        SetCurrentTexture(TileTexture(part.tile));
        ApplyIfDirty();
        Corner c[4];
        for (int k = 0; k < 4; ++k) {
            // Mirroring comes before the rotation, so a turned graphic still rotates the same way.
            // With y pointing down, a positive angle turns clockwise.
            double dx = (part.corners[k][0] - cx) * rate * (turn ? -1 : 1);
            double dy = (part.corners[k][1] - cy) * rate;
            c[k].x = float(px + cosine * dx - sine * dy);
            c[k].y = float(py + sine * dx + cosine * dy);
            c[k].u = part.corners[k][2];
            c[k].v = part.corners[k][3];
            BlendCoords(c[k], part.corners[k][0], part.corners[k][1]);
        }
        // An upright edge lying on a whole number would sample on texel
        // boundaries: move the quad half a pixel.
        auto whole = [](float v) { return std::fabs(v - std::round(v)) < 0.001f; };
        // Corners 0 and 1 share an x after a quarter turn, 0 and 2 when upright or upside down. If
        // that edge is at 100.0, the whole tile moves to 99.5.
        if (testX && (std::fabs(c[0].x - c[1].x) < 0.01f || std::fabs(c[0].x - c[2].x) < 0.01f) && whole(c[0].x))
            for (Corner& k : c) k.x -= 0.5f;
        if (testY && (std::fabs(c[0].y - c[2].y) < 0.01f || std::fabs(c[0].y - c[1].y) < 0.01f) && whole(c[0].y))
            for (Corner& k : c) k.y -= 0.5f;
        EmitQuad(c);
    }
    return 0;
}

// Draws one tile onto the quadrangle a, b, c, d given as top-left, top-right, bottom-left,
// bottom-right. It sets only texture and blend state, so PrepareDrawState must have run before.
int DrawGraphQuadTileD3D(const float a[2], const float b[2], const float c[2], const float d[2],
                         const GraphTilePart& tile) {
    SetCurrentTexture(TileTexture(tile.tile));
    ApplyIfDirty();
    // Corners 0 and 3 give the whole texture rectangle, which assumes the tile's coordinates are
    // upright in its texture.
    float u0 = tile.corners[0][2], v0 = tile.corners[0][3], u1 = tile.corners[3][2], v1 = tile.corners[3][3];
    auto close = [](float p, float q) { return std::fabs(p - q) < 1.0f; };
    // Opposite edges that differ by less than a pixel on both axes make a parallelogram, which two
    // triangles map evenly. Any other shape would show a kink along the diagonal, so it goes to
    // the grid.
    bool parallelogram = close(b[0] - a[0], d[0] - c[0]) && close(b[1] - a[1], d[1] - c[1]) &&
                         close(c[0] - a[0], d[0] - b[0]) && close(c[1] - a[1], d[1] - b[1]);
    if (parallelogram) {
        Corner q[4] = {{a[0], a[1], u0, v0, 0, 0}, {b[0], b[1], u1, v0, 0, 0}, {c[0], c[1], u0, v1, 0, 0}, {d[0], d[1], u1, v1, 0, 0}};
        EmitQuad(q);
        return 0;
    }
    // A 7 x 7 grid of cells: straight lines of texels stay straight along
    // the rows and columns, and the bend of the trapezium is spread out.
    constexpr int kSteps = 7;
    Vertex2DTex grid[(kSteps + 1) * (kSteps + 1)];
    uint32_t color = g_renderer.graphicsSettings.vertexColor;
    for (int r = 0; r <= kSteps; ++r) {
        float t = float(r) / kSteps;
        // The left edge runs from a to c and the right from b to d. Each row joins the two points
        // at the same share t, so neighbouring cells use identical vertices and leave no gaps.
        float lx = a[0] + (c[0] - a[0]) * t, ly = a[1] + (c[1] - a[1]) * t;
        float rx = b[0] + (d[0] - b[0]) * t, ry = b[1] + (d[1] - b[1]) * t;
        for (int k = 0; k <= kSteps; ++k) {
            float s = float(k) / kSteps;
            grid[r * (kSteps + 1) + k] = Vertex2DTex{lx + (rx - lx) * s, ly + (ry - ly) * s, g_renderer.draw2D.depth2D, 1.0f,
                                                     color, u0 + (u1 - u0) * s, v0 + (v1 - v0) * t};
        }
    }
    return DrawGridStrips(grid, kSteps + 1, kSteps + 1);
}

// Draws a row by row grid of columns x rows vertices as triangle strips, at once and outside the
// batch. Grids too small to form a cell or too large for the index limits return -1 before
// anything is drawn.
int DrawGridStrips(const Vertex2DTex* vertices, int columns, int rows) {
    if (columns < 2 || rows < 2) return -1;
    // 16-bit indices reach 65536 vertices; a row pair must fit one run.
    constexpr int kMaxIndices = 1000;
    // The product is taken in 64 bits so it cannot overflow. A row pair needs two indices per
    // column plus two for the join, so 499 columns just fit (2 * 499 + 2 = 1000).
    if (int64_t(columns) * rows > 65536 || 2 * columns + 2 > kMaxIndices) return -1;
    DeviceCalls* device = GetDeviceCalls();
    if (!device) return -1;
    // Quads queued earlier must reach the device first, or they would appear on top of this grid.
    RenderVertexBatch();
    // The strips of all row pairs joined by repeated indices (empty
    // triangles), sent in runs of at most 1000 indices.
    const uint32_t vertexCount = uint32_t(columns * rows);
    uint16_t indices[kMaxIndices];
    int count = 0;
    auto send = [&] {
        // A strip of n indices holds n - 2 triangles, so fewer than three draw nothing. Each run
        // passes the full vertex array, because the indices count from its start.
        if (count > 2) {
            BeginDeviceScene();
            SetFVFCached(GetVertexKindInfo(1).fvf);
            SendLightConstantsIfDirty();
            device->DrawIndexedPrimitiveUP(d3d::kPtTriangleStrip, vertexCount, uint32_t(count - 2), indices, vertices,
                                           sizeof(Vertex2DTex));
            ++GetSceneCounters().drawCalls;
        }
        count = 0;
    };
    for (int r = 0; r + 1 < rows; ++r) {
        // Room is tested for a whole row pair with its join, so a pair is never split. After a
        // send count is 0 and the next pair starts without a join.
        if (count > 0 && count + 2 * columns + 2 > kMaxIndices) send();
        if (count > 0) {
            // Repeating the last index and the next pair's first gives empty triangles. Adding two
            // indices keeps count even, so every row pair starts with the same winding.
            indices[count] = indices[count - 1];
            ++count;
            indices[count++] = uint16_t((r + 1) * columns);
        }
        for (int k = 0; k < columns; ++k) {
            // Each column gives its lower vertex, then its upper: the first pair of an 8 column
            // grid starts 8, 0, 9, 1. The 8 x 8 grid above takes 16 + 6 * 18 = 124 indices, a
            // single run.
            indices[count++] = uint16_t((r + 1) * columns + k);
            indices[count++] = uint16_t(r * columns + k);
        }
    }
    send();
    return 0;
}

// An upright rectangle is handed to the stretched draw. Other shapes send each tile as its own
// strip straight to the device, with blend image coordinates on every corner.
int DrawGraphQuadDeviceInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                           const GraphicHandleRecord* graph, int transparent) {
    // Corners left-top, right-top, right-bottom, left-bottom.
    if (x1 == x4 && x2 == x3 && y1 == y2 && y3 == y4)
        return DrawGraphStretchedD3D(x1, y1, x3, y3, float(x1), float(y1), float(x3), float(y3), graph, transparent, 1);
    DeviceCalls* device = GetDeviceCalls();
    if (!device) return -1;
    // The strips below bypass the batch, so whatever is queued has to be drawn first to keep the
    // order of draws.
    RenderVertexBatch();
    BeginDeviceScene();
    PrepareDrawState(graph->drawInfo, FirstTexture(graph), (transparent ? kPrepTransparent : 0) | kPrepExact);
    double w = graph->width, h = graph->height, k = h / w;
    // Each corner is mapped by the triangle of the quadrangle its position
    // lies in, so tiles meet without seams along the diagonal.
    auto map = [&](double gx, double gy, bool top, float out[2]) {
        // The y of the diagonal from right-top to left-bottom at this gx. For a 64 x 64 graphic
        // and gx = 16 it is 48, so points above 48 belong to the left-top triangle.
        double limit = h - gx * k;
        // A point exactly on the diagonal goes to the upper triangle for a tile's top corners and
        // to the lower one for its bottom corners.
        bool upper = top ? gy <= limit : gy < limit;
        double sx, sy;
        if (upper) {
            // Starts at corner 1 and adds the shares of the edges to corners 2 and 4.
            sx = x1 + gx / w * (x2 - x1) + gy / h * (x4 - x1);
            sy = y1 + gx / w * (y2 - y1) + gy / h * (y4 - y1);
        } else {
            // The same from corner 3, with shares counted from the far side: gx = 48 of 64 gives
            // (48 - 64) / -64 = 0.25 of the way to corner 4.
            sx = x3 + (gx - w) / -w * (x4 - x3) + (gy - h) / -h * (x2 - x3);
            sy = y3 + (gx - w) / -w * (y4 - y3) + (gy - h) / -h * (y2 - y3);
        }
        out[0] = float(sx) - 0.5f;
        out[1] = float(sy) - 0.5f;
    };
    uint32_t color = PackBatchVertexColor();
    for (int i = 0; i < graph->partCount; ++i) {
        const GraphTilePart& part = graph->parts[i];
        SetCurrentTexture(TileTexture(part.tile));
        ApplyIfDirty();
        Vertex2DBlend v[4];
        for (int c = 0; c < 4; ++c) {
            float at[2];
            map(part.corners[c][0], part.corners[c][1], c < 2, at);
            Corner k2{at[0], at[1], part.corners[c][2], part.corners[c][3], 0, 0};
            BlendCoords(k2, part.corners[c][0], part.corners[c][1]);
            v[c] = Vertex2DBlend{k2.x, k2.y, 0.0f, 1.0f, color, 0xFFFFFFFF, k2.u, k2.v, k2.u2, k2.v2};
        }
        // Left-top, right-top, left-bottom, right-bottom as a strip, turned so
        // that either winding of the corners covers the same pixels.
        float c1 = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
        float c2 = (v[2].x - v[3].x) * (v[1].y - v[3].y) - (v[1].x - v[3].x) * (v[2].y - v[3].y);
        // c1 is twice the signed area of the first triangle, positive when clockwise on screen; if
        // it is 0 the second triangle, c2, decides. Swapping the middle vertices reverses the
        // winding but keeps the shared diagonal.
        if (c1 < 0 || (c1 == 0 && c2 <= 0)) std::swap(v[1], v[2]);
        // Read after ApplyIfDirty, which may have rebuilt the state for this tile. The vertex
        // format and the struct sent below must agree with it.
        int kind = g_renderer.vertexBatch.kind;
        SetFVFCached(GetVertexKindInfo(kind).fvf);
        SendLightConstantsIfDirty();
        if (kind == 2) {
            device->DrawPrimitiveUP(d3d::kPtTriangleStrip, 2, v, sizeof(Vertex2DBlend));
        } else {
            // Without a blend image the vertices are repacked into the smaller layout, dropping
            // the second colour and coordinates, so the stride matches.
            Vertex2DTex t[4];
            for (int c = 0; c < 4; ++c) t[c] = Vertex2DTex{v[c].x, v[c].y, 0.0f, 1.0f, color, v[c].u1, v[c].v1};
            device->DrawPrimitiveUP(d3d::kPtTriangleStrip, 2, t, sizeof(Vertex2DTex));
        }
        ++GetSceneCounters().drawCalls;
    }
    return 0;
}

// Corners run round the outline, while tile corners go row by row. A selected blend image (not -1)
// sends the draw to the integer version, which cuts coordinates towards zero: 10.9 becomes 10.
int DrawGraphQuadDevice(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                        const GraphicHandleRecord* graph, int transparent, bool blendImage) {
    if (!GetDeviceCalls()) return -1;
    if (blendImage && g_renderer.draw2D.blendImage != -1)
        return DrawGraphQuadDeviceInt(int(x1), int(y1), int(x2), int(y2), int(x3), int(y3), int(x4), int(y4), graph,
                                      transparent);
    BeginDeviceScene();
    PrepareDrawState(graph->drawInfo, FirstTexture(graph), transparent ? kPrepTransparent : 0);
    // Corners given top-left, top-right, bottom-right, bottom-left; each tile
    // maps its share of the graphic bilinearly onto the quadrangle.
    // The mapping runs in double; each point moves half a pixel up and left,
    // onto pixel centres as in the plain draw, so an upright quadrangle
    // covers what the stretched draw does.
    double w = graph->width, h = graph->height;
    auto at = [&](float gx, float gy, float out[2]) {
        // s and t are the point's shares of the graphic's width and height. The top and bottom
        // edges are taken at s, then joined at t: the middle of an upright 100 x 100 square at the
        // origin maps to 49.5, 49.5.
        double s = gx / w, t = gy / h;
        double topX = x1 + (double(x2) - x1) * s, topY = y1 + (double(y2) - y1) * s;
        double bottomX = x4 + (double(x3) - x4) * s, bottomY = y4 + (double(y3) - y4) * s;
        out[0] = float(topX + (bottomX - topX) * t - 0.5);
        out[1] = float(topY + (bottomY - topY) * t - 0.5);
    };
    for (int i = 0; i < graph->partCount; ++i) {
        const GraphTilePart& part = graph->parts[i];
        float a[2], b[2], c[2], d[2];
        at(part.corners[0][0], part.corners[0][1], a);
        at(part.corners[1][0], part.corners[1][1], b);
        // Point c is the tile's bottom-left and d its bottom-right, the order DrawGraphQuadTileD3D
        // expects.
        at(part.corners[2][0], part.corners[2][1], c);
        at(part.corners[3][0], part.corners[3][1], d);
        DrawGraphQuadTileD3D(a, b, c, d, part);
    }
    return 0;
}

// Right and bottom are exclusive and the corners may come in either order. The box is cut to the
// draw area in whole pixels, and an empty result returns 0 before any state is touched.
int DrawFilledBoxD3D(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!GetDeviceCalls()) return -1;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const IntRect& a = g_renderer.drawSettings.drawArea;
    if (x1 < a.left) x1 = a.left;
    if (y1 < a.top) y1 = a.top;
    if (x2 > a.right) x2 = a.right;
    if (y2 > a.bottom) y2 = a.bottom;
    if (x1 >= x2 || y1 >= y2) return 0;
    BeginDeviceScene();
    // There is no texture, so the blend state is chosen for untextured vertices; the flag keeps
    // brightness in use even when it is full white.
    PrepareDrawState(nullptr, nullptr, kPrepBrightness);
    uint32_t rgb = BrightenedRgb(color);
    ApplyIfDirty();
    uint32_t saved = g_renderer.graphicsSettings.vertexColor;
    // EmitQuad reads this shared colour, so the box's colour is put in for one quad and the old
    // value restored below. The alpha byte stays: 0x80FFFFFF with rgb 0xFF0000 becomes 0x80FF0000.
    g_renderer.graphicsSettings.vertexColor = (saved & 0xFF000000u) | rgb;
    float l = float(x1) - 0.5f, t = float(y1) - 0.5f, r = float(x2) - 0.5f, b = float(y2) - 0.5f;
    Corner c[4] = {{l, t, 0, 0, 0, 0}, {r, t, 0, 0, 0, 0}, {l, b, 0, 0, 0, 0}, {r, b, 0, 0, 0, 0}};
    EmitQuad(c);
    g_renderer.graphicsSettings.vertexColor = saved;
    return 0;
}

namespace {

// Fills with white in blend mode 3 at full parameter and full brightness. Parameter and brightness
// are read first, because the two setters that follow replace them.
int FillRectWhite(const IntRect& rect, int leaveMode) {
    int param = g_renderer.drawSettings.blendParam;
    uint32_t bright = g_renderer.drawSettings.drawBrightness;
    SetBlendMode(3, 255);
    SetDrawBrightness(255, 255, 255);
    int result = DrawFilledBoxD3D(rect.left, rect.top, rect.right, rect.bottom, PackColor(255, 255, 255));
    SetDrawBrightness(int(bright >> 16 & 0xFF), int(bright >> 8 & 0xFF), int(bright & 0xFF));
    // The old parameter comes back but the old blend mode does not: the caller's leaveMode stays
    // selected afterwards.
    SetBlendMode(leaveMode, param);
    return result;
}

}  // namespace

int FillRectWhiteBlend3(const IntRect& rect) { return FillRectWhite(rect, 3); }
int FillRectWhiteBlend5(const IntRect& rect) { return FillRectWhite(rect, 5); }

// Sends the remembered state to the device again from the cache. The force flag is raised for the
// duration and then put back to its earlier value, so a caller that had already set it keeps it.
int ResendDrawStates() {
    if (!GetDeviceCalls()) return -1;
    DeviceStateCache& c = g_renderer.stateCache;
    int32_t force = c.forceStateResend;
    c.forceStateResend = 1;
    if (c.viewportKnown) {
        // A copy is passed so that the setter never reads its argument from the cache entry it may
        // be updating; the scissor is handled the same way.
        DeviceViewport viewport = c.viewport;
        SetViewportRect(&viewport);
    }
    if (c.scissorKnown) {
        IntRect scissor = c.scissor;
        SetScissorRectState(&scissor);
    }
    SetDrawFilterMode(g_renderer.graphicsSettings.drawFilterMode);
    // ApplyBlendState is called directly here, with the dirty flag raised first so that the blend
    // state counts as outdated.
    g_renderer.blendSelection.blendStateDirty = 1;
    ApplyBlendState(nullptr, 0, 0);
    const uint32_t states[] = {d3d::kRsZEnable, d3d::kRsZWriteEnable, d3d::kRsZFunc, d3d::kRsDepthBias,
                               d3d::kRsCullMode, d3d::kRsShadeMode};
    // Only states the cache knows are repeated; for the others there is no value to send.
    for (uint32_t state : states)
        if (c.renderStateKnown[state]) SetRenderStateCached(state, c.renderState[state], true);
    c.forceStateResend = force;
    return 0;
}

}  // namespace pusher_engine
