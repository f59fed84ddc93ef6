// window_picture.h - the picture shown over the screen while the window is
// resized or painted inactive (see ReactToWindowSizeChange).
#pragma once

#include <cstdint>

namespace pusher_engine {

struct BASEIMAGE;

// The picture to show, or null; its pixels are freed by FreeWindowContentsImage.
void SetWindowContentsImage(BASEIMAGE* image);
int HasWindowContentsImage();   // 1 when a picture is set
int FreeWindowContentsImage();  // frees the picture and its graphic; -1 when none
// Draws the picture over the back screen and shows it, then puts the screen
// back. 0 while the engine is ending; -1 without a picture.
int ReactToWindowSizeChange(intptr_t deviceContext);

}  // namespace pusher_engine
