// graph_gdi.cpp - pixels of a GDI bitmap (and its alpha bitmap) into a graphic.
#include <windows.h>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/graph_create.h"
#include "engine/image/base_image.h"

namespace pusher_engine {

namespace {

// The bitmap's pixels as a top-down 32-bit image. GetDIBits does the row order
// and any format conversion, so every kind of bitmap reads the same way.
bool ImageFromBitmap(HBITMAP bitmap, BASEIMAGE* out) {
    *out = BASEIMAGE{};
    BITMAP bm{};
    // GetObject returns the number of bytes it stored, so anything other than a full BITMAP counts
    // as failure.
    if (!bitmap || GetObject(bitmap, sizeof(bm), &bm) != int(sizeof(bm))) return false;
    // The row size is widened to 64 bits before the multiplication, so a huge width cannot
    // overflow ahead of the size check.
    if (bm.bmWidth <= 0 || bm.bmHeight <= 0 || !ImageSizeAcceptable(bm.bmWidth, bm.bmHeight, int64_t(bm.bmWidth) * 4))
        return false;
    // Rows of 32-bit pixels are already aligned to 4 bytes and need no padding: 100 pixels take
    // exactly 400 bytes.
    int pitch = bm.bmWidth * 4;
    out->pixels = TrackedAlloc(size_t(pitch) * size_t(bm.bmHeight), __FILE__, __LINE__);
    if (!out->pixels) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks GDI for top-down rows; a positive one would deliver the picture
    // upside down.
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    int rows = dc ? GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), out->pixels, &info, DIB_RGB_COLORS) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    // A missing device context gives 0 rows and ends up here too; a partly read bitmap is dropped
    // as a whole.
    if (rows != bm.bmHeight) {
        FreeBaseImage(out);
        return false;
    }
    SetFormatXRGB8(&out->format);
    out->width = bm.bmWidth;
    out->height = bm.bmHeight;
    out->pitch = pitch;
    return true;
}

}  // namespace

// Both bitmaps are first copied into images owned by this call, which are freed on each way out.
// The result stays -1 unless the transfer itself runs and reports something else.
int TransferBitmapToGraph(int handle, const IntRect& source, int destX, int destY, void* bitmap, void* alphaBitmap,
                          int alphaFromRed, int useTransColor) {
    BASEIMAGE image{}, alpha{};
    if (!ImageFromBitmap(static_cast<HBITMAP>(bitmap), &image)) return -1;
    if (alphaBitmap && !ImageFromBitmap(static_cast<HBITMAP>(alphaBitmap), &alpha)) {
        FreeBaseImage(&image);
        return -1;
    }
    int result = -1;
    bool inside = source.left >= 0 && source.top >= 0 && source.right <= image.width && source.bottom <= image.height;
    // The alpha bitmap need not match the colour bitmap, only reach the right and bottom edges of
    // the source: for a source of 10, 10, 60, 60 an alpha of 60x60 is enough, even beside a
    // 200x200 bitmap.
    bool alphaFits = !alphaBitmap || (alpha.width >= source.right && alpha.height >= source.bottom);
    if (inside && alphaFits)
        result = TransferImageToGraph(handle, source, destX, destY, &image, alphaBitmap ? &alpha : nullptr,
                                      alphaFromRed, useTransColor);
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    return result;
}

}  // namespace pusher_engine
