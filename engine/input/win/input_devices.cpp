// input_devices.cpp - starting and ending DirectInput, and reading the keyboard.
//
// DirectInput 7 is tried first, DirectInput 8 when 7 cannot be had; without
// either the keyboard comes from the platform's keyboard state through the
// virtual-key table, and later starts go straight to that fallback. On Windows
// Vista and later the DirectInput keyboard is not read unless forced: the
// platform's keyboard state is used there as well.
#include "engine/input/input_devices.h"

#include <windows.h>
#include <dinput.h>
#include <mmsystem.h>
#include <objbase.h>

#include <cstring>

#include "engine/core/fatal_exit.h"
#include "engine/core/window_link.h"
#include "engine/core/log.h"
#include "engine/core/os_version.h"
#include "engine/core/system_info.h"
#include "engine/input/key_table.h"
#include "engine/input/text_input.h"
#include "engine/input/win/input_state.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

// Starts DirectInput or the fallback, then serves key queries from one shared snapshot,
// g_input.keys. CheckKeyDown and GetAllKeyStates start the system on first use, call
// UpdateKeyboardState to renew the snapshot at most about once a millisecond, and then call
// ForgetPresses so that a noted tap is reported once. NoteKeyPressed supplies those taps by
// virtual key, while the snapshot is indexed by key code. Renewing may pump window messages, which
// can call back into this code, so the starting and refreshing flags block re-entry. Joypads and
// devices must be released while started is still set, because their release is skipped otherwise.
InputState g_input{};
// Separate from g_input because InitializeInputSystem zeroes that structure on each start; a
// directInputOff set by a failed attempt has to survive this.
InputSettings g_inputSettings{};

