// network.cpp - the link table, the block rings and the receive and send steps.
#include "engine/network/network.h"

#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/network/network_testing.h"

namespace {

constexpr uint32_t kLengthBytes = 4;
constexpr uint32_t kRingSlack = 1000;  // grown rings keep this much room beyond the block
constexpr uint32_t kLinkEvents = kSocketRead | kSocketWrite | kSocketClose;

struct NetworkState {
    int started;
    intptr_t window;
    int ownsWindow;
    NetSocket listening;
    NetworkLinkRecord* links[kNetworkLinkSlots];
    int linkCount;
    ListNode head, tail;
    int checkCounter;
    int receiving;  // RecvSocket is not re-entered
};

NetworkState g_net{};
const SocketCalls* g_calls = nullptr;

const SocketCalls& Calls() {
    if (!g_calls) g_calls = DefaultSocketCalls();
    return *g_calls;
}

void LogSocketError(const char* what) { LogPrintf("ネットワークログ。%s[%d]", what, Calls().lastError()); }

// ---------------------------------------------------------------- rings

uint32_t FreeBytes(const NetRing& ring) { return ring.capacity - ring.used; }

// The free bytes from the write position up to the ring's end or the read position.
uint32_t ContiguousFree(const NetRing& ring) {
    if (ring.used == ring.capacity) return 0;
    return ring.write >= ring.read ? ring.capacity - ring.write : ring.read - ring.write;
}

uint32_t ContiguousUsed(const NetRing& ring) {
    if (ring.used == 0) return 0;
    return ring.read < ring.write ? ring.write - ring.read : ring.capacity - ring.read;
}

void AdvanceWrite(NetRing& ring, uint32_t bytes) {
    ring.write += bytes;
    if (ring.write == ring.capacity) ring.write = 0;
    ring.used += bytes;
}

void AdvanceRead(NetRing& ring, uint32_t bytes) {
    ring.read += bytes;
    if (ring.read == ring.capacity) ring.read = 0;
    ring.used -= bytes;
}

// Makes room for `need` more bytes: the new capacity is what is used plus the
// block plus some slack, the used bytes moved to its start.
int GrowRing(NetRing& ring, uint32_t need) {
    if (FreeBytes(ring) >= need) return 0;
    uint64_t capacity = uint64_t(ring.used) + need + kRingSlack;
    if (capacity > kTrackedMaxSize) return -1;
    uint8_t* data = static_cast<uint8_t*>(TrackedAlloc(static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!data) return -1;
    uint32_t first = ContiguousUsed(ring);
    if (first) std::memcpy(data, ring.data + ring.read, first);
    if (ring.used > first) std::memcpy(data + first, ring.data, ring.used - first);
    TrackedFree(ring.data);
    ring.data = data;
    ring.capacity = static_cast<uint32_t>(capacity);
    ring.read = 0;
    ring.write = ring.used == ring.capacity ? 0 : ring.used;
    return 0;
}

void PutBytes(NetRing& ring, const void* bytes, uint32_t size) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (size) {
        uint32_t piece = ContiguousFree(ring);
        if (piece > size) piece = size;
        std::memcpy(ring.data + ring.write, from, piece);
        AdvanceWrite(ring, piece);
        from += piece;
        size -= piece;
    }
}

void TakeBytes(NetRing& ring, void* bytes, uint32_t size) {
    uint8_t* to = static_cast<uint8_t*>(bytes);
    while (size) {
        uint32_t piece = ContiguousUsed(ring);
        if (piece > size) piece = size;
        if (to) {
            std::memcpy(to, ring.data + ring.read, piece);
            to += piece;
        }
        AdvanceRead(ring, piece);
        size -= piece;
    }
}

uint32_t PeekLength(const NetRing& ring) {
    uint8_t bytes[kLengthBytes];
    uint32_t at = ring.read;
    for (uint8_t& b : bytes) {
        b = ring.data[at];
        if (++at == ring.capacity) at = 0;
    }
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void FreeRing(NetRing& ring) {
    TrackedFree(ring.data);
    ring = NetRing{};
}

// ---------------------------------------------------------------- links

NetworkLinkRecord* FindLink(int handle, const char* function) {
    if (handle < 0 || (handle & 0x78000000) != kNetworkHandleKind) return nullptr;
    int slot = handle & 0xFFFF;
    if (slot >= kNetworkLinkSlots) return nullptr;
    NetworkLinkRecord* link = g_net.links[slot];
    if (!link || !link->inUse) {
        if (function) LogPrintf("有効なネットワークハンドルではありません in %s", function);
        return nullptr;
    }
    if (link->check != ((handle >> 16) & 0x7FF)) return nullptr;
    return link;
}

NetworkLinkRecord* FindLinkBySocket(NetSocket socket) {
    for (ListNode* n = g_net.head.next; n != &g_net.tail; n = n->next) {
        NetworkLinkRecord* link = static_cast<NetworkLinkRecord*>(n->data);
        if (link->socket == socket) return link;
    }
    return nullptr;
}

// The usable link, or null after logging why not.
NetworkLinkRecord* UsableLink(int handle, const char* function) {
    if (!g_net.started) return nullptr;
    NetworkLinkRecord* link = FindLink(handle, function);
    if (!link) return nullptr;
    if (link->error) {
        LogPrintf("このネットワークハンドルにはエラーが発生しています in %s", function);
        return nullptr;
    }
    return link;
}

void FailLink(NetworkLinkRecord& link) {
    link.error = 1;
    link.readReady = 0;
}

// The peer announced a block no link may carry: it is not read, and the
// stream cannot be followed past it, so the link ends here.
void RefuseBlock(NetworkLinkRecord& link, uint32_t length) {
    LogPrintf("受信データのサイズが上限を超えています、接続を閉じます(データサイズ %u byte)", length);
    FailLink(link);
    link.connected = 0;
    link.pending = 0;
    Calls().close(link.socket);
    link.socket = kNoSocket;
}

// Receives until the socket has nothing more, or a block is whole and a
// message is waiting. 0, or -1 on failure.
int ReceiveBlocks(NetworkLinkRecord& link) {
    for (;;) {
        if (link.receiveMissing == 0) {
            uint8_t header[kLengthBytes];
            int got = Calls().receive(link.socket, header, kLengthBytes, 1);
            if (got == kSocketFailed) {
                LogSocketError("recvのエラー in RecvSocket");
                FailLink(link);
                return -1;
            }
            if (got < static_cast<int>(kLengthBytes)) {
                link.readReady = 0;
                return 0;
            }
            uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                              uint32_t(header[3]) << 24;
            if (length > kMaxNetworkBlockBytes) {
                RefuseBlock(link, length);
                return -1;
            }
            if (GrowRing(link.receive, kLengthBytes + length) != 0) {
                LogPrintf("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", length);
                FailLink(link);
                return -1;
            }
            link.receiveMissing = kLengthBytes + length;
            link.receiveBlockSize = length;
        }
        uint32_t piece = ContiguousFree(link.receive);
        if (piece > link.receiveMissing) piece = link.receiveMissing;
        int got = Calls().receive(link.socket, link.receive.data + link.receive.write, static_cast<int>(piece), 0);
        if (got == kSocketFailed) {
            LogSocketError("recvのエラー in RecvSocket");
            FailLink(link);
            return -1;
        }
        if (got <= 0) {
            link.readReady = 0;
            return 0;
        }
        AdvanceWrite(link.receive, static_cast<uint32_t>(got));
        link.receiveMissing -= static_cast<uint32_t>(got);
        if (link.receiveMissing != 0) continue;
        link.receiveComplete += kLengthBytes + link.receiveBlockSize;
        // Between blocks, waiting messages go first: a fast peer cannot hold the frame.
        if (Calls().messageWaiting(g_net.window)) return 0;
    }
}

// Sends from the send ring until it is empty or the socket would block.
int SendBlocks(NetworkLinkRecord& link) {
    while (link.send.used) {
        uint32_t piece = ContiguousUsed(link.send);
        int sent = Calls().send(link.socket, link.send.data + link.send.read, static_cast<int>(piece));
        if (sent == kSocketWouldBlock) return 0;  // a write notification follows when there is room
        if (sent < 0) {
            LogSocketError("sendのエラー in SendSocket");
            FailLink(link);
            return -1;
        }
        AdvanceRead(link.send, static_cast<uint32_t>(sent));
    }
    return 0;
}

void FreeLink(NetworkLinkRecord* link) {
    int slot = link->handle & 0xFFFF;
    RemoveListNode(&link->node);
    FreeRing(link->receive);
    FreeRing(link->send);
    g_net.links[slot] = nullptr;
    --g_net.linkCount;
    TrackedFree(link);
}

}  // namespace

int HandleSocketMessage(intptr_t lparam, uintptr_t wparam) {
    if (!g_net.started) return 0;
    uint32_t event = static_cast<uint32_t>(lparam) & 0xFFFF;
    uint32_t error = (static_cast<uint32_t>(lparam) >> 16) & 0xFFFF;
    NetSocket socket = static_cast<NetSocket>(wparam);
    // Accept notifications come from the listening socket, which is no link.
    if (event == kSocketAccept && socket == g_net.listening) {
        AcceptNetWork();
        return 1;
    }
    NetworkLinkRecord* link = FindLinkBySocket(socket);
    if (!link) {
        LogAdd("通信エラー No.1\n");
        return 0;
    }
    switch (event) {
        case kSocketRead:
            link->readReady = 1;
            RecvSocket(link->handle);
            break;
        case kSocketWrite:
            SendSocket(link->handle);
            break;
        case kSocketAccept:
            AcceptNetWork();
            break;
        case kSocketConnect:
            if (error == 0) link->connected = 1;
            break;
        case kSocketClose:
            // What the peer sent before closing is kept.
            if (!link->error) {
                link->readReady = 1;
                RecvSocket(link->handle);
            }
            link->connected = 0;
            link->pending = 0;
            break;
        default:
            break;
    }
    return 1;
}

int AcceptNetWork() {
    if (!g_net.started) return -1;
    int slot = 0;
    while (slot < kNetworkLinkSlots && g_net.links[slot]) ++slot;
    if (slot == kNetworkLinkSlots) {
        LogAdd("空きソケットデータがなかったので accept を拒否しました \n");
        return -1;
    }
    auto* link = static_cast<NetworkLinkRecord*>(TrackedCalloc(sizeof(NetworkLinkRecord), __FILE__, __LINE__));
    if (!link) {
        LogAdd("ソケット用のメモリの確保に失敗しました\n");
        return -1;
    }
    link->socket = Calls().accept(g_net.listening, link->peerAddress, &link->peerPort);
    if (link->socket == kNoSocket) {
        LogSocketError("acceptに失敗しました");
        TrackedFree(link);
        return -1;
    }
    if (Calls().asyncSelect(link->socket, g_net.window, kSocketMessage, kLinkEvents) != 0) {
        LogSocketError("WSAAsyncSelectのエラー in AcceptNetWork");
        Calls().close(link->socket);
        TrackedFree(link);
        return -1;
    }
    link->inUse = 1;
    link->receiveBuffering = 1;
    link->sendBuffering = 1;
    link->connected = 1;
    link->pending = 1;
    link->check = g_net.checkCounter;
    g_net.checkCounter = (g_net.checkCounter + 1) & 0x7FF;
    link->handle = kNetworkHandleKind | (link->check << 16) | slot;
    g_net.links[slot] = link;
    ++g_net.linkCount;
    AddListNode(&g_net.head, &link->node, link->handle, link);
    return link->handle;
}

int RecvSocket(int handle) {
    NetworkLinkRecord* link = UsableLink(handle, "RecvSocket");
    if (!link) return -1;
    if (!link->receiveBuffering || g_net.receiving) return 0;
    g_net.receiving = 1;
    int result = ReceiveBlocks(*link);
    g_net.receiving = 0;
    return result;
}

int SendSocket(int handle) {
    NetworkLinkRecord* link = UsableLink(handle, "SendSocket");
    if (!link) return -1;
    if (!link->sendBuffering) return 0;
    return SendBlocks(*link);
}

int PumpNetworkMessages(int flag) {
    if (!g_net.started) return 0;
    if (flag == 1) {
        for (ListNode* n = g_net.head.next; n != &g_net.tail; n = n->next) {
            NetworkLinkRecord* link = static_cast<NetworkLinkRecord*>(n->data);
            if (link->error) continue;
            if (link->readReady) RecvSocket(link->handle);
            if (!link->error && link->send.used) SendSocket(link->handle);
        }
    }
    Calls().dispatchWindowMessages(g_net.window);
    return 0;
}

int CloseNetworkLink(int handle) {
    if (!g_net.started) return -1;
    NetworkLinkRecord* link = FindLink(handle, "CloseNetworkLink");
    if (!link) return -1;
    if (!link->error) {
        link->readReady = 1;
        RecvSocket(handle);
        if (!link->error) SendSocket(handle);
    }
    if (link->socket != kNoSocket) Calls().close(link->socket);
    FreeLink(link);
    return 0;
}

int EndNetwork() {
    if (!g_net.started) return 0;
    LogAdd("ネットワーク関連の終了処理を行います \n");
    while (g_net.head.next != &g_net.tail) CloseNetworkLink(static_cast<NetworkLinkRecord*>(g_net.head.next->data)->handle);
    if (g_net.ownsWindow) Calls().closeWindow(g_net.window);
    Calls().endLibrary();
    g_net = NetworkState{};
    LogAdd("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

// ---------------------------------------------------------------- test hooks

int StartNetworkForTest(NetSocket listening, intptr_t window, int ownsWindow) {
    if (g_net.started) return -1;
    g_net = NetworkState{};
    InitListHead(&g_net.head, &g_net.tail);
    g_net.started = 1;
    g_net.listening = listening;
    g_net.window = window;
    g_net.ownsWindow = ownsWindow;
    return 0;
}

void SetSocketCallsForTest(const SocketCalls* calls) { g_calls = calls; }

const NetworkLinkRecord* GetNetworkLinkForTest(int handle) { return FindLink(handle, nullptr); }

int GetNetworkLinkCountForTest() { return g_net.linkCount; }

int FindNetworkLinkForTest(NetSocket socket) {
    if (!g_net.started) return -1;
    NetworkLinkRecord* link = FindLinkBySocket(socket);
    return link ? link->handle : -1;
}

int GetNewestNetworkLinkForTest() {
    if (!g_net.started || g_net.head.next == &g_net.tail) return -1;
    return static_cast<NetworkLinkRecord*>(g_net.head.next->data)->handle;
}

int QueueSendBlockForTest(int handle, const void* data, uint32_t bytes) {
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    if (!link || bytes > kMaxNetworkBlockBytes) return -1;
    if (GrowRing(link->send, kLengthBytes + bytes) != 0) return -1;
    uint8_t length[kLengthBytes] = {uint8_t(bytes), uint8_t(bytes >> 8), uint8_t(bytes >> 16), uint8_t(bytes >> 24)};
    PutBytes(link->send, length, kLengthBytes);
    PutBytes(link->send, data, bytes);
    return 0;
}

long TakeReceivedBlockForTest(int handle, void* buffer, uint32_t bytes) {
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    if (!link || link->receiveComplete < kLengthBytes) return -1;
    uint32_t length = PeekLength(link->receive);
    if (length > bytes) return -1;
    TakeBytes(link->receive, nullptr, kLengthBytes);
    TakeBytes(link->receive, buffer, length);
    link->receiveComplete -= kLengthBytes + length;
    return static_cast<long>(length);
}
