// engine_game_services.h - the game's services, forwarded to the engine.
#pragma once

#include "game/rules/game_services.h"

GameServices& GetEngineGameServices();
