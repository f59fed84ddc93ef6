// Network links over real loopback sockets, through the public calls: the
// engine started with its main window listens and connects, its pump drives
// the links, and a plain blocking socket on 127.0.0.1 plays the peer.
#include <doctest/doctest.h>

#include <winsock.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/network.h"
#include "engine/app/message_pump.h"
#include "engine/network/network.h"
#include "testing/network/network_testing.h"
#include "network/framed_block.h"
#include "network/holder_closed_line.h"
#include "support/engine_test_support.h"
#include "win/small_engine_window.h"

using namespace pusher_engine;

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

// A blocking socket on loopback, with a receive time-out: a client of a port,
// or one a plain listening socket accepted.
struct Client {
    explicit Client(uint16_t port) {
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        connected = connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        SetTimeout();
        sockaddr_in local{};
        int size = sizeof local;
        getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
        localPort = ntohs(local.sin_port);
    }
    Client(SOCKET listening, int) : socket(accept(listening, nullptr, nullptr)) {
        connected = socket != INVALID_SOCKET;
        SetTimeout();
    }
    ~Client() {
        if (socket != INVALID_SOCKET) closesocket(socket);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void SetTimeout() const {
        DWORD timeout = 2000;
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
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

// The engine in a window, its network started and listening on a free port;
// the test's own socket library start for the peers' sockets.
struct LoopbackNetwork {
    LoopbackNetwork() : engine("network links test") {
        WSADATA data{};
        wsaStarted = WSAStartup(MAKEWORD(1, 1), &data) == 0;
        int listened = -1;
        if (engine.started && StartNetwork() == 0) listened = ListenNetwork(0);
        port = static_cast<uint16_t>(listened);
        ready = wsaStarted && listened > 0;
    }
    ~LoopbackNetwork() {
        EndNetwork();
        if (wsaStarted) WSACleanup();
    }
    // Connects a client and waits until the engine has accepted it: the link's handle.
    int Connect(Client& client) {
        if (!client.connected) return -1;
        int handle = -1;
        PumpUntil([&] { return (handle = TakeAcceptedNetworkLink()) >= 0; });
        return handle;
    }
    std::vector<std::string> TakeBlocks(int handle, size_t count) {
        std::vector<std::string> blocks;
        static std::string buffer(1 << 20, '\0');
        PumpUntil([&] {
            int n;
            while ((n = TakeNetworkBlock(handle, buffer.data(), static_cast<int>(buffer.size()))) >= 0)
                blocks.push_back(buffer.substr(0, static_cast<size_t>(n)));
            return blocks.size() >= count;
        });
        return blocks;
    }
    SmallEngineWindow engine;
    bool wsaStarted = false;
    bool ready = false;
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

// A plain listening socket on 127.0.0.1 for the engine to connect to.
struct PlainListener {
    PlainListener() {
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = inet_addr("127.0.0.1");
        int size = sizeof at;
        ready = bind(socket, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(socket, 4) == 0 &&
                getsockname(socket, reinterpret_cast<sockaddr*>(&at), &size) == 0;
        port = ntohs(at.sin_port);
    }
    ~PlainListener() { closesocket(socket); }
    SOCKET socket = INVALID_SOCKET;
    bool ready = false;
    uint16_t port = 0;
};

// Block number i of a stream: its number, then a pattern, 8 to 263 bytes in all.
std::string NumberedBlock(uint32_t i) {
    std::string b(8 + (i * 37) % 256, '\0');
    for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = static_cast<char>((i >> (8 * k)) & 0xFF);
    for (size_t k = 4; k < b.size(); ++k) b[k] = static_cast<char>(i * 7 + k);
    return b;
}

}  // namespace

TEST_CASE("a loopback client is accepted; 5 bytes go out as 9 and come back whole") {
    OneLink net;
    REQUIRE(net.ready);
    CHECK(GetNetworkLinkState(net.handle) == kNetworkLinkOpen);
    unsigned char address[4] = {};
    int port = 0;
    CHECK(GetNetworkLinkPeer(net.handle, address, &port) == 0);
    CHECK(address[0] == 127);
    CHECK(address[1] == 0);
    CHECK(address[2] == 0);
    CHECK(address[3] == 1);
    CHECK(port == net.client.localPort);
    CHECK(TakeAcceptedNetworkLink() == -1);

    REQUIRE(SendNetworkBlock(net.handle, "hello", 5) == 0);
    PumpUntil([&] { return net.link->send.used == 0; });
    std::string wire = net.client.Receive(9);
    CHECK(wire == std::string("\x05\x00\x00\x00hello", 9));
    CHECK(net.client.Receive(1).empty());  // nothing more than the 9 bytes

    REQUIRE(net.client.Send(wire));
    CHECK(net.TakeBlocks(net.handle, 1) == std::vector<std::string>{"hello"});
    CHECK(GetNetworkLinkState(net.handle) == kNetworkLinkOpen);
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

TEST_CASE("the engine connects to a listening peer; blocks sent before the answer wait for it") {
    LoopbackNetwork net;
    REQUIRE(net.ready);
    PlainListener peer;
    REQUIRE(peer.ready);
    const unsigned char loopback[4] = {127, 0, 0, 1};
    int handle = ConnectNetwork(loopback, peer.port);
    REQUIRE(handle >= 0);
    CHECK(SendNetworkBlock(handle, "early", 5) == 0);
    REQUIRE(PumpUntil([&] { return GetNetworkLinkState(handle) != kNetworkLinkConnecting; }));
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkOpen);
    unsigned char address[4] = {};
    int port = 0;
    CHECK(GetNetworkLinkPeer(handle, address, &port) == 0);
    CHECK(std::equal(address, address + 4, loopback));
    CHECK(port == peer.port);

    Client accepted(peer.socket, 0);
    REQUIRE(accepted.connected);
    PumpUntil([&] { return GetNetworkLinkForTest(handle)->send.used == 0; });
    CHECK(accepted.Receive(9) == Framed("early"));
    REQUIRE(accepted.Send(Framed("answer")));
    CHECK(net.TakeBlocks(handle, 1) == std::vector<std::string>{"answer"});
    CHECK(TakeAcceptedNetworkLink() == -1);  // a connected link is no accepted one
    CHECK(CloseNetworkLink(handle) == 0);
    CHECK(accepted.SeesClose() == 1);
}

TEST_CASE("a connect nobody answers fails the link") {
    LoopbackNetwork net;
    REQUIRE(net.ready);
    uint16_t closedPort;
    {
        PlainListener gone;  // a port that was free a moment ago and is closed now
        REQUIRE(gone.ready);
        closedPort = gone.port;
    }
    const unsigned char loopback[4] = {127, 0, 0, 1};
    int handle = ConnectNetwork(loopback, closedPort);
    REQUIRE(handle >= 0);
    REQUIRE(PumpUntil([&] { return GetNetworkLinkState(handle) != kNetworkLinkConnecting; }));
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkFailed);
    CHECK(SendNetworkBlock(handle, "x", 1) == -1);
    CHECK(CloseNetworkLink(handle) == 0);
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
    REQUIRE(PumpUntil([&] { return GetNetworkLinkState(net.handle) == kNetworkLinkFailed; }));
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
    REQUIRE(PumpUntil([&] { return GetNetworkLinkState(handle) == kNetworkLinkClosed; }));
    CHECK(net.TakeBlocks(handle, 1) == std::vector<std::string>{"last words"});
}

// This thread's processor time (user and kernel) in milliseconds: what a pump itself spent,
// whatever else a loaded machine ran meanwhile.
double ThreadCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ms = [](const FILETIME& t) { return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0; };
    return ms(kernel) + ms(user);
}

struct PumpTimes {
    double longestMs = 0;  // the longest pump by the wall's time
    double mostCpuMs = 0;  // the most processor time one pump took
};

// The longest of `pumps` engine pumps a frame apart, each followed by what the frame does with
// the link.
template <typename Frame>
PumpTimes LongestPump(int pumps, Frame frame) {
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    PumpTimes times;
    for (int i = 0; i < pumps && frame(); ++i) {
        const double cpuBefore = ThreadCpuMs();
        QueryPerformanceCounter(&before);
        PumpWindowMessages();
        QueryPerformanceCounter(&after);
        times.mostCpuMs = std::max(times.mostCpuMs, ThreadCpuMs() - cpuBefore);
        times.longestMs =
            std::max(times.longestMs, double(after.QuadPart - before.QuadPart) * 1000.0 / double(frequency.QuadPart));
        Sleep(2);  // the rest of a short frame
    }
    return times;
}

TEST_CASE("a peer streaming 2,000 blocks a second for 5 s: no pump takes over 50 ms, every block arrives in order") {
    OneLink net;
    REQUIRE(net.ready);
    constexpr uint32_t kBlocks = 10000;
    static std::string buffer(1 << 16, '\0');
    uint32_t next = 0, wrong = 0;
    std::atomic<bool> sendFailed{false};
    // A pump's wall time also holds whatever else a loaded machine runs meanwhile: a stream
    // whose longest pump is over the bound is streamed again on the same link (up to three
    // times) before that counts, but only when no pump spent the bound's time working itself
    // (its processor time): a pump that does too much fails the case in any stream.
    bool withinBound = false, workedTooLong = false;
    for (int attempt = 0; attempt < 3 && !withinBound && !workedTooLong && !sendFailed; ++attempt) {
        CAPTURE(attempt);
        // What the machine itself adds to a pump: as many pumps with nothing arriving.
        const double idleMs = LongestPump(1000, [] { return true; }).longestMs;
        const uint32_t first = next, last = next + kBlocks;
        // The peer keeps its own pace: 20 blocks every 10 ms by its clock.
        std::thread peer([&] {
            const DWORD start = GetTickCount();
            for (uint32_t i = first; i < last && !sendFailed; i += 20) {
                std::string burst;
                for (uint32_t k = i; k < i + 20; ++k) burst += Framed(NumberedBlock(k));
                if (!net.client.Send(burst)) sendFailed = true;
                const DWORD due = start + (i - first + 20) / 2;  // 2 blocks a millisecond
                while (static_cast<int32_t>(due - GetTickCount()) > 0) Sleep(1);
            }
        });
        const DWORD start = GetTickCount();
        const PumpTimes streaming = LongestPump(1 << 30, [&] {
            int n;
            while ((n = TakeNetworkBlock(net.handle, buffer.data(), static_cast<int>(buffer.size()))) >= 0) {
                if (buffer.compare(0, static_cast<size_t>(n), NumberedBlock(next)) != 0) ++wrong;
                ++next;
            }
            return next < last && GetTickCount() - start < 120000 && !sendFailed;  // a net against lost blocks
        });
        peer.join();
        CHECK(next == last);
        MESSAGE("longest pump: " << streaming.longestMs << " ms streaming (" << streaming.mostCpuMs
                                 << " ms of processor time at most), " << idleMs << " ms idle");
        // 50 ms, on top of what a busy machine makes of an idle pump.
        withinBound = streaming.longestMs < 50 + idleMs;
        workedTooLong = streaming.mostCpuMs >= 50;
    }
    CHECK_FALSE(sendFailed);
    CHECK(wrong == 0);
    CHECK_FALSE(workedTooLong);
    CHECK(withinBound);
    CHECK(GetNetworkLinkState(net.handle) == kNetworkLinkOpen);
}

TEST_CASE("past its cap of unread bytes a link leaves the socket unread: the peer waits and nothing is lost") {
    OneLink net;
    REQUIRE(net.ready);
    const NetworkBounds bounds = {kNetworkBounds.pumpBytes, kNetworkBounds.pumpMs, 64 << 10};
    SetNetworkBoundsForTest(&bounds);
    constexpr uint32_t kBlocks = 1000;  // 16 MB: more than the sockets' buffers hold
    std::string body(16 << 10, '\0');
    std::atomic<uint32_t> sent{0};
    std::thread peer([&] {
        for (uint32_t i = 0; i < kBlocks; ++i) {
            std::string b = body;
            std::memcpy(b.data(), &i, 4);
            if (!net.client.Send(Framed(b))) break;
            ++sent;
        }
    });
    // Nothing taken for a while: the link holds no more than its cap, and the peer is held back.
    PumpUntil([] { return false; }, 1000);
    CHECK(net.link->receive.used <= bounds.unreadBytes);
    CHECK(net.link->receive.capacity <= bounds.unreadBytes);
    CHECK(sent < kBlocks);
    // Then everything, in order.
    uint32_t next = 0, wrong = 0;
    static std::string buffer(1 << 16, '\0');
    PumpUntil(
        [&] {
            int n;
            while ((n = TakeNetworkBlock(net.handle, buffer.data(), static_cast<int>(buffer.size()))) >= 0) {
                uint32_t number;
                std::memcpy(&number, buffer.data(), 4);
                if (n != static_cast<int>(body.size()) || number != next) ++wrong;
                ++next;
            }
            return next == kBlocks;
        },
        60000);
    peer.join();
    SetNetworkBoundsForTest(nullptr);
    CHECK(next == kBlocks);
    CHECK(wrong == 0);
    CHECK(net.link->receive.used <= bounds.unreadBytes);
}

TEST_CASE("a peer that never reads: sends are refused at the bound and succeed again once it reads") {
    OneLink net;
    REQUIRE(net.ready);
    // 1,600 blocks of 64 KB (100 MB) to a peer that reads nothing: the sockets' buffers take
    // what they hold, the link's queue up to its 32 MB, and the rest is refused.
    constexpr uint32_t kBlocks = 1600;
    const uint32_t blockBytes = 64u << 10;
    auto block = [&](uint32_t i) {
        std::string b(blockBytes, static_cast<char>(i * 13 + 1));
        std::memcpy(b.data(), &i, 4);
        return b;
    };
    uint32_t accepted = 0, refused = 0;
    for (uint32_t i = 0; i < kBlocks; ++i) {
        const std::string b = block(accepted);
        const int result = SendNetworkBlock(net.handle, b.data(), static_cast<int>(b.size()));
        REQUIRE((result == 0 || result == kNetworkSendWouldExceed));
        if (result == 0)
            ++accepted;
        else
            ++refused;
        if (i % 64 == 0) PumpWindowMessages();
    }
    CHECK(refused > 0);
    CHECK(accepted < kBlocks);
    CHECK(GetNetworkSendQueueBytes(net.handle) <= static_cast<int>(kMaxNetworkSendQueueBytes));
    CHECK(net.link->send.capacity <= kMaxNetworkSendQueueBytes);
    CHECK(GetNetworkLinkState(net.handle) == kNetworkLinkOpen);
    // The peer reads everything, and then one block more: the refused one, sent again.
    const size_t expected = size_t(accepted + 1) * (blockBytes + 4);
    std::string got;
    std::thread reader([&] { got = net.client.Receive(expected); });
    PumpUntil([&] { return GetNetworkSendQueueBytes(net.handle) == 0; }, 60000);
    CHECK(GetNetworkSendQueueBytes(net.handle) == 0);
    const std::string again = block(accepted);
    int resent = kNetworkSendWouldExceed;
    PumpUntil([&] { return (resent = SendNetworkBlock(net.handle, again.data(), static_cast<int>(again.size()))) !=
                           kNetworkSendWouldExceed; });
    CHECK(resent == 0);
    PumpUntil([&] { return GetNetworkSendQueueBytes(net.handle) == 0; });
    reader.join();
    REQUIRE(got.size() == expected);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i <= accepted; ++i) {
        if (got.compare(size_t(i) * (blockBytes + 4), blockBytes + 4, Framed(block(i))) != 0) ++wrong;
    }
    CHECK(wrong == 0);
}

TEST_CASE("five links whose blocks are never taken fill the cap of all links: a sixth is served, the holder closed") {
    LoopbackNetwork net;
    REQUIRE(net.ready);
    // Each of five peers sends a little more than a link holds unread (32 MB in 64 KB
    // blocks), and the program takes none of it: four full rings are the 128 MB cap.
    const std::string body(64u << 10, 'u');
    std::string stream;
    while (stream.size() <= kNetworkBounds.unreadBytes) stream += Framed(body);
    std::vector<std::unique_ptr<Client>> peers;
    std::vector<int> undrained;
    std::vector<std::thread> senders;
    std::atomic<int> sendsEnded[5] = {};
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<Client>(net.port));
        const int h = net.Connect(*peers.back());
        REQUIRE(h >= 0);
        undrained.push_back(h);
        const Client* peer = peers.back().get();
        std::atomic<int>* ended = &sendsEnded[i];
        senders.emplace_back([peer, ended, &stream] {
            peer->Send(stream);
            *ended = 1;
        });
        // Until the link holds all it may unread (the peer then waits on TCP), or has failed.
        PumpUntil(
            [&] {
                return GetNetworkLinkForTest(h)->receive.used >= kNetworkBounds.unreadBytes ||
                       GetNetworkLinkState(h) == kNetworkLinkFailed;
            },
            120000);
        CHECK(GetNetworkLinkForTest(h)->receive.used == kNetworkBounds.unreadBytes);
    }
    // The fifth needed memory the cap no longer left: the first, holding the most and longest,
    // was closed and gave it back (its peer's send is cut off).
    uint64_t held = 0;
    for (int h : undrained) held += GetNetworkLinkForTest(h)->receive.capacity;
    CHECK(held == kNetworkBounds.allLinksBytes);
    CHECK(GetNetworkLinkState(undrained[0]) == kNetworkLinkFailed);
    CHECK(PumpUntil([&] { return sendsEnded[0] == 1; }, 60000));
    for (int i = 1; i < 5; ++i) CHECK(GetNetworkLinkState(undrained[size_t(i)]) == kNetworkLinkOpen);

    // An honest peer: its block is taken and it reads the answer. The second undrained link,
    // now holding the most, pays for it.
    Client honest(net.port);
    const int handle = net.Connect(honest);
    REQUIRE(handle >= 0);
    REQUIRE(honest.Send(Framed("hello")));
    CHECK(net.TakeBlocks(handle, 1) == std::vector<std::string>{"hello"});
    CHECK(SendNetworkBlock(handle, "welcome", 7) == 0);
    CHECK(honest.Receive(11) == Framed("welcome"));
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkOpen);
    CHECK(GetNetworkLinkState(undrained[1]) == kNetworkLinkFailed);
    CHECK(PumpUntil([&] { return sendsEnded[1] == 1; }, 60000));
    for (int i = 2; i < 5; ++i) CHECK(GetNetworkLinkState(undrained[size_t(i)]) == kNetworkLinkOpen);
    const std::string log = ReadFileText("Log.txt");
    for (int i = 0; i < 2; ++i) {
        CHECK(log.find(HolderClosedLine(128u << 20, 32u << 20, undrained[size_t(i)])) != std::string::npos);
    }
    // The other peers' sends end when their links close.
    for (int h : undrained) CloseNetworkLink(h);
    for (std::thread& t : senders) t.join();
}

