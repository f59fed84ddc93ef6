// Network links over scripted sockets: start-up, listening, accepting and
// connecting through the public calls, the block framing both ways, hostile
// lengths, what a peer may cost, closes, handles and the end.
#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/network.h"
#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/network/network.h"
#include "testing/network/network_testing.h"
#include "network/holder_closed_line.h"
#include "network/socket_fake.h"
#include "support/engine_test_support.h"

using namespace pusher_engine;

namespace {

// Drains a link in order until TakeNetworkBlock answers below zero. An empty block answers 0, so
// the loop must go on at 0 and stop only on a negative answer. A block larger than the 1 MiB
// buffer is refused like a missing one and stays in the ring, so use this helper only where the
// blocks are smaller than that.
std::vector<std::string> TakeAll(int handle) {
    std::vector<std::string> blocks;
    static std::string buffer(1 << 20, '\0');
    int n;
    while ((n = TakeNetworkBlock(handle, buffer.data(), static_cast<int>(buffer.size()))) >= 0)
        blocks.push_back(buffer.substr(0, static_cast<size_t>(n)));
    return blocks;
}

// Byte i is (31 * i + 7 * seed) mod 256: seed 2 starts 14, 45, 76. Lost, doubled or swapped bytes
// therefore show up in a comparison. Because a byte depends only on its index and the seed, a
// short pattern is a prefix of a longer one with the same seed. The sequence repeats after 256
// bytes, and so does the seed.
std::string Pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
    return s;
}

}  // namespace

// kNetworkHandleKind alone is a handle with the right kind bits, slot 0 and check value 0, so
// these calls get past a mere kind check and still have to find no link. EndNetwork answers 0 with
// nothing started but must not end a library that was never started; the destructor of FakeSockets
// relies on that too, as it calls EndNetwork each time.
TEST_CASE("without a network start-up every call finds no link") {
    FakeSockets fake;
    CHECK(PumpNetworkMessages(1) == 0);
    CHECK(fake.dispatches == 0);
    CHECK(RecvSocket(kNetworkHandleKind) == -1);
    CHECK(SendSocket(kNetworkHandleKind) == -1);
    CHECK(AcceptNetWork() == -1);
    CHECK(HandleSocketMessage(kSocketAccept, FakeSockets::kListening) == 0);
    const unsigned char loopback[4] = {127, 0, 0, 1};
    CHECK(ListenNetwork(0) == -1);
    CHECK(ConnectNetwork(loopback, 80) == -1);
    CHECK(TakeAcceptedNetworkLink() == -1);
    CHECK(SendNetworkBlock(kNetworkHandleKind, "x", 1) == -1);
    CHECK(TakeNetworkBlock(kNetworkHandleKind, nullptr, 0) == -1);
    CHECK(GetNetworkLinkState(kNetworkHandleKind) == -1);
    CHECK(CloseNetworkLink(kNetworkHandleKind) == -1);
    CHECK(fake.sockets.empty());
    CHECK(EndNetwork() == 0);
    CHECK(fake.libraryEnded == 0);
}

TEST_CASE("an accept notification from the listening socket makes a link") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    // The mask covers bits 27 to 30 of the handle, where the kind is kept; the slot and the check
    // value lie below them.
    CHECK((handle & 0x78000000) == kNetworkHandleKind);
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkOpen);
    unsigned char address[4] = {};
    int port = 0;
    CHECK(GetNetworkLinkPeer(handle, address, &port) == 0);
    CHECK(address[0] == 127);
    CHECK(address[1] == 0);
    CHECK(address[3] == 1);
    CHECK(port == 50123);
    CHECK(fake.selectedMessage == 0x505);
    // The events are bits: read 1, write 2 and close 0x20 add up to 0x23. An accepted socket is
    // connected already, so the connect bit, 0x10, is not asked for.
    CHECK(fake.selectedEvents == 0x23);  // read, write, close

    // A socket that is no link.
    CHECK(HandleSocketMessage(kSocketRead, 99) == 0);

    // Failed accept and failed select leave no link behind.
    int64_t live = GetTrackedAllocCount();
    // The two refusals strike at different points. A refused accept hands out no socket at all,
    // while a refused select comes after the socket exists, so there the link code has something
    // to give back: the socket itself and whatever it allocated for the link.
    fake.refuseAccept = true;
    CHECK(AcceptNetWork() == -1);
    fake.refuseAccept = false;
    fake.refuseSelect = true;
    CHECK(AcceptNetWork() == -1);
    // The fake numbers its sockets upwards, so nextSocket - 1 is the one accepted just before the
    // select was refused. Without the close it would stay open with no link to own it.
    CHECK(fake.sockets.at(fake.nextSocket - 1).closed);
    CHECK(GetNetworkLinkCountForTest() == 1);
    CHECK(GetTrackedAllocCount() == live);
    CHECK(TakeAcceptedNetworkLink() == -1);  // the link was taken once already
}

