// game_engine.h - what a game includes to use the engine.
//
// The engine's public functions: start, messages and end; settings made
// before the start; the log, time and random numbers; the main window; the
// archive-aware file streams; the screen, graphic handles and 2D drawing;
// input.
#pragma once

#include "engine/api/font.h"
#include "engine/api/graphics.h"
#include "engine/api/model.h"
#include "engine/api/movie.h"
#include "engine/api/network.h"
#include "engine/api/sound.h"
#include "engine/api/text_input.h"
#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/core/random.h"
#include "engine/file/file_access.h"
#include "engine/graphics/draw_2d.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics.h"
#include "engine/input/input_devices.h"
