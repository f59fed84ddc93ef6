// movie.h - movies: what a game calls (none yet; a movie file loads as a graphic handle).
#pragma once
