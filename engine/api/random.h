// random.h - random numbers: what a game calls.
#pragma once

// 0..max inclusive: the high half of word x (max + 1), so every value gets the
// same share of the 2^32 words within one. Any max up to 0x7FFFFFFF works; a
// negative max gives 0. Always draws exactly one word.
//
// Seeding: before InitEngine the numbers come from a fixed seed, the same sequence in every
// run; InitEngine seeds again from the millisecond clock as it makes the window, so the
// numbers after it differ from run to run.
int GetRandomNumber(int max);  // 0..max inclusive
