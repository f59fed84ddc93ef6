// model.h - 3D models inside the engine: the public calls and what start-up and the end use.
#pragma once

#include "engine/api/model.h"

int InitializeModelSystem();   // 0; -1
int TerminateModelSystem();    // 0; -1
