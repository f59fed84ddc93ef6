// log.cpp - the engine's diagnostic log: "Log.txt" plus the debugger output.
//
// Depends on the tracked heap (buffer for long texts) and the platform's file,
// clock and debugger services. The tracked heap logs while holding its own
// lock, so the log never calls the heap while it holds the log's lock.
#include "engine/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/core_internal.h"
#include "engine/core/platform.h"
#include "engine/core/tracked_heap.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

constexpr size_t kFolderBytes = 1024;
constexpr char kLogFileName[] = "Log.txt";
constexpr size_t kLocalBufferBytes = 511;  // converted text of up to 255 bytes
constexpr size_t kShortText = 255;
constexpr size_t kFormatBytes = 1024;

struct LogState {
    int fileOutputOff = 0;
    char folder[kFolderBytes] = {};
    uint32_t startTime = 0;
    int indent = 0;
    int midLine = 0;
    uint32_t (*clock)() = nullptr;
};

LogState g_log;
OnScreenLog g_onScreen = {0, 0, kOnScreenLogFontSize, -1, 1, 0, 0, {}};

PlatformLock* LogLock() {
    static PlatformLock* lock = PlatformCreateLock();
    return lock;
}

uint32_t Now() { return g_log.clock != nullptr ? g_log.clock() : PlatformMilliCount(); }

bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Turns each bare "\n" into "\r\n" until the first "\n" that already follows
// a "\r"; from there the text is copied unchanged. A "\n" byte that is the
// second half of a Shift-JIS character is not a line end.
class LineEndConverter {
public:
    LineEndConverter(const char* text, size_t length) : text_(text), length_(length) {}

    bool Done() const { return pos_ >= length_; }

    // Converts as much as fits into out (capacity bytes, room for a terminator
    // included); returns the bytes written, without the terminator.
    size_t Convert(char* out, size_t capacity) {
        size_t written = 0;
        while (pos_ < length_ && written + 2 < capacity) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (raw_) {
                out[written++] = static_cast<char>(c);
                pos_++;
            } else if (c == '\n') {
                if (pos_ > 0 && text_[pos_ - 1] == '\r') {
                    raw_ = true;
                    continue;
                }
                out[written++] = '\r';
                out[written++] = '\n';
                pos_++;
            } else if (IsSjisLead(c) && pos_ + 1 < length_) {
                out[written++] = static_cast<char>(c);
                out[written++] = text_[pos_ + 1];
                pos_ += 2;
            } else {
                out[written++] = static_cast<char>(c);
                pos_++;
            }
        }
        out[written] = '\0';
        return written;
    }

private:
    const char* text_;
    size_t length_;
    size_t pos_ = 0;
    bool raw_ = false;
};

bool BuildLogPath(char* path, size_t capacity) {
    size_t folderLength = std::strlen(g_log.folder);
    bool separator = folderLength > 0 && g_log.folder[folderLength - 1] == '\\';
    int n = std::snprintf(path, capacity, "%s%s%s", g_log.folder, separator ? "" : "\\", kLogFileName);
    return n > 0 && static_cast<size_t>(n) < capacity;
}

// A line's start: the stamp in the file only, the indent tabs in both.
void WriteLineStart(PlatformFile* file) {
    char stamp[16];
    int n = std::snprintf(stamp, sizeof stamp, "%d:", static_cast<int>(Now() - g_log.startTime));
    PlatformWriteFile(file, stamp, static_cast<size_t>(n));
    if (g_log.indent <= 0) return;
    char tabs[65];
    for (int left = g_log.indent; left > 0;) {
        int count = left < 64 ? left : 64;
        std::memset(tabs, '\t', static_cast<size_t>(count));
        tabs[count] = '\0';
        PlatformWriteFile(file, tabs, static_cast<size_t>(count));
        PlatformDebugOutput(tabs);
        left -= count;
    }
}

void WritePiece(PlatformFile* file, const char* piece, size_t length, char& lastByte) {
    if (length == 0) return;
    PlatformWriteFile(file, piece, length);
    PlatformDebugOutput(piece);
    lastByte = piece[length - 1];
}

}  // namespace

int SetLogFolder(const char* folder) {
    if (folder == nullptr) folder = "";
    size_t length = std::strlen(folder);
    if (length >= kFolderBytes) return -1;
    PlatformEnterLock(LogLock());
    std::memcpy(g_log.folder, folder, length + 1);
    PlatformLeaveLock(LogLock());
    return 0;
}

const char* GetLogFolder() { return g_log.folder; }

