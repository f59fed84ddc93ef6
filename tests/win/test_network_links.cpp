// Network links over real loopback sockets: the engine's window receives the
// socket messages, its pump drives the links, and a plain blocking client on
// 127.0.0.1 plays the peer.
#include <doctest/doctest.h>

#include <winsock.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/app/message_pump.h"
#include "engine/network/network.h"
#include "engine/network/network_testing.h"
#include "network/framed_block.h"
#include "win/small_engine_window.h"

namespace {

constexpr DWORD kWaitMs = 5000;

// Pumps the engine's messages until the condition holds or the time is up.
template <typename Condition>
bool PumpUntil(Condition done, DWORD timeoutMs = kWaitMs) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs;) {
        PumpWindowMessages();
        if (done()) return true;
        Sleep(1);
    }
    return done();
}

// A blocking client socket on loopback, with a receive time-out.
struct Client {
    explicit Client(uint16_t port) {
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        connected = connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        DWORD timeout = 2000;
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        sockaddr_in local{};
        int size = sizeof local;
        getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
        localPort = ntohs(local.sin_port);
    }
    ~Client() {
        if (socket != INVALID_SOCKET) closesocket(socket);
    }
    bool Send(const std::string& bytes) const {
        return send(socket, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    }
    // Up to `bytes` bytes, less when the time-out passes or the link closes first.
    std::string Receive(size_t bytes) const {
        std::string got;
        char buffer[4096];
        while (got.size() < bytes) {
            size_t want = bytes - got.size() < sizeof buffer ? bytes - got.size() : sizeof buffer;
            int n = recv(socket, buffer, static_cast<int>(want), 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // 1 when the peer closed the link (the receive sees its end), 0 on a time-out with nothing.
    int SeesClose() const {
        char c;
        int n = recv(socket, &c, 1, 0);
        return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAETIMEDOUT) ? 1 : 0;
    }
    SOCKET socket = INVALID_SOCKET;
    bool connected = false;
    uint16_t localPort = 0;
};

// The engine in a window, the socket library started, a listening socket on
// 127.0.0.1 whose accept notifications go to the engine's window.
struct LoopbackNetwork {
    LoopbackNetwork() : engine("network links test") {
        HWND window = engine.window;
        WSADATA data{};
        wsaStarted = WSAStartup(MAKEWORD(1, 1), &data) == 0;
        listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = inet_addr("127.0.0.1");
        bool bound = bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listening, 8) == 0;
        int size = sizeof at;
        getsockname(listening, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        bool selected = WSAAsyncSelect(listening, window, kSocketMessage, FD_ACCEPT) == 0;
        ready = engine.started && wsaStarted && bound && selected &&
                StartNetworkForTest(listening, reinterpret_cast<intptr_t>(window), 0) == 0;
    }
    ~LoopbackNetwork() {
        closesocket(listening);
        EndNetwork();  // ends the socket library too (nothing when already ended)
    }
    // Connects a client and waits until the engine has accepted it: the link's handle.
    int Connect(Client& client) {
        int before = GetNetworkLinkCountForTest();
        if (!client.connected) return -1;
        if (!PumpUntil([&] { return GetNetworkLinkCountForTest() > before; })) return -1;
        return GetNewestNetworkLinkForTest();
    }
    std::vector<std::string> TakeBlocks(int handle, size_t count) {
        std::vector<std::string> blocks;
        static std::string buffer(1 << 20, '\0');
        PumpUntil([&] {
            long n;
            while ((n = TakeReceivedBlockForTest(handle, buffer.data(), static_cast<uint32_t>(buffer.size()))) >= 0)
                blocks.push_back(buffer.substr(0, static_cast<size_t>(n)));
            return blocks.size() >= count;
        });
        return blocks;
    }
    SmallEngineWindow engine;
    bool wsaStarted = false;
    bool ready = false;
    SOCKET listening = INVALID_SOCKET;
    uint16_t port = 0;
};

// The loopback network with one client accepted.
struct OneLink : LoopbackNetwork {
    OneLink() : client(port) {
        handle = Connect(client);
        link = GetNetworkLinkForTest(handle);
        ready = ready && link;
    }
    Client client;
    int handle = -1;
    const NetworkLinkRecord* link = nullptr;
};

}  // namespace

TEST_CASE("a loopback client is accepted; 5 bytes go out as 9 and come back whole") {
    OneLink net;
    REQUIRE(net.ready);
    CHECK(net.link->connected == 1);
    CHECK(net.link->peerAddress[0] == 127);
    CHECK(net.link->peerAddress[1] == 0);
    CHECK(net.link->peerAddress[2] == 0);
    CHECK(net.link->peerAddress[3] == 1);
    CHECK(net.link->peerPort == net.client.localPort);

    REQUIRE(QueueSendBlockForTest(net.handle, "hello", 5) == 0);
    PumpUntil([&] { return net.link->send.used == 0; });
    std::string wire = net.client.Receive(9);
    CHECK(wire == std::string("\x05\x00\x00\x00hello", 9));
    CHECK(net.client.Receive(1).empty());  // nothing more than the 9 bytes

    REQUIRE(net.client.Send(wire));
    CHECK(net.TakeBlocks(net.handle, 1) == std::vector<std::string>{"hello"});
    CHECK(net.link->error == 0);
}

TEST_CASE("blocks split across reads, and several blocks in one read, are framed right") {
    OneLink net;
    REQUIRE(net.ready);

    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    const std::string first = Framed("split block");
    // A block in three pieces, the length itself cut in two.
    REQUIRE(net.client.Send(first.substr(0, 2)));
    PumpUntil([] { return false; }, 100);
    REQUIRE(net.client.Send(first.substr(2, 5)));
    PumpUntil([] { return false; }, 100);
    REQUIRE(net.client.Send(first.substr(7)));
    // Three blocks in one send, then a block larger than the ring's first size.
    REQUIRE(net.client.Send(Framed("one") + Framed("") + Framed("three")));
    REQUIRE(net.client.Send(Framed(big)));

    std::vector<std::string> blocks = net.TakeBlocks(net.handle, 5);
    REQUIRE(blocks.size() == 5);
    CHECK(blocks[0] == "split block");
    CHECK(blocks[1] == "one");
    CHECK(blocks[2] == "");
    CHECK(blocks[3] == "three");
    CHECK(blocks[4] == big);
}

TEST_CASE("a peer announcing a length of 2^31 is cut off with an error") {
    OneLink net;
    REQUIRE(net.ready);
    REQUIRE(net.client.Send(Framed("before")));
    CHECK(net.TakeBlocks(net.handle, 1) == std::vector<std::string>{"before"});
    uint32_t capacity = net.link->receive.capacity;

    REQUIRE(net.client.Send(std::string(
        "\x00\x00\x00\x80"
        "abcdef",
        10)));
    REQUIRE(PumpUntil([&] { return net.link->error == 1; }));
    CHECK(net.link->connected == 0);
    CHECK(net.link->receive.capacity == capacity);  // nothing grown, nothing written past it
    CHECK(net.link->receive.used == 0);
    CHECK(RecvSocket(net.handle) == -1);
    CHECK(SendSocket(net.handle) == -1);
    CHECK(net.client.SeesClose() == 1);
}

TEST_CASE("the peer closing is seen, and what it sent before is kept") {
    LoopbackNetwork net;
    REQUIRE(net.ready);
    int handle;
    {
        Client client(net.port);
        handle = net.Connect(client);
        REQUIRE(handle >= 0);
        REQUIRE(client.Send(Framed("last words")));
    }
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    REQUIRE(PumpUntil([&] { return link->connected == 0; }));
    CHECK(link->pending == 0);
    CHECK(link->error == 0);
    CHECK(net.TakeBlocks(handle, 1) == std::vector<std::string>{"last words"});
}

TEST_CASE("EndNetwork closes every link and ends the socket library") {
    LoopbackNetwork net;
    REQUIRE(net.ready);
    Client a(net.port);
    int linkA = net.Connect(a);
    Client b(net.port);
    int linkB = net.Connect(b);
    REQUIRE(linkA >= 0);
    REQUIRE(linkB >= 0);
    CHECK(GetNetworkLinkCountForTest() == 2);
    REQUIRE(QueueSendBlockForTest(linkB, "bye", 3) == 0);
    // A second start of the library keeps the clients' sockets alive past the end.
    WSADATA data{};
    REQUIRE(WSAStartup(MAKEWORD(1, 1), &data) == 0);

    CHECK(EndNetwork() == 0);
    CHECK(GetNetworkLinkCountForTest() == 0);
    CHECK(b.Receive(7) == Framed("bye"));  // sent before the close
    CHECK(a.SeesClose() == 1);
    CHECK(b.SeesClose() == 1);
    CHECK(RecvSocket(linkA) == -1);
    CHECK(PumpNetworkMessages(1) == 0);
    // The end took back one start: after this one the library is down.
    closesocket(a.socket);
    closesocket(b.socket);
    a.socket = b.socket = INVALID_SOCKET;
    closesocket(net.listening);
    WSACleanup();
    CHECK(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) == INVALID_SOCKET);
    CHECK(WSAGetLastError() == WSANOTINITIALISED);
}
