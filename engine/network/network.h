// network.h - TCP links driven by asynchronous socket messages.
//
// Each accepted socket is a link (a handle of kind 0x48000000) with a receive
// ring and a send ring. On the wire every block is a u32 length (little-endian)
// followed by that many bytes; both rings hold blocks in that same form. The
// window's socket message (0x505) reaches HandleSocketMessage, which accepts,
// receives, sends and notes connects and closes; PumpNetworkMessages drives
// the links once a frame.
//
// The engine holds no network start-up: until one exists (only tests make one)
// every call finds no link and fails. The socket calls go through SocketCalls:
// win/ fills it with Winsock, native/ with stand-ins, tests with fakes.
#pragma once

#include <cstdint>

#include "engine/api/network.h"
#include "engine/core/list.h"

inline constexpr int kNetworkLinkSlots = 4096;
inline constexpr int32_t kNetworkHandleKind = 0x48000000;
inline constexpr uint32_t kSocketMessage = 0x505;
// A block longer than this is taken for a broken or hostile peer: the link is closed.
inline constexpr uint32_t kMaxNetworkBlockBytes = 16u << 20;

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
    void (*closeWindow)(intptr_t window);             // posts a close and pumps until the window is gone
    void (*endLibrary)();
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
    int connected;
    int pending;
    int check;
    int handle;
    NetSocket socket;  // kNoSocket once closed for an error
    NetRing receive;
    uint32_t receiveMissing;    // bytes (length included) still missing of the block under way
    uint32_t receiveBlockSize;  // its length
    uint32_t receiveComplete;   // bytes of the whole blocks at the front of the ring
    NetRing send;
    int readReady;  // a read notification not yet drained
    uint8_t peerAddress[4];
    uint16_t peerPort;
    ListNode node;
};

int HandleSocketMessage(intptr_t lparam, uintptr_t wparam);  // 1 handled; 0 for an unknown socket
int PumpNetworkMessages(int flag);                           // 1 drives the links; 0
int EndNetwork();                                            // 0
// AcceptNetWork, RecvSocket, SendSocket and CloseNetworkLink: engine/api/network.h.
