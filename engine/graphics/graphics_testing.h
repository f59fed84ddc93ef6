// graphics_testing.h - test hooks of graphics; only tests include this.
#pragma once

#include <cstdint>

// graphics_settings.cpp
// Test hook: the background colour of start-up (black unless set).
void SetBackgroundColorForTest(int red, int green, int blue);
