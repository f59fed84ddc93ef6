// engine_game_services.cpp - the game's services, forwarded to the engine.
//
// Made from the list of calls: each forwards to the engine function of its name.
#include "game/win/engine_game_services.h"

#include <windows.h>

#include "engine/game_engine.h"

using namespace pusher_engine;

namespace {

// The one call whose engine function has another name.
int LogLine(const char* text) { return ::LogPrintf("%s", text); }

class EngineGameServices final : public GameServices {
public:
#define FORWARD_TO_ENGINE(result, name, parameters, arguments) \
    result name parameters override { return ::name arguments; }
    GAME_SERVICE_CALLS(FORWARD_TO_ENGINE)
#undef FORWARD_TO_ENGINE
};

}  // namespace

GameServices& GetEngineGameServices() {
    static EngineGameServices services;
    return services;
}
