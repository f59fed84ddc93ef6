// text_input_win.cpp - the editor, clipboard and Shift calls of text input on Windows.
#include <windows.h>
#include <imm.h>

#include "engine/input/clipboard.h"
#include "engine/input/input_devices.h"
#include "engine/input/text_input.h"

namespace pusher_engine {

// The portable code uses these values without the platform's headers.
static_assert(WM_IME_STARTCOMPOSITION == 0x10D && WM_IME_ENDCOMPOSITION == 0x10E && WM_IME_COMPOSITION == 0x10F);
static_assert(WM_IME_SETCONTEXT == 0x281 && WM_IME_NOTIFY == 0x282);
static_assert(IMN_CHANGECANDIDATE == 3 && IMN_CLOSECANDIDATE == 4 && IMN_OPENCANDIDATE == 5);
static_assert(IMN_SETOPENSTATUS == 8 && IMN_SETCANDIDATEPOS == 9);
static_assert(GCS_COMPSTR == 0x8 && GCS_COMPATTR == 0x10 && GCS_CURSORPOS == 0x80 && GCS_RESULTSTR == 0x800);

namespace {

HWND AsWindow(intptr_t window) { return reinterpret_cast<HWND>(window); }
HIMC AsContext(intptr_t context) { return reinterpret_cast<HIMC>(context); }

intptr_t GetContext(intptr_t window) { return reinterpret_cast<intptr_t>(ImmGetContext(AsWindow(window))); }
void ReleaseContext(intptr_t window, intptr_t context) { ImmReleaseContext(AsWindow(window), AsContext(context)); }

long GetString(intptr_t context, uint32_t index, void* buffer, uint32_t bytes) {
    return ImmGetCompositionStringA(AsContext(context), index, buffer, buffer ? bytes : 0);
}

int SetString(intptr_t context, const char* text, uint32_t bytes) {
    return ImmSetCompositionStringA(AsContext(context), SCS_SETSTR, const_cast<char*>(text), bytes, nullptr, 0) ? 1
                                                                                                                : 0;
}

uint32_t GetCandidates(intptr_t context, void* buffer, uint32_t bytes) {
    return ImmGetCandidateListA(AsContext(context), 0, static_cast<CANDIDATELIST*>(buffer), buffer ? bytes : 0);
}

int GetOpen(intptr_t context) { return ImmGetOpenStatus(AsContext(context)) ? 1 : 0; }
int SetOpen(intptr_t context, int open) { return ImmSetOpenStatus(AsContext(context), open ? TRUE : FALSE) ? 1 : 0; }
int Cancel(intptr_t context) {
    return ImmNotifyIME(AsContext(context), NI_COMPOSITIONSTR, CPS_CANCEL, 0) ? 1 : 0;
}

// The window's own context, kept while the editor is detached from it.
HWND g_detachedWindow = nullptr;
HIMC g_detachedContext = nullptr;

int EnableWindowIme(intptr_t window, int enable) {
    HWND w = AsWindow(window);
    if (!enable) {
        if (g_detachedWindow == w) return 1;
        g_detachedContext = ImmAssociateContext(w, nullptr);
        g_detachedWindow = w;
        return 1;
    }
    if (g_detachedWindow != w) return 1;
    ImmAssociateContext(w, g_detachedContext);
    g_detachedWindow = nullptr;
    g_detachedContext = nullptr;
    return 1;
}

intptr_t DefaultProc(intptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return DefWindowProcA(AsWindow(window), message, wparam, lparam);
}

// The window's own messages only: a quit message is the thread's and stays queued.
void PumpWindow(intptr_t window, int microseconds) {
    LARGE_INTEGER frequency{}, start{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    MSG message;
    for (;;) {
        while (PeekMessageA(&message, AsWindow(window), 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        QueryPerformanceCounter(&now);
        if (frequency.QuadPart <= 0 || (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart >= microseconds)
            break;
        Sleep(0);
    }
}

int ShiftHeld() { return CheckKeyDown(kKeyLeftShift) || CheckKeyDown(kKeyRightShift); }

const TextInputPlatform kWindows = {
    GetContext,
    ReleaseContext,
    GetString,
    SetString,
    GetCandidates,
    GetOpen,
    SetOpen,
    Cancel,
    EnableWindowIme,
    DefaultProc,
    PumpWindow,
    ShiftHeld,
    ReadClipboardText,
    WriteClipboardText,
};

}  // namespace

const TextInputPlatform* DefaultTextInputPlatform() { return &kWindows; }

}  // namespace pusher_engine
