// game_resources.cpp - the game's models, images and sound effects.
#include "game/rules/game_resources.h"

#include "game/rules/game_session.h"

void LoadGameResources(GameSession&) {}
