// mmx_choice.cpp - the MMX flag for the software draws (Linux stand-in: every
// processor the portable core runs on has MMX).
#include "engine/software/draw_frame.h"

namespace pusher_engine {

namespace softdraw {

int PlatformMmxFlag() { return 1; }

}  // namespace softdraw

}  // namespace pusher_engine