TEST_CASE("a block of 5 bytes goes on the wire as 9, and a socket that would block is resumed") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;
    REQUIRE(SendNetworkBlock(handle, "hello", 5) == 0);
    // The length 9 is passed explicitly because the expected text holds zero bytes; built from the
    // literal alone, the string would end after \x05.
    CHECK(fake.sockets.at(s).wire == std::string("\x05\x00\x00\x00hello", 9));

    // Room for 3 bytes at a time: the write notification carries on.
    fake.sockets.at(s).wire.clear();
    // The fake counts its room down as it sends. The first 3 bytes of the 5,004 queued go out,
    // then the socket would block. The empty block queued next adds its 4 length bytes behind them
    // and must not overtake, so the wire still shows 3 bytes.
    fake.sockets.at(s).sendRoom = 3;
    std::string big = Pattern(5000, 1);
    REQUIRE(SendNetworkBlock(handle, big.data(), 5000) == 0);
    CHECK(fake.sockets.at(s).wire.size() == 3);
    REQUIRE(SendNetworkBlock(handle, nullptr, 0) == 0);
    CHECK(fake.sockets.at(s).wire.size() == 3);
    // 5,005 of the 5,008 bytes are still queued here. With room for 700 on each notification that
    // takes eight passes, seven full ones and a last of 105 bytes. The bound of 10,000 only keeps
    // a queue that stops draining from hanging the run.
    for (int i = 0; i < 10000 && GetNetworkLinkForTest(handle)->send.used; ++i) {
        fake.sockets.at(s).sendRoom = 700;
        HandleSocketMessage(kSocketWrite, s);
    }
    CHECK(fake.sockets.at(s).wire == Framed(big) + Framed(""));

    // What the send refuses, and nothing queued for it.
    const int refused[] = {-1, static_cast<int>(kMaxNetworkBlockBytes) + 1};
    // big holds just 5,000 bytes, so a size one past the limit has to be refused before the buffer
    // is read. A null pointer is refused only together with a size above 0; with size 0 it was
    // accepted above as an empty block.
    for (int bytes : refused) {
        CAPTURE(bytes);
        CHECK(SendNetworkBlock(handle, big.data(), bytes) == -1);
    }
    CHECK(SendNetworkBlock(handle, nullptr, 1) == -1);
    CHECK(GetNetworkLinkForTest(handle)->send.used == 0);
}

TEST_CASE("blocks split across reads and several blocks in one read are framed right") {
    // The sizes cover an empty body, a single byte and one body of 70,000 bytes, larger than any
    // single arrival in the split cases. Framed, the six blocks make 74,029 bytes: 74,005 of body
    // and six lengths of 4.
    const std::vector<std::string> bodies = {"hello", "", Pattern(3000, 2), "x", Pattern(70000, 3), Pattern(999, 4)};
    std::string stream;
    for (const std::string& b : bodies) stream += Framed(b);

    struct Split {
        const char* name;
        std::vector<size_t> pieces;  // sizes of the arrivals, repeated; the rest arrives at the end
    };
    const std::vector<Split> splits = {
        {"all in one read", {stream.size()}},
        {"byte by byte", {1}},
        {"inside the length", {2, 3}},
        {"a length and a part of the body", {6, 4093}},
        {"odd pieces", {7, 1500, 13, 65536}},
    };
    // Every split gets a fake of its own. Its destructor ends the network and takes the scripted
    // calls out again, so no link or ring is carried from one case to the next.
    for (const Split& split : splits) {
        CAPTURE(std::string(split.name));
        FakeSockets fake;
        int handle = fake.StartAndAccept();
        REQUIRE(handle >= 0);
        std::vector<std::string> got;
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
            // The piece sizes are used in a cycle and the last one is clipped to what is left.
            // With {2, 3} the first arrival ends in the middle of the first length, and the second
            // brings its other two bytes and the "h" of "hello".
            size_t n = split.pieces[i % split.pieces.size()];
            if (n > stream.size() - at) n = stream.size() - at;
            fake.Arrive(handle, stream.substr(at, n));
            at += n;
            // Take blocks now and then, so the ring wraps and grows around what it holds.
            if (i % 3 == 0) {
                for (std::string& b : TakeAll(handle)) got.push_back(b);
            }
        }
        for (std::string& b : TakeAll(handle)) got.push_back(b);
        CHECK(got == bodies);
        CHECK(GetNetworkLinkForTest(handle)->error == 0);
        // An empty ring shows that taking a block releases its 4 length bytes as well as its body.
        CHECK(GetNetworkLinkForTest(handle)->receive.used == 0);
    }
}

