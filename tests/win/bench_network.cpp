// Network links: loopback throughput of one link against a plain blocking
// socket pair doing the same framing of the same bytes, the same for a backlog
// of 4,000 small blocks held unread, and the cost the pump pays for 100 idle links. Sides run in alternating rounds; ratios are
// reported as median and spread (lowest to highest round).
#include <winsock.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/engine.h"
#include "engine/app/engine_settings.h"
#include "engine/core/log.h"
#include "engine/app/main_window.h"
#include "engine/app/message_pump.h"
#include "engine/graphics/graphics.h"
#include "engine/api/network.h"
#include "engine/network/network.h"
#include "testing/network/network_testing.h"
#include "network/framed_block.h"
#include "bench/bench_common.h"

using namespace pusher_engine;

namespace {

// The largest body any block here has; the shared receive buffer is made this size, so one call
// can take any block whole.
constexpr uint32_t kBlockBytes = 64 * 1024;
constexpr int kBlocks = 256;  // 16 MB a round
constexpr int kRounds = 7;
constexpr int kIdleLinks = 100;
// Limits each loop that waits by pumping: accepting a link, an engine round and filling the
// backlog. The plain side waits inside blocking socket calls and does not use it.
constexpr double kTimeoutMs = 60000;

// Ends the process on the spot with exit code 1, so callers need no error path and the shutdown at
// the end of main is skipped. SendAll also calls it from a sender thread.
[[noreturn]] void Fail(const char* what) {
    std::printf("bench network: FAILED: %s\n", what);
    std::fflush(stdout);
    std::exit(1);
}

// The port stays 0 from the zeroed address, so the system picks a free one and two runs cannot
// collide on a fixed number.
SOCKET Listen(uint16_t* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, 200) != 0) Fail("listen");
    int size = sizeof at;
    // Replaces the 0 in the address with the port the system chose, in network byte order; without
    // this the caller would have no port to connect to.
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
    *port = ntohs(at.sin_port);
    return s;
}

// Returns a blocking socket. Loopback connects complete once the listening socket has queued them,
// before anyone accepts, so main can connect and then accept on the same thread.
SOCKET Connect(uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Fail("connect");
    return s;
}

// One send may take fewer bytes than offered, so the loop continues from what was accepted. Each
// call offers at most 1 MB: a throughput stream of 16,778,240 bytes needs at least 17 calls.
void SendAll(SOCKET s, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        int n = send(s, bytes.data() + at, static_cast<int>(std::min<size_t>(bytes.size() - at, 1 << 20)), 0);
        if (n <= 0) Fail("send");
        at += static_cast<size_t>(n);
    }
}

