// network_native.cpp - Linux stand-ins for the socket calls: no socket ever
// answers (the engine has no network start-up; tests bring their own calls).
#include "engine/network/network.h"

namespace {

NetSocket NoAccept(NetSocket, uint8_t*, uint16_t*) { return kNoSocket; }
int NoSelect(NetSocket, intptr_t, uint32_t, uint32_t) { return -1; }
int NoReceive(NetSocket, void*, int, int) { return kSocketFailed; }
int NoSend(NetSocket, const void*, int) { return kSocketFailed; }
void NoClose(NetSocket) {}
int NoError() { return 0; }
int NoMessage(intptr_t) { return 0; }
void NoDispatch(intptr_t) {}
void NoCloseWindow(intptr_t) {}
void NoEnd() {}

const SocketCalls kNative = {NoAccept, NoSelect, NoReceive, NoSend, NoClose,
                             NoError, NoMessage, NoDispatch, NoCloseWindow, NoEnd};

}  // namespace

const SocketCalls* DefaultSocketCalls() { return &kNative; }
