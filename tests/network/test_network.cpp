// Network links over scripted sockets: accepting, the block framing both ways,
// hostile lengths, closes, handles and the end.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/network/network.h"
#include "engine/network/network_testing.h"
#include "network/socket_fake.h"

namespace {

std::vector<std::string> TakeAll(int handle) {
    std::vector<std::string> blocks;
    static std::string buffer(1 << 20, '\0');
    long n;
    while ((n = TakeReceivedBlockForTest(handle, buffer.data(), static_cast<uint32_t>(buffer.size()))) >= 0)
        blocks.push_back(buffer.substr(0, static_cast<size_t>(n)));
    return blocks;
}

std::string Pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
    return s;
}

}  // namespace

TEST_CASE("without a network start-up every call finds no link") {
    FakeSockets fake;
    CHECK(PumpNetworkMessages(1) == 0);
    CHECK(fake.dispatches == 0);
    CHECK(RecvSocket(kNetworkHandleKind) == -1);
    CHECK(SendSocket(kNetworkHandleKind) == -1);
    CHECK(AcceptNetWork() == -1);
    CHECK(HandleSocketMessage(kSocketAccept, FakeSockets::kListening) == 0);
    CHECK(fake.sockets.empty());
    CHECK(EndNetwork() == 0);
    CHECK(fake.libraryEnded == 0);
}

TEST_CASE("an accept notification from the listening socket makes a link") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    CHECK((handle & 0x78000000) == kNetworkHandleKind);
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    REQUIRE(link);
    CHECK(link->connected == 1);
    CHECK(link->error == 0);
    CHECK(link->peerAddress[0] == 127);
    CHECK(link->peerAddress[3] == 1);
    CHECK(link->peerPort == 50123);
    CHECK(fake.selectedMessage == 0x505);
    CHECK(fake.selectedEvents == 0x23);  // read, write, close

    // A socket that is no link.
    CHECK(HandleSocketMessage(kSocketRead, 99) == 0);

    // Failed accept and failed select leave no link behind.
    int64_t live = GetTrackedAllocCount();
    fake.refuseAccept = true;
    CHECK(AcceptNetWork() == -1);
    fake.refuseAccept = false;
    fake.refuseSelect = true;
    CHECK(AcceptNetWork() == -1);
    CHECK(fake.sockets.at(fake.nextSocket - 1).closed);
    CHECK(GetNetworkLinkCountForTest() == 1);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("a block of 5 bytes goes on the wire as 9, and a socket that would block is resumed") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;
    REQUIRE(QueueSendBlockForTest(handle, "hello", 5) == 0);
    CHECK(SendSocket(handle) == 0);
    CHECK(fake.sockets.at(s).wire == std::string("\x05\x00\x00\x00hello", 9));

    // Room for 3 bytes at a time: the write notification carries on.
    fake.sockets.at(s).wire.clear();
    fake.sockets.at(s).sendRoom = 3;
    std::string big = Pattern(5000, 1);
    REQUIRE(QueueSendBlockForTest(handle, big.data(), 5000) == 0);
    REQUIRE(QueueSendBlockForTest(handle, "", 0) == 0);
    SendSocket(handle);
    CHECK(fake.sockets.at(s).wire.size() == 3);
    for (int i = 0; i < 10000 && GetNetworkLinkForTest(handle)->send.used; ++i) {
        fake.sockets.at(s).sendRoom = 700;
        HandleSocketMessage(kSocketWrite, s);
    }
    CHECK(fake.sockets.at(s).wire == Framed(big) + Framed(""));
}

TEST_CASE("blocks split across reads and several blocks in one read are framed right") {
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
    for (const Split& split : splits) {
        CAPTURE(std::string(split.name));
        FakeSockets fake;
        int handle = fake.StartAndAccept();
        REQUIRE(handle >= 0);
        std::vector<std::string> got;
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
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
        CHECK(GetNetworkLinkForTest(handle)->receive.used == 0);
    }
}