namespace {

// Counted in buffered events, not bytes.
constexpr DWORD kKeyboardBufferSize = 100;
// Index into g_input.keys, a DirectInput key code rather than a virtual key.
constexpr int kRightShiftKeyCode = 0x36;

void ReleaseDirectInputObjects() {
    ReleaseCom(g_input.input7);
    ReleaseCom(g_input.input8);
}

// DirectInput 7 or 8 through COM; logs each attempt. True when one was had.
bool CreateDirectInput7() {
    // The outcome is left in g_input.input7 and version8; on failure the pointer is null again, so
    // the caller can go on to DirectInput 8.
    LogAdd("DirectInput7 の取得中... ");
    // The skip setting imitates an unregistered class, so the ordinary failure path below runs
    // without COM being asked.
    HRESULT hr = g_inputSettings.skipDirectInput7
                     ? REGDB_E_CLASSNOTREG
                     : CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                                        reinterpret_cast<void**>(&g_input.input7));
    if (FAILED(hr)) {
        g_input.input7 = nullptr;
        LogAdd("取得に失敗。\n");
        LogPrintf("エラーコード 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    LogAdd("成功\n");
    IncreaseLogIndent();
    LogAdd("引き続き初期化処理... ");
    // An object made with CoCreateInstance has to be initialized before use, unlike one from the
    // DirectInput create functions. The version number 0x0700 must match the interface requested.
    if (FAILED(g_input.input7->Initialize(GetModuleHandleA(nullptr), 0x0700))) {
        LogAdd("初期化に失敗。");
        ReleaseCom(g_input.input7);
        DecreaseLogIndent();
        return false;
    }
    LogAdd("初期化成功\n");
    DecreaseLogIndent();
    // version8 tells the device code which of the two interface pointers is valid, so it is set
    // only once the object is usable.
    g_input.version8 = 0;
    return true;
}

// Follows the same steps as the DirectInput 7 attempt and is reached only after that one returned
// false, so input7 is already null here.
bool CreateDirectInput8() {
    LogAdd("DirectInput8 の取得を試みます...");
    HRESULT hr = CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A,
                                  reinterpret_cast<void**>(&g_input.input8));
    if (FAILED(hr)) {
        g_input.input8 = nullptr;
        LogAdd("取得に失敗。");
        LogPrintf("エラーコード 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    LogAdd("成功\n");
    IncreaseLogIndent();
    LogAdd("引き続き初期化処理... ");
    if (FAILED(g_input.input8->Initialize(GetModuleHandleA(nullptr), 0x0800))) {
        LogAdd("初期化に失敗。");
        ReleaseCom(g_input.input8);
        DecreaseLogIndent();
        return false;
    }
    LogAdd("初期化成功\n");
    DecreaseLogIndent();
    g_input.version8 = 1;
    return true;
}

// With DirectInput 7 the returned pointer really is an IDirectInputDevice7A behind the newer type.
// Calling a method that only the DirectInput 8 interface has would run past its method table.
HRESULT CreateSystemDevice(REFGUID guid, IDirectInputDevice8A** device) {
    *device = nullptr;
    if (g_input.version8) return g_input.input8->CreateDevice(guid, device, nullptr);
    return g_input.input7->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(device), nullptr);
}

// The device is taken by reference, so the g_input member itself is null before AbortWithLog,
// which does not return.
[[noreturn]] void AbortDeviceSetUp(IDirectInputDevice8A*& device, const char* message) {
    ReleaseCom(device);
    g_input.starting = 0;
    AbortWithLog(message);
}

HWND MainWindow() { return reinterpret_cast<HWND>(GetWindowLink().windowHandle()); }

void InitializeMouse() {
    LogAdd("マウスデバイスの初期化... ");
    if (FAILED(CreateSystemDevice(GUID_SysMouse, &g_input.mouse)))
        AbortDeviceSetUp(g_input.mouse, "マウスデバイスの取得に失敗しました");
    if (FAILED(g_input.mouse->SetDataFormat(&c_dfDIMouse2)))
        AbortDeviceSetUp(g_input.mouse, "マウスデバイスのデータ形式の設定に失敗しました");
    // Non-exclusive and background: other programs keep the mouse, and the device may stay
    // acquired when the window loses the focus.
    if (FAILED(g_input.mouse->SetCooperativeLevel(MainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
        AbortDeviceSetUp(g_input.mouse, "マウスデバイスの協調レベルの設定に失敗しました");
    LogAdd("初期化成功\n");
    g_input.lastRefresh = timeGetTime();
}

// -1 when the keyboard's notification cannot be set up.
int InitializeKeyboard() {
    // The data format, cooperative level, buffer size and notification all come before Acquire,
    // because DirectInput refuses to change them on an acquired device.
    LogAdd("キーボードデバイスの初期化... ");
    if (FAILED(CreateSystemDevice(GUID_SysKeyboard, &g_input.keyboard)))
        AbortDeviceSetUp(g_input.keyboard, "キーボードデバイスの取得に失敗しました");
    if (FAILED(g_input.keyboard->SetDataFormat(&c_dfDIKeyboard)))
        AbortDeviceSetUp(g_input.keyboard, "キーボードデバイスのデータ形式の設定に失敗しました");
    if (FAILED(g_input.keyboard->SetCooperativeLevel(MainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
        AbortDeviceSetUp(g_input.keyboard, "キーボードデバイスの協調レベルの設定に失敗しました");

    DIPROPDWORD buffer{};
    buffer.diph.dwSize = sizeof buffer;
    buffer.diph.dwHeaderSize = sizeof buffer.diph;
    buffer.diph.dwHow = DIPH_DEVICE;
    buffer.dwData = kKeyboardBufferSize;
    // A failure is only logged: the key state is read with GetDeviceState, which does not need the
    // event buffer.
    if (FAILED(g_input.keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
        LogAdd("キーボードのプロパティ設定に失敗しました\n");

    // Manual reset, so testing the event does not clear it; RefreshFromDirectInput resets it after
    // a successful read.
    g_input.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = g_input.keyboard->SetEventNotification(g_input.keyboardEvent);
    // Overrides the real result after the call, so the failure path can be exercised with a real
    // device.
    if (g_inputSettings.failKeyboardEvent) hr = DIERR_GENERIC;
    // DI_POLLEDDEVICE is a success code meaning the device has to be polled, so it is accepted
    // like DI_OK.
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        LogAdd("キーボードイベントのセットアップが失敗しました\n");
        g_input.starting = 0;
        return -1;
    }
    // A failed Acquire is tried once more; only two failures in a row end the program.
    if (FAILED(g_input.keyboard->Acquire()) && FAILED(g_input.keyboard->Acquire()))
        AbortDeviceSetUp(g_input.keyboard, "キーボードデバイスの取得に失敗しました");
    LogAdd("初期化成功\n");
    g_input.lastRefresh = timeGetTime();
    return 0;
}

void StartFallbackMode() {
    int found = 0;
    for (UINT id = 0; id < kMaxJoypads; ++id) {
        JOYCAPSA caps{};
        // The scan stops at the first id that fails, so the logged number covers the unbroken run
        // from id 0 and not joysticks after a gap.
        if (joyGetDevCapsA(id, &caps, sizeof caps) != JOYERR_NOERROR) break;
        g_input.pads[id].capabilities = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR) ? 1 : 0;
        ++found;
    }
    LogPrintf("パッドの数は %d 個です", found);
    g_input.started = 1;
    g_input.fallback = 1;
    LogAdd("入力関連の初期化をしました\n");
    // Set to the full number of slots whatever was found; GetJoypadCount still reports 0 in this
    // mode because it tests for DirectInput first.
    g_input.joypadCount = kMaxJoypads;
}

// In the DirectInput modes; the fallback has no devices of its own.
bool DirectInputRunning() { return g_input.started && !g_input.fallback; }

// A missing keyboard device also selects the platform state, so a caller may branch on this result
// alone.
bool UsesDirectInputKeyboard() {
    return DirectInputRunning() && g_input.keyboard &&
           (g_inputSettings.keyboardForced || GetOsVersionCode() < kOsWinVista);
}

// Messages are pumped first unless the pump itself is refreshing the keyboard
// (it has just drained the queue). Returns false when the window closed.
bool PumpBeforeRead() {
    if (GetWindowLink().pumpRunning()) return true;
    return GetWindowLink().pumpMessages() == 0;
}

int RefreshFromDirectInput() {
    uint32_t now = timeGetTime();
    // A timeout of 0 only polls the event, so the query never waits here.
    bool signalled = g_input.keyboardEvent && WaitForSingleObject(g_input.keyboardEvent, 0) == WAIT_OBJECT_0;
    // Within one millisecond the old snapshot is reused unless the device has signalled a change.
    // With lastRefresh at 5000, a second query at 5000 returns 0 at once, and one at 5001 reads
    // again.
    if (now == g_input.lastRefresh && !signalled) return 0;
    // The pumped messages may have ended the input system, so the mode and the keyboard pointer
    // are tested again before the device is used.
    if (!PumpBeforeRead() || !DirectInputRunning() || !g_input.keyboard) return 0;
    ++g_inputSettings.keyboardReads;
    if (FAILED(g_input.keyboard->GetDeviceState(sizeof g_input.keys, g_input.keys))) {
        // The device may have lost its acquisition, so it is acquired again and read once more. If
        // that fails too, lastRefresh stays as it was and the next query tries again.
        g_input.keyboard->Acquire();
        if (FAILED(g_input.keyboard->GetDeviceState(sizeof g_input.keys, g_input.keys))) return 0;
    }
    g_input.lastRefresh = now;
    // The state just read covers the signalled change. Left set, the manual-reset event would
    // defeat the once-a-millisecond check on every later query.
    if (g_input.keyboardEvent && WaitForSingleObject(g_input.keyboardEvent, 0) == WAIT_OBJECT_0)
        ResetEvent(g_input.keyboardEvent);
    BYTE platformKeys[256];
    // Right Shift is taken from the platform's state instead of the device, replacing whatever
    // GetDeviceState put at this key code.
    if (GetKeyboardState(platformKeys)) g_input.keys[kRightShiftKeyCode] = platformKeys[VK_RSHIFT] & 0x80;
    return 1;
}

// Only inside message processing: the state then changes nowhere else.
int RefreshFromPlatform() {
    if (!GetWindowLink().callerHoldsApiLock()) return 0;
    uint32_t now = timeGetTime();
    if (now == g_input.lastRefresh) return 0;
    // Stamped before pumping, so a pump that reports the window closed also counts as this
    // millisecond's refresh and the old snapshot stays.
    g_input.lastRefresh = now;
    if (!PumpBeforeRead()) return 0;
    BYTE platformKeys[256];
    if (!GetKeyboardState(platformKeys)) return 0;
    for (int key = 0; key < 256; ++key) {
        // A key pressed and released since it was last read is up in the platform's state; setting
        // its high bit shows it down. The flags are not cleared here, since this refresh covers
        // all keys while the program may be asking about just one.
        if (g_input.pressedSinceRead[key]) platformKeys[key] |= 0x80;
    }
    // The merge above must come first: the press flags use virtual keys, and this call turns the
    // table into key codes.
    MapVirtualKeyState(platformKeys, g_input.keys);
    return 1;
}

// The program has read these keys: their presses have been seen. The next query reads the state
// afresh, so that a tap shows down for one read only.
void ForgetPresses(int keyCode) {
    // A negative keyCode stands for all keys. The loop does not stop at the first match, so each
    // virtual key paired with the code loses its flag.
    bool forgot = false;
    for (const VirtualKeyPair* pair = kVirtualKeyTable; pair->virtualKey != kVirtualKeyTableEnd; ++pair) {
        if ((keyCode < 0 || pair->keyCode == keyCode) && g_input.pressedSinceRead[pair->virtualKey]) {
            g_input.pressedSinceRead[pair->virtualKey] = 0;
            forgot = true;
        }
    }
    // Backdating by one millisecond defeats the same-time check. After a tap read at 5000,
    // lastRefresh becomes 4999, so a second query still at 5000 reads the state again instead of
    // finding the tap in the old snapshot.
    if (forgot) g_input.lastRefresh = timeGetTime() - 1;
}

// The lazy start of the key queries; true when the query may go on.
bool StartedOrStartLazily(int* startResult) {
    // Returns false even when the start succeeds; startResult then holds 0, and the caller decides
    // whether to go on. No start is attempted once closing has been posted.
    GetWindowLink().waitWhileInactive();
    *startResult = 0;
    if (g_input.started) return true;
    if (!GetWindowLink().closePosted()) *startResult = InitializeInputSystem();
    return false;
}

}  // namespace

int InitializeInputSystem() {
    // The starting flag turns away nested calls, which can come from messages pumped during the
    // start further down.
    if (g_input.started || g_input.starting) return 0;
    // Clears the pointers and the key snapshot of an earlier run, so it must not be reached while
    // devices are still held; the started test above ensures that.
    std::memset(&g_input, 0, sizeof g_input);
    g_input.starting = 1;

    bool haveDirectInput = false;
    if (!g_inputSettings.directInputOff) {
        LogAdd("DirectInput関係初期化処理\n");
        IncreaseLogIndent();
        haveDirectInput = CreateDirectInput7() || CreateDirectInput8();
        if (!haveDirectInput) {
            LogAdd("DirectInput を使用しません。\n");
            DecreaseLogIndent();
            ReleaseDirectInputObjects();
            // Remembered in the settings, so a later start skips both COM attempts.
            g_inputSettings.directInputOff = 1;
        }
    }
    if (!haveDirectInput) {
        StartFallbackMode();
        g_input.starting = 0;
        return 0;
    }

    // Must precede the device set-up: InitializeJoypads returns -1 unless started is set.
    g_input.started = 1;
    if (MainWindow()) BringWindowToTop(MainWindow());
    GetWindowLink().pumpMessages();
    InitializeJoypads();
    InitializeMouse();
    if (InitializeKeyboard() != 0) {
        DecreaseLogIndent();
        return -1;
    }
    DecreaseLogIndent();
    LogAdd("DirectInput 関連の初期化は正常に終了しました\n");
    g_input.starting = 0;
    return 0;
}

int TerminateInputSystem() {
    if (!g_input.started) return 0;
    if (g_input.fallback) {
        LogAdd("入力関連の終了処理... 完了\n");
        g_input.started = 0;
        g_input.fallback = 0;
        return 0;
    }
    LogAdd("DirectInput 関連の終了処理... 完了\n");
    // Needs started to be still 1, otherwise it returns without releasing the pads.
    ReleaseJoypadDevices();
    if (g_input.keyboard) {
        g_input.keyboard->Unacquire();
        // The notification is detached before the event handle is closed, so DirectInput does not
        // keep a dead handle.
        g_input.keyboard->SetEventNotification(nullptr);
        ReleaseCom(g_input.keyboard);
    }
    if (g_input.keyboardEvent) CloseHandle(g_input.keyboardEvent);
    g_input.keyboardEvent = nullptr;
    if (g_input.mouse) {
        g_input.mouse->Unacquire();
        ReleaseCom(g_input.mouse);
    }
    ReleaseDirectInputObjects();
    g_input.started = 0;
    return 0;
}

int InitializeJoypads() {
    if (!DirectInputRunning()) return -1;
    // Makes a repeated call a fresh enumeration: the old devices, effects and events are released
    // first and the slots are filled again from 0.
    ReleaseJoypadDevices();
    LogAdd("ジョイパッドの初期化... \n");
    g_input.joypadCount = 0;
    if (g_input.version8) {
        g_input.input8->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumJoypadDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
    } else {
        g_input.input7->EnumDevices(DIDEVTYPE_JOYSTICK, EnumJoypadDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
    }
    LogAdd("ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

// Counts usable DirectInput pads only.
int GetJoypadCount() { return DirectInputRunning() ? static_cast<int>(g_input.joypadCount) : 0; }

int UpdateKeyboardState() {
    // Pumping inside a refresh can lead back here; the refreshing flag makes the nested call
    // return 0 and leaves the snapshot to the outer one. The result is 1 only when a new state was
    // read.
    if (g_input.refreshing || !g_input.started) return 0;
    g_input.refreshing = 1;
    int result = UsesDirectInputKeyboard() ? RefreshFromDirectInput() : RefreshFromPlatform();
    g_input.refreshing = 0;
    return result;
}

}  // namespace pusher_engine

// A failed lazy start counts as "not pressed": -1 would read as pressed.
int CheckKeyDown(int keyCode) {
    int started = 0;
    // The query that triggers the start itself answers 0, whether or not the start succeeded.
    if (!StartedOrStartLazily(&started)) return 0;
    if (keyCode < 0 || keyCode > 255) return 0;
    UpdateKeyboardState();
    const int down = (g_input.keys[keyCode] & 0x80) ? 1 : 0;
    // Done after the answer is taken, so this read sees the tap and the next one does not.
    ForgetPresses(keyCode);
    return down;
}

namespace pusher_engine {

void NoteKeyPressed(unsigned virtualKey) {
    // A key typed into a text-input line is the line's: kept as a tap, the game's first key read
    // after the line would see every key of it down, long after their release.
    if (TextInputLineEditing()) return;
    if (virtualKey < 256) g_input.pressedSinceRead[virtualKey] = 1;
}

}  // namespace pusher_engine

int GetAllKeyStates(uint8_t* keys) {
    if (!keys) return -1;
    int started = 0;
    // Unlike CheckKeyDown, this goes on after a successful lazy start; only a failed start clears
    // the array and returns the error.
    if (!StartedOrStartLazily(&started) && started != 0) {
        std::memset(keys, 0, 256);
        return started;
    }
    UpdateKeyboardState();
    // The caller's array must hold 256 bytes, each of which becomes 0 or 1.
    for (int i = 0; i < 256; ++i) keys[i] = (g_input.keys[i] & 0x80) ? 1 : 0;
    ForgetPresses(-1);
    return 0;
}

namespace pusher_engine {

int UnacquireInputDevices() {
    if (!DirectInputRunning()) return 0;
    // Pads are held exclusively only while the window is active.
    DWORD exclusivity = GetWindowLink().windowActive() ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE;
    for (uint32_t i = 0; i < g_input.joypadCount && i < kMaxJoypads; ++i) {
        IDirectInputDevice8A* device = g_input.pads[i].device;
        if (!device) continue;
        // The cooperative level cannot change on an acquired device, so each pad is let go,
        // switched and acquired again.
        device->Unacquire();
        device->SetCooperativeLevel(MainWindow(), exclusivity | DISCL_BACKGROUND);
        device->Acquire();
    }
    if (g_input.keyboard) {
        // The keyboard keeps its cooperative level and is only reacquired.
        g_input.keyboard->Unacquire();
        g_input.keyboard->Acquire();
    }
    return 0;
}

void SetInputMessageFlag(int which, int on) {
    // An index other than 0 or 1 is ignored here and reads back as 0 below; it would fall outside
    // the two-element array.
    if (which == 0 || which == 1) g_inputSettings.messageFlags[which] = on ? 1 : 0;
}

int GetInputMessageFlag(int which) { return (which == 0 || which == 1) ? g_inputSettings.messageFlags[which] : 0; }

}  // namespace pusher_engine
