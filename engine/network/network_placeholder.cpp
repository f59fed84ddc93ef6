// network_placeholder.cpp - network entries until TCP links are built: each logs once and fails.
#include "engine/core/not_built_log.h"
#include "engine/network/network.h"

namespace {
constexpr char kNetwork[] = "network links";
}

int EndNetwork() { NOT_BUILT(kNetwork, -1); }
int PumpNetworkMessages(int) { NOT_BUILT(kNetwork, -1); }
int HandleSocketMessage(intptr_t, uintptr_t) { NOT_BUILT(kNetwork, -1); }
