// The block framing of the network links fed arbitrary byte streams in
// arbitrary pieces: the blocks taken from the receive ring must be exactly
// those an independent reading of the stream finds, a length past the limit
// must end the link with an error, the same blocks sent back must make the
// same bytes on the wire, and nothing may stay allocated afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/network/network.h"
#include "engine/network/network_testing.h"
#include "tests/network/socket_fake.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Reading {
    std::vector<std::string> blocks;
    bool refused = false;  // a length past the limit was announced
};

Reading ReadStream(const std::string& stream) {
    Reading r;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(stream[at + i])) << (8 * i);
        if (n > kMaxNetworkBlockBytes) {
            r.refused = true;
            break;
        }
        if (stream.size() - at - 4 < n) break;
        r.blocks.push_back(stream.substr(at + 4, n));
        at += 4 + n;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const size_t piece = (data[0] & 0x3F) + 1;
    const size_t takeEvery = (data[0] >> 6) + 1;
    const int sendRoom = data[1] + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
    const Reading expected = ReadStream(stream);

    const int64_t liveBefore = GetTrackedAllocCount();
    {
        FakeSockets fake;
        int handle = fake.StartAndAccept();
        Check(handle >= 0);
        std::vector<std::string> got;
        static std::string buffer(kMaxNetworkBlockBytes, '\0');
        auto takeAll = [&] {
            long n;
            while ((n = TakeReceivedBlockForTest(handle, buffer.data(), kMaxNetworkBlockBytes)) >= 0)
                got.push_back(buffer.substr(0, size_t(n)));
        };
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
            size_t n = piece < stream.size() - at ? piece : stream.size() - at;
            fake.Arrive(handle, stream.substr(at, n));
            at += n;
            if (i % takeEvery == 0) takeAll();
        }
        takeAll();
        const NetworkLinkRecord* link = GetNetworkLinkForTest(handle);
        Check(got == expected.blocks);
        Check(link->error == (expected.refused ? 1 : 0));
        Check(link->receive.used <= link->receive.capacity);

        if (!expected.refused) {
            // The same blocks back through the send ring, a little at a time.
            NetSocket s = link->socket;
            std::string wire;
            for (const std::string& b : expected.blocks) {
                Check(QueueSendBlockForTest(handle, b.data(), uint32_t(b.size())) == 0);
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