TEST_CASE("a peer announcing a length past the limit ends the link with an error") {
    struct Case {
        const char* name;
        uint32_t length;
        bool refused;
    };
    // The first two lengths are the ones that signed or wrapping arithmetic would let through: as
    // a signed 32-bit number 2^31 is negative, and 2^32 - 1 plus the 4 length bytes wraps to 3.
    // The last two stand on either side of the limit, which is itself allowed.
    const std::vector<Case> cases = {
        {"2^31", 0x80000000u, true},
        {"2^32 - 1", 0xFFFFFFFFu, true},
        {"one past the limit", kMaxNetworkBlockBytes + 1, true},
        {"the limit itself", kMaxNetworkBlockBytes, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        FakeSockets fake;
        int handle = fake.StartAndAccept();
        REQUIRE(handle >= 0);
        fake.Arrive(handle, Framed("ok"));
        // The socket number is noted before the bad length arrives, since a link closed for an
        // error no longer keeps it in its record.
        NetSocket s = GetNetworkLinkForTest(handle)->socket;
        uint32_t capacityBefore = GetNetworkLinkForTest(handle)->receive.capacity;
        int64_t bytesBefore = GetTrackedAllocSize();
        std::string header;
        // Writes the length alone, low byte first, because Framed would need a body of that size:
        // 0x80000000 becomes 00 00 00 80.
        for (int i = 0; i < 4; ++i) header += static_cast<char>((c.length >> (8 * i)) & 0xFF);
        fake.Arrive(handle, header + "abc");
        // A link that ended with an error can still be looked up by its handle. The record stays
        // until the program closes the link, which is how it can still learn the state and take
        // the blocks that were complete.
        const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
        REQUIRE(link);
        if (c.refused) {
            CHECK(link->error == 1);
            CHECK(link->connected == 0);
            CHECK(fake.sockets.at(s).closed);
            CHECK(link->receive.capacity == capacityBefore);
            CHECK(GetTrackedAllocSize() == bytesBefore);
            CHECK(RecvSocket(handle) == -1);
            CHECK(SendSocket(handle) == -1);
        } else {
            CHECK(link->error == 0);
            // The 4 length bytes do not count towards the body, so only the three of "abc" are
            // subtracted from what is still to come.
            CHECK(link->receiveMissing == kMaxNetworkBlockBytes - 3);
            // Memory follows the bytes that came, not the length announced.
            CHECK(GetTrackedAllocSize() - bytesBefore < 256 * 1024);
        }
        // The block that came before is intact either way.
        char buffer[8];
        CHECK(GetNetworkBlockSize(handle) == 2);
        CHECK(TakeNetworkBlock(handle, buffer, 1) == -1);  // too small: it stays
        CHECK(TakeNetworkBlock(handle, buffer, sizeof buffer) == 2);
        CHECK(std::string(buffer, 2) == "ok");
        // In the accepted case the large block has begun but is incomplete, and an incomplete
        // block is not announced. So both cases end with -1 here.
        CHECK(GetNetworkBlockSize(handle) == -1);
    }
}

TEST_CASE("connect, close and failure notifications") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;

    // Data the peer sent just before closing is kept.
    fake.sockets.at(s).inbound = Framed("last");
    // With peerClosed set, the fake answers 0 once its bytes are used up, as a socket does at an
    // orderly close. The bytes were put in without a read notification, so the close notification
    // is the only thing that can make the link fetch them before it counts as closed.
    fake.sockets.at(s).peerClosed = true;
    HandleSocketMessage(kSocketClose, s);
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    CHECK(link->connected == 0);
    CHECK(link->pending == 0);
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkClosed);
    CHECK(TakeAll(handle) == std::vector<std::string>{"last"});

    // The notification packs two values: the event in the low 16 bits and the error code above
    // them. With an error there, a connect event must not mark the link connected; the same event
    // with 0 above it does.
    HandleSocketMessage(kSocketConnect | (10061 << 16), s);
    CHECK(link->connected == 0);
    HandleSocketMessage(kSocketConnect, s);
    CHECK(link->connected == 1);

    // The fake now reports a real failure instead of "would block". The first has to end the link
    // with an error, the second only means there is nothing to read yet.
    fake.sockets.at(s).failReceive = true;
    fake.sockets.at(s).inbound += "x";
    HandleSocketMessage(kSocketRead, s);
    CHECK(link->error == 1);
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkFailed);
    CHECK(RecvSocket(handle) == -1);
}

TEST_CASE("handles: kind, slot, check value") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    const int slot = handle & 0xFFFF;
    // A handle has its slot in bits 0 to 15, its check value in bits 16 to 26 and its kind in bits
    // 27 to 30. Each entry except -1 changes one of these fields and keeps the others, so every
    // field has to be checked by itself.
    const int others[] = {
        -1,
        (handle & ~0xFFFF) | 4096,  // slot past the table
        (handle & ~0xFFFF) | 0xFFFF,
        handle ^ (1 << 16),                  // another check value
        0x50000000 | (handle & 0x07FFFFFF),  // another kind
        (handle & ~0xFFFF) | (slot + 1),     // a free slot
    };
    for (int other : others) {
        CAPTURE(other);
        CHECK(RecvSocket(other) == -1);
        CHECK(SendSocket(other) == -1);
        CHECK(GetNetworkLinkForTest(other) == nullptr);
        CHECK(GetNetworkLinkState(other) == -1);
        CHECK(GetNetworkLinkPeer(other, nullptr, nullptr) == -1);
        CHECK(SendNetworkBlock(other, "x", 1) == -1);
        CHECK(GetNetworkBlockSize(other) == -1);
    }
    int second = fake.AcceptOne();
    CHECK(second != handle);
    CHECK(((second >> 16) & 0x7FF) == (((handle >> 16) & 0x7FF) + 1));  // the check value counts on
    // The first close invalidates the handle, so the second finds nothing. Because the check value
    // moves on, a program that kept the old handle cannot reach the link that later gets the same
    // slot.
    CHECK(CloseNetworkLink(handle) == 0);
    CHECK(CloseNetworkLink(handle) == -1);
    int third = fake.AcceptOne();
    CHECK((third & 0xFFFF) == slot);  // the freed slot again, under a new check value
    CHECK(third != handle);
}

