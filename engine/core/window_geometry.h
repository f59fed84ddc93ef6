// window_geometry.h - sizes of the main window's client area in window mode.
//
// The client area shows the screen (the graphics mode's size) times the window
// scale. When the user drags the frame, the client either may not grow beyond
// that scaled size (scale limit on) or keeps the screen's aspect ratio and the
// scale follows the new width. Integer results are truncated toward zero.
#pragma once

#include "engine/core/numbers.h"

namespace pusher_engine {

struct IntSize {
    int width;
    int height;
};

// A window scale of 0 or below means 1.0.
double NormalizeWindowScale(double scale);

// Screen size times the scale of each axis, truncated toward zero.
IntSize ScaledClientSize(IntSize screen, double scaleX, double scaleY);

// The client size a placement gives the window: the wanted (scaled) size, or with
// the scale limit on the current size capped at the wanted size on each side.
IntSize PlacementClientSize(IntSize wanted, IntSize current, bool scaleLimit);

// The edge or corner being dragged (the platform's sizing codes).
enum SizingEdge : int {
    kSizingLeft = 1,
    kSizingRight = 2,
    kSizingTop = 3,
    kSizingTopLeft = 4,
    kSizingTopRight = 5,
    kSizingBottom = 6,
    kSizingBottomLeft = 7,
    kSizingBottomRight = 8,
};

struct SizingInput {
    int edge;        // SizingEdge
    IntSize frame;   // window size less client size
    IntSize screen;  // the graphics mode's size
    double scaleX;   // current window scale (already normalised)
    double scaleY;
    bool scaleLimit;
};

// Corrects the dragged window rectangle in place; the right and bottom edges
// move, the left and top stay. Returns true when the window scale follows the
// new size, with the new scale (same for x and y) in *newScale.
bool ConstrainSizingRect(const SizingInput& input, IntRect* dragged, double* newScale);

// A cursor coordinate relative to the client's left (top) edge, in screen-buffer
// pixels: (position - clientOrigin) / scale, truncated toward zero.
int ClientToScreenBuffer(int position, int clientOrigin, double scale);

}  // namespace pusher_engine