TEST_CASE("a peer announcing a length past the limit ends the link with an error") {
    struct Case {
        const char* name;
        uint32_t length;
        bool refused;
    };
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
        NetSocket s = GetNetworkLinkForTest(handle)->socket;
        uint32_t capacityBefore = GetNetworkLinkForTest(handle)->receive.capacity;
        int64_t bytesBefore = GetTrackedAllocSize();
        std::string header;
        for (int i = 0; i < 4; ++i) header += static_cast<char>((c.length >> (8 * i)) & 0xFF);
        fake.Arrive(handle, header + "abc");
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
            CHECK(link->receive.capacity >= kMaxNetworkBlockBytes + 4);
            CHECK(link->receiveMissing == kMaxNetworkBlockBytes + 4 - 7);
        }
        // The block that came before is intact either way.
        char buffer[8];
        CHECK(TakeReceivedBlockForTest(handle, buffer, sizeof buffer) == 2);
        CHECK(std::string(buffer, 2) == "ok");
    }
}

TEST_CASE("connect, close and failure notifications") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    NetSocket s = GetNetworkLinkForTest(handle)->socket;

    // Data the peer sent just before closing is kept.
    fake.sockets.at(s).inbound = Framed("last");
    fake.sockets.at(s).peerClosed = true;
    HandleSocketMessage(kSocketClose, s);
    const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
    CHECK(link->connected == 0);
    CHECK(link->pending == 0);
    CHECK(TakeAll(handle) == std::vector<std::string>{"last"});

    HandleSocketMessage(kSocketConnect | (10061 << 16), s);
    CHECK(link->connected == 0);
    HandleSocketMessage(kSocketConnect, s);
    CHECK(link->connected == 1);

    fake.sockets.at(s).failReceive = true;
    fake.sockets.at(s).inbound += "x";
    HandleSocketMessage(kSocketRead, s);
    CHECK(link->error == 1);
    CHECK(RecvSocket(handle) == -1);
}

TEST_CASE("handles: kind, slot, check value") {
    FakeSockets fake;
    int handle = fake.StartAndAccept();
    REQUIRE(handle >= 0);
    const int slot = handle & 0xFFFF;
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
    }
    int second = fake.AcceptOne();
    CHECK(second != handle);
    CHECK(((second >> 16) & 0x7FF) == (((handle >> 16) & 0x7FF) + 1));  // the check value counts on
    CHECK(CloseNetworkLink(handle) == 0);
    CHECK(CloseNetworkLink(handle) == -1);
    int third = fake.AcceptOne();
    CHECK((third & 0xFFFF) == slot);  // the freed slot again, under a new check value
    CHECK(third != handle);
}

TEST_CASE("the pump drives links with something to do; the end closes everything") {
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
        QueueSendBlockForTest(a, "abc", 3);
        CHECK(SendSocket(a) == 0);
        CHECK(fake.sockets.at(sa).wire.empty());
        fake.sockets.at(sa).sendRoom = 100;
        fake.sockets.at(sb).inbound = Framed("to b");
        HandleSocketMessage(kSocketRead, sb);
        fake.sockets.at(sb).inbound += Framed("more");
        const_cast<NetworkLinkRecord*>(GetNetworkLinkForTest(b))->readReady = 1;
        CHECK(PumpNetworkMessages(1) == 0);
        CHECK(fake.dispatches == 1);
        CHECK(fake.sockets.at(sa).wire == Framed("abc"));
        CHECK(TakeAll(b) == std::vector<std::string>{"to b", "more"});

        QueueSendBlockForTest(b, "bye", 3);
        CHECK(EndNetwork() == 0);
        CHECK(fake.sockets.at(sa).closed);
        CHECK(fake.sockets.at(sb).closed);
        CHECK(fake.sockets.at(sb).wire == Framed("bye"));  // sent before the close
        CHECK(fake.windowClosed == 1);
        CHECK(fake.libraryEnded == 1);
        CHECK(GetNetworkLinkCountForTest() == 0);
        CHECK(RecvSocket(a) == -1);
        CHECK(PumpNetworkMessages(1) == 0);
        CHECK(fake.dispatches == 1);
    }
    CHECK(GetTrackedAllocCount() == liveBefore);
}