// False when the peer closes or an error comes before all bytes are in; the target may then be
// partly filled. Asking for 0 bytes succeeds without touching the socket.
bool ReceiveAll(SOCKET s, char* into, size_t bytes) {
    while (bytes) {
        int n = recv(s, into, static_cast<int>(bytes), 0);
        if (n <= 0) return false;
        into += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// The framed stream both sides receive, and a sum of what a receiver must take from it.
struct Stream {
    // Every block with its length header, back to back, ready to be sent as one run of bytes.
    std::string wire;
    // Covers the bodies only, since neither receiver adds the header bytes.
    uint64_t sum = 0;
};

// Block b holds (i * 13 + b) mod 256 at byte i. As 13 is odd, each 256 bytes hold every value
// once, so a 64 KB body sums to 256 * 32640 = 8,355,840 and the 256 blocks to 2,139,095,040.
Stream MakeStream() {
    Stream s;
    std::string body(kBlockBytes, '\0');
    for (int b = 0; b < kBlocks; ++b) {
        for (uint32_t i = 0; i < kBlockBytes; ++i) body[i] = static_cast<char>(i * 13 + b);
        s.wire += Framed(body);
        for (unsigned char c : body) s.sum += c;
    }
    return s;
}

// Bytes are added as unsigned, as MakeStream does; with a signed char, values from 128 up would
// count as negative and the sums would not match.
uint64_t Sum(const char* p, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
    return sum;
}

// One round through the engine's link: the peer sends from a thread, the
// game thread pumps and takes the blocks. The sum of what was taken.
uint64_t EngineRound(const Stream& stream, SOCKET peer, int handle, std::vector<char>& buffer) {
    // The sending needs its own thread: the peer's socket blocks once the socket buffers are full,
    // and only the pumping below empties them. On one thread the round would hang.
    std::thread sender([&] { SendAll(peer, stream.wire); });
    uint64_t sum = 0;
    int blocks = 0;
    double start = bench::NowMs();
    while (blocks < kBlocks) {
        PumpWindowMessages();
        int n;
        // A result of 0 or more is a block's length; a negative one means none can be taken now,
        // so the outer loop pumps again. One pump may bring in several blocks.
        while ((n = TakeNetworkBlock(handle, buffer.data(), static_cast<int>(buffer.size()))) >= 0) {
            sum += Sum(buffer.data(), static_cast<size_t>(n));
            ++blocks;
        }
        if (bench::NowMs() - start > kTimeoutMs) Fail("the link stalled");
    }
    sender.join();
    return sum;
}

// The same stream over a plain blocking pair, framed by the receiver the same way.
uint64_t PlainRound(const Stream& stream, SOCKET peer, SOCKET receiver, std::vector<char>& buffer) {
    // Here the blocking receives below drain the socket, so this side needs the second thread for
    // the same reason but no pump.
    std::thread sender([&] { SendAll(peer, stream.wire); });
    uint64_t sum = 0;
    for (int b = 0; b < kBlocks; ++b) {
        unsigned char header[4];
        if (!ReceiveAll(receiver, reinterpret_cast<char*>(header), 4)) Fail("plain receive");
        // The length is little-endian: 65536 arrives as 0, 0, 1, 0, and 1 << 16 gives it back. The
        // top byte is widened to unsigned first, so a value of 0x80 or more is not shifted into
        // the sign bit of an int.
        uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        // The length is checked before the body is read, so a header out of step with the stream
        // fails the run instead of writing past the buffer.
        if (n > buffer.size() || !ReceiveAll(receiver, buffer.data(), n)) Fail("plain receive");
        sum += Sum(buffer.data(), n);
    }
    sender.join();
    return sum;
}

// 4,000 framed blocks of 1 KB, and the sum of their bytes.
struct Backlog {
    // 4,000 * (4 + 1024) = 4,112,000 bytes with the headers.
    std::string wire;
    uint64_t sum = 0;
};

Backlog MakeBacklog() {
    Backlog b;
    std::string body(1024, '\0');
    for (int k = 0; k < 4000; ++k) {
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 5 + k);
        b.wire += Framed(body);
        b.sum += Sum(body.data(), body.size());
    }
    return b;
}

// The engine's link holds the whole backlog unread, then the program takes it: the sum.
uint64_t EngineBacklogRound(const Backlog& backlog, SOCKET peer, int handle, std::vector<char>& buffer,
                            double* longestPump) {
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    std::thread sender([&] { SendAll(peer, backlog.wire); });
    // The target is the wire's full length, headers included, so nothing is taken until the last
    // byte has arrived.
    for (double start = bench::NowMs(); link->receiveComplete < backlog.wire.size();) {
        // Only the pump call is timed. The maximum builds up in the caller's variable, which has
        // to be 0 when the round starts.
        double before = bench::NowMs();
        PumpWindowMessages();
        *longestPump = std::max(*longestPump, bench::NowMs() - before);
        if (bench::NowMs() - start > kTimeoutMs) Fail("the backlog stalled");
    }
    sender.join();
    uint64_t sum = 0;
    int n;
    // No pumping between takes: everything is already held, so this loop measures handing the
    // blocks over.
    while ((n = TakeNetworkBlock(handle, buffer.data(), static_cast<int>(buffer.size()))) >= 0)
        sum += Sum(buffer.data(), static_cast<size_t>(n));
    return sum;
}

// The plain pair reads the same backlog into a list of blocks, then sums them.
uint64_t PlainBacklogRound(const Backlog& backlog, SOCKET peer, SOCKET receiver) {
    std::thread sender([&] { SendAll(peer, backlog.wire); });
    // Each block is kept in its own string until all are in, so this side also holds the whole
    // backlog before summing.
    std::vector<std::string> blocks;
    // Counts header and body of each block, 1028 bytes a turn, and so stops after the 4,000th
    // without a block count.
    for (size_t at = 0; at < backlog.wire.size();) {
        unsigned char header[4];
        if (!ReceiveAll(receiver, reinterpret_cast<char*>(header), 4)) Fail("plain receive");
        uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        std::string block(n, '\0');
        if (n > kBlockBytes || !ReceiveAll(receiver, block.data(), n)) Fail("plain receive");
        blocks.push_back(std::move(block));
        at += 4 + n;
    }
    sender.join();
    uint64_t sum = 0;
    for (const std::string& b : blocks) sum += Sum(b.data(), b.size());
    return sum;
}

struct Spread {
    double median, low, high;
};

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty; with
// 7 rounds the median is element 3.
Spread Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return Spread{values[values.size() / 2], values.front(), values.back()};
}