TEST_CASE("the pump drives links with something to do; the end closes everything") {
    // Counted outside the inner block, so that the comparison at the end comes after the fake's
    // destructor and its second EndNetwork have run.
    int64_t liveBefore = GetTrackedAllocCount();
    {
        FakeSockets fake;
        int a = fake.StartAndAccept();
        int b = fake.AcceptOne();
        REQUIRE(a >= 0);
        REQUIRE(b >= 0);
        NetSocket sa = GetNetworkLinkForTest(a)->socket;
        NetSocket sb = GetNetworkLinkForTest(b)->socket;

        // A read notification while the ring was busy elsewhere: the pump finishes it.
        fake.sockets.at(sa).sendRoom = 0;
        CHECK(SendNetworkBlock(a, "abc", 3) == 0);
        CHECK(fake.sockets.at(sa).wire.empty());
        // Room comes back but no write notification is sent, so only the pump can get the queued
        // "abc" out.
        fake.sockets.at(sa).sendRoom = 100;
        fake.sockets.at(sb).inbound = Framed("to b");
        HandleSocketMessage(kSocketRead, sb);
        fake.sockets.at(sb).inbound += Framed("more");
        // Sets by hand the mark that a link has more to read, since "more" was added without a
        // notification. The accessor gives out a const record, hence the cast.
        const_cast<NetworkLinkRecord*>(GetNetworkLinkForTest(b))->readReady = 1;
        CHECK(PumpNetworkMessages(1) == 0);
        // The fake reports no waiting message, yet one pump makes exactly one Dispatch call. The
        // same counter shows below that a pump after the end dispatches nothing.
        CHECK(fake.dispatches == 1);
        CHECK(fake.sockets.at(sa).wire == Framed("abc"));
        CHECK(TakeAll(b) == std::vector<std::string>{"to b", "more"});

        // "bye" is queued while the socket has no room, and room returns just before the end. The
        // fake refuses to send on a closed socket, so the block can reach the wire only if
        // EndNetwork sends first and closes afterwards.
        fake.sockets.at(sb).sendRoom = 0;
        CHECK(SendNetworkBlock(b, "bye", 3) == 0);
        fake.sockets.at(sb).sendRoom = 100;
        CHECK(EndNetwork() == 0);
        CHECK(fake.sockets.at(sa).closed);
        CHECK(fake.sockets.at(sb).closed);
        CHECK(fake.sockets.at(sb).wire == Framed("bye"));  // sent before the close
        CHECK(fake.librariesStarted == 1);
        CHECK(fake.libraryEnded == 1);
        CHECK(GetNetworkLinkCountForTest() == 0);
        CHECK(RecvSocket(a) == -1);
        CHECK(PumpNetworkMessages(1) == 0);
        CHECK(fake.dispatches == 1);
    }
    CHECK(GetTrackedAllocCount() == liveBefore);
}

TEST_CASE("start-up, listening and connecting through the public calls") {
    FakeSockets fake;
    // No main window, a library that will not start: no start-up.
    SetWindowLink(nullptr);
    CHECK(StartNetwork() == -1);
    SetWindowLink(&fake.windowLink);
    fake.refuseStart = true;
    CHECK(StartNetwork() == -1);
    fake.refuseStart = false;
    // The fake counts only library starts that succeed. Zero here means the attempt without a
    // window stopped before it reached the library; otherwise that attempt would have been
    // counted.
    CHECK(fake.librariesStarted == 0);

    REQUIRE(StartNetwork() == 0);
    CHECK(StartNetwork() == -1);  // once
    CHECK(fake.librariesStarted == 1);
    // The port is handed on as 16 bits, where -1 would turn into 65535 and 65536 into 0, which
    // asks the platform to pick one. The range therefore has to be checked before the conversion.
    const int badPorts[] = {-1, 65536};
    for (int port : badPorts) CHECK(ListenNetwork(port) == -1);
    fake.refuseListen = true;
    CHECK(ListenNetwork(5000) == -1);
    fake.refuseListen = false;
    // The answer is the port actually bound. That it succeeds right after a refused listen shows
    // the refusal did not use up the single listening socket.
    CHECK(ListenNetwork(5000) == 5000);
    CHECK(ListenNetwork(5001) == -1);  // one listening socket

    // Accepted links are taken oldest first, each once; one the program accepted itself is known already.
    int first = fake.AcceptOne();
    HandleSocketMessage(kSocketAccept, FakeSockets::kListening);
    HandleSocketMessage(kSocketAccept, FakeSockets::kListening);
    int direct = AcceptNetWork();
    REQUIRE(first >= 0);
    REQUIRE(direct >= 0);
    int second = TakeAcceptedNetworkLink();
    int third = TakeAcceptedNetworkLink();
    CHECK(TakeAcceptedNetworkLink() == -1);
    // The fake hands out consecutive socket numbers, so the offsets 1, 2 and 3 give the order of
    // acceptance. The link from the direct AcceptNetWork is the newest and must not turn up among
    // those taken from the queue.
    CHECK(GetNetworkLinkForTest(second)->socket == GetNetworkLinkForTest(first)->socket + 1);
    CHECK(GetNetworkLinkForTest(third)->socket == GetNetworkLinkForTest(first)->socket + 2);
    CHECK(GetNetworkLinkForTest(direct)->socket == GetNetworkLinkForTest(first)->socket + 3);

    // A connect: blocks sent before the answer wait for it.
    const unsigned char to[4] = {192, 168, 3, 4};
    // Port 0 is refused here although ListenNetwork takes it: a listener can let the platform
    // choose, but a connect needs a real port to reach.
    CHECK(ConnectNetwork(to, 0) == -1);
    CHECK(ConnectNetwork(to, 65536) == -1);
    CHECK(ConnectNetwork(nullptr, 80) == -1);
    fake.refuseConnect = true;
    CHECK(ConnectNetwork(to, 80) == -1);
    fake.refuseConnect = false;
    int link = ConnectNetwork(to, 6112);
    REQUIRE(link >= 0);
    CHECK(fake.connectedTo[0] == 192);
    CHECK(fake.connectedTo[3] == 4);
    CHECK(fake.connectedPort == 6112);
    // The 0x23 of an accepted link plus connect, 0x10, because the outcome of this connect is
    // reported only later by a notification.
    CHECK(fake.selectedEvents == 0x33);  // read, write, connect, close
    CHECK(GetNetworkLinkState(link) == kNetworkLinkConnecting);
    unsigned char address[4] = {};
    int port = 0;
    CHECK(GetNetworkLinkPeer(link, address, &port) == 0);
    CHECK(std::equal(address, address + 4, to));
    CHECK(port == 6112);
    NetSocket s = GetNetworkLinkForTest(link)->socket;
    // The fake socket has plenty of room, so the wire stays empty only because the link holds its
    // queue back while it is connecting. Not even a pump may send it before the connect
    // notification.
    CHECK(SendNetworkBlock(link, "early", 5) == 0);
    CHECK(PumpNetworkMessages(1) == 0);
    CHECK(fake.sockets.at(s).wire.empty());
    HandleSocketMessage(kSocketConnect, s);
    CHECK(GetNetworkLinkState(link) == kNetworkLinkOpen);
    HandleSocketMessage(kSocketWrite, s);
    CHECK(fake.sockets.at(s).wire == Framed("early"));
    CHECK(TakeAcceptedNetworkLink() == -1);  // a connected link is no accepted one

    // A refused connect fails the link; it can still be closed.
    int refused = ConnectNetwork(to, 6113);
    REQUIRE(refused >= 0);
    HandleSocketMessage(kSocketConnect | (10061 << 16), GetNetworkLinkForTest(refused)->socket);
    CHECK(GetNetworkLinkState(refused) == kNetworkLinkFailed);
    // A failed link takes no more blocks, but its handle stays valid until CloseNetworkLink gives
    // up the slot; after that even the state is unknown.
    CHECK(SendNetworkBlock(refused, "x", 1) == -1);
    CHECK(CloseNetworkLink(refused) == 0);
    CHECK(GetNetworkLinkState(refused) == -1);
}

