// game_resources.h - the game's models, images and sound effects.
//
// Loaded in one call on the first frame, after the loading message shows.
#pragma once

struct GameSession;

void LoadGameResources(GameSession& session);
