// game_engine.h - what a game includes to use the engine: the public headers
// of engine/api and nothing else.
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
