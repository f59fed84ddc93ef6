// loop_select.h - picks one loop per call from the mode, brightness and blend
// image (internal). A Builder turns a pixel operation into the loop that the
// draw runs; every combination is its own instantiation.
#pragma once

#include "engine/software/blend_ops.h"

namespace pusher_engine {

namespace softdraw {

template <class Builder, int Kind, int Mode>
typename Builder::Fn SelectByFlags(bool bright, bool gate) {
    if (bright) {
        return gate ? Builder::template Make<ModeOp<Kind, Mode, true, true>>()
                    : Builder::template Make<ModeOp<Kind, Mode, true, false>>();
    }
    return gate ? Builder::template Make<ModeOp<Kind, Mode, false, true>>()
                : Builder::template Make<ModeOp<Kind, Mode, false, false>>();
}

template <class Builder, int Kind>
typename Builder::Fn SelectByMode(const BlendParams& bp, bool gate) {
    switch (bp.mode) {
        case kModeCopy:
            return SelectByFlags<Builder, Kind, kModeCopy>(bp.bright, gate);
        case kModeAlpha:
            return SelectByFlags<Builder, Kind, kModeAlpha>(bp.bright, gate);
        case kModeAdd:
            return SelectByFlags<Builder, Kind, kModeAdd>(bp.bright, gate);
        case kModeSub:
            return SelectByFlags<Builder, Kind, kModeSub>(bp.bright, gate);
        case kModeMul:
            return SelectByFlags<Builder, Kind, kModeMul>(bp.bright, gate);
        case kModeInvAlpha:
            return SelectByFlags<Builder, Kind, kModeInvAlpha>(bp.bright, gate);
        case kModeMulAlpha:
            return SelectByFlags<Builder, Kind, kModeMulAlpha>(bp.bright, gate);
        default:
            return nullptr;
    }
}

}  // namespace softdraw

}  // namespace pusher_engine
