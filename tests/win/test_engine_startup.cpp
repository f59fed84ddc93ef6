// Engine start-up, message processing and end, under Wine inside Xvfb.
#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "testing/app/app_testing.h"
#include "testing/input/input_testing.h"
#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/api/file.h"
#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/core/os_version.h"
#include "engine/font/font.h"
#include "engine/graphics/graphics.h"
#include "engine/input/text_input.h"
#include "engine/model/model.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/core/system_info.h"
#include "engine/graphics/graphics.h"
#include "engine/input/input_devices.h"
#include "engine/sound/sound.h"
#include "support/engine_test_support.h"

using namespace pusher_engine;

namespace {

// The cases pass this text to FindWindowA as its first argument, the window class, so those
// lookups depend on the engine registering its class under the title it was given.
constexpr char kTitle[] = "startup test window";

// Settings outlive a start and an end within the process, so each case calls this before
// InitEngine to drop what an earlier one left, above all an injected failure or a desktop depth. A
// case that wants either sets it after this call, or it would be reset here.
void Configure(const char* title = kTitle) {
    SetWindowTitle(title);
    ChangeWindowMode(1);
    SetWindowScale(0.5, 0.5);
    SetScreenMode(640, 480, 32, 60);
    SetLogFileOutput(1);
    SetStartupFailureForTest(StartupStage::kNone);
    SetDesktopBitsForTest(0);
}

std::string CurrentFolder() {
    // The array starts zeroed, so turning it into a std::string does not read uninitialised bytes.
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, folder);
    return folder;
}

// COM is not initialised on this thread when a fresh initialisation says S_OK.
bool ComWasLeftInitialized() {
    // S_FALSE says the thread already holds an initialisation. Both S_OK and S_FALSE add one to
    // the thread's count, which CoUninitialize takes off again, so in those cases the probe leaves
    // COM as it found it.
    HRESULT hr = CoInitialize(nullptr);
    CoUninitialize();
    return hr != S_OK;
}

}  // namespace

TEST_CASE("start, pump and end") {
    Configure();
    CHECK(EndEngine() == 0);  // before a start: nothing to end
    // Read before the start, because this is the folder that EndEngine is expected to bring back.
    std::string folder = CurrentFolder();

    REQUIRE(InitEngine() == 0);
    intptr_t window = GetEngineWindowHandle();
    REQUIRE(window != 0);
    CHECK(IsEngineInitialized() == 1);
    CHECK(IsWindowVisible(reinterpret_cast<HWND>(window)));

    // doctest enters this lone subcase during the one run of the body, so the checks further down
    // also show that a single EndEngine undoes two InitEngine calls: starts are not counted.
    SUBCASE("a second InitEngine returns 0 and does nothing") {
        CHECK(InitEngine() == 0);
        CHECK(GetEngineWindowHandle() == window);
    }
    for (int i = 0; i < 5; ++i) CHECK(ProcessEngineMessages() == 0);

    // The game may wander off; the end puts the start folder back.
    CreateDirectoryA("elsewhere", nullptr);
    // The folder may remain from an earlier run, in which case creating it fails harmlessly. Only
    // entering it is required.
    REQUIRE(SetCurrentDirectoryA("elsewhere"));
    CHECK(CurrentFolder() != folder);

    CHECK(EndEngine() == 0);
    CHECK(CurrentFolder() == folder);
    CHECK(GetEngineWindowHandle() == 0);
    // The handle saved after the start is needed here, since the engine itself now answers 0. It
    // shows that the window was destroyed and not merely forgotten.
    CHECK_FALSE(IsWindow(reinterpret_cast<HWND>(window)));
    CHECK(FindWindowA(kTitle, nullptr) == nullptr);
    CHECK(IsEngineInitialized() == 0);
    CHECK(EndEngine() == 0);
    CHECK_FALSE(ComWasLeftInitialized());
}

