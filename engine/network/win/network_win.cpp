// network_win.cpp - the socket calls of the network links: Winsock 1.1 with
// asynchronous select messages.
#include <winsock.h>
#include <windows.h>

#include <cstring>

#include "engine/core/platform.h"
#include "engine/network/network.h"

namespace pusher_engine {

// These equalities let Select and Connect pass the engine's event bits straight to WSAAsyncSelect,
// and let socket values be cast both ways without translation; a mismatch stops the build.
static_assert(FD_READ == kSocketRead && FD_WRITE == kSocketWrite && FD_ACCEPT == kSocketAccept);
static_assert(FD_CONNECT == kSocketConnect && FD_CLOSE == kSocketClose);
static_assert(INVALID_SOCKET == kNoSocket);

namespace {

// The listen backlog: SOMAXCONN of Winsock 2, "as many as the platform allows". The
// Winsock 1.1 header's SOMAXCONN is 5, which left most of a burst of connections waiting
// on TCP retransmits; listen takes the larger value through either header.
constexpr int kListenBacklog = 0x7FFFFFFF;

HWND AsWindow(intptr_t window) { return reinterpret_cast<HWND>(window); }

// On failure address and port stay unwritten, so they are valid only when the result is not
// kNoSocket. The address keeps network byte order, while the port is turned to host order.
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

// Each call replaces the socket's earlier event mask, so events must name everything still wanted;
// 0 cancels the notifications.
int Select(NetSocket socket, intptr_t window, uint32_t message, uint32_t events) {
    return WSAAsyncSelect(static_cast<SOCKET>(socket), AsWindow(window), message, static_cast<long>(events)) == 0
               ? 0
               : -1;
}

// Must directly follow the socket call, since another Winsock call could change the last error.
// Counts pass through, including the 0 by which recv reports that the peer closed its side.
int Outcome(int result) {
    if (result != SOCKET_ERROR) return result;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
}

// With peek nonzero the bytes stay queued, and the next call reads them again.
int Receive(NetSocket socket, void* buffer, int bytes, int peek) {
    return Outcome(recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), bytes, peek ? MSG_PEEK : 0));
}

// A non-blocking send may take fewer than the given bytes; the result is the count accepted, and
// the rest remains the caller's to send.
int Send(NetSocket socket, const void* buffer, int bytes) {
    return Outcome(send(static_cast<SOCKET>(socket), static_cast<const char*>(buffer), bytes, 0));
}

void Close(NetSocket socket) { closesocket(static_cast<SOCKET>(socket)); }

int LastError() { return WSAGetLastError(); }

int MessageWaiting(intptr_t window) {
    MSG message;
    return PeekMessageA(&message, AsWindow(window), 0, 0, PM_NOREMOVE | PM_NOYIELD) ? 1 : 0;
}

// The window procedure runs inside this call, and messages it posts to the window are handled
// before the loop ends.
void DispatchWindowMessages(intptr_t window) {
    MSG message;
    while (PeekMessageA(&message, AsWindow(window), 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void EndLibrary() { WSACleanup(); }

// Each success must be balanced by one EndLibrary, because Winsock counts its start-ups.
int StartLibrary() {
    WSADATA data{};
    return WSAStartup(MAKEWORD(1, 1), &data) == 0 ? 0 : -1;
}

// Closes a socket that failed half-way, keeping the error of the step that failed.
NetSocket Abandon(SOCKET s) {
    // closesocket may overwrite the thread's last error, which LastError reads afterwards.
    int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return kNoSocket;
}

// With port 0 the system picks a free port, which getsockname reads back for boundPort.
NetSocket Listen(uint16_t port, intptr_t window, uint32_t message, uint16_t* boundPort) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(port);
    int size = sizeof at;
    // The chain stops at the first failure, so the error Abandon saves belongs to that step.
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, kListenBacklog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0 ||
        WSAAsyncSelect(s, AsWindow(window), message, FD_ACCEPT) != 0)
        return Abandon(s);
    *boundPort = ntohs(at.sin_port);
    return static_cast<NetSocket>(s);
}

NetSocket Connect(const uint8_t address[4], uint16_t port, intptr_t window, uint32_t message, uint32_t events) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    // The select makes the socket non-blocking: the connect's outcome comes as FD_CONNECT.
    if (WSAAsyncSelect(s, AsWindow(window), message, static_cast<long>(events)) != 0) return Abandon(s);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, address, 4);
    to.sin_port = htons(port);
    // WSAEWOULDBLOCK means the connection is under way, so the returned socket may not be
    // connected yet.
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return Abandon(s);
    return static_cast<NetSocket>(s);
}

// The entries are positional and must follow the member order of SocketCalls.
const SocketCalls kWinsock = {Accept, Select, Receive, Send, Close, LastError, MessageWaiting, DispatchWindowMessages,
                              EndLibrary, StartLibrary, Listen, Connect, PlatformMilliCount};

}  // namespace

const SocketCalls* DefaultSocketCalls() { return &kWinsock; }

}  // namespace pusher_engine
