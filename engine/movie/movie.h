// movie.h - the movie player inside the engine: what start-up, the window procedure and
// graphics' table of movie calls use.
#pragma once

#include "engine/api/movie.h"

struct MovieRecord;
struct TheoraMovie;
struct IDirect3DSurface9;

void InitializeYuvToRgbTables();
int PauseAllMovies();           // 0; -1
int ResumeAllMovies();          // 0; -1
int RefreshAllMovieOverlays();  // 0; -1
int OpenMovie(const char* path, int* width, int* height, int flag);   // movie handle; -1
MovieRecord* GetMovieData(int movieHandle);                           // null for a bad handle
int SetMovieCallback(int movieHandle, void (*callback)(MovieRecord* movie, void* argument), void* argument);
int UpdateMovie(int movieHandle, int flag);                           // 0; -1
int CloseMovieHandle(int movieHandle);                                // 0; -1
int GetTheoraFrameImage(TheoraMovie* movie, int toRgb, int toYuvSurface);   // 1 when a frame was made
IDirect3DSurface9* GetTheoraYuvSurface(TheoraMovie* movie);           // null when there is none
