// system_info.cpp - the system-information log and the processor measurement.
//
// Runs once at start-up. Besides the log it keeps what other parts need: the
// operating-system version code (the keyboard chooses its road by it), the
// instruction-set flags (colour conversion uses MMX) and the time-stamp
// counter's rate (the high-resolution timer).
#include "engine/core/system_info.h"

#include <windows.h>
#include <cpuid.h>
#include <x86intrin.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/numbers.h"
#include "engine/core/os_version.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

// Logs the engine version, the Windows version and the processor's abilities, and keeps the
// results in one static record that the getters read. LogSystemInfo fixes the order: the timer
// period is made as short as possible before the processor step, which counts time-stamp ticks
// against the millisecond timer. CPUID's feature bits are reduced to one level that decides both
// the log lines and the instruction-set flags. Before it has run, the getters return zeros and an
// empty name.
constexpr char kEngineVersion[] = "3.02b";
constexpr unsigned kCpuidMmx = 1u << 23;
constexpr unsigned kCpuidSse = 1u << 25;
constexpr unsigned kCpuidSse2 = 1u << 26;
constexpr unsigned kCpuidTsc = 1u << 4;
constexpr uint32_t kClockSampleMs = 100;

struct SystemFacts {
    int mmx, sse, sse2;
    int hasTsc;
    uint64_t tscPerSecond;
    int clockMHz;
    // CPUID delivers 48 bytes of name; the 49th holds the terminator.
    char cpuName[49];
    uint32_t osVersion;
};
SystemFacts g_facts{};

void LogOperatingSystem() {
    LogAdd("ＯＳ  ");
    OSVERSIONINFOA info{};
    // GetVersionExA reads this size to tell which structure it was given and fails if it is not
    // set.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&info);
#pragma GCC diagnostic pop
    OsVersionInfo version{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.szCSDVersion};
    OsVersionName name = ClassifyOsVersion(version);
    // An unrecognised system leaves the stored code unchanged, which is 0 on the first run.
    if (name.known) g_facts.osVersion = name.code;
    char text[32];
    std::snprintf(text, sizeof text, "Windows%s", name.text);
    // On the non-NT systems the high word of the build number repeats the major and minor version,
    // so only the low word is the build.
    int build = info.dwPlatformId == VER_PLATFORM_WIN32_NT ? static_cast<int>(info.dwBuildNumber)
                                                           : LOWORD(info.dwBuildNumber);
    LogPrintf("%s ( Build %d %s )", text, build, info.szCSDVersion);
}

// Time-stamp counter ticks over 100 ms of the millisecond time.
uint64_t MeasureTimeStampRate() {
    uint32_t start = timeGetTime() & 0x7FFFFFFF;
    uint64_t first = __rdtsc();
    // Busy-waits on the calling thread. Masking the difference to 31 bits carries it across a
    // wrap: from 0x7FFFFFF0 to 0x00000010 gives 0x20, that is 32 ms.
    while ((((timeGetTime() & 0x7FFFFFFF) - start) & 0x7FFFFFFF) < kClockSampleMs) {
    }
    return __rdtsc() - first;
}

// The levels build on each other, so a processor reporting SSE2 but not SSE gets 3. Level 2 is not
// produced, and the caller uses 0 when CPUID's feature leaf is unavailable.
int ProcessorLevel(unsigned features) {
    if (!(features & kCpuidMmx)) return 1;
    if (!(features & kCpuidSse)) return 3;
    if (!(features & kCpuidSse2)) return 4;
    return 5;
}

void LogProcessorLevel(int level) {
    if (level == 0) LogAdd("ＣＰＵＩＤ命令は使えません\n");
    if (level == 1) LogAdd("ＭＭＸは使えません\n");
    if (level >= 3) LogAdd("ＭＭＸ命令を使用します\n");
    if (level >= 4) LogAdd("ＳＳＥ命令が使用可能です\n");
    if (level >= 5) LogAdd("ＳＳＥ２命令が使用可能です\n");
    g_facts.mmx = level >= 3;
    g_facts.sse = level >= 4;
    g_facts.sse2 = level >= 5;
}

