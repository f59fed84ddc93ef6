// network.h - TCP links inside the engine: the public calls and what the pump, the window
// procedure and the end use.
#pragma once

#include <cstdint>

#include "engine/api/network.h"

int EndNetwork();                                            // 0; -1
int PumpNetworkMessages(int flag);                           // once per pump; 0; -1
int HandleSocketMessage(intptr_t lparam, uintptr_t wparam);  // the window procedure's socket message; 0; -1