TEST_CASE("the ring grows geometrically: 4,000 unread blocks of 1 KB reallocate it a dozen times, not thousands") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    std::vector<std::string> bodies;
    std::vector<uint32_t> capacities;
    // The pointer is kept across all arrivals: growing replaces the ring's memory, while the
    // record itself has to stay where it is.
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    for (int b = 0; b < 4000; ++b) {
        bodies.push_back(Pattern(1024, b));
        fake.Arrive(handle, Framed(bodies.back()));
        // The pump renews the receive budget that read notifications draw on. Without it the
        // arrivals would share one budget and bytes would be left in the socket.
        PumpNetworkMessages(1);
        // Notes a capacity only when it changes, so the list counts the growths. Three framed
        // blocks take 3,084 bytes and fit in 4 KB; the fourth makes 4,112 and brings the first
        // doubling.
        if (capacities.empty() || capacities.back() != link->receive.capacity) capacities.push_back(link->receive.capacity);
    }
    REQUIRE(link->receiveComplete == 4000u * 1028);
    // From 4 KB, doubling to hold 4,112,000 bytes: 4 KB .. 4 MB, eleven sizes.
    CHECK(capacities.front() == 4096);
    CHECK(link->receive.capacity == 4u << 20);
    CHECK(capacities.size() == 11);
    CHECK(TakeAll(handle) == bodies);
}

TEST_CASE("a length is read, not peeked: bytes of it left in the socket do not come back") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;
    const std::string block = Framed("abc");
    // Cuts the 4-byte length after 1, 2 and 3 bytes. All rounds use the same link, so a length
    // byte lost or counted twice in one round would also spoil the framing of the next.
    for (size_t cut = 1; cut < 4; ++cut) {
        CAPTURE(cut);
        fake.Arrive(handle, block.substr(0, cut));
        CHECK(fake.sockets.at(s).taken == fake.sockets.at(s).inbound.size());  // nothing left in the socket
        // With the partial length moved into the link there is nothing left to fetch, so the link
        // must not stay marked for the pump.
        CHECK(GetNetworkLinkForTest(handle)->readReady == 0);
        CHECK(GetNetworkBlockSize(handle) == -1);
        fake.Arrive(handle, block.substr(cut));
        CHECK(TakeAll(handle) == std::vector<std::string>{"abc"});
    }
    CHECK(fake.peeks == 0);
}

TEST_CASE("a block's memory grows as its bytes arrive, not as its length announces") {
    struct Case {
        const char* name;
        uint32_t length;
        size_t arrived;  // bytes of the body the peer sends before the check
    };
    const std::vector<Case> cases = {
        {"16 MB announced, nothing sent", kMaxNetworkBlockBytes, 0},
        {"16 MB announced, 3 bytes sent", kMaxNetworkBlockBytes, 3},
        {"1 MB announced, 100 KB sent", 1u << 20, 100000},
        {"16 MB announced, 1 MB sent", kMaxNetworkBlockBytes, 1u << 20},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        FakeSockets fake;
        int handle = fake.StartAndAccept();
        REQUIRE(handle >= 0);
        const int64_t before = GetTrackedAllocSize();
        const std::string body = Pattern(c.arrived, 5);
        // The body sent first comes from the same seed, so it equals the start of this one and the
        // later substring continues it without a seam.
        const std::string framed = Framed(Pattern(c.length, 5));
        fake.Arrive(handle, framed.substr(0, 4) + body);
        // One pump may take only a limited number of bytes, so a large arrival is given many pumps
        // before its memory is measured.
        for (int pump = 0; pump < 100; ++pump) PumpNetworkMessages(1);
        const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
        // The 4 length bytes stay in the ring in front of the body, hence the 4 in this sum and in
        // the bound that follows.
        CHECK(link->receive.used == 4 + c.arrived);
        // At most twice what arrived, or the ring's first 4 KB.
        CHECK(GetTrackedAllocSize() - before <= std::max<int64_t>(4096, 2 * int64_t(4 + c.arrived)));
        fake.Arrive(handle, framed.substr(4 + c.arrived));
        for (int pump = 0; pump < 100 && GetNetworkBlockSize(handle) < 0; ++pump) PumpNetworkMessages(1);
        // The blocks reach 16 MB, more than the buffer of TakeAll holds, so each is taken into a
        // buffer of its own size.
        std::string got(c.length, '\0');
        CHECK(TakeNetworkBlock(handle, got.data(), static_cast<int>(got.size())) == static_cast<int>(c.length));
        CHECK(got == framed.substr(4));
    }
}