TEST_CASE("Log.txt shows the start-up and end steps in order") {
    Configure();
    REQUIRE(InitEngine() == 0);
    ProcessEngineMessages();
    REQUIRE(EndEngine() == 0);
    // Read only after EndEngine, because the last entries of the list below are written while the
    // engine ends.
    std::string log = ReadFileText("Log.txt");
    int missing = -1;
    // Texts that depend on the machine, such as the Windows name, the memory total and the heap
    // size, are given only up to the variable part. The end has a fixed order too: input, then
    // sound, then the window, and COM after them.
    long end = FindInOrder(log, {
                                    "システムの情報を出力します\r\n",
                                    "Orvel Ver3.02b\r\n",
                                    "ＯＳ  Windows",
                                    "ＣＰＵ動作速度：大体",
                                    // Every x86-64 processor has SSE2.
                                    "ＭＭＸ命令を使用します\r\n",
                                    "ＳＳＥ命令が使用可能です\r\n",
                                    "ＳＳＥ２命令が使用可能です\r\n",
                                    "ＣＰＵベンダ：",
                                    "ＣＯＭの初期化... 成功しました\r\n",
                                    "メモリ総量:",
                                    "タイマーの精度を検査します\r\n",
                                    "ソフトの二重起動検査... 二重起動はされていませんでした\r\n",
                                    "ウインドウクラスを登録します... 登録に成功しました\r\n",
                                    "ウインドウモード起動用のウインドウを作成します\r\n",
                                    "ウインドウの作成に成功しました\r\n",
                                    "ＩＭＥを無効にしました\r\n",
                                    "DirectInput関係初期化処理\r\n",
                                    "キーボードデバイスの初期化... 初期化成功\r\n",
                                    "DirectInput 関連の初期化は正常に終了しました\r\n",
                                    "DirectSound の初期化を行います\r\n",
                                    "DirectSound の初期化は正常に終了しました\r\n",
                                    "IDirect3DDevice9 オブジェクトを取得します.... ",
                                    // The end
                                    "DirectInput 関連の終了処理... 完了\r\n",
                                    "DirectSound の終了処理は正常に終了しました\r\n",
                                    "ウインドウを閉じようとしています\r\n",
                                    "ウインドウが破棄されようとしています\r\n",
                                    "ソフトを終了する準備が整いました\r\n",
                                    "ＣＯＭを終了... 完了\r\n",
                                    "Alloc memory dump\r\n",
                                    "Total size:",
                                },
                           &missing);
    CAPTURE(missing);
    CHECK(end > 0);
    CHECK(GetMmxUsableFlag() == 1);
    CHECK(GetSseUsableFlag() == 1);
    CHECK(GetSse2UsableFlag() == 1);
    CHECK(GetOsVersionCode() >= kOsWinVista);  // Wine reports a Windows of the NT line
    // Every line starts with its millisecond stamp.
    size_t lines = 0;
    // Each round cuts one line and steps over its two-byte ending. With "12:a\r\n34:b", ten bytes
    // long, the position goes 0, 6, 12 and two lines are counted; the unfinished last line puts it
    // past the size, which ends the loop.
    for (size_t at = 0; at < log.size(); ++lines) {
        size_t next = log.find("\r\n", at);
        if (next == std::string::npos) next = log.size();
        std::string line = log.substr(at, next - at);
        size_t digits = line.find_first_not_of("0123456789");
        CAPTURE(line);
        // For "15:x" the first non-digit is at 2 and must be the colon. An empty line gives npos,
        // which is tested before it can be used as an index, and a line without digits gives 0.
        CHECK((digits > 0 && digits != std::string::npos && line[digits] == ':'));
        at = next + 2;
    }
    // An empty log would skip the loop and so pass the stamp checks without testing anything; this
    // count rules that out.
    CHECK(lines > 30);
}

