// theora_surface_win.cpp - the decoder's off-screen YUV surface on the Direct3D device.
//
// The surface lives in the default pool, so it goes with the device: every movie that
// has one is on the device-resource list's "movie surfaces" owner, which releases the
// surfaces before a reset and makes them again afterwards.
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstdlib>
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
bool g_deviceConversionTrusted = false;

const D3DFORMAT kFormats[] = {D3DFORMAT(MAKEFOURCC('Y', 'V', '1', '2')), D3DFORMAT(MAKEFOURCC('Y', 'U', 'Y', '2')),
                              D3DFORMAT(MAKEFOURCC('U', 'Y', 'V', 'Y'))};

void ReleaseSurfaceObject(TheoraMovie* movie) {
    if (movie->surface) movie->surface->Release();
    movie->surface = nullptr;
    movie->surfaceFormat = 0;
    movie->surfaceUpdated = 0;
}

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

// Writes a 4:2:0 frame into a YUV surface of the format (false when it cannot be locked or is too small).
bool FillSurface(IDirect3DSurface9* surface, uint32_t format, const TheoraStockEntry& f) {
    D3DLOCKED_RECT locked{};
    if (FAILED(surface->LockRect(&locked, nullptr, 0))) return false;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    if (int(desc.Width) < f.lumaWidth || int(desc.Height) < f.lumaHeight) {
        surface->UnlockRect();
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(locked.pBits);
    const int pitch = locked.Pitch;
    if (format == uint32_t(kFormats[0])) {
        for (int y = 0; y < f.lumaHeight; ++y)
            std::memcpy(out + size_t(y) * size_t(pitch), f.y + size_t(y) * size_t(f.lumaWidth), size_t(f.lumaWidth));
        uint8_t* vPlane = out + size_t(pitch) * desc.Height;
        uint8_t* uPlane = vPlane + size_t(pitch / 2) * (desc.Height / 2);
        for (int y = 0; y < f.chromaHeight; ++y) {
            std::memcpy(vPlane + size_t(y) * size_t(pitch / 2), f.v + size_t(y) * size_t(f.chromaWidth), size_t(f.chromaWidth));
            std::memcpy(uPlane + size_t(y) * size_t(pitch / 2), f.u + size_t(y) * size_t(f.chromaWidth), size_t(f.chromaWidth));
        }
    } else {
        PackedRows(out, pitch, f, format == uint32_t(kFormats[1]));
    }
    surface->UnlockRect();
    return true;
}

// The device converts a YUV surface with its own formula, which need not be the decoder's: one
// seen here takes full-range levels (black came out 17 levels too bright) and converts a surface's
// first upload otherwise than later ones. Its conversion is taken only where it gives the
// decoder's picture within 2 levels, for a picture of studio-range extremes and a different
// chroma in every 2 x 2 block, uploaded twice; elsewhere frames take the decoder's RGB road.
constexpr int kProbeSide = 16;
constexpr int kProbeSlack = 2;

bool ProbeConvertsLikeDecoder(IDirect3DDevice9* device, IDirect3DSurface9* yuv, uint32_t format) {
    uint8_t luma[kProbeSide * kProbeSide], cb[kProbeSide * kProbeSide / 4], cr[kProbeSide * kProbeSide / 4];
    static const uint8_t kLumas[] = {16, 235, 81, 145, 41, 210, 126, 170};
    static const uint8_t kChromas[][2] = {{128, 128}, {90, 240}, {54, 34}, {240, 110}, {16, 146}, {166, 16}, {200, 60}, {110, 200}};
    for (int i = 0; i < kProbeSide * kProbeSide / 4; ++i) {
        cb[i] = kChromas[i % 8][0];
        cr[i] = kChromas[(i / 3) % 8][1];
    }
    for (int y = 0; y < kProbeSide; ++y)
        for (int x = 0; x < kProbeSide; ++x) luma[y * kProbeSide + x] = kLumas[(x / 2 + y / 2 * 3) % 8];
    TheoraStockEntry planes{};
    planes.y = luma;
    planes.u = cb;
    planes.v = cr;
    planes.lumaWidth = planes.lumaHeight = kProbeSide;
    planes.chromaWidth = planes.chromaHeight = kProbeSide / 2;
    std::vector<uint8_t> want(kProbeSide * kProbeSide * 4);
    BASEIMAGE image{};
    SetFormatXRGB8(&image.format);
    image.width = image.height = kProbeSide;
    image.pitch = kProbeSide * 4;
    image.pixels = want.data();
    ConvertTheoraFrameToRgb(planes, &image);

    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
    bool same = SUCCEEDED(device->CreateRenderTarget(kProbeSide, kProbeSide, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                                     FALSE, &target, nullptr)) &&
                SUCCEEDED(device->CreateOffscreenPlainSurface(kProbeSide, kProbeSide, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                              &copy, nullptr));
    for (int upload = 0; upload < 2 && same; ++upload) {
        D3DLOCKED_RECT locked{};
        same = FillSurface(yuv, format, planes) &&
               SUCCEEDED(device->StretchRect(yuv, nullptr, target, nullptr, D3DTEXF_NONE)) &&
               SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
               SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
        if (!same) break;
        for (int y = 0; y < kProbeSide && same; ++y) {
            const uint8_t* got = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
            for (int i = 0; i < kProbeSide * 4 && same; ++i)
                same = i % 4 == 3 || std::abs(int(got[i]) - int(want[size_t(y) * kProbeSide * 4 + size_t(i)])) <= kProbeSlack;
        }
        copy->UnlockRect();
    }
    if (copy) copy->Release();
    if (target) target->Release();
    return same;
}

// True when the device's conversion of a surface of this format may stand in for the decoder's.
bool DeviceConvertsLikeDecoder(IDirect3DSurface9* surface, uint32_t format) {
    if (g_deviceConversionTrusted) return true;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(surface->GetDevice(&device)) || !device) return false;
    IDirect3DSurface9* probe = nullptr;
    bool same = false;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(kProbeSide, kProbeSide, D3DFORMAT(format), D3DPOOL_DEFAULT, &probe,
                                                      nullptr))) {
        same = ProbeConvertsLikeDecoder(device, probe, format);
        probe->Release();
    }
    device->Release();
    return same;
}

void MakeSurface(TheoraMovie* movie) {
    ReleaseSurfaceObject(movie);
    DeviceCalls* device = GetDeviceCalls();
    if (!device || !g_surfaceAllowed) return;
    for (D3DFORMAT format : kFormats) {
        if (IDirect3DSurface9* surface =
                device->CreateOffscreenSurface(uint32_t(movie->info.width), uint32_t(movie->info.height), uint32_t(format))) {
            if (!DeviceConvertsLikeDecoder(surface, uint32_t(format))) {
                surface->Release();
                continue;
            }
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
    bool filled = false;
    for (int attempt = 0; attempt < 3 && movie->surface && !filled; ++attempt) {
        filled = FillSurface(movie->surface, movie->surfaceFormat, f);
        if (!filled) MakeSurface(movie);
    }
    return filled;
}

void AllowTheoraYuvSurface(bool allowed) { g_surfaceAllowed = allowed; }

void TrustDeviceYuvConversion(bool trusted) { g_deviceConversionTrusted = trusted; }

}  // namespace pusher_engine
