// font.h - fonts inside the engine: the public calls and what start-up and the end use.
#pragma once

#include "engine/api/font.h"

int CreateOnScreenLogFont();   // the font of the on-screen log; font handle, -1
