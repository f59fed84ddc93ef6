// system_info.h - what start-up learns about the system.
//
// LogSystemInfo writes the engine version, the operating system and the
// processor (vendor, name, clock, instruction sets) to the log once at start-up
// and keeps the facts other parts use.
#pragma once

#include <cstdint>

#include "engine/api/system.h"  // GetMmxUsableFlag

namespace pusher_engine {

int LogSystemInfo();  // 0
int GetSseUsableFlag();
int GetSse2UsableFlag();
uint32_t GetOsVersionCode();  // kOs... of os_version.h
int HasTimeStampCounter();
uint64_t GetTimeStampTicksPerSecond();  // 0 without a time-stamp counter
int GetCpuClockMHz();
const char* GetCpuName();  // "" when the processor gives none

// The multimedia timer at its smallest period: begun once however often it is
// asked for, ended by the window's close.
uint32_t MinimumTimerPeriod();
void BeginMinimumTimerPeriod();
void EndMinimumTimerPeriod();

}  // namespace pusher_engine