TEST_CASE("files left open at the end are counted in the log beside the heap's blocks") {
    {
        std::FILE* f = std::fopen("left_open.txt", "wb");
        REQUIRE(f != nullptr);
        std::fputs("a few bytes", f);
        std::fclose(f);
    }
    // Two read on the caller's thread (the kind kept outside the heap), one closed.
    for (int leftOpen : {0, 2}) {
        CAPTURE(leftOpen);
        Configure();
        REQUIRE(InitEngine() == 0);
        // The log's length after the start. Searches from here see only what closing the files and
        // ending the engine add.
        const size_t logged = ReadFileText("Log.txt").size();
        FileHandle files[3];
        for (FileHandle& file : files) {
            file = OpenFileToRead("left_open.txt");
            REQUIRE(file != 0);
        }
        // With leftOpen 0 all three are closed; with 2 only the last is, so files[0] and files[1]
        // are still open when the engine ends.
        for (int i = leftOpen; i < 3; ++i) CHECK(CloseFileHandle(files[i]) == 0);
        CHECK(EndEngine() == 0);
        const std::string log = ReadFileText("Log.txt");
        const size_t counted = log.find("閉じられていないファイルが 2 個あります", logged);
        CHECK((counted != std::string::npos) == (leftOpen == 2));
        // The shorter text must be found at the same place as the full one. In the first round
        // both are npos, so no count of any size was logged; in the second the first such message
        // is the one that says 2.
        CHECK(log.find("閉じられていないファイル", logged) == counted);
        // The handles can still be closed after the end. Doing so keeps these two files from being
        // counted by a later end in the same process.
        for (int i = 0; i < leftOpen; ++i) CHECK(CloseFileHandle(files[i]) == 0);
    }
}

TEST_CASE("a depth of 24 bits is refused before any window exists") {
    Configure();
    CHECK(SetScreenMode(640, 480, 24, 0) == -1);  // a requested depth of 24 never gets stored
    // The setter refuses 24, so the depth has to reach InitEngine as that of the desktop.
    SetDesktopBitsForTest(24);
    CHECK(InitEngine() == -1);
    CHECK(GetEngineWindowHandle() == 0);
    CHECK(FindWindowA(kTitle, nullptr) == nullptr);
    CHECK(IsEngineInitialized() == 0);
    CHECK(IsEngineInitializing() == 0);
    CHECK_FALSE(ComWasLeftInitialized());
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("Orvelは２４ビットカラーモードに対応していません\r\n") != std::string::npos);
    // No window text at all shows that the refusal came before the class was registered. This
    // holds only while Log.txt carries nothing from an earlier start.
    CHECK(log.find("ウインドウ") == std::string::npos);

    SetDesktopBitsForTest(0);
    REQUIRE(InitEngine() == 0);
    CHECK(EndEngine() == 0);
}

TEST_CASE("a start that fails in a late step leaves nothing running, and a retry succeeds") {
    for (StartupStage stage :
         {StartupStage::kMainWindow, StartupStage::kInput, StartupStage::kSound, StartupStage::kGraphics}) {
        CAPTURE(static_cast<int>(stage));
        Configure();
        // Must follow Configure, which sets the stage back to kNone.
        SetStartupFailureForTest(stage);
        CHECK(InitEngine() == -1);
        CHECK(IsEngineInitialized() == 0);
        CHECK(IsEngineInitializing() == 0);
        CHECK(GetEngineWindowHandle() == 0);
        CHECK(FindWindowA(kTitle, nullptr) == nullptr);
        CHECK(GetInputBackendForTest() == kInputNotStarted);
        CHECK(HasDirect3DDevice() == 0);
        CHECK(GetDirectDrawObject() == nullptr);
        CHECK_FALSE(SoundSystemStarted());
        CHECK_FALSE(ComWasLeftInitialized());
        std::string log = ReadFileText("Log.txt");
        // These comparisons rely on the enumerators following the start-up order. A failure at
        // kSound must log the end of both window and input, one at kInput only that of the window,
        // and for kMainWindow neither is asked for.
        if (stage >= StartupStage::kInput) CHECK(log.find("ウインドウが破棄されようとしています") != std::string::npos);
        if (stage >= StartupStage::kSound) CHECK(log.find("DirectInput 関連の終了処理... 完了") != std::string::npos);

        // Only the injected failure is taken away. The other settings must have survived the
        // failed start for this retry to work.
        SetStartupFailureForTest(StartupStage::kNone);
        REQUIRE(InitEngine() == 0);
        CHECK(GetEngineWindowHandle() != 0);
        CHECK(ProcessEngineMessages() == 0);
        CHECK(EndEngine() == 0);
    }
}

