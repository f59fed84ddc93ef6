// theora_surface_native.cpp - no device natively: the decoder gives RGB only.
#include "engine/movie/theora_movie.h"

namespace pusher_engine {

void CreateTheoraYuvSurface(TheoraMovie* movie) {
    movie->surface = nullptr;
    movie->surfaceFormat = 0;
}
void ReleaseTheoraYuvSurface(TheoraMovie* movie) { movie->surface = nullptr; }
bool FillTheoraYuvSurface(TheoraMovie*, const TheoraStockEntry&) { return false; }

}  // namespace pusher_engine
