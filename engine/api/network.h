// network.h - TCP links: what a game calls.
//
// A link carries blocks: on the wire each is a u32 length (little-endian)
// followed by that many bytes, in both directions. The engine receives and
// sends on the main window's socket messages and once a frame in
// ProcessEngineMessages, reading at most 4 MB or 10 ms a frame; a link holds at
// most 32 MB received and not yet taken, past which it is left unread and TCP
// holds the peer back until blocks are taken. A link queues at most 32 MB to
// send (kMaxNetworkSendQueueBytes); all links together hold at most 128 MB, and
// a link whose receive would pass that is closed with a log line. Every call belongs to the thread
// that called InitEngine and runs ProcessEngineMessages; none takes a lock.
// Until StartNetwork (and after EndEngine) every call finds no link and fails.
#pragma once

#include <cstdint>

namespace pusher_engine {
// A block longer than this is taken for a broken or hostile peer: the link fails.
inline constexpr uint32_t kMaxNetworkBlockBytes = 16u << 20;
// What waits to be sent to one peer (lengths included) is at most this. A send that would
// queue more is refused with kNetworkSendWouldExceed and nothing queued: the peer is not
// reading fast enough. What waits goes out as the peer reads; send the block again later
// (after a frame, once GetNetworkSendQueueBytes has room). The same result comes when the
// engine's links together hold all the memory they may (128 MB).
inline constexpr uint32_t kMaxNetworkSendQueueBytes = 32u << 20;
inline constexpr int kNetworkSendWouldExceed = -2;

// What GetNetworkLinkState returns besides -1.
inline constexpr int kNetworkLinkConnecting = 0;  // ConnectNetwork's link, not yet answered
inline constexpr int kNetworkLinkOpen = 1;        // blocks go both ways
inline constexpr int kNetworkLinkClosed = 2;      // the peer closed; blocks it sent before may still be taken
inline constexpr int kNetworkLinkFailed = 3;      // a receive, a send or the connect failed: only taking and closing work
}  // namespace pusher_engine

// Start-up, listening, connecting: after InitEngine (EndEngine ends the network).
int StartNetwork();                                                       // the socket library, the main window taking its messages; 0, -1 (no window, started already, no library)
int ListenNetwork(int port);                                              // accepts on every address (port 0: a free one): the port, or -1 (not started, listening already, port taken)
int TakeAcceptedNetworkLink();                                            // the oldest accepted link not taken yet, or -1 when there is none
int ConnectNetwork(const unsigned char address[4], int port);             // IPv4, e.g. {127, 0, 0, 1}: the link (connecting), or -1 when no attempt could start
int GetNetworkLinkState(int handle);                                      // kNetworkLink...; -1 for a bad handle
int GetNetworkLinkPeer(int handle, unsigned char address[4], int* port);  // the peer's IPv4 address and port (each may be null); 0, -1

// Blocks. Blocks sent before the link is open wait for it.
int SendNetworkBlock(int handle, const void* data, int bytes);  // queues it, sends what the socket takes now; 0, kNetworkSendWouldExceed (queue full: try later), -1 (bad handle, failed link, bad size, no memory)
int GetNetworkSendQueueBytes(int handle);                       // bytes queued for the peer and not yet sent (lengths included), or -1 for a bad handle
int GetNetworkBlockSize(int handle);                            // the length of the oldest whole block received, or -1 when there is none
int TakeNetworkBlock(int handle, void* buffer, int bytes);      // the oldest whole block into buffer: its length, or -1 (none, or longer than bytes: it stays)
int CloseNetworkLink(int handle);                               // sends what is queued, closes, forgets the link and its blocks; 0, -1

// The steps the engine runs itself on socket messages; a game need not call them.
int AcceptNetWork();         // accepts a waiting connection: the new link's handle, or -1
int RecvSocket(int handle);  // receives what has arrived into the link's receive ring, up to the per-frame budget; 0, -1
int SendSocket(int handle);  // sends what waits in the link's send ring; 0, -1
