// The log file's bytes: stamps, indents, line-end conversion, long texts.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testing/core/core_testing.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "support/engine_test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace pusher_engine;

namespace {

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

std::string ReadLog() { return ReadFileText("Log.txt"); }

// A fresh log in the test's own folder at time 1000.
void FreshLog() {
    SetLogClockForTest(FakeClock);
    SetLogFileOutput(1);
    REQUIRE(SetLogFolder(".") == 0);
    g_now = 1000;
    CHECK(OpenLogFile() == 1);
    REQUIRE(ReadLog().empty());
}

// What a failed allocation writes first: the dump of the (empty) heap.
const std::string kEmptyDump =
    "0:\r\n0:Alloc memory dump\r\n0:\tTotal size:0(0.000kb)  Alloc num:0\r\n0:\r\n";

}  // namespace

TEST_CASE("log file bytes: stamps, indents and line ends") {
    FreshLog();
    // The texts are Shift-JIS.
    CHECK(std::string("成") == "\x90\xac");

    g_now = 1005;
    CHECK(LogAdd("one\ntwo\n") == -1);
    g_now = 1012;
    IncreaseLogIndent();
    IncreaseLogIndent();
    LogAdd("ＣＯＭの初期化... ");
    g_now = 1020;
    LogAdd("成功しました\n");
    DecreaseLogIndent();
    DecreaseLogIndent();
    DecreaseLogIndent();  // stays at 0
    g_now = 1234;
    LogAdd("a\nb\r\nc\nd");         // converted up to the first "\r\n", unchanged after it
    LogAdd("\n");                   // ends the line without a stamp
    g_now = 999;                    // a clock behind the start gives a negative stamp
    LogAdd("\x81\x0A\x83\x41x\n");  // a trail byte 0x0A is not a line end
    LogPrintf("n=%d s=%s", 42, "ok");

    std::string expected =
        "5:one\r\ntwo\r\n"
        "12:\t\tＣＯＭの初期化... 成功しました\r\n"
        "234:a\r\nb\r\nc\nd\r\n"
        "-1:\x81\x0A\x83\x41x\r\n"
        "-1:n=42 s=ok\r\n";
    CHECK(ReadLog() == expected);
}