TEST_CASE("a pump receives a budget of bytes and of time, and the next pump goes on") {
    struct Case {
        const char* name;
        NetworkBounds bounds;
        uint32_t msPerReceive;
        size_t receivePiece;    // the most one receive hands over
        uint32_t bytesPerPump;  // the most a pump may take from the socket
        int receivesPerPump;    // the most receive calls a pump may make (0: not bounded here)
    };
    // The bounds start with bytes a pump, milliseconds a pump and unread bytes a link. Time is
    // checked between receives, so the last one may overrun: at 4 ms each the third starts at 8
    // ms, still under 10, and ends at 12, which makes three receives a pump.
    const std::vector<Case> cases = {
        {"1,000 bytes a pump", {1000, 1000, 1u << 30}, 0, ~size_t(0), 1000, 0},
        {"1,000 bytes a pump, 300 a receive", {1000, 1000, 1u << 30}, 0, 300, 1000, 0},
        {"5 ms a pump, each receive 1 ms", {1u << 30, 5, 1u << 30}, 1, 50, 1u << 30, 5},
        {"10 ms a pump, each receive 4 ms", {1u << 30, 10, 1u << 30}, 4, 50, 1u << 30, 3},
    };
    std::vector<std::string> bodies;
    std::string stream;
    for (int b = 0; b < 60; ++b) {
        bodies.push_back(Pattern(100 + static_cast<size_t>(b), b));
        stream += Framed(bodies.back());
    }
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        FakeSockets fake;
        // Set before the network starts, because the budget given at start-up already has to
        // follow these bounds.
        SetNetworkBoundsForTest(&c.bounds);
        fake.msPerReceive = c.msPerReceive;
        fake.receivePiece = c.receivePiece;
        int handle = fake.StartAndAccept();
        REQUIRE(handle >= 0);
        NetSocket s = GetNetworkLinkForTest(handle)->socket;
        fake.sockets.at(s).inbound = stream;
        HandleSocketMessage(kSocketRead, s);  // on what the start-up's budget holds
        int pumps = 0;
        while (fake.sockets.at(s).taken < stream.size() && pumps < 10000) {
            size_t takenBefore = fake.sockets.at(s).taken;
            int receivesBefore = fake.receives;
            CHECK(PumpNetworkMessages(1) == 0);
            ++pumps;
            CHECK(fake.sockets.at(s).taken - takenBefore <= c.bytesPerPump);
            // Staying under the budget is not enough: a pump that took nothing would satisfy that
            // too, and the stream would never finish.
            CHECK(fake.sockets.at(s).taken > takenBefore);  // it goes on
            if (c.receivesPerPump) CHECK(fake.receives - receivesBefore <= c.receivesPerPump);
        }
        CHECK(pumps > 1);
        CHECK(TakeAll(handle) == bodies);
    }
}

TEST_CASE("read notifications between pumps draw on what the last pump left; a direct receive has a budget of its own") {
    FakeSockets fake;
    const NetworkBounds bounds = {1000, 1000, 1u << 30};
    SetNetworkBoundsForTest(&bounds);
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;
    // Framed, this is 10,000 bytes, ten times the budget, so the socket never runs dry here. The
    // fake clock stands still, which leaves the byte budget as the only thing that can stop a
    // read.
    fake.sockets.at(s).inbound = Framed(std::string(9996, 'x'));
    HandleSocketMessage(kSocketRead, s);
    CHECK(fake.sockets.at(s).taken == 1000);
    HandleSocketMessage(kSocketRead, s);  // the same budget: nothing more
    CHECK(fake.sockets.at(s).taken == 1000);
    CHECK(GetNetworkLinkForTest(handle)->readReady == 1);  // the next pump goes on
    CHECK(RecvSocket(handle) == 0);
    CHECK(fake.sockets.at(s).taken == 2000);
    CHECK(PumpNetworkMessages(1) == 0);
    CHECK(fake.sockets.at(s).taken == 3000);
    // The pump used its new budget up itself, so this notification finds nothing left and the
    // count stays at 3,000.
    HandleSocketMessage(kSocketRead, s);
    CHECK(fake.sockets.at(s).taken == 3000);
}

