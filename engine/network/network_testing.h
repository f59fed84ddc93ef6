// network_testing.h - test hooks of the network links (included only by tests).
#pragma once

#include <cstdint>

#include "engine/network/network.h"

// The start-up the engine does not have: the socket library is already
// started, `listening` listens and `window` receives the socket message. With
// ownsWindow 1, EndNetwork closes the window.
int StartNetworkForTest(NetSocket listening, intptr_t window, int ownsWindow);

// Replaces the socket calls (null: the default ones again).
void SetSocketCallsForTest(const SocketCalls* calls);

const NetworkLinkRecord* GetNetworkLinkForTest(int handle);  // null for a bad handle
int GetNetworkLinkCountForTest();
int FindNetworkLinkForTest(NetSocket socket);  // the link's handle, or -1
int GetNewestNetworkLinkForTest();             // the last link accepted, or -1

// Appends a block to the link's send ring; 0, -1.
int QueueSendBlockForTest(int handle, const void* data, uint32_t bytes);
// Takes the oldest whole block from the receive ring into buffer: its length,
// or -1 when there is none or it does not fit (it then stays).
long TakeReceivedBlockForTest(int handle, void* buffer, uint32_t bytes);
