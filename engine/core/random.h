// random.h - the engine's random numbers: one MT19937 generator for the process.
//
// Seeded with the 1998 seeding (two steps of the factor-69069 congruential
// generator per state word); refilled 624 words at a time. Unseeded, the first
// draw seeds with 4357. Game thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "engine/api/random.h"

namespace pusher_engine {

inline constexpr int kRandomStateWords = 624;

void SeedRandom(uint32_t seed);  // restarts the sequence
uint32_t NextRandomWord();       // the next tempered 32-bit word

// 1 when the processor has the CPUID instruction, reports at least one
// function and sets the MMX bit of function 1's features; else 0.
int GetCpuFeatureFlags();

// Refill of the global generator: the next 624 words from the state. The
// first uses the second when the processor offers the wide instructions;
// both give the same words.
void GenerateRandBlock();
void GenerateRandBlockMmx();

// The kernels behind them, on caller-owned arrays: the state advances by one
// generation and output receives its 624 tempered words. The wide kernel works
// four words a step (SSE2) where the build targets it, and is the plain
// kernel elsewhere.
void RefillRandomPlain(uint32_t state[kRandomStateWords], uint32_t output[kRandomStateWords]);
void RefillRandomWide(uint32_t state[kRandomStateWords], uint32_t output[kRandomStateWords]);
void SeedRandomState(uint32_t state[kRandomStateWords], uint32_t seed);  // the 1998 seeding

}  // namespace pusher_engine
