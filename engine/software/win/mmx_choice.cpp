// mmx_choice.cpp - the processor's MMX flag for the software draws (Windows).
#include "engine/core/system_info.h"
#include "engine/software/draw_frame.h"

namespace pusher_engine {

namespace softdraw {

int PlatformMmxFlag() { return GetMmxUsableFlag(); }

}  // namespace softdraw

}  // namespace pusher_engine
