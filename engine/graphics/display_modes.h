// display_modes.h - the display modes the screen offers.
//
// The list is built on first use from the platform's enumeration (modes of 16
// bits or more, in enumeration order) and kept until graphics ask again. The
// enumeration is the platform's (EnumDisplaySettingsA on Windows), installed
// by the graphics start; without one the list is empty.
#pragma once

#include <cstdint>

#include "engine/graphics/graphics.h"

namespace pusher_engine {

// Mode `index` of the platform's list into *mode: 1, or 0 past the end.
using DisplayModeSource = int (*)(int index, DisplayModeRecord* mode);
void SetDisplayModeSource(DisplayModeSource source);

// Enumerates afresh: count first, then fill at most that many. 0.
int EnumDisplayModes(int* count, DisplayModeRecord** table);
void FreeDisplayModes();
// CountDisplayModes, GetDisplayModeData and HasDisplayMode: graphics.h.

}  // namespace pusher_engine
