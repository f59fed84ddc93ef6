// Ogg Theora movies made by the tests with the library's own encoder: every frame is
// given as a callback that paints the three planes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct TheoraPlanes {
    int width, height;  // luma size (the encoded frame)
    int chromaWidth, chromaHeight;
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};

struct TheoraFixture {
    int width = 32, height = 32;  // multiples of 16
    int frames = 10;
    int fpsNumerator = 10, fpsDenominator = 1;
    int layout = 0;  // 0 4:2:0, 2 4:2:2, 3 4:4:4 (the library's pixel formats)
    int keyframeEvery = 64;
    // A Vorbis track beside the video (mono, 22050 Hz, a quiet tone) of this many seconds;
    // 0 for none.
    double audioSeconds = 0;
    // Flat grey frames: the luma of frame k (FlatLuma when not given), neutral chroma.
    std::function<int(int frame)> luma;
    // Paints frame k instead of the flat frames.
    std::function<void(int frame, const TheoraPlanes& planes)> paint;
};

// The flat luma of frame k in the default movies: 16 + 20k (wrapping after 11 frames).
int FlatLuma(int frame);

// The whole Ogg file; empty when the encoder refused.
std::vector<uint8_t> EncodeTheoraMovie(const TheoraFixture& fixture);
// Only the three header pages (a stream without a frame).
std::vector<uint8_t> EncodeTheoraHeadersOnly(const TheoraFixture& fixture);

// Studio-range YCbCr to RGB, the usual broadcast formula in double precision, each channel
// truncated and clamped: an independent reference for the decoder's output.
void ReferenceYcbcrToRgb(int y, int cb, int cr, int* red, int* green, int* blue);
