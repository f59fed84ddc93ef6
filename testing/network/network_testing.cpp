// network_testing.cpp - the test hooks of the network links (network_testing.h).
#include "testing/network/network_testing.h"

using namespace pusher_engine;

void SetSocketCallsForTest(const SocketCalls* calls) { SetSocketCalls(calls); }
void SetNetworkBoundsForTest(const NetworkBounds* bounds) { SetNetworkBounds(bounds); }
const NetworkLinkRecord* GetNetworkLinkForTest(int handle) { return GetNetworkLinkRecord(handle); }
int GetNetworkLinkCountForTest() { return GetNetworkLinkCount(); }