void LogVendorAndName() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    char piece[5] = {};
    LogAdd("ＣＰＵベンダ：");
    // CPUID leaf 0 spreads the 12 vendor letters over EBX, EDX and ECX in that order. The fifth
    // byte of piece stays zero and terminates each group of four.
    const unsigned registers[3] = {ebx, edx, ecx};
    for (unsigned reg : registers) {
        std::memcpy(piece, &reg, 4);
        LogAdd(piece);
    }
    LogAdd("\n");

    unsigned top = __get_cpuid_max(0x80000000, nullptr);
    g_facts.cpuName[0] = 0;
    // The name needs leaves 0x80000002 to 0x80000004, 16 bytes each; without them it stays "".
    if (top < 0x80000004) return;
    unsigned words[12];
    for (unsigned i = 0; i < 3; ++i) __cpuid(0x80000002 + i, words[i * 4], words[i * 4 + 1], words[i * 4 + 2], words[i * 4 + 3]);
    std::memcpy(g_facts.cpuName, words, 48);
    g_facts.cpuName[48] = 0;
    if (g_facts.cpuName[0]) LogPrintf("ＣＰＵ名：%s", g_facts.cpuName);
}

void MeasureProcessor() {
    unsigned highest = __get_cpuid_max(0, nullptr);  // 0 also when CPUID cannot be run
    unsigned features = 0;
    if (highest >= 1) {
        unsigned eax, ebx, ecx;
        __cpuid(1, eax, ebx, ecx, features);
    }
    int level = highest >= 1 ? ProcessorLevel(features) : 0;

    // Without the feature leaf, features is still 0, so no counter is reported and the 100 ms
    // measurement is skipped.
    g_facts.hasTsc = (features & kCpuidTsc) != 0;
    g_facts.tscPerSecond = 0;
    if (g_facts.hasTsc) {
        uint64_t ticks = MeasureTimeStampRate();
        // Ticks per 100 ms divided by 100000 are MHz: 300000000 ticks give 3000 MHz, logged as
        // 3.00GHz, and 3000000000 ticks per second.
        g_facts.clockMHz = DoubleToIntTruncate(ticks / 100000.0);
        g_facts.tscPerSecond = ticks * 10;
        LogPrintf("ＣＰＵ動作速度：大体%.2fGHz", g_facts.clockMHz / 1000.0);
    }
    LogProcessorLevel(level);
    if (level > 0) LogVendorAndName();
}

}  // namespace

int LogSystemInfo() {
    LogAdd("システムの情報を出力します\n");
    IncreaseLogIndent();
    char text[64];
    std::snprintf(text, sizeof text, "Orvel Ver%s\n", kEngineVersion);
    LogAdd(text);
    LogOperatingSystem();
    // Stays in force after this function returns, until EndMinimumTimerPeriod.
    BeginMinimumTimerPeriod();
    MeasureProcessor();
    DecreaseLogIndent();
    return 0;
}

}  // namespace pusher_engine

int GetMmxUsableFlag() { return g_facts.mmx; }

namespace pusher_engine {

int GetSseUsableFlag() { return g_facts.sse; }
int GetSse2UsableFlag() { return g_facts.sse2; }
uint32_t GetOsVersionCode() { return g_facts.osVersion; }
int HasTimeStampCounter() { return g_facts.hasTsc; }
uint64_t GetTimeStampTicksPerSecond() { return g_facts.tscPerSecond; }
int GetCpuClockMHz() { return g_facts.clockMHz; }
const char* GetCpuName() { return g_facts.cpuName; }

namespace {
UINT g_timerPeriod;  // the period begun, 0 when none
}

uint32_t MinimumTimerPeriod() {
    TIMECAPS caps{};
    // Falls back to 1 ms when the device cannot be queried.
    return timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR ? caps.wPeriodMin : 1;
}

void BeginMinimumTimerPeriod() {
    // Windows expects one timeEndPeriod for each timeBeginPeriod, so repeated calls must not begin
    // another period.
    if (g_timerPeriod) return;
    UINT period = MinimumTimerPeriod();
    if (timeBeginPeriod(period) == TIMERR_NOERROR) g_timerPeriod = period;
}

void EndMinimumTimerPeriod() {
    // Ends the very period that was begun, as Windows requires the same value in both calls; a
    // second call does nothing.
    if (g_timerPeriod) timeEndPeriod(g_timerPeriod);
    g_timerPeriod = 0;
}

}  // namespace pusher_engine
