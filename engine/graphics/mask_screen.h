// mask_screen.h - the mask screen: draws limited by a byte per screen pixel.
//
// While the mask screen is in effect every 2D draw goes into a separate mask
// screen (a render-target texture with Direct3D, a memory image without);
// before a draw the target's pixels of the covered rectangle are copied in,
// after it only the pixels whose mask byte allows it are written back. The
// engine itself never requests the mask screen, so the steps around each
// draw normally do nothing.
#pragma once

#include <cstdint>

#include "engine/core/numbers.h"
#include "engine/image/memory_image.h"

namespace pusher_engine {

struct MaskScreenState {
    int32_t created;   // requested: RestoreMaskScreen rebuilds it
    int32_t use;       // the caller's last UseMaskScreen
    int32_t inEffect;  // use and created together
    int32_t reverse;   // 0: draw where the mask byte is 0; 1: where it is not
    uint8_t* buffer;   // pitch x height bytes
    int32_t pitch;     // width rounded up to 4
    int32_t width, height;
    int32_t textureWidth, textureHeight;  // powers of two covering the screen
    MEMIMG image;                         // the mask screen without Direct3D
    MEMIMG* savedSoftTarget;              // the software target the mask screen replaced
};

inline constexpr int kMaskHandleSlots = 512;
inline constexpr int32_t kMaskHandleKind = 0x40000000;

int BuildMaskScreen(int flag);
int ReleaseMaskScreen();
int UseMaskScreen(int flag);  // -1 without a built mask screen
int PrepareMaskScreenRect(const IntRect& rect);
int ApplyMaskScreenRect(int x1, int y1, int x2, int y2);
int RestoreMaskScreen();
int TerminateMaskScreen();
int IsMaskScreenInUse();
int GetMaskScreenUse();  // the same, for the window code
int FreeMask(int handle);
int DeleteAllMasks();

}  // namespace pusher_engine