#if defined(_WIN32)
TEST_CASE("log: a line written while a viewer has the file open for reading is not lost") {
    FreshLog();
    // As a viewer opens a file it shows: reading, sharing reading and writing.
    HANDLE viewer = CreateFileA("Log.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(viewer != INVALID_HANDLE_VALUE);
    g_now = 1007;
    LogAdd("seen\n");
    g_now = 1009;
    LogAdd("and this\n");
    CloseHandle(viewer);
    CHECK(ReadLog() == "7:seen\r\n9:and this\r\n");
}
#endif

TEST_CASE("log: long texts are converted in full, also without a heap block") {
    FreshLog();
    int liveBefore = GetTrackedAllocCount();
    REQUIRE(liveBefore == 0);

    SUBCASE("300 line ends") {
        std::string text(300, '\n');
        std::string expected = "0:";
        for (int i = 0; i < 300; i++) expected += "\r\n";
        SUBCASE("heap block") {
            LogAdd(text.c_str());
            CHECK(ReadLog() == expected);
        }
        SUBCASE("heap exhausted") {
            FailTrackedHeapForTest(1);
            LogAdd(text.c_str());
            FailTrackedHeapForTest(0);
            CHECK(ReadLog() == kEmptyDump + expected);
        }
    }

    SUBCASE("mixed text across piece boundaries") {
        // Double-byte characters (some with a 0x0A trail), line ends, and a
        // "\r\n" late in the text, so pieces split everywhere.
        std::string text;
        std::string converted;
        for (int i = 0; i < 700; i++) {
            switch (i % 7) {
                case 0:
                    text += "\n";
                    converted += "\r\n";
                    break;
                case 1:
                    text += "\x82\x0A";
                    converted += "\x82\x0A";
                    break;
                case 2:
                    text += "\x88\x9F";
                    converted += "\x88\x9F";
                    break;
                case 3:
                    text += "\n\n";
                    converted += "\r\n\r\n";
                    break;
                default:
                    text += char('a' + i % 26);
                    converted += char('a' + i % 26);
                    break;
            }
        }
        text += "x\r\ny\nz";
        converted += "x\r\ny\nz";
        FailTrackedHeapForTest(1);
        LogAdd(text.c_str());
        FailTrackedHeapForTest(0);
        LogAdd(text.c_str());  // same text through a heap block, continuing the line
        CHECK(ReadLog() == kEmptyDump + "0:" + converted + converted);
    }
    CHECK(GetTrackedAllocCount() == liveBefore);
}

TEST_CASE("log: a Shift-JIS lead byte at the very end is written as it is") {
    FreshLog();
    LogAdd("end\x81");
    LogAdd("\n");
    CHECK(ReadLog() == std::string("0:end\x81\r\n"));
}

TEST_CASE("LogPrintf cuts an over-long text and keeps its line end") {
    FreshLog();
    std::string big(3000, 'q');
    CHECK(LogPrintf("%s", big.c_str()) == -1);
    CHECK(ReadLog() == "0:" + std::string(1022, 'q') + "\r\n");
}

TEST_CASE("log: silenced or not yet placed, nothing is written") {
    FreshLog();
    SUBCASE("file output off") {
        CHECK(SetLogFileOutput(0) == 0);
        CHECK(GetLogFileOutput() == 0);
        LogAdd("hidden\n");
        CHECK(OpenLogFile() == 1);  // does not touch the file either
        SetLogFileOutput(1);
        LogAdd("shown\n");
        CHECK(ReadLog() == "0:shown\r\n");
    }
    SUBCASE("no folder yet") {
        SetLogFolder("");
        LogAdd("lost\n");
        SetLogFolder(".");
        CHECK(ReadLog().empty());
    }
    SUBCASE("empty text") {
        IncreaseLogIndent();
        LogAdd("");  // starts the line: stamp and indent
        g_now = 1007;
        LogAdd("x\n");  // continues it
        LogAdd("");
        LogAdd("");  // one stamp for both
        LogAdd("y\n");
        DecreaseLogIndent();
        CHECK(ReadLog() == "0:\tx\r\n7:\ty\r\n");
    }
    SUBCASE("folder too long") {
        std::string longFolder(5000, 'f');
        CHECK(SetLogFolder(longFolder.c_str()) == -1);
        CHECK(std::string(GetLogFolder()) == ".");
    }
}

TEST_CASE("log: output switched on after the open stamps the time since the open") {
    FreshLog();
    struct Case {
        const char* name;
        uint32_t openedAt;  // the system's millisecond counter at the open
    };
    const Case cases[] = {{"early counter", 1000}, {"an hour up", 3826463}, {"near the wrap", 0xFFFFFF00u}};
    for (const Case& c : cases) {
        CAPTURE(c.name);
        std::remove("Log.txt");
        SetLogFileOutput(0);
        g_now = c.openedAt;
        CHECK(OpenLogFile() == 1);
        g_now = c.openedAt + 250;
        SetLogFileOutput(1);
        LogAdd("late\n");
        CHECK(ReadLog() == "250:late\r\n");
    }
}

TEST_CASE("on-screen log records") {
    OnScreenLog& log = GetOnScreenLog();
    CHECK(EndOnScreenLog() == -1);  // never prepared
    std::memset(log.lines, 'x', sizeof log.lines);
    log.lineCount = 5;
    CHECK(PrepareOnScreenLog() == 0);
    CHECK(log.initialized == 1);
    CHECK(log.fontSize == 16);
    CHECK(log.fontHandle == -1);
    CHECK(log.fontLost == 1);
    CHECK(log.lineCount == 0);
    CHECK(log.lines[79][254] == 0);
    CHECK(GetOnScreenLogFlag() == 0);

    log.fontHandle = 0x20010003;
    log.fontLost = 0;
    log.lineCount = 3;
    CHECK(PrepareOnScreenLog() == 0);  // already prepared: untouched
    CHECK(log.lineCount == 3);
    CHECK(EndOnScreenLog() == 0x20010003);
    CHECK(log.initialized == 0);
    CHECK(log.fontHandle == -1);
    CHECK(log.fontLost == 1);

    CHECK(OnScreenLogVisibleLines(1000) == 62);
    CHECK(OnScreenLogVisibleLines(2000) == 80);
    CHECK(OnScreenLogVisibleLines(8) == 0);
}
