// network.h - TCP links driven by asynchronous socket messages.
//
// Each accepted socket is a link (a handle of kind 0x48000000) with a receive
// ring and a send ring. On the wire every block is a u32 length (little-endian)
// followed by that many bytes; both rings hold blocks in that same form. The
// window's socket message (0x505) reaches HandleSocketMessage, which accepts,
// receives, sends and notes connects and closes; PumpNetworkMessages drives
// the links once a frame.
//
// StartNetwork (engine/api/network.h) starts the socket library with the main
// window as the network window; until then every call finds no link and fails.
// The socket calls go through SocketCalls: win/ fills it with Winsock, native/
// with stand-ins, tests with fakes.
//
// A peer costs bounded work and memory (NetworkBounds): each pump reads at most
// a budget of bytes and of time over all links and goes on next frame; a
// link's unread bytes are capped, past which its socket is left unread (TCP
// then slows the peer; nothing is dropped); a block's memory grows with its
// bytes as they arrive, not with the length its header announces; a link's
// unsent bytes are capped, past which a send is refused until the peer reads;
// the rings of all links together are capped: a link that needs more than the
// cap leaves ends the links that hold more than it does, the largest first (their
// blocks not yet taken dropped), and one that holds the most itself is closed when
// it would receive more, or has its send refused. A ring that empties gives its
// memory back.
#pragma once

#include <cstdint>

#include "engine/api/network.h"
#include "engine/core/list.h"

namespace pusher_engine {

inline constexpr int kNetworkLinkSlots = 4096;
inline constexpr int32_t kNetworkHandleKind = 0x48000000;
inline constexpr uint32_t kSocketMessage = 0x505;
// kMaxNetworkBlockBytes: engine/api/network.h.

// What a peer may cost.
struct NetworkBounds {
    uint32_t pumpBytes;    // bytes one pump (or one direct RecvSocket) receives over all links
    uint32_t pumpMs;       // milliseconds one pump spends receiving
    uint32_t unreadBytes;  // a link's bytes received and not yet taken, past which its socket is not read
    // A link's bytes queued and not yet taken by its socket, past which a send is refused
    // (kNetworkSendWouldExceed): a peer that never reads holds no more than this.
    uint32_t sendBytes = kMaxNetworkSendQueueBytes;
    // The ring memory of all links together. A link that would pass it ends the links that
    // hold more than it does; holding the most itself, its receive closes it and its send is
    // refused like one past sendBytes.
    uint32_t allLinksBytes = 128u << 20;
};
// A frame reads 4 MB or 10 ms at most, whichever ends first (250 MB/s at 60 frames a second);
// a link holds at most 32 MB unread and 32 MB unsent: one block of the largest size fits
// with room to spare. All links together hold at most 128 MB of rings: two links full both
// ways, a bound a 32-bit program can spare beside its game however many peers connect.
inline constexpr NetworkBounds kNetworkBounds = {4u << 20, 10, 32u << 20};
static_assert(kNetworkBounds.unreadBytes >= kMaxNetworkBlockBytes + 4, "the largest block must fit under the cap");
static_assert(kNetworkBounds.sendBytes >= kMaxNetworkBlockBytes + 4, "the largest block must fit in the queue");
static_assert(kNetworkBounds.allLinksBytes >= kNetworkBounds.unreadBytes + kNetworkBounds.sendBytes,
              "one link full both ways fits under the bound of all links");

// Socket notification bits (the low word of the message's lparam).
enum : uint32_t {
    kSocketRead = 1,
    kSocketWrite = 2,
    kSocketAccept = 8,
    kSocketConnect = 16,
    kSocketClose = 32,
};

using NetSocket = uintptr_t;
inline constexpr NetSocket kNoSocket = ~NetSocket(0);

// Results of SocketCalls::receive and ::send besides a byte count.
enum : int {
    kSocketWouldBlock = -1,
    kSocketFailed = -2,
};

struct SocketCalls {
    NetSocket (*accept)(NetSocket listening, uint8_t address[4], uint16_t* port);              // kNoSocket on failure
    int (*asyncSelect)(NetSocket socket, intptr_t window, uint32_t message, uint32_t events);  // 0 / -1
    // Bytes taken (0: the peer has closed), kSocketWouldBlock or kSocketFailed.
    int (*receive)(NetSocket socket, void* buffer, int bytes, int peek);
    int (*send)(NetSocket socket, const void* buffer, int bytes);  // bytes sent, kSocketWouldBlock, kSocketFailed
    void (*close)(NetSocket socket);
    int (*lastError)();
    int (*messageWaiting)(intptr_t window);           // 1 when the window has a message queued
    void (*dispatchWindowMessages)(intptr_t window);  // every queued message of the window
    void (*endLibrary)();
    int (*startLibrary)();  // 0 / -1
    // A socket accepting on every address at port, its accept notifications sent as message to
    // window; *boundPort is the port it got. kNoSocket on failure.
    NetSocket (*listen)(uint16_t port, intptr_t window, uint32_t message, uint16_t* boundPort);
    // A socket connecting to address:port without waiting, its events sent as message to window
    // (the connect's outcome comes as a connect notification). kNoSocket on failure.
    NetSocket (*connect)(const uint8_t address[4], uint16_t port, intptr_t window, uint32_t message, uint32_t events);
    uint32_t (*milliseconds)();  // a millisecond clock (wraps)
};
const SocketCalls* DefaultSocketCalls();  // win/ or native/

// A ring of bytes that grows to fit the next block.
struct NetRing {
    uint8_t* data;
    uint32_t read, write, used, capacity;
};

struct NetworkLinkRecord {
    int inUse;
    int error;  // 1 once a receive or send failed; later calls fail
    int receiveBuffering;
    int sendBuffering;
    int connected;  // 1 after accept and after a connect notification without error; 0 after a close
    int pending;    // 0 after a close notification or a failed connect
    int check;
    int handle;
    NetSocket socket;  // kNoSocket once closed for an error
    NetRing receive;
    uint32_t receiveHeader;     // bytes of the length of the block under way in the ring so far (4: whole)
    uint32_t receiveMissing;    // bytes of its body still missing, once its length is whole
    uint32_t receiveBlockSize;  // its length
    uint32_t receiveComplete;   // bytes (lengths included) of the whole blocks at the front of the ring
    NetRing send;
    int readReady;  // a read notification not yet drained
    int taken;      // 1 once the program knows the link (TakeAcceptedNetworkLink, AcceptNetWork, ConnectNetwork)
    uint8_t peerAddress[4];
    uint16_t peerPort;
    ListNode node;
};

int HandleSocketMessage(intptr_t lparam, uintptr_t wparam);  // 1 handled; 0 for an unknown socket
int PumpNetworkMessages(int flag);                           // 1 drives the links; 0
int EndNetwork();                                            // 0
// The public calls: engine/api/network.h.

// Seams for what watches or steers the links from outside the production code (the test hooks
// of network_testing.h are built on these).
void SetSocketCalls(const SocketCalls* calls);              // null: the default ones again
void SetNetworkBounds(const NetworkBounds* bounds);         // null: kNetworkBounds again
const NetworkLinkRecord* GetNetworkLinkRecord(int handle);  // null for a bad handle
int GetNetworkLinkCount();

}  // namespace pusher_engine
