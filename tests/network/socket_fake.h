// socket_fake.h - scripted sockets for the network links: bytes that have
// "arrived" from the peer, the bytes the link put on the wire, and a record of
// what was closed.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "engine/network/network_testing.h"
#include "tests/network/framed_block.h"

struct FakeSockets {
    struct Socket {
        std::string inbound;  // what the peer has sent so far
        size_t taken = 0;     // of it, what the link has received
        bool peerClosed = false;
        bool failReceive = false;
        std::string wire;        // what the link sent
        int sendRoom = 1 << 30;  // bytes the socket takes before it would block
        bool closed = false;
    };
    static constexpr NetSocket kListening = 1000;
    static constexpr intptr_t kWindow = 0x4242;

    std::map<NetSocket, Socket> sockets;
    NetSocket nextSocket = 2000;
    bool refuseAccept = false;
    bool refuseSelect = false;
    uint32_t selectedEvents = 0;
    uint32_t selectedMessage = 0;
    int libraryEnded = 0;
    int windowClosed = 0;
    int dispatches = 0;

    static FakeSockets*& Current() {
        static FakeSockets* current = nullptr;
        return current;
    }
    static FakeSockets& F() { return *Current(); }

    static NetSocket Accept(NetSocket listening, uint8_t address[4], uint16_t* port) {
        if (listening != kListening || F().refuseAccept) return kNoSocket;
        NetSocket s = F().nextSocket++;
        F().sockets[s] = Socket{};
        const uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(address, loopback, 4);
        *port = 50123;
        return s;
    }
    static int Select(NetSocket, intptr_t window, uint32_t message, uint32_t events) {
        if (F().refuseSelect || window != kWindow) return -1;
        F().selectedMessage = message;
        F().selectedEvents = events;
        return 0;
    }
    static int Receive(NetSocket s, void* buffer, int bytes, int peek) {
        Socket& k = F().sockets.at(s);
        if (k.closed || k.failReceive) return kSocketFailed;
        size_t left = k.inbound.size() - k.taken;
        if (left == 0) return k.peerClosed ? 0 : kSocketWouldBlock;
        size_t n = left < size_t(bytes) ? left : size_t(bytes);
        std::memcpy(buffer, k.inbound.data() + k.taken, n);
        if (!peek) k.taken += n;
        return static_cast<int>(n);
    }
    static int Send(NetSocket s, const void* buffer, int bytes) {
        Socket& k = F().sockets.at(s);
        if (k.closed) return kSocketFailed;
        if (k.sendRoom == 0) return kSocketWouldBlock;
        int n = bytes < k.sendRoom ? bytes : k.sendRoom;
        k.wire.append(static_cast<const char*>(buffer), size_t(n));
        k.sendRoom -= n;
        return n;
    }
    static void Close(NetSocket s) {
        auto it = F().sockets.find(s);
        if (it != F().sockets.end()) it->second.closed = true;
    }
    static int LastError() { return 10035; }
    static int MessageWaiting(intptr_t) { return 0; }
    static void Dispatch(intptr_t) { ++F().dispatches; }
    static void CloseWindow(intptr_t) { ++F().windowClosed; }
    static void EndLibrary() { ++F().libraryEnded; }

    SocketCalls table{Accept, Select, Receive, Send, Close, LastError, MessageWaiting, Dispatch, CloseWindow, EndLibrary};

    FakeSockets() {
        Current() = this;
        SetSocketCallsForTest(&table);
    }
    ~FakeSockets() {
        EndNetwork();
        SetSocketCallsForTest(nullptr);
        Current() = nullptr;
    }
    FakeSockets(const FakeSockets&) = delete;
    FakeSockets& operator=(const FakeSockets&) = delete;

    // Starts the network and accepts one link through the accept notification.
    int StartAndAccept() {
        if (StartNetworkForTest(kListening, kWindow, 1) != 0) return -1;
        return AcceptOne();
    }
    int AcceptOne() {
        NetSocket expected = nextSocket;
        HandleSocketMessage(kSocketAccept, kListening);
        return FindNetworkLinkForTest(expected);
    }
    // The peer sends bytes; the link hears of them through a read notification.
    void Arrive(int handle, const std::string& bytes) {
        NetSocket s = GetNetworkLinkForTest(handle)->socket;
        if (s == kNoSocket) return;  // closed for an error: nothing reaches the link any more
        sockets.at(s).inbound += bytes;
        HandleSocketMessage(kSocketRead, s);
    }
};