TEST_CASE("200 connections at once are all accepted: the listen backlog holds the burst") {
    LoopbackNetwork net;
    REQUIRE(net.ready);
    constexpr int kConnections = 200;
    std::vector<SOCKET> clients;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(net.port);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    for (int i = 0; i < kConnections; ++i) {
        SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        REQUIRE(c != INVALID_SOCKET);
        u_long nonBlocking = 1;
        ioctlsocket(c, FIONBIO, &nonBlocking);
        const int result = connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
        REQUIRE((result == 0 || WSAGetLastError() == WSAEWOULDBLOCK));
        clients.push_back(c);
    }
    // The engine accepts nothing yet (no messages pumped): every handshake must complete in
    // the listen queue. With a backlog of 5 all but six would wait until accepts made room.
    std::vector<bool> done(kConnections, false);
    int connected = 0;
    for (DWORD start = GetTickCount(); connected < kConnections && GetTickCount() - start < 10000; Sleep(1)) {
        for (int i = 0; i < kConnections; ++i) {
            if (done[size_t(i)]) continue;
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(clients[size_t(i)], &writable);
            FD_SET(clients[size_t(i)], &failed);
            timeval now{0, 0};
            if (select(0, nullptr, &writable, &failed, &now) > 0) {
                done[size_t(i)] = true;
                if (FD_ISSET(clients[size_t(i)], &writable)) ++connected;
            }
        }
    }
    CHECK(connected == kConnections);
    std::vector<int> links;
    PumpUntil([&] {
        int h;
        while ((h = TakeAcceptedNetworkLink()) >= 0) links.push_back(h);
        return links.size() == size_t(kConnections);
    });
    CHECK(links.size() == size_t(kConnections));
    for (int h : links) CHECK(GetNetworkLinkState(h) == kNetworkLinkOpen);
    for (SOCKET c : clients) closesocket(c);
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
    REQUIRE(SendNetworkBlock(linkB, "bye", 3) == 0);

    CHECK(EndNetwork() == 0);
    CHECK(GetNetworkLinkCountForTest() == 0);
    CHECK(b.Receive(7) == Framed("bye"));  // sent before the close
    CHECK(a.SeesClose() == 1);
    CHECK(b.SeesClose() == 1);
    CHECK(RecvSocket(linkA) == -1);
    CHECK(GetNetworkLinkState(linkA) == -1);
    CHECK(PumpNetworkMessages(1) == 0);
    // The listening socket is gone.
    Client late(net.port);
    CHECK_FALSE(late.connected);
    // The end took back the start's start of the library: after the test's own, it is down.
    closesocket(a.socket);
    closesocket(b.socket);
    closesocket(late.socket);
    a.socket = b.socket = late.socket = INVALID_SOCKET;
    WSACleanup();
    net.wsaStarted = false;
    CHECK(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) == INVALID_SOCKET);
    CHECK(WSAGetLastError() == WSANOTINITIALISED);
}

TEST_CASE("the network starts once, only with the main window") {
    {
        LoopbackNetwork net;
        REQUIRE(net.ready);
        CHECK(StartNetwork() == -1);
        CHECK(ListenNetwork(0) == -1);  // one listening socket
    }
    CHECK(StartNetwork() == -1);  // the engine has ended: no main window
}