int OpenLogFile() {
    PlatformEnterLock(LogLock());
    // The clock restarts even while output is off: a program that switches output on later
    // stamps its lines with the time since start, not the system's millisecond counter.
    g_log.startTime = Now();
    if (g_log.fileOutputOff == 0) {
        char path[kFolderBytes + sizeof kLogFileName + 1];
        if (g_log.folder[0] == '\0')
            std::snprintf(path, sizeof path, "%s", kLogFileName);
        else
            BuildLogPath(path, sizeof path);
        PlatformRecreateFile(path);
        g_log.indent = 0;
        g_log.midLine = 0;
    }
    PlatformLeaveLock(LogLock());
    return 1;
}

int LogAdd(const char* text) {
    if (text == nullptr) return -1;
    if (g_log.fileOutputOff != 0 || g_log.folder[0] == '\0') return -1;
    size_t length = std::strlen(text);

    // Long texts convert in one heap block; without one they go out in pieces
    // through the local buffer (the out-of-memory dump comes this way).
    char local[kLocalBufferBytes];
    char* buffer = local;
    size_t capacity = sizeof local;
    char* block = nullptr;
    if (length > kShortText && length <= (kTrackedMaxSize - 1) / 2) {
        block = static_cast<char*>(TrackedAlloc(length * 2 + 1, nullptr, -1));
        if (block != nullptr) {
            buffer = block;
            capacity = length * 2 + 1;
        }
    }

    PlatformEnterLock(LogLock());
    char path[kFolderBytes + sizeof kLogFileName + 1];
    PlatformFile* file = nullptr;
    if (g_log.fileOutputOff == 0 && g_log.folder[0] != '\0' && BuildLogPath(path, sizeof path))
        file = PlatformOpenForAppend(path);
    if (file != nullptr) {
        if (g_log.midLine == 0) WriteLineStart(file);
        LineEndConverter converter(text, length);
        char lastByte = '\0';
        while (!converter.Done()) {
            size_t n = converter.Convert(buffer, capacity);
            WritePiece(file, buffer, n, lastByte);
        }
        // An empty text leaves the line it may have started open, so the
        // next text continues it instead of stamping a second time.
        g_log.midLine = lastByte == '\n' ? 0 : 1;
        PlatformCloseFile(file);
    }
    PlatformLeaveLock(LogLock());

    TrackedFree(block);
    return -1;
}

}  // namespace pusher_engine

int LogPrintf(const char* format, ...) {
    char text[kFormatBytes];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    if (n < 0) return -1;
    // A text too long for the buffer is cut, its line end kept.
    size_t length = static_cast<size_t>(n) < sizeof text - 2 ? static_cast<size_t>(n) : sizeof text - 2;
    text[length] = '\n';
    text[length + 1] = '\0';
    return LogAdd(text);
}

namespace pusher_engine {

int IncreaseLogIndent() {
    PlatformEnterLock(LogLock());
    g_log.indent++;
    PlatformLeaveLock(LogLock());
    return 0;
}

int DecreaseLogIndent() {
    PlatformEnterLock(LogLock());
    if (g_log.indent > 0) g_log.indent--;
    PlatformLeaveLock(LogLock());
    return 0;
}

}  // namespace pusher_engine

int SetLogFileOutput(int flag) {
    g_log.fileOutputOff = flag != 0 ? 0 : 1;
    return 0;
}

namespace pusher_engine {

int GetLogFileOutput() { return g_log.fileOutputOff == 0 ? 1 : 0; }

void SetLogClock(uint32_t (*clock)()) { g_log.clock = clock; }

// ---------------------------------------------------------------- on-screen log

OnScreenLog& GetOnScreenLog() { return g_onScreen; }

int PrepareOnScreenLog() {
    if (g_onScreen.initialized != 0) return 0;
    g_onScreen.initialized = 1;
    g_onScreen.fontSize = kOnScreenLogFontSize;
    g_onScreen.fontHandle = -1;
    g_onScreen.fontLost = 1;
    g_onScreen.shown = 0;
    g_onScreen.lineCount = 0;
    g_onScreen.nextLine = 0;
    std::memset(g_onScreen.lines, 0, sizeof g_onScreen.lines);
    return 0;
}

int EndOnScreenLog() {
    if (g_onScreen.initialized == 0) return -1;
    int font = g_onScreen.fontHandle;
    g_onScreen.fontLost = 1;
    g_onScreen.fontHandle = -1;
    g_onScreen.initialized = 0;
    return font;
}

int GetOnScreenLogFlag() { return g_onScreen.shown; }

int OnScreenLogVisibleLines(int screenHeight) {
    int lines = screenHeight / kOnScreenLogFontSize;
    if (lines < 0) return 0;
    return lines < kOnScreenLogLines ? lines : kOnScreenLogLines;
}

}  // namespace pusher_engine
