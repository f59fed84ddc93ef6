// The block framing of the network links fed arbitrary byte streams in
// arbitrary pieces, under arbitrary small bounds (bytes a pump reads, unread
// bytes a link holds): the blocks taken from the receive ring must be exactly
// those an independent reading of the stream finds (stopping at a block the
// cap cannot hold), a length past the limit must end the link with an error,
// the ring must stay within the cap, the same blocks sent back must make the
// same bytes on the wire, and nothing may stay allocated afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/network.h"
#include "engine/core/tracked_heap.h"
#include "engine/network/network.h"
#include "testing/network/network_testing.h"
#include "tests/network/socket_fake.h"

using namespace pusher_engine;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Reading {
    std::vector<std::string> blocks;
    bool refused = false;  // a length past the limit was announced
};

// The blocks in the stream, up to its end, a length past the limit, or a
// block longer than a link may hold unread (which is never whole).
Reading ReadStream(const std::string& stream, uint32_t unreadCap) {
    Reading r;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(stream[at + i])) << (8 * i);
        if (n > kMaxNetworkBlockBytes) {
            r.refused = true;
            break;
        }
        if (stream.size() - at - 4 < n || uint64_t(n) + 4 > unreadCap) break;
        r.blocks.push_back(stream.substr(at + 4, n));
        at += 4 + n;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const size_t piece = (data[0] & 0x3F) + 1;
    const size_t takeEvery = (data[0] >> 6) + 1;
    const int sendRoom = data[1] + 1;
    // 0 in either half: the engine's own bound.
    NetworkBounds bounds = kNetworkBounds;
    if (data[2] & 0x0F) bounds.pumpBytes = (data[2] & 0x0F) * 97u;
    if (data[2] >> 4) bounds.unreadBytes = (data[2] >> 4) * 64u;
    const std::string stream(reinterpret_cast<const char*>(data + 3), size - 3);
    const Reading expected = ReadStream(stream, bounds.unreadBytes);

    const int64_t liveBefore = GetTrackedAllocCount();
    {
        FakeSockets fake;
        SetNetworkBoundsForTest(&bounds);
        int handle = fake.StartAndAccept();
        Check(handle >= 0);
        const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
        std::vector<std::string> got;
        static std::string buffer(kMaxNetworkBlockBytes, '\0');
        auto takeAll = [&] {
            int n;
            while ((n = TakeNetworkBlock(handle, buffer.data(), static_cast<int>(kMaxNetworkBlockBytes))) >= 0)
                got.push_back(buffer.substr(0, size_t(n)));
        };
        auto pump = [&] {
            PumpNetworkMessages(1);
            Check(link->receive.used <= bounds.unreadBytes && link->receive.capacity <= bounds.unreadBytes);
        };
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
            size_t n = piece < stream.size() - at ? piece : stream.size() - at;
            fake.Arrive(handle, stream.substr(at, n));
            at += n;
            pump();
            if (i % takeEvery == 0) takeAll();
        }
        // Pumps until nothing moves: whatever the bounds, everything readable arrives.
        for (size_t before = ~size_t(0), count = ~size_t(0); !link->error;) {
            takeAll();
            pump();
            size_t taken = link->socket == kNoSocket ? 0 : fake.sockets.at(link->socket).taken;
            if (taken == before && got.size() == count) break;
            before = taken;
            count = got.size();
        }
        takeAll();
        Check(got == expected.blocks);
        Check(link->error == (expected.refused ? 1 : 0));
        Check(link->receive.used <= link->receive.capacity);

        if (!expected.refused) {
            // The same blocks back through the send ring, a little at a time.
            NetSocket s = link->socket;
            std::string wire;
            fake.sockets.at(s).sendRoom = 0;
            for (const std::string& b : expected.blocks) {
                Check(SendNetworkBlock(handle, b.data(), int(b.size())) == 0);
                wire += Framed(b);
            }
            for (int guard = 0; link->send.used && guard < 1 << 20; ++guard) {
                fake.sockets.at(s).sendRoom = sendRoom;
                Check(SendSocket(handle) == 0);
            }
            Check(fake.sockets.at(s).wire == wire);
        }
    }
    Check(GetTrackedAllocCount() == liveBefore);
    return 0;
}
