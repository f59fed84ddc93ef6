// game_engine.h - what a game includes to use the engine: the public headers
// of engine/api and nothing else.
//
// The calls are global names; the types and constants they take (Vec3, Matrix4x4,
// PackedColor, FileHandle, BlendMode, kKeyEscape...) are in namespace pusher_engine,
// so a program may define names of its own alike: write pusher_engine::kKeyEscape, or
// `using namespace pusher_engine;` where nothing of the program's clashes. Everything
// else of the engine is inside that namespace in its libraries and in no header here.
//
// Handles are ints (a file's is a FileHandle): "no handle" is 0 for a file handle and -1
// for every other kind (graphics, fonts, sounds, models, lights, links, text-input lines).
// Strings are Shift-JIS; with GCC the package's target makes a program's literals so.
#pragma once

#include "engine/api/app.h"
#include "engine/api/file.h"
#include "engine/api/font.h"
#include "engine/api/graphics.h"
#include "engine/api/input.h"
#include "engine/api/log.h"
#include "engine/api/model.h"
#include "engine/api/movie.h"
#include "engine/api/network.h"
#include "engine/api/random.h"
#include "engine/api/sound.h"
#include "engine/api/system.h"
#include "engine/api/text_input.h"
