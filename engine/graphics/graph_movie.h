// graph_movie.h - graphics fed by movies.
//
// A file that exists but holds no image is opened as a movie: its graphic
// has the movie's size, render-target textures without mipmaps, and takes each
// new frame through GraphFromMovieFrame, which the movie calls back. Every
// draw of the graphic first brings the movie's due frame in; freeing the
// graphic closes the movie.
//
// The movie player is reached through GraphMovieCalls, which graphics start-up
// fills with the engine's player (tests put their own in).
#pragma once

#include <cstdint>

#include "engine/graphics/movie_record.h"

struct GraphicHandleRecord;
struct GraphDrawInfo;
struct IDirect3DSurface9;

struct GraphMovieCalls {
    int (*open)(const char* path, int* width, int* height, int flag);  // movie handle / -1
    MovieRecord* (*data)(int movieHandle);                             // null for a bad handle
    int (*setCallback)(int movieHandle, MovieFrameCallback callback, void* argument);
    int (*update)(int movieHandle, int flag);
    int (*close)(int movieHandle);                                             // -1 for a bad handle (also -1)
    int (*theoraFrameImage)(TheoraMovie* movie, int toRgb, int toYuvSurface);  // nonzero: a frame is there
    IDirect3DSurface9* (*theoraYuvSurface)(TheoraMovie* movie);
};
void SetGraphMovieCalls(const GraphMovieCalls& calls);
const GraphMovieCalls& GetGraphMovieCalls();

// The movie branch of loading a graphic file: a graphic of the movie's size
// fed by it. The handle / -1 (logged; the movie is closed again).
int LoadMovieGraph(const char* fileName);

// The callback a movie graphic registers; `argument` is its graph handle.
void GraphFromMovieFrame(MovieRecord* movie, void* argument);

// Before a draw: the movie's due frame into the graphic (nothing without a movie).
void UpdateGraphMovie(const GraphicHandleRecord* graph);
// Freeing: the graphic's movie closed (any value, -1 included).
void CloseGraphMovie(int movieHandle);