// The headline is the median of the per-round ratios, while ours and theirs are medians of their
// own, so dividing the two printed figures may give a slightly different ratio.
void ReportRatio(const char* name, const char* baseline, const std::vector<double>& ratios, double ours,
                 double theirs, const char* unit) {
    Spread s = Summarise(ratios);
    std::printf("bench %s: %.2fx vs %s (median of %zu rounds, spread %.2fx to %.2fx; %.1f %s vs %.1f %s)\n", name,
                s.median, baseline, ratios.size(), s.low, s.high, ours, unit, theirs, unit);
    std::fflush(stdout);
}

}  // namespace

int main() {
    SetWindowTitle("network benchmark");
    ChangeWindowMode(1);
    SetLogFileOutput(0);
    SetScreenMode(320, 240, 32, 60);
    if (InitEngine() != 0) Fail("engine start");
    WSADATA data{};
    // Winsock counts its startups, so this one is paired with the WSACleanup at the end of main,
    // whatever the engine does for itself.
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) Fail("socket library");  // the peers' sockets
    if (StartNetwork() != 0) Fail("network start");
    int listened = ListenNetwork(0);
    if (listened <= 0) Fail("listen");
    const uint16_t port = static_cast<uint16_t>(listened);

    // Connects one client and pumps until its link turns up. Links are made one at a time, so the
    // handle returned belongs to the socket just connected.
    auto acceptOne = [&](SOCKET* client) {
        *client = Connect(port);
        int handle = -1;
        for (double start = bench::NowMs(); (handle = TakeAcceptedNetworkLink()) < 0;) {
            PumpWindowMessages();
            if (bench::NowMs() - start > kTimeoutMs) Fail("accept");
        }
        return handle;
    };

    // ---------------------------------------------------------------- throughput
    SOCKET enginePeer;
    int handle = acceptOne(&enginePeer);
    // The plain pair: a second listening socket, blocking, outside the engine.
    uint16_t plainPort = 0;
    SOCKET plainListening = Listen(&plainPort);
    SOCKET plainPeer = Connect(plainPort);
    SOCKET plainReceiver = accept(plainListening, nullptr, nullptr);
    if (plainReceiver == INVALID_SOCKET) Fail("plain accept");

    const Stream stream = MakeStream();
    std::vector<char> buffer(kBlockBytes);
    // An untimed round on each side checks the sums and warms both connections before measuring
    // starts.
    if (EngineRound(stream, enginePeer, handle, buffer) != stream.sum) Fail("the link's blocks differ");
    if (PlainRound(stream, plainPeer, plainReceiver, buffer) != stream.sum) Fail("the plain pair's blocks differ");

    const double megabytes = double(stream.wire.size()) / (1024.0 * 1024.0);
    std::vector<double> ratios, oursRates, plainRates;
    for (int round = 0; round < kRounds; ++round) {
        double start = bench::NowMs();
        // Both sides run back to back within a round, so a change in the machine's load tends to
        // touch both halves of a ratio.
        if (EngineRound(stream, enginePeer, handle, buffer) != stream.sum) Fail("the link's blocks differ");
        double ours = bench::NowMs() - start;
        start = bench::NowMs();
        if (PlainRound(stream, plainPeer, plainReceiver, buffer) != stream.sum) Fail("the plain pair's blocks differ");
        double plain = bench::NowMs() - start;
        oursRates.push_back(megabytes / (ours / 1000.0));
        plainRates.push_back(megabytes / (plain / 1000.0));
        // Both sides move the same bytes, so plain time over engine time is the ratio of
        // throughputs: 20 ms against 40 ms gives 0.50x, and above 1 the link is faster.
        ratios.push_back(plain / ours);
    }
    ReportRatio("link_throughput", "blocking socket pair", ratios, Summarise(oursRates).median,
                Summarise(plainRates).median, "MB/s");

    // ---------------------------------------------------------------- backlog
    // 4,000 blocks of 1 KB arrive while the program takes none; once all are
    // held it takes them. Against the plain pair holding the same blocks.
    {
        const Backlog backlog = MakeBacklog();
        std::vector<double> ratios, ours, plain, pumps;
        for (int round = 0; round < kRounds; ++round) {
            double longestPump = 0;
            double start = bench::NowMs();
            if (EngineBacklogRound(backlog, enginePeer, handle, buffer, &longestPump) != backlog.sum)
                Fail("the link's backlog differs");
            double o = bench::NowMs() - start;
            start = bench::NowMs();
            if (PlainBacklogRound(backlog, plainPeer, plainReceiver) != backlog.sum) Fail("the plain backlog differs");
            double p = bench::NowMs() - start;
            ours.push_back(o);
            plain.push_back(p);
            pumps.push_back(longestPump);
            ratios.push_back(p / o);
        }
        ReportRatio("link_backlog_4000x1KB", "blocking socket pair holding the blocks", ratios,
                    Summarise(ours).median, Summarise(plain).median, "ms");
        Spread p = Summarise(pumps);
        std::printf("bench network: backlog longest pump %.1f ms (median of rounds, %.1f to %.1f)\n", p.median, p.low,
                    p.high);
        std::fflush(stdout);
    }

    // ---------------------------------------------------------------- idle links
    CloseNetworkLink(handle);
    // The client sockets are kept because they hold the links open; the handles are dropped, as no
    // data is ever sent on these links.
    std::vector<SOCKET> idle(kIdleLinks);
    for (SOCKET& s : idle) acceptOne(&s);
    std::printf("bench network: %d links open\n", GetNetworkLinkCountForTest());
    // The pump with the links walked (flag 1) against the same pump that only
    // dispatches the window's messages (flag 0): the cost of the idle links.
    std::vector<double> pumpRatios, walked, dispatchOnly;
    for (int round = 0; round < kRounds; ++round) {
        double withLinks = bench::AverageNs([] { PumpNetworkMessages(1); }, 150) / 1e3;
        double without = bench::AverageNs([] { PumpNetworkMessages(0); }, 150) / 1e3;
        walked.push_back(withLinks);
        dispatchOnly.push_back(without);
        // Below 1 by what the walk costs: 2 us without it and 4 us with it give 0.50x.
        pumpRatios.push_back(without / withLinks);
    }
    ReportRatio("pump_100_idle_links", "pump without the link walk", pumpRatios, Summarise(walked).median,
                Summarise(dispatchOnly).median, "us/pump");
    // Measured while the idle links are still open, and printed as a plain time outside the ratio.
    double wholePump = bench::AverageNs([] { PumpWindowMessages(); }, 300) / 1e3;
    std::printf("bench network: a whole engine pump with %d idle links: %.1f us\n", GetNetworkLinkCountForTest(),
                wholePump);

    for (SOCKET s : idle) closesocket(s);
    closesocket(enginePeer);
    closesocket(plainPeer);
    closesocket(plainReceiver);
    closesocket(plainListening);
    EndNetwork();
    WSACleanup();
    EndEngine();
    return 0;
}
