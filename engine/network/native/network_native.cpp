// network_native.cpp - Linux stand-ins for the socket calls: the socket
// library never starts and no socket ever answers (tests bring their own calls).
#include "engine/core/platform.h"
#include "engine/network/network.h"

namespace pusher_engine {

namespace {

NetSocket NoAccept(NetSocket, uint8_t*, uint16_t*) { return kNoSocket; }
int NoSelect(NetSocket, intptr_t, uint32_t, uint32_t) { return -1; }
int NoReceive(NetSocket, void*, int, int) { return kSocketFailed; }
int NoSend(NetSocket, const void*, int) { return kSocketFailed; }
void NoClose(NetSocket) {}
int NoError() { return 0; }
int NoMessage(intptr_t) { return 0; }
void NoDispatch(intptr_t) {}
void NoEnd() {}
int NoStart() { return -1; }
NetSocket NoListen(uint16_t, intptr_t, uint32_t, uint16_t*) { return kNoSocket; }
NetSocket NoConnect(const uint8_t*, uint16_t, intptr_t, uint32_t, uint32_t) { return kNoSocket; }

const SocketCalls kNative = {NoAccept, NoSelect, NoReceive, NoSend, NoClose, NoError, NoMessage,
                             NoDispatch, NoEnd, NoStart, NoListen, NoConnect, PlatformMilliCount};

}  // namespace

const SocketCalls* DefaultSocketCalls() { return &kNative; }

}  // namespace pusher_engine
