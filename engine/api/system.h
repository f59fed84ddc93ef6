// system.h - what the engine learned about the machine at start-up: what a game calls.
#pragma once

int GetMmxUsableFlag();  // 1 when the processor has MMX
