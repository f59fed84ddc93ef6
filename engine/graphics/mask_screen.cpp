// mask_screen.cpp - the mask screen's life cycle, switching and the steps
// around each draw; the software half, and the mask handle table.
#include "engine/graphics/mask_screen.h"

#include <cstring>
#include <utility>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graph_handles.h"
#include "engine/graphics/graphics.h"
#include "engine/graphics/graphics_settings.h"
#include "engine/graphics/renderer.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/screen_memory_image.h"

namespace pusher_engine {

namespace {

// Keeps a mask of one byte per pixel and a second surface that takes the drawing while the mask is
// in effect. BuildMaskScreen makes the storage and UseMaskScreen redirects drawing. Around a draw,
// PrepareMaskScreenRect copies the target's pixels to that surface and ApplyMaskScreenRect copies
// back those the mask lets pass. With Direct3D the device table does this work, otherwise memory
// images do. The mask handles are a separate table, which is only emptied here.
struct MaskHandleEntry {
    uint32_t check;
    void* data;
    int32_t width, height, pitch;
    int32_t spare;
    int32_t inUse;
};
MaskHandleEntry g_masks[kMaskHandleSlots];

// For example 640 gives 1024 and 512 stays 512; anything below 2 gives 1.
int PowerOfTwoAtLeast(int n) {
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The rectangle clipped to the draw area; false when nothing is left.
bool ClipToArea(IntRect& r) {
    const IntRect& a = g_renderer.drawSettings.drawArea;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    r.left = r.left < a.left ? a.left : r.left;
    r.top = r.top < a.top ? a.top : r.top;
    r.right = r.right > a.right ? a.right : r.right;
    r.bottom = r.bottom > a.bottom ? a.bottom : r.bottom;
    return r.left < r.right && r.top < r.bottom;
}

// During redirection softTarget points at the mask image itself, so the real target has to come
// from savedSoftTarget.
MEMIMG* DrawTargetImage() {
    MaskScreenState& m = g_renderer.maskScreen;
    return m.savedSoftTarget ? m.savedSoftTarget : g_renderer.graphicsSettings.softTarget;
}

}  // namespace

int BuildMaskScreen(int flag) {
    if (!flag) return 0;
    MaskScreenState& m = g_renderer.maskScreen;
    // Set before anything can fail and left alone by ReleaseMaskScreen, so RestoreMaskScreen knows
    // that a mask screen is wanted.
    m.created = 1;
    int width = 0, height = 0;
    GetScreenModeSize(&width, &height);
    // An existing buffer keeps its contents and its size, even when the screen mode size is now
    // different.
    if (!m.buffer) {
        m.width = width;
        m.height = height;
        // Rows are rounded up to 4 bytes: a width of 641 gives a pitch of 644.
        m.pitch = (width + 3) / 4 * 4;
        m.buffer = static_cast<uint8_t*>(TrackedCalloc(size_t(m.pitch) * size_t(height), __FILE__, __LINE__));
        if (!m.buffer) return -1;
    }
    m.textureWidth = PowerOfTwoAtLeast(width);
    m.textureHeight = PowerOfTwoAtLeast(height);
    if (g_renderer.screen.direct3D) {
        DeviceCalls* device = GetDeviceCalls();
        return device ? device->BuildMaskTextures(m.textureWidth, m.textureHeight, width, height) : -1;
    }
    if (!CheckValidMemImg(&m.image) && InitMemImg(&m.image, width, height, -1) != 0)
        GraphicsFatal("マスク用 MEMIMG の作成に失敗しました");
    return 0;
}

// Leaves created and use as they are, which lets RestoreMaskScreen rebuild from them;
// TerminateMaskScreen is the full end.
int ReleaseMaskScreen() {
    MaskScreenState& m = g_renderer.maskScreen;
    TrackedFree(m.buffer);
    m.buffer = nullptr;
    if (CheckValidMemImg(&m.image)) TerminateMemImg(&m.image);
    // The textures only exist on a device; they go before the device does.
    if (DeviceCalls* device = GetDeviceCalls()) device->ReleaseMaskTextures();
    return 0;
}

int UseMaskScreen(int flag) {
    MaskScreenState& m = g_renderer.maskScreen;
    if (!m.buffer) return -1;
    m.use = flag ? 1 : 0;
    int wasInEffect = m.inEffect;
    m.inEffect = m.use && m.created ? 1 : 0;
    if (g_renderer.screen.direct3D) {
        DeviceCalls* device = GetDeviceCalls();
        return device ? device->RedirectToMaskScreen(m.inEffect) : -1;
    }
    // Only a real change swaps the targets. A second UseMaskScreen(1) would otherwise save the
    // mask image as the real target and lose the true one.
    if (m.inEffect && !wasInEffect) {
        m.savedSoftTarget = g_renderer.graphicsSettings.softTarget;
        g_renderer.graphicsSettings.softTarget = &m.image;
    } else if (!m.inEffect && wasInEffect) {
        g_renderer.graphicsSettings.softTarget = m.savedSoftTarget;
        m.savedSoftTarget = nullptr;
    }
    return 0;
}

int PrepareMaskScreenRect(const IntRect& rect) {
    MaskScreenState& m = g_renderer.maskScreen;
    IntRect r = rect;
    if (!ClipToArea(r) || !m.inEffect) return 0;
    if (g_renderer.screen.direct3D) {
        DeviceCalls* device = GetDeviceCalls();
        return device ? device->PrepareMaskRect(r) : -1;
    }
    MEMIMG* target = DrawTargetImage();
    if (!target || !CheckValidMemImg(target)) return 0;
    // Pixels the coming draw does not touch must already match the target, or ApplyMaskScreenRect
    // would copy stale ones back.
    BltMemImgConvert(&m.image, target, &r, r.left, r.top);
    return 0;
}

int ApplyMaskScreenRect(int x1, int y1, int x2, int y2) {
    MaskScreenState& m = g_renderer.maskScreen;
    if (x1 == x2 || y1 == y2) return 0;
    IntRect r{x1, y1, x2, y2};
    if (!ClipToArea(r) || !m.inEffect) return 0;
    if (g_renderer.screen.direct3D) {
        DeviceCalls* device = GetDeviceCalls();
        return device ? device->ApplyMaskRect(r, m.reverse) : -1;
    }
    MEMIMG* target = DrawTargetImage();
    if (!target || !CheckValidMemImg(target) || !CheckValidMemImg(&m.image)) return 0;
    int bytes = MemImgBytesPerPixel(target);
    if (bytes != 2 && bytes != 4) return 0;
    // The target, the mask and the draw area can differ in size, so the loop is held to the
    // smallest: a 640 wide target with a 320 wide mask stops at 320.
    if (r.right > int(target->width)) r.right = int(target->width);
    if (r.bottom > int(target->height)) r.bottom = int(target->height);
    if (r.right > m.width) r.right = m.width;
    if (r.bottom > m.height) r.bottom = m.height;
    for (int y = r.top; y < r.bottom; ++y) {
        const uint8_t* mask = m.buffer + int64_t(y) * m.pitch;
        uint8_t* to = static_cast<uint8_t*>(target->pixels) + int64_t(y) * target->base->pitch;
        const uint8_t* from = static_cast<const uint8_t*>(m.image.pixels) + int64_t(y) * m.image.base->pitch;
        for (int x = r.left; x < r.right; ++x) {
            // Normally a mask byte of 0 lets the drawn pixel through and any other value keeps the
            // target's; reverse swaps the two.
            bool pass = m.reverse ? mask[x] != 0 : mask[x] == 0;
            if (pass) std::memcpy(to + x * bytes, from + x * bytes, size_t(bytes));
        }
    }
    return 0;
}

int RestoreMaskScreen() {
    // The build comes first because UseMaskScreen fails without a buffer. When created is 0 the
    // build does nothing.
    BuildMaskScreen(g_renderer.maskScreen.created);
    if (g_renderer.maskScreen.use) UseMaskScreen(1);
    return 0;
}

int TerminateMaskScreen() {
    MaskScreenState& m = g_renderer.maskScreen;
    // Must run before the release: it needs the buffer, and it takes softTarget off the mask image
    // that is about to be freed.
    if (m.use && m.buffer) UseMaskScreen(0);
    ReleaseMaskScreen();
    m.created = 0;
    m.inEffect = 0;
    return 0;
}

int IsMaskScreenInUse() { return g_renderer.maskScreen.use; }

int FreeMask(int handle) {
    if (handle < 0 || (handle & 0x78000000) != kMaskHandleKind) return -1;
    int slot = handle & 0xFFFF;
    if (slot >= kMaskHandleSlots) return -1;
    MaskHandleEntry& e = g_masks[slot];
    // The 11 check bits must match too, so an old handle does not free a later mask in the same
    // slot.
    if (!e.inUse || (e.check & 0x7FF) != uint32_t((handle >> 16) & 0x7FF)) return -1;
    TrackedFree(e.data);
    // Clearing the entry also clears inUse, so freeing the same handle twice gives -1.
    e = MaskHandleEntry{};
    return 0;
}

int DeleteAllMasks() {
    for (MaskHandleEntry& e : g_masks)
        if (e.inUse) {
            TrackedFree(e.data);
            e = MaskHandleEntry{};
        }
    return 0;
}

int GetMaskScreenUse() { return g_renderer.maskScreen.use; }

}  // namespace pusher_engine
