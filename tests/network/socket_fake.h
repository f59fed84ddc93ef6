// socket_fake.h - scripted sockets for the network links: bytes that have
// "arrived" from the peer, the bytes the link put on the wire, a record of
// what was closed, a clock the test moves, and a main window for StartNetwork.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "engine/api/network.h"
#include "engine/core/window_link.h"
#include "testing/network/network_testing.h"
#include "tests/network/framed_block.h"

using namespace pusher_engine;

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
    bool refuseStart = false;
    bool refuseListen = false;
    bool refuseConnect = false;
    uint16_t listenedPort = 0;
    uint8_t connectedTo[4] = {};
    uint16_t connectedPort = 0;
    uint32_t now = 0;                  // the clock
    uint32_t msPerReceive = 0;         // how far each receive moves it
    int receives = 0;                  // receive calls made
    int peeks = 0;                     // of them, peeks (which leave the bytes in the socket)
    size_t receivePiece = ~size_t(0);  // the most one receive hands over (as segments arrive)
    int librariesStarted = 0;
    uint32_t selectedEvents = 0;
    uint32_t selectedMessage = 0;
    int libraryEnded = 0;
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
        F().now += F().msPerReceive;
        ++F().receives;
        if (peek) ++F().peeks;
        if (k.closed || k.failReceive) return kSocketFailed;
        size_t left = k.inbound.size() - k.taken;
        if (left == 0) return k.peerClosed ? 0 : kSocketWouldBlock;
        size_t n = left < size_t(bytes) ? left : size_t(bytes);
        if (n > F().receivePiece) n = F().receivePiece;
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
    static void EndLibrary() { ++F().libraryEnded; }
    static int StartLibrary() {
        if (F().refuseStart) return -1;
        ++F().librariesStarted;
        return 0;
    }
    static NetSocket Listen(uint16_t port, intptr_t window, uint32_t message, uint16_t* bound) {
        if (F().refuseListen || window != kWindow || message != kSocketMessage) return kNoSocket;
        *bound = port ? port : 40000;  // port 0: the platform picks one
        F().listenedPort = *bound;
        return kListening;
    }
    static NetSocket Connect(const uint8_t address[4], uint16_t port, intptr_t window, uint32_t message,
                             uint32_t events) {
        if (F().refuseConnect || window != kWindow) return kNoSocket;
        std::memcpy(F().connectedTo, address, 4);
        F().connectedPort = port;
        F().selectedMessage = message;
        F().selectedEvents = events;
        NetSocket s = F().nextSocket++;
        F().sockets[s] = Socket{};
        return s;
    }
    static uint32_t Milliseconds() { return F().now; }
    static intptr_t MainWindow() { return kWindow; }

    SocketCalls table{Accept, Select, Receive, Send, Close, LastError, MessageWaiting,
                      Dispatch, EndLibrary, StartLibrary, Listen, Connect, Milliseconds};
    WindowLink windowLink = GetWindowLink();

    FakeSockets() {
        Current() = this;
        SetSocketCallsForTest(&table);
        windowLink.windowHandle = MainWindow;
        SetWindowLink(&windowLink);
    }
    ~FakeSockets() {
        EndNetwork();
        SetNetworkBoundsForTest(nullptr);
        SetWindowLink(nullptr);
        SetSocketCallsForTest(nullptr);
        Current() = nullptr;
    }
    FakeSockets(const FakeSockets&) = delete;
    FakeSockets& operator=(const FakeSockets&) = delete;

    // Starts the network with the main window, listens, and accepts one link
    // through the accept notification.
    int StartAndAccept() {
        if (StartNetwork() != 0 || ListenNetwork(0) < 0) return -1;
        return AcceptOne();
    }
    // An accept notification; the link the program takes for it.
    int AcceptOne() {
        HandleSocketMessage(kSocketAccept, kListening);
        return TakeAcceptedNetworkLink();
    }
    // The peer sends bytes; the link hears of them through a read notification.
    void Arrive(int handle, const std::string& bytes) {
        NetSocket s = GetNetworkLinkForTest(handle)->socket;
        if (s == kNoSocket) return;  // closed for an error: nothing reaches the link any more
        sockets.at(s).inbound += bytes;
        HandleSocketMessage(kSocketRead, s);
    }
};
