// game_engine.h - what a game includes to use the engine.
//
// The engine's public functions: start, messages and end; settings made
// before the start; the log, time and random numbers; the main window; the
// archive-aware file streams; the screen, graphic handles and 2D drawing;
// input.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/engine_settings.h"
#include "engine/core/log.h"
#include "engine/core/main_window.h"
#include "engine/core/random.h"
#include "engine/file/file_access.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/input/input_devices.h"
