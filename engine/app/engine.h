// engine.h - starting, running and ending the engine.
//
// InitEngine, ProcessEngineMessages and EndEngine are the only entries that
// take the engine-wide API lock. Start-up brings every subsystem up in a fixed
// order and, when a vital step fails, ends exactly what it had started; the end
// takes them down in a fixed order and dumps the memory still allocated.
// Settings made before InitEngine (window mode, title, scale, log output, ...)
// survive the start.
#pragma once

#include <cstdint>

#include "engine/api/app.h"


#include "engine/core/fatal_exit.h"  // AbortWithLog, AbortWithFormat

namespace pusher_engine {

// Engine-wide flags other subsystems read.
int IsEngineInitialized();   // 1 between a successful start and the end
int IsEngineInitializing();  // 1 while InitEngine runs
int IsEngineEnding();        // 1 from the start of the end until the next start

}  // namespace pusher_engine