TEST_CASE("past its cap of unread bytes a link leaves the socket unread and drops nothing") {
    FakeSockets fake;
    const NetworkBounds bounds = {1u << 30, 1000, 10000};
    SetNetworkBoundsForTest(&bounds);
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;
    std::vector<std::string> bodies;
    for (int b = 0; b < 100; ++b) {
        bodies.push_back(Pattern(1000, b));
        fake.sockets.at(s).inbound += Framed(bodies.back());
    }
    HandleSocketMessage(kSocketRead, s);
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    std::vector<std::string> got;
    for (int round = 0; round < 1000 && got.size() < bodies.size(); ++round) {
        for (int pump = 0; pump < 3; ++pump) PumpNetworkMessages(1);
        // The cap counts bytes, not whole blocks: 10,000 hold nine framed blocks of 1,004 bytes
        // and 964 bytes of the tenth. The capacity has to stop at the cap as well, where plain
        // doubling would go from 8,192 to 16,384.
        CHECK(link->receive.used <= 10000);
        CHECK(link->receive.capacity <= 10000);
        if (round == 0) {
            CHECK(link->receive.used == 10000);
            CHECK(fake.sockets.at(s).taken == 10000);  // the rest waits in the socket
        }
        // The program takes a few blocks a round; reading goes on behind it.
        for (int i = 0; i < 3; ++i) {
            std::string buffer(1000, '\0');
            // An incomplete block at the end of the ring answers -1 and is simply tried again in a
            // later round, when the space freed here has let the rest of it in.
            if (TakeNetworkBlock(handle, buffer.data(), 1000) == 1000) got.push_back(buffer);
        }
    }
    CHECK(got == bodies);
    CHECK(link->error == 0);
}

TEST_CASE("a peer that never reads: sends are refused at the bound, nothing is queued past it, and they go again once it reads") {
    FakeSockets fake;
    NetworkBounds bounds = {1u << 30, 1000, 1u << 30};
    bounds.sendBytes = 10000;
    SetNetworkBoundsForTest(&bounds);
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;
    fake.sockets.at(s).sendRoom = 0;  // the peer reads nothing
    // Nine framed blocks of 1,000 bytes take 9,036 bytes; a tenth would take the queue to 10,040.
    std::vector<std::string> sent;
    for (int b = 0; b < 9; ++b) {
        sent.push_back(Pattern(1000, b));
        REQUIRE(SendNetworkBlock(handle, sent.back().data(), 1000) == 0);
    }
    const std::string refused = Pattern(1000, 9);
    CHECK(SendNetworkBlock(handle, refused.data(), 1000) == kNetworkSendWouldExceed);
    // Asked twice to show that a refusal leaves no trace: the queue stays at 9,036 bytes. This
    // answer differs from -1 because the link is still good and the same block may be sent again
    // later.
    CHECK(SendNetworkBlock(handle, refused.data(), 1000) == kNetworkSendWouldExceed);
    CHECK(GetNetworkSendQueueBytes(handle) == 9036);
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    CHECK(link->send.capacity <= 10000);
    CHECK(link->error == 0);
    CHECK(GetNetworkLinkState(handle) == kNetworkLinkOpen);
    // A small block still fits beside them.
    sent.push_back("tiny");
    CHECK(SendNetworkBlock(handle, "tiny", 4) == 0);
    // The peer reads: the queue goes out on the write notification, and the refused block
    // is taken again.
    fake.sockets.at(s).sendRoom = 1 << 20;
    HandleSocketMessage(kSocketWrite, s);
    CHECK(GetNetworkSendQueueBytes(handle) == 0);
    CHECK(SendNetworkBlock(handle, refused.data(), 1000) == 0);
    sent.push_back(refused);
    std::string wire;
    for (const std::string& b : sent) wire += Framed(b);
    // The order matters here: "tiny" was accepted while the large block was refused, so it goes
    // out ahead of it, and nothing of the refused attempts appears on the wire.
    CHECK(fake.sockets.at(s).wire == wire);
    CHECK(GetNetworkSendQueueBytes(-1) == -1);
}

TEST_CASE("with the default bounds 100 MB sent to a peer that never reads hold at most the 32 MB queue") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    fake.sockets.at(GetNetworkLinkForTest(handle)->socket).sendRoom = 0;
    const std::string block(64u << 10, 'x');
    const int64_t live = GetTrackedAllocSize();
    int accepted = 0, refused = 0;
    for (int b = 0; b < 1600; ++b) {
        const int result = SendNetworkBlock(handle, block.data(), int(block.size()));
        // The extra parentheses are needed because doctest cannot take apart an expression with ||
        // by itself.
        REQUIRE((result == 0 || result == kNetworkSendWouldExceed));
        (result == 0 ? accepted : refused)++;
    }
    // 32 MB hold 511 framed blocks of 64 KB (65,540 bytes each).
    CHECK(accepted == int(kMaxNetworkSendQueueBytes / (block.size() + 4)));
    CHECK(refused == 1600 - accepted);
    CHECK(GetTrackedAllocSize() - live <= int64_t(kMaxNetworkSendQueueBytes));
}

