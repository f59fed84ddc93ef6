// log.h - the engine's diagnostic log.
//
// Each text is appended to "Log.txt" in the log folder (opened, written and
// closed per text) and sent to the debugger output. A line starts with the
// milliseconds since the log was opened ("%d:") and one tab per indent level;
// a bare "\n" is written as "\r\n". Texts are Shift-JIS.
#pragma once

#include <cstdint>

#include "engine/api/log.h"  // LogPrintf, SetLogFileOutput

namespace pusher_engine {

int SetLogFolder(const char* folder);  // folder of "Log.txt" (the current folder at start-up); 0, or -1 when too long
const char* GetLogFolder();            // "" before it is set
int OpenLogFile();                     // restarts the clock, (re)creates the log file when output is on; 1
int LogAdd(const char* text);          // always -1, so an error path can return it
int IncreaseLogIndent();               // 0
int DecreaseLogIndent();               // never below 0; 0
int GetLogFileOutput();                // 1 when the log file is written

// On-screen log records. Drawing them belongs to the font code.
inline constexpr int kOnScreenLogLines = 80;
inline constexpr int kOnScreenLogLineBytes = 255;
inline constexpr int kOnScreenLogFontSize = 16;
struct OnScreenLog {
    int initialized;
    int shown;  // starts 0; nothing in the engine sets it
    int fontSize;
    int fontHandle;  // -1 while there is none
    int fontLost;    // 1 when the font must be created (again)
    int lineCount;
    int nextLine;
    char lines[kOnScreenLogLines][kOnScreenLogLineBytes];
};
OnScreenLog& GetOnScreenLog();
int PrepareOnScreenLog();                       // records reset (font size 16, no font, lost); 0 (also when already prepared)
int EndOnScreenLog();                           // clears the records' initialised flag; returns the font handle to release, or -1
int GetOnScreenLogFlag();                       // the shown flag
int OnScreenLogVisibleLines(int screenHeight);  // lines that fit: height / font size, at most 80

}  // namespace pusher_engine
