// engine_settings.h - settings, state getters, mouse and time (the clipboard: input/clipboard.h).
//
// The setters may be called before InitEngine; what they store survives the
// start. Window mode, resizing and scale: main_window.h. Log output: log.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file/file_system.h"
#include "engine/api/app.h"
#include "engine/input/clipboard.h"
namespace pusher_engine {

}  // namespace pusher_engine