// Child halves: run by the parent cases below in a process of their own.
TEST_CASE("child_hold_window" * doctest::skip()) {
    // Without the role that the parent hands over, the case returns at once, so running the
    // skipped cases by hand does not open a window and wait.
    if (TestChildRole() != "hold") return;
    Configure("second instance test");
    REQUIRE(InitEngine() == 0);
    // The parent creates the event before it starts this process, so the name already exists here.
    // SYNCHRONIZE is the access right that waiting needs.
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "pusher-startup-release");
    // The window is held until the parent releases it, however slowly the parent gets to its
    // checks; the cap only ends a child whose parent has gone (a live parent kills it sooner).
    for (ULONGLONG start = GetTickCount64();
         WaitForSingleObject(release, 10) == WAIT_TIMEOUT && GetTickCount64() - start < 300000;)
        ProcessEngineMessages();
    EndEngine();
}

TEST_CASE("child_abort" * doctest::skip()) {
    if (TestChildRole() != "abort") return;
    Configure("abort test");
    REQUIRE(InitEngine() == 0);
    ProcessEngineMessages();
    // The parent looks for "fatal test reason 42", so the number shows that the arguments were
    // formatted into the logged reason.
    AbortWithFormat("fatal test reason %d", 42);
}

TEST_CASE("a second instance with the same title is refused") {
    // Manual reset and not yet signalled: once set it stays set, so the child sees it whenever it
    // next waits.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "pusher-startup-release");
    intptr_t child = StartTestChild("child_hold_window", "second_instance", "hold");
    REQUIRE(child != 0);
    HWND other = nullptr;
    // Looks up the child's window class every 10 ms, at most 20000 times, so for at least 200
    // seconds before giving up. Starting sooner would let this process become the first instance.
    for (int i = 0; i < 20000 && !other; ++i, Sleep(10)) other = FindWindowA("second instance test", nullptr);
    REQUIRE(other != nullptr);

    Configure("second instance test");
    CHECK(InitEngine() == -1);
    CHECK(CheckWindowClosed() == 1);  // the end flag is set
    CHECK(GetEngineWindowHandle() == 0);
    CHECK(IsWindow(other));  // the first instance is untouched
    std::string log = ReadFileText("Log.txt");
    CHECK(log.find("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n") != std::string::npos);

    SetEvent(release);
    // Waiting for the child to exit, and not just signalling it, ensures that its window is gone
    // before the start below.
    CHECK(WaitTestChild(child, 240000) == 0);
    CloseHandle(release);
    // Once the first instance has gone, the program starts.
    REQUIRE(InitEngine() == 0);
    CHECK(EndEngine() == 0);
}

TEST_CASE("AbortWithLog ends the process with -1 and the reason in Log.txt") {
    long code = RunTestChild("child_abort", "abort_child", "abort");
    CHECK(code == -1);
    std::string log = ReadFileText("abort_child\\Log.txt");
    int missing = -1;
    // The same closing steps as in a normal end must follow the reason, so the abort shuts input,
    // window and COM down before the process exits.
    long end = FindInOrder(log, {
                                    "ウインドウの作成に成功しました",
                                    "fatal test reason 42\r\n",
                                    "DirectInput 関連の終了処理... 完了",
                                    "ウインドウが破棄されようとしています",
                                    "ＣＯＭを終了... 完了",
                                    "Alloc memory dump",
                                },
                           &missing);
    CAPTURE(missing);
    CHECK(end > 0);
}