TEST_CASE("the rings of all links together stay under their bound: the link holding the most is closed with a log line") {
    FakeSockets fake;
    NetworkBounds bounds = {1u << 30, 1000, 10000};
    bounds.sendBytes = 10000;
    bounds.allLinksBytes = 25000;
    SetNetworkBoundsForTest(&bounds);
    SetLogFolder(".");
    SetLogFileOutput(1);
    OpenLogFile();
    REQUIRE(StartNetwork() == 0);
    REQUIRE(ListenNetwork(0) >= 0);
    std::vector<int> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(fake.AcceptOne());
    // Each peer sends 10 blocks of 996 bytes (10,000 bytes framed), and none is taken.
    std::string stream;
    std::vector<std::string> bodies;
    for (int b = 0; b < 10; ++b) {
        bodies.push_back(Pattern(996, b));
        stream += Framed(bodies.back());
    }
    std::vector<NetSocket> sockets;
    for (int h : handles) {
        REQUIRE(h >= 0);
        // Kept aside because a link closed later for holding the most loses the socket number in
        // its record.
        sockets.push_back(GetNetworkLinkForTest(h)->socket);
        fake.Arrive(h, stream);
        for (int pump = 0; pump < 10; ++pump) PumpNetworkMessages(1);
        uint64_t held = 0;
        for (int k : handles) {
            const NetworkLinkRecord* link = GetNetworkLinkForTest(k);
            // Adds up what the rings have allocated, not what they hold, since the bound is on
            // memory. It is checked after each peer, so a passing excess that a later close would
            // hide still shows.
            held += link->receive.capacity + link->send.capacity;
        }
        CHECK(held <= bounds.allLinksBytes);
    }
    // The first two fill their 10,000-byte rings. The third grows to the 5,000 bytes left,
    // then needs more than the bound leaves: the first, holding the most (and longest), is
    // closed and gives its memory back, and the third fills its ring. The fourth likewise
    // closes the second.
    CHECK(GetNetworkLinkState(handles[0]) == kNetworkLinkFailed);
    CHECK(GetNetworkLinkState(handles[1]) == kNetworkLinkFailed);
    CHECK(GetNetworkLinkState(handles[2]) == kNetworkLinkOpen);
    CHECK(GetNetworkLinkState(handles[3]) == kNetworkLinkOpen);
    CHECK(fake.sockets.at(sockets[0]).closed);
    CHECK(fake.sockets.at(sockets[1]).closed);
    CHECK_FALSE(fake.sockets.at(sockets[2]).closed);
    CHECK(GetNetworkLinkForTest(handles[0])->socket == kNoSocket);
    CHECK(GetNetworkLinkForTest(handles[0])->receive.capacity == 0);
    // Unlike a link ended by a bad length, one closed for its memory also loses the blocks not yet
    // taken, because giving that memory back is the purpose of the close.
    CHECK(TakeAll(handles[0]).empty());
    CHECK(TakeAll(handles[2]) == bodies);
    CHECK(TakeAll(handles[3]) == bodies);
    const std::string log = ReadFileText("Log.txt");
    for (int i = 0; i < 2; ++i) CHECK(log.find(HolderClosedLine(25000, 10000, handles[size_t(i)])) != std::string::npos);
}

TEST_CASE("with the default bounds five links whose blocks are never taken fill the cap, and a sixth is still served") {
    FakeSockets fake;
    SetLogFolder(".");
    SetLogFileOutput(1);
    OpenLogFile();
    REQUIRE(StartNetwork() == 0);
    REQUIRE(ListenNetwork(0) >= 0);
    // Each of five peers sends a little more than a link holds unread (32 MB, 64 KB blocks).
    const std::string body = Pattern(64u << 10, 1);
    // Ends up with 512 framed blocks of 65,540 bytes, 33,556,480 in all. That is 2,048 more than
    // the 33,554,432 a link may hold, so each ring fills to its cap exactly.
    std::string stream;
    while (stream.size() <= kNetworkBounds.unreadBytes) stream += Framed(body);
    std::vector<int> undrained;
    std::vector<NetSocket> sockets;
    for (int i = 0; i < 5; ++i) {
        const int h = fake.AcceptOne();
        REQUIRE(h >= 0);
        undrained.push_back(h);
        sockets.push_back(GetNetworkLinkForTest(h)->socket);
        fake.Arrive(h, stream);
        for (int pump = 0; pump < 20; ++pump) PumpNetworkMessages(1);
    }
    uint64_t held = 0;
    // The closed first link adds 0 here, so the sum is that of four rings of 32 MB, 128 MB
    // together.
    for (int h : undrained) held += GetNetworkLinkForTest(h)->receive.capacity;
    // Four full rings are the cap: the fifth closed the first, which held the most longest.
    CHECK(held == kNetworkBounds.allLinksBytes);
    CHECK(GetNetworkLinkState(undrained[0]) == kNetworkLinkFailed);
    CHECK(fake.sockets.at(sockets[0]).closed);
    for (int i = 1; i < 5; ++i) {
        CAPTURE(i);
        CHECK(GetNetworkLinkState(undrained[size_t(i)]) == kNetworkLinkOpen);
        CHECK(GetNetworkLinkForTest(undrained[size_t(i)])->receive.capacity == kNetworkBounds.unreadBytes);
    }
    // An honest peer connects, sends a block and reads the answer: it is served, and the link
    // holding the most (the second) pays for it.
    const int honest = fake.AcceptOne();
    REQUIRE(honest >= 0);
    // The cap is used up to the last byte, so even the first small ring of this link needs another
    // link to be closed. The one closed frees 32 MB, which also leaves room for the answer's send
    // ring.
    fake.Arrive(honest, Framed("hello"));
    PumpNetworkMessages(1);
    CHECK(GetNetworkLinkState(honest) == kNetworkLinkOpen);
    CHECK(TakeAll(honest) == std::vector<std::string>{"hello"});
    CHECK(SendNetworkBlock(honest, "welcome", 7) == 0);
    CHECK(fake.sockets.at(GetNetworkLinkForTest(honest)->socket).wire == Framed("welcome"));
    CHECK(GetNetworkLinkState(undrained[1]) == kNetworkLinkFailed);
    CHECK(fake.sockets.at(sockets[1]).closed);
    for (int i = 2; i < 5; ++i) CHECK(GetNetworkLinkState(undrained[size_t(i)]) == kNetworkLinkOpen);
    const std::string log = ReadFileText("Log.txt");
    for (int i = 0; i < 2; ++i) {
        // The line names the cap, 134217728, and what the closed link held, 33554432, both in
        // bytes, and then its handle.
        CHECK(log.find(HolderClosedLine(128u << 20, 32u << 20, undrained[size_t(i)])) != std::string::npos);
    }
}
