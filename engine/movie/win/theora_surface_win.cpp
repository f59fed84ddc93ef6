// theora_surface_win.cpp - the decoder's off-screen YUV surface on the Direct3D device.
//
// The surface lives in the default pool, so it goes with the device: every movie that
// has one is on the device-resource list's "movie surfaces" owner, which releases the
// surfaces before a reset and makes them again afterwards.
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_resources.h"
#include "engine/movie/movie_internal.h"
#include "engine/movie/theora_movie.h"

namespace pusher_engine {

namespace {

std::vector<TheoraMovie*> g_surfaceMovies;
bool g_surfaceAllowed = true;

const D3DFORMAT kFormats[] = {D3DFORMAT(MAKEFOURCC('Y', 'V', '1', '2')), D3DFORMAT(MAKEFOURCC('Y', 'U', 'Y', '2')),
                              D3DFORMAT(MAKEFOURCC('U', 'Y', 'V', 'Y'))};

void ReleaseSurfaceObject(TheoraMovie* movie) {
    if (movie->surface) movie->surface->Release();
    movie->surface = nullptr;
    movie->surfaceFormat = 0;
    movie->surfaceUpdated = 0;
}

void MakeSurface(TheoraMovie* movie) {
    ReleaseSurfaceObject(movie);
    DeviceCalls* device = GetDeviceCalls();
    if (!device || !g_surfaceAllowed) return;
    for (D3DFORMAT format : kFormats) {
        if (IDirect3DSurface9* surface =
                device->CreateOffscreenSurface(uint32_t(movie->info.width), uint32_t(movie->info.height), uint32_t(format))) {
            movie->surface = surface;
            movie->surfaceFormat = uint32_t(format);
            return;
        }
    }
}

int ReleaseMovieSurfaces() {
    for (TheoraMovie* movie : g_surfaceMovies) ReleaseSurfaceObject(movie);
    return 0;
}
int RestoreMovieSurfaces() {
    for (TheoraMovie* movie : g_surfaceMovies) MakeSurface(movie);
    return 0;
}
const DeviceResourceOwner kMovieSurfaces{"movie surfaces", ReleaseMovieSurfaces, RestoreMovieSurfaces};

void PackedRows(uint8_t* out, int pitch, const TheoraStockEntry& f, bool lumaFirst) {
    for (int y = 0; y < f.lumaHeight; ++y) {
        const uint8_t* luma = f.y + size_t(y) * size_t(f.lumaWidth);
        const uint8_t* cb = f.u + size_t(y / 2) * size_t(f.chromaWidth);
        const uint8_t* cr = f.v + size_t(y / 2) * size_t(f.chromaWidth);
        uint8_t* row = out + size_t(y) * size_t(pitch);
        for (int x = 0; x + 1 < f.lumaWidth; x += 2, row += 4) {
            if (lumaFirst) {
                row[0] = luma[x], row[1] = cb[x / 2], row[2] = luma[x + 1], row[3] = cr[x / 2];
            } else {
                row[0] = cb[x / 2], row[1] = luma[x], row[2] = cr[x / 2], row[3] = luma[x + 1];
            }
        }
    }
}

}  // namespace

void CreateTheoraYuvSurface(TheoraMovie* movie) {
    if (std::find(g_surfaceMovies.begin(), g_surfaceMovies.end(), movie) == g_surfaceMovies.end()) {
        if (g_surfaceMovies.empty()) AddDeviceResourceOwner(&kMovieSurfaces);
        g_surfaceMovies.push_back(movie);
    }
    MakeSurface(movie);
}

void ReleaseTheoraYuvSurface(TheoraMovie* movie) {
    ReleaseSurfaceObject(movie);
    auto it = std::find(g_surfaceMovies.begin(), g_surfaceMovies.end(), movie);
    if (it == g_surfaceMovies.end()) return;
    g_surfaceMovies.erase(it);
    if (g_surfaceMovies.empty()) RemoveDeviceResourceOwner(&kMovieSurfaces);
}

bool FillTheoraYuvSurface(TheoraMovie* movie, const TheoraStockEntry& f) {
    // The surfaces hold 4:2:0 (YV12) or packed 4:2:2 rows made from 4:2:0 chroma; other
    // layouts take the RGB road.
    if (f.chromaWidth * 2 != f.lumaWidth || f.chromaHeight * 2 != f.lumaHeight) return false;
    D3DLOCKED_RECT locked{};
    bool isLocked = false;
    for (int attempt = 0; attempt < 3 && movie->surface && !isLocked; ++attempt) {
        isLocked = SUCCEEDED(movie->surface->LockRect(&locked, nullptr, 0));
        if (!isLocked) MakeSurface(movie);
    }
    if (!isLocked) return false;
    D3DSURFACE_DESC desc{};
    movie->surface->GetDesc(&desc);
    if (int(desc.Width) < f.lumaWidth || int(desc.Height) < f.lumaHeight) {
        movie->surface->UnlockRect();
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(locked.pBits);
    const int pitch = locked.Pitch;
    if (movie->surfaceFormat == uint32_t(kFormats[0])) {
        for (int y = 0; y < f.lumaHeight; ++y)
            std::memcpy(out + size_t(y) * size_t(pitch), f.y + size_t(y) * size_t(f.lumaWidth), size_t(f.lumaWidth));
        uint8_t* vPlane = out + size_t(pitch) * desc.Height;
        uint8_t* uPlane = vPlane + size_t(pitch / 2) * (desc.Height / 2);
        for (int y = 0; y < f.chromaHeight; ++y) {
            std::memcpy(vPlane + size_t(y) * size_t(pitch / 2), f.v + size_t(y) * size_t(f.chromaWidth), size_t(f.chromaWidth));
            std::memcpy(uPlane + size_t(y) * size_t(pitch / 2), f.u + size_t(y) * size_t(f.chromaWidth), size_t(f.chromaWidth));
        }
    } else {
        PackedRows(out, pitch, f, movie->surfaceFormat == uint32_t(kFormats[1]));
    }
    movie->surface->UnlockRect();
    return true;
}

void AllowTheoraYuvSurface(bool allowed) { g_surfaceAllowed = allowed; }

}  // namespace pusher_engine
