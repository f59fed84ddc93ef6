// network_testing.h - test hooks of the network links (included only by tests).
#pragma once

#include <cstdint>

#include "engine/network/network.h"

using namespace pusher_engine;

// Replaces the socket calls (null: the default ones again).
void SetSocketCallsForTest(const SocketCalls* calls);
// Replaces what a peer may cost (null: kNetworkBounds again).
void SetNetworkBoundsForTest(const NetworkBounds* bounds);

const NetworkLinkRecord* GetNetworkLinkForTest(int handle);  // null for a bad handle
int GetNetworkLinkCountForTest();