TEST_CASE("a start refused as a second instance puts the screen saver back") {
    // A window of the engine's class in this very process stands for the other instance.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    // Equal to the title given to Configure below, while the window's own caption is "other". The
    // refusal therefore has to come from the class name.
    wc.lpszClassName = "screen saver test";
    REQUIRE(RegisterClassA(&wc));
    HWND other = CreateWindowA("screen saver test", "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               wc.hInstance, nullptr);
    REQUIRE(other != nullptr);

    // Switched on first, since otherwise a screen saver that was off all along could not be told
    // from one the engine failed to restore.
    REQUIRE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0));
    BOOL active = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    REQUIRE(active == TRUE);

    Configure("screen saver test");
    CHECK(InitEngine() == -1);
    CHECK(GetEngineWindowHandle() == 0);
    // Cleared so that a query that fails cannot pass on the TRUE read earlier.
    active = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    CHECK(active == TRUE);

    // The window goes first because a class cannot be unregistered while a window of it exists.
    // Both must be gone before the engine can start under this name.
    DestroyWindow(other);
    UnregisterClassA("screen saver test", wc.hInstance);
    REQUIRE(InitEngine() == 0);
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    CHECK(active == FALSE);  // off while the engine runs
    CHECK(EndEngine() == 0);
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    CHECK(active == TRUE);
}

TEST_CASE("the time counts: milliseconds and microseconds") {
    Configure();
    REQUIRE(InitEngine() == 0);
    // Without the time-stamp counter the count is the performance counter in microseconds.
    LARGE_INTEGER frequency{}, counter{};
    QueryPerformanceFrequency(&frequency);
    // Two engine readings enclose a direct one, so the converted value must lie between them
    // however long the calls take.
    uint64_t before = GetHighResCount(0);
    QueryPerformanceCounter(&counter);
    uint64_t after = GetHighResCount(0);
    auto ticks = static_cast<uint64_t>(counter.QuadPart), perSecond = static_cast<uint64_t>(frequency.QuadPart);
    // Whole seconds and the remainder are converted apart: 25,000,000 ticks at 10,000,000 a second
    // give 2,000,000 + 500,000 = 2,500,000. Multiplying all ticks by a million first would
    // overflow 64 bits after about 21 days at that rate.
    uint64_t microseconds = ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
    // The one microsecond of slack allows for a conversion that rounds differently.
    CHECK(before <= microseconds + 1);
    CHECK(microseconds <= after + 1);

    // The time-stamp counter, measured at start-up, gives about the same pace.
    REQUIRE(HasTimeStampCounter() == 1);
    CHECK(GetCpuClockMHz() > 100);
    uint32_t startMs = GetMilliCount();
    uint64_t startTsc = GetHighResCount(1);
    uint64_t startQpc = GetHighResCount(0);
    Sleep(200);
    uint64_t tscElapsed = GetHighResCount(1) - startTsc;
    uint64_t qpcElapsed = GetHighResCount(0) - startQpc;
    uint32_t msElapsed = GetMilliCount() - startMs;
    // A little under the 200 ms asked for, as the millisecond count may be coarse.
    CHECK(msElapsed >= 190);
    // Compared with the measured milliseconds and not with 200, so a sleep that runs long on a
    // busy machine still passes. For 200 ms the count may be off by about 20,000 microseconds.
    CHECK(qpcElapsed == doctest::Approx(msElapsed * 1000.0).epsilon(0.1));
    // The rate comes from a 100 ms sample on a shared machine: only its scale is checked
    // (microseconds, not ticks or milliseconds).
    CHECK(tscElapsed > qpcElapsed / 2);
    // For 200,000 microseconds anything between 100,000 and 400,000 passes. Raw ticks at more than
    // 100 MHz would be above 20,000,000, and milliseconds only 200.
    CHECK(tscElapsed < qpcElapsed * 2);
    CHECK(EndEngine() == 0);
}
