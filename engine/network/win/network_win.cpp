// network_win.cpp - the socket calls of the network links: Winsock 1.1 with
// asynchronous select messages.
#include <winsock.h>
#include <windows.h>

#include <cstring>

#include "engine/network/network.h"

static_assert(FD_READ == kSocketRead && FD_WRITE == kSocketWrite && FD_ACCEPT == kSocketAccept);
static_assert(FD_CONNECT == kSocketConnect && FD_CLOSE == kSocketClose);
static_assert(INVALID_SOCKET == kNoSocket);

namespace {

constexpr DWORD kWindowCloseTimeoutMs = 2000;

HWND AsWindow(intptr_t window) { return reinterpret_cast<HWND>(window); }

NetSocket Accept(NetSocket listening, uint8_t address[4], uint16_t* port) {
    sockaddr_in peer{};
    int size = sizeof peer;
    SOCKET s = accept(static_cast<SOCKET>(listening), reinterpret_cast<sockaddr*>(&peer), &size);
    if (s == INVALID_SOCKET) return kNoSocket;
    static_assert(sizeof peer.sin_addr == 4);
    std::memcpy(address, &peer.sin_addr, 4);
    *port = ntohs(peer.sin_port);
    return static_cast<NetSocket>(s);
}

int Select(NetSocket socket, intptr_t window, uint32_t message, uint32_t events) {
    return WSAAsyncSelect(static_cast<SOCKET>(socket), AsWindow(window), message, static_cast<long>(events)) == 0
               ? 0
               : -1;
}

int Outcome(int result) {
    if (result != SOCKET_ERROR) return result;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
}

int Receive(NetSocket socket, void* buffer, int bytes, int peek) {
    return Outcome(recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), bytes, peek ? MSG_PEEK : 0));
}

int Send(NetSocket socket, const void* buffer, int bytes) {
    return Outcome(send(static_cast<SOCKET>(socket), static_cast<const char*>(buffer), bytes, 0));
}

void Close(NetSocket socket) { closesocket(static_cast<SOCKET>(socket)); }

int LastError() { return WSAGetLastError(); }

int MessageWaiting(intptr_t window) {
    MSG message;
    return PeekMessageA(&message, AsWindow(window), 0, 0, PM_NOREMOVE | PM_NOYIELD) ? 1 : 0;
}

void DispatchWindowMessages(intptr_t window) {
    MSG message;
    while (PeekMessageA(&message, AsWindow(window), 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void CloseWindow(intptr_t window) {
    HWND w = AsWindow(window);
    if (!IsWindow(w)) return;
    PostMessageA(w, WM_CLOSE, 0, 0);
    DWORD start = GetTickCount();
    while (IsWindow(w) && GetTickCount() - start < kWindowCloseTimeoutMs) {
        DispatchWindowMessages(window);
        Sleep(1);
    }
}

void EndLibrary() { WSACleanup(); }

const SocketCalls kWinsock = {Accept, Select, Receive, Send, Close,
                              LastError, MessageWaiting, DispatchWindowMessages, CloseWindow, EndLibrary};

}  // namespace

const SocketCalls* DefaultSocketCalls() { return &kWinsock; }
