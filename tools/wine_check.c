/* wine_check.c - what every Windows test needs of a Wine, tried once before the tests run
 * (tools/wine-check.sh builds it for each Wine and reads its lines): a window, a Direct3D 9
 * device that clears and presents, and a TrueType glyph, Latin and Japanese. One line a step,
 * "ok: ..." or "FAILED: ..."; the exit code is the number of failed steps, and the end marker
 * (tools/wine-run.sh) says the program got through them all.
 * PUSHER_WINE_CHECK_SIMULATE, for the check's own test (tools/wine-check_test.sh):
 * "failed-step" adds a failing step; "host-killed-after-steps" kills the program's host process
 * after its last step, as a loaded machine does to a host slow to go. */
#include <windows.h>
#include <d3d9.h>
#include <stdio.h>
#include <string.h>

#include "wine_end_marker.h"

static int failures;

static void report(int ok, const char* what, const char* why) {
    printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", what, ok ? "" : ": ", ok ? "" : why);
    fflush(stdout);
    if (!ok) ++failures;
}

static int check_device(HWND window) {
    typedef IDirect3D9*(WINAPI * Create9)(UINT);
    HMODULE d3d9 = LoadLibraryA("d3d9.dll");
    Create9 create = d3d9 ? (Create9)(void (*)(void))GetProcAddress(d3d9, "Direct3DCreate9") : NULL;
    IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : NULL;
    if (!d3d) {
        report(0, "Direct3D 9", "Direct3DCreate9 gave nothing (d3d9.dll or its OpenGL libraries)");
        return 0;
    }
    D3DPRESENT_PARAMETERS pp;
    ZeroMemory(&pp, sizeof pp);
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* device = NULL;
    HRESULT hr = IDirect3D9_CreateDevice(d3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    char why[96];
    if (FAILED(hr)) {
        snprintf(why, sizeof why, "CreateDevice returned 0x%08lx (OpenGL driver, display depth)", (unsigned long)hr);
        report(0, "Direct3D 9 device", why);
    } else {
        hr = IDirect3DDevice9_Clear(device, 0, NULL, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 40, 40), 1.0f, 0);
        if (SUCCEEDED(hr)) hr = IDirect3DDevice9_Present(device, NULL, NULL, NULL, NULL);
        snprintf(why, sizeof why, "Clear or Present returned 0x%08lx", (unsigned long)hr);
        report(SUCCEEDED(hr), "Direct3D 9 device clears and presents", why);
        IDirect3DDevice9_Release(device);
    }
    IDirect3D9_Release(d3d);
    return 1;
}

/* A glyph outline of a face Wine's FreeType renders: without FreeType every face is missing. */
static void check_glyph(HDC dc, const char* face, DWORD charset, WCHAR ch, const char* what) {
    HFONT font = CreateFontA(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, charset, OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS,
                             ANTIALIASED_QUALITY, DEFAULT_PITCH, face);
    HGDIOBJ old = font ? SelectObject(dc, font) : NULL;
    WORD index = 0xFFFF;
    GLYPHMETRICS gm;
    static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    DWORD size = GDI_ERROR;
    if (font && GetGlyphIndicesW(dc, &ch, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == 1 && index != 0xFFFF)
        size = GetGlyphOutlineW(dc, ch, GGO_GRAY8_BITMAP, &gm, 0, NULL, &identity);
    report(font && index != 0xFFFF && size != GDI_ERROR && size > 0, what,
           "no glyph (Wine's FreeType library, or the font in the prefix's Fonts folder)");
    if (old) SelectObject(dc, old);
    if (font) DeleteObject(font);
}

int main(void) {
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "pusher_wine_check";
    RegisterClassA(&wc);
    HWND window = CreateWindowA(wc.lpszClassName, "wine check", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                                NULL, NULL, wc.hInstance, NULL);
    report(window != NULL, "a window", "CreateWindow failed (the X display)");
    if (!window) return failures;
    check_device(window);
    HDC dc = GetDC(window);
    check_glyph(dc, "Tahoma", ANSI_CHARSET, L'A', "a Latin TrueType glyph (Tahoma)");
    check_glyph(dc, "MS Gothic", SHIFTJIS_CHARSET, 0x3042, "a Japanese TrueType glyph (MS Gothic, mapped to IPAGothic)");
    ReleaseDC(window, dc);
    DestroyWindow(window);
    const char* simulate = getenv("PUSHER_WINE_CHECK_SIMULATE");
    if (simulate && !strcmp(simulate, "failed-step")) report(0, "a step made to fail", "by the check's own test");
    write_end_marker(failures);
    if (simulate && !strcmp(simulate, "host-killed-after-steps")) {
        signal_host(9);
        Sleep(60000); /* the signal ends the process long before this */
    }
    return failures;
}
