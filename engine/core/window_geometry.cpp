// window_geometry.cpp - client sizes, frame dragging and cursor scaling.
#include "engine/core/window_geometry.h"

#include <cstdint>

namespace pusher_engine {

// Computes client sizes from the screen size and window scale, corrects a dragged frame and maps
// cursor positions back to screen pixels. The functions keep no state; ConstrainSizingRect changes
// the caller's rectangle and takes its cap from ScaledClientSize. Turning a scale of 0 or below
// into 1.0 keeps ClientToScreenBuffer from dividing by zero.
double NormalizeWindowScale(double scale) { return scale <= 0.0 ? 1.0 : scale; }

IntSize ScaledClientSize(IntSize screen, double scaleX, double scaleY) {
    return {DoubleToIntTruncate(screen.width * scaleX), DoubleToIntTruncate(screen.height * scaleY)};
}

IntSize PlacementClientSize(IntSize wanted, IntSize current, bool scaleLimit) {
    if (!scaleLimit) return wanted;
    return {current.width < wanted.width ? current.width : wanted.width,
            current.height < wanted.height ? current.height : wanted.height};
}

namespace {

bool DragsLeftOrRight(int edge) { return edge == kSizingLeft || edge == kSizingRight; }
bool DragsTopOrBottom(int edge) { return edge == kSizingTop || edge == kSizingBottom; }

// other * numerator / denominator in 64 bits, truncated toward zero.
int Proportion(int other, int numerator, int denominator) {
    // Avoids an integer division by zero when a screen side is 0.
    if (denominator == 0) return other;
    return static_cast<int>(static_cast<int64_t>(other) * numerator / denominator);
}

}  // namespace

bool ConstrainSizingRect(const SizingInput& in, IntRect* r, double* newScale) {
    int clientWidth = (r->right - r->left) - in.frame.width;
    int clientHeight = (r->bottom - r->top) - in.frame.height;

    if (in.scaleLimit) {
        // Each axis is capped on its own, so the aspect ratio may change, and *newScale is left
        // untouched.
        IntSize limit = ScaledClientSize(in.screen, in.scaleX, in.scaleY);
        if (clientWidth > limit.width) r->right = r->left + in.frame.width + limit.width;
        if (clientHeight > limit.height) r->bottom = r->top + in.frame.height + limit.height;
        return false;
    }

    bool heightFollowsWidth;
    if (DragsLeftOrRight(in.edge)) {
        heightFollowsWidth = true;
    } else if (DragsTopOrBottom(in.edge)) {
        heightFollowsWidth = false;
    } else {
        // A corner follows the larger relative change; equal ratios keep the height.
        int64_t widthRatio = static_cast<int64_t>(clientWidth) * in.screen.height;
        int64_t heightRatio = static_cast<int64_t>(clientHeight) * in.screen.width;
        // Cross products compare the ratios without division. With a 640x480 screen and an 800x540
        // client, 384000 > 345600, so the width leads and the height becomes 600.
        heightFollowsWidth = widthRatio > heightRatio;
    }
    if (heightFollowsWidth) {
        clientHeight = Proportion(clientWidth, in.screen.height, in.screen.width);
        r->bottom = r->top + in.frame.height + clientHeight;
    } else {
        clientWidth = Proportion(clientHeight, in.screen.width, in.screen.height);
        r->right = r->left + in.frame.width + clientWidth;
    }
    // Uses the truncated width: height 500 on 640x480 gives width 666 and scale 1.040625.
    if (newScale && in.screen.width != 0) *newScale = static_cast<double>(clientWidth) / in.screen.width;
    return in.screen.width != 0;
}

int ClientToScreenBuffer(int position, int clientOrigin, double scale) {
    // At scale 2.0, one pixel left of the origin gives -0.5, which truncates to 0.
    return DoubleToIntTruncate((position - clientOrigin) / NormalizeWindowScale(scale));
}

}  // namespace pusher_engine
