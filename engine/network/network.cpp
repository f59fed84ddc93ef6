// network.cpp - the link table, the block rings and the receive and send steps.
#include "engine/network/network.h"

#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/core/window_link.h"

using namespace pusher_engine;  // the public calls below are global and use the engine's names

namespace pusher_engine {

namespace {

constexpr uint32_t kLengthBytes = 4;
constexpr uint32_t kRingFirstBytes = 4096;  // a ring's first capacity
// A ring that empties keeps its memory up to this; a larger one gives it back, so a burst
// once carried does not count against the bound of all links for ever.
constexpr uint32_t kRingKeptBytes = 64u << 10;
// A receive asks the socket for at most this much, so that the budget's clock
// is looked at often.
constexpr uint32_t kReceivePieceBytes = 64u << 10;
constexpr uint32_t kLinkEvents = kSocketRead | kSocketWrite | kSocketClose;
constexpr uint32_t kConnectEvents = kLinkEvents | kSocketConnect;

// What is left of the current receive budget (NetworkBounds).
struct ReceiveBudget {
    uint32_t bytesLeft;
    uint32_t startMs;
};

struct NetworkState {
    int started;
    intptr_t window;
    NetSocket listening;  // ListenNetwork's socket, closed at the end; kNoSocket before
    NetworkLinkRecord* links[kNetworkLinkSlots];
    int linkCount;
    ListNode head, tail;
    int checkCounter;
    int receiving;  // RecvSocket is not re-entered
    int pumping;    // a pump (or the end) runs: receives draw on its budget
    ReceiveBudget budget;
    uint64_t heldBytes;  // the ring capacities of all links
};

NetworkState g_net{};
const SocketCalls* g_calls = nullptr;
NetworkBounds g_bounds = kNetworkBounds;

const SocketCalls& Calls() {
    if (!g_calls) g_calls = DefaultSocketCalls();
    return *g_calls;
}

void LogSocketError(const char* what) { LogPrintf("ネットワークログ。%s[%d]", what, Calls().lastError()); }

// A fresh budget: a pump's, the end's, or one direct receive's. Receives on
// socket messages between pumps draw on what the last pump left, so a peer
// feeding messages can never hold the window's message loop.
void OpenBudget() { g_net.budget = ReceiveBudget{g_bounds.pumpBytes, Calls().milliseconds()}; }

bool BudgetSpent() {
    return g_net.budget.bytesLeft == 0 || Calls().milliseconds() - g_net.budget.startMs >= g_bounds.pumpMs;
}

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

// Takes back the last `bytes` written.
void UnwriteBytes(NetRing& ring, uint32_t bytes) {
    ring.write = ring.write >= bytes ? ring.write - bytes : ring.write + ring.capacity - bytes;
    ring.used -= bytes;
}

// GrowRing's refusal when the rings of all links would pass their bound.
constexpr int kOverAllLinks = -2;

uint64_t HeldBy(const NetworkLinkRecord& link) { return uint64_t(link.receive.capacity) + link.send.capacity; }

void FreeRing(NetRing& ring);
void DropPartialAndClose(NetworkLinkRecord& link);

// The link whose rings hold the most memory (the one that has held it longest among
// equals), or null when no link holds any.
NetworkLinkRecord* LargestHolder() {
    NetworkLinkRecord* largest = nullptr;
    // The list runs newest first: the oldest is nearest the tail.
    for (ListNode* n = g_net.tail.prev; n != &g_net.head; n = n->prev) {
        auto* link = static_cast<NetworkLinkRecord*>(n->data);
        if (HeldBy(*link) > 0 && (!largest || HeldBy(*link) > HeldBy(*largest))) largest = link;
    }
    return largest;
}

// Ends a link that holds memory another link needs under the bound of all links, and gives
// all of it back, blocks not yet taken included: a peer whose blocks the program leaves
// unread, or that never reads what it is sent, must not shut every other link out.
void EndHoldingLink(NetworkLinkRecord& link) {
    LogPrintf("全ての接続の受信・送信データの合計が上限(%u byte)を超えるので、最も多く(%llu byte)を保持する接続(%d)を閉じます",
              g_bounds.allLinksBytes, static_cast<unsigned long long>(HeldBy(link)), link.handle);
    DropPartialAndClose(link);
    link.receiveComplete = 0;
    FreeRing(link.receive);
    FreeRing(link.send);
}

// Makes room for `need` more bytes in one of owner's rings. The capacity at
// least doubles, so bytes arriving one block after another are copied a bounded
// number of times in all (not the whole ring again for every block), and never
// passes `limit`. When the bound of all links' rings leaves too little, the links
// holding more than the owner are ended, the largest first; when the owner holds the
// most, it gets no more (kOverAllLinks). The used bytes move to the start of the new
// block. 0, -1 (past the limit, no memory), kOverAllLinks.
int GrowRing(NetworkLinkRecord& owner, NetRing& ring, uint32_t need, uint64_t limit) {
    if (FreeBytes(ring) >= need) return 0;
    uint64_t least = uint64_t(ring.used) + need;
    if (least > limit || least > kTrackedMaxSize) return -1;
    while (g_net.heldBytes - ring.capacity + least > g_bounds.allLinksBytes) {
        NetworkLinkRecord* holder = LargestHolder();
        if (!holder || holder == &owner || HeldBy(*holder) <= HeldBy(owner)) return kOverAllLinks;
        EndHoldingLink(*holder);
    }
    const uint64_t othersHold = g_net.heldBytes - ring.capacity;
    uint64_t capacity = ring.capacity ? uint64_t(ring.capacity) * 2 : kRingFirstBytes;
    if (capacity < least) capacity = least;
    if (capacity > limit) capacity = limit;
    if (capacity > kTrackedMaxSize) capacity = kTrackedMaxSize;
    if (othersHold + capacity > g_bounds.allLinksBytes) capacity = g_bounds.allLinksBytes - othersHold;
    uint8_t* data = static_cast<uint8_t*>(TrackedAlloc(static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!data) return -1;
    g_net.heldBytes = othersHold + capacity;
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

// The u32 length whose first byte is at `at`, wrapping at the ring's end.
uint32_t LengthAt(const NetRing& ring, uint32_t at) {
    uint8_t bytes[kLengthBytes];
    for (uint8_t& b : bytes) {
        b = ring.data[at];
        if (++at == ring.capacity) at = 0;
    }
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void FreeRing(NetRing& ring) {
    g_net.heldBytes -= ring.capacity;
    TrackedFree(ring.data);
    ring = NetRing{};
}

// Gives a large ring's memory back once it has emptied.
void ShrinkEmptyRing(NetRing& ring) {
    if (ring.used == 0 && ring.capacity > kRingKeptBytes) FreeRing(ring);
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
// stream cannot be followed past it, so the link ends here. Its length and
// what came after it leave the ring; the whole blocks before it stay to be taken.
void DropPartialAndClose(NetworkLinkRecord& link) {
    UnwriteBytes(link.receive, link.receive.used - link.receiveComplete);
    link.receiveHeader = 0;
    link.receiveMissing = 0;
    FailLink(link);
    link.connected = 0;
    link.pending = 0;
    if (link.socket != kNoSocket) Calls().close(link.socket);  // a peer may have closed it already
    link.socket = kNoSocket;
}

void RefuseBlock(NetworkLinkRecord& link, uint32_t length) {
    LogPrintf("受信データのサイズが上限を超えています、接続を閉じます(データサイズ %u byte)", length);
    DropPartialAndClose(link);
}

// Whether the link is still waiting for its connect to be answered.
bool Connecting(const NetworkLinkRecord& link) { return link.pending && !link.connected; }

// Follows the framing over `fresh` bytes just written to the ring: whole
// blocks join the front part, a length past the limit ends the link. The bytes
// after the whole blocks are always the one block under way, so its length
// starts right behind them. 1 when a block became whole, 0, -1 when refused.
int FrameArrivedBytes(NetworkLinkRecord& link, uint32_t fresh) {
    NetRing& ring = link.receive;
    int completed = 0;
    while (fresh) {
        if (link.receiveHeader < kLengthBytes) {
            uint32_t take = kLengthBytes - link.receiveHeader;
            if (take > fresh) take = fresh;
            link.receiveHeader += take;
            fresh -= take;
            if (link.receiveHeader < kLengthBytes) break;
            uint32_t at = ring.read + link.receiveComplete;
            if (at >= ring.capacity) at -= ring.capacity;
            uint32_t length = LengthAt(ring, at);
            if (length > kMaxNetworkBlockBytes) {
                RefuseBlock(link, length);
                return -1;
            }
            link.receiveBlockSize = length;
            link.receiveMissing = length;
        } else {
            uint32_t take = link.receiveMissing < fresh ? link.receiveMissing : fresh;
            link.receiveMissing -= take;
            fresh -= take;
        }
        if (link.receiveHeader == kLengthBytes && link.receiveMissing == 0) {
            link.receiveComplete += kLengthBytes + link.receiveBlockSize;
            link.receiveHeader = 0;
            completed = 1;
        }
    }
    return completed;
}

// Receives until the socket has nothing more, a block became whole and a
// message is waiting, the budget is spent, or the link holds as many unread
// bytes as it may (the last two leave the read pending for a later pump).
// Each receive takes what the ring has room for, lengths and bodies alike,
// never peeking: bytes left in the socket would bring the read notification
// back at once. 0, or -1 on failure.
int ReceiveBlocks(NetworkLinkRecord& link) {
    NetRing& ring = link.receive;
    for (;;) {
        if (BudgetSpent() || ring.used >= g_bounds.unreadBytes) return 0;
        // The receive ring grows only once it is full, doubling: it holds at
        // most twice the bytes that arrived (or its first 4 KB), whatever a
        // length announces, and never more than the cap of unread bytes.
        const int grown = FreeBytes(ring) == 0 ? GrowRing(link, ring, 1, g_bounds.unreadBytes) : 0;
        if (grown == kOverAllLinks) {
            // Every link together holds all it may and this one holds the most: wanting more,
            // it is ended (its whole blocks stay to be taken, until a link that holds less
            // needs their memory).
            LogPrintf("全ての接続の受信・送信データの合計が上限(%u byte)を超えるので接続を閉じます", g_bounds.allLinksBytes);
            DropPartialAndClose(link);
            return -1;
        }
        if (grown != 0) {
            LogPrintf("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", ring.used);
            FailLink(link);
            return -1;
        }
        uint32_t piece = ContiguousFree(ring);
        if (piece > kReceivePieceBytes) piece = kReceivePieceBytes;
        if (piece > g_bounds.unreadBytes - ring.used) piece = g_bounds.unreadBytes - ring.used;
        if (piece > g_net.budget.bytesLeft) piece = g_net.budget.bytesLeft;
        int got = Calls().receive(link.socket, ring.data + ring.write, static_cast<int>(piece), 0);
        if (got == kSocketFailed) {
            LogSocketError("recvのエラー in RecvSocket");
            FailLink(link);
            return -1;
        }
        if (got <= 0) {  // nothing more for now, or the peer has closed
            link.readReady = 0;
            return 0;
        }
        AdvanceWrite(ring, static_cast<uint32_t>(got));
        g_net.budget.bytesLeft -= static_cast<uint32_t>(got);
        int completed = FrameArrivedBytes(link, static_cast<uint32_t>(got));
        if (completed < 0) return -1;
        // Once blocks are whole, waiting messages go first: a fast peer cannot hold the frame.
        if (completed && Calls().messageWaiting(g_net.window)) return 0;
    }
}

// Sends from the send ring until it is empty or the socket would block. A
// link still connecting keeps its blocks until the connect is answered.
int SendBlocks(NetworkLinkRecord& link) {
    if (Connecting(link)) return 0;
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
    ShrinkEmptyRing(link.send);
    return 0;
}

// Appends a framed block to the send ring; 0, -1, or kNetworkSendWouldExceed when the
// link's queue or all links' rings would pass their bounds (nothing queued).
int QueueBlock(NetworkLinkRecord& link, const void* data, uint32_t bytes) {
    if (bytes > kMaxNetworkBlockBytes) return -1;
    if (uint64_t(link.send.used) + kLengthBytes + bytes > g_bounds.sendBytes) return kNetworkSendWouldExceed;
    const int grown = GrowRing(link, link.send, kLengthBytes + bytes, g_bounds.sendBytes);
    if (grown == kOverAllLinks) return kNetworkSendWouldExceed;
    if (grown != 0) return -1;
    uint8_t length[kLengthBytes] = {uint8_t(bytes), uint8_t(bytes >> 8), uint8_t(bytes >> 16), uint8_t(bytes >> 24)};
    PutBytes(link.send, length, kLengthBytes);
    PutBytes(link.send, data, bytes);
    return 0;
}

// The length of the oldest whole block, or -1.
long NextBlockSize(const NetworkLinkRecord& link) {
    if (link.receiveComplete < kLengthBytes) return -1;
    return static_cast<long>(LengthAt(link.receive, link.receive.read));
}

// Moves the oldest whole block into buffer: its length, or -1 (none, or longer than bytes).
long TakeBlock(NetworkLinkRecord& link, void* buffer, uint32_t bytes) {
    long length = NextBlockSize(link);
    if (length < 0 || static_cast<uint32_t>(length) > bytes) return -1;
    TakeBytes(link.receive, nullptr, kLengthBytes);
    TakeBytes(link.receive, buffer, static_cast<uint32_t>(length));
    link.receiveComplete -= kLengthBytes + static_cast<uint32_t>(length);
    ShrinkEmptyRing(link.receive);
    return length;
}

// A free slot's record with its handle, not yet in the table; null after logging why not.
NetworkLinkRecord* NewLink() {
    int slot = 0;
    while (slot < kNetworkLinkSlots && g_net.links[slot]) ++slot;
    if (slot == kNetworkLinkSlots) {
        LogAdd("空きソケットデータがなかったので accept を拒否しました \n");
        return nullptr;
    }
    auto* link = static_cast<NetworkLinkRecord*>(TrackedCalloc(sizeof(NetworkLinkRecord), __FILE__, __LINE__));
    if (!link) {
        LogAdd("ソケット用のメモリの確保に失敗しました\n");
        return nullptr;
    }
    link->handle = slot;  // the slot until AddLink makes the handle
    return link;
}

// Puts a new link with its socket in the table: its handle.
int AddLink(NetworkLinkRecord* link) {
    int slot = link->handle;
    link->inUse = 1;
    link->receiveBuffering = 1;
    link->sendBuffering = 1;
    link->pending = 1;
    link->check = g_net.checkCounter;
    g_net.checkCounter = (g_net.checkCounter + 1) & 0x7FF;
    link->handle = kNetworkHandleKind | (link->check << 16) | slot;
    g_net.links[slot] = link;
    ++g_net.linkCount;
    AddListNode(&g_net.head, &link->node, link->handle, link);
    return link->handle;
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

// Accepts on the listening socket: the new link, or null.
NetworkLinkRecord* AcceptLink() {
    if (!g_net.started) return nullptr;
    NetworkLinkRecord* link = NewLink();
    if (!link) return nullptr;
    link->socket = Calls().accept(g_net.listening, link->peerAddress, &link->peerPort);
    if (link->socket == kNoSocket) {
        LogSocketError("acceptに失敗しました");
        TrackedFree(link);
        return nullptr;
    }
    if (Calls().asyncSelect(link->socket, g_net.window, kSocketMessage, kLinkEvents) != 0) {
        LogSocketError("WSAAsyncSelectのエラー in AcceptNetWork");
        Calls().close(link->socket);
        TrackedFree(link);
        return nullptr;
    }
    link->connected = 1;
    AddLink(link);
    return link;
}

// The receive step on the current budget.
int Receive(int handle) {
    NetworkLinkRecord* link = UsableLink(handle, "RecvSocket");
    if (!link) return -1;
    if (!link->receiveBuffering || g_net.receiving) return 0;
    g_net.receiving = 1;
    int result = ReceiveBlocks(*link);
    g_net.receiving = 0;
    return result;
}

// Closes a link after its last receive and send, on the current budget.
int CloseLink(int handle) {
    NetworkLinkRecord* link = FindLink(handle, "CloseNetworkLink");
    if (!link) return -1;
    if (!link->error) {
        link->readReady = 1;
        Receive(handle);
        if (!link->error) SendSocket(handle);
    }
    if (link->socket != kNoSocket) Calls().close(link->socket);
    FreeLink(link);
    return 0;
}

}  // namespace

int HandleSocketMessage(intptr_t lparam, uintptr_t wparam) {
    if (!g_net.started) return 0;
    uint32_t event = static_cast<uint32_t>(lparam) & 0xFFFF;
    uint32_t error = (static_cast<uint32_t>(lparam) >> 16) & 0xFFFF;
    NetSocket socket = static_cast<NetSocket>(wparam);
    // Accept notifications come from the listening socket, which is no link.
    if (event == kSocketAccept && socket == g_net.listening) {
        AcceptLink();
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
            Receive(link->handle);
            break;
        case kSocketWrite:
            SendSocket(link->handle);
            break;
        case kSocketAccept:
            AcceptLink();
            break;
        case kSocketConnect:
            if (error == 0) {
                link->connected = 1;
            } else if (Connecting(*link)) {
                // The connect was refused or timed out: the link will never open.
                LogPrintf("ネットワークログ。connectに失敗しました[%u]", error);
                FailLink(*link);
                link->pending = 0;
            }
            break;
        case kSocketClose:
            // What the peer sent before closing is kept.
            if (!link->error) {
                link->readReady = 1;
                Receive(link->handle);
            }
            link->connected = 0;
            link->pending = 0;
            break;
        default:
            break;
    }
    return 1;
}

}  // namespace pusher_engine

int AcceptNetWork() {
    NetworkLinkRecord* link = AcceptLink();
    if (!link) return -1;
    link->taken = 1;
    return link->handle;
}

int RecvSocket(int handle) {
    if (!g_net.pumping) OpenBudget();
    return Receive(handle);
}

int SendSocket(int handle) {
    NetworkLinkRecord* link = UsableLink(handle, "SendSocket");
    if (!link) return -1;
    if (!link->sendBuffering) return 0;
    return SendBlocks(*link);
}

namespace pusher_engine {

int PumpNetworkMessages(int flag) {
    if (!g_net.started) return 0;
    if (flag == 1) {
        OpenBudget();
        g_net.pumping = 1;
        for (ListNode* n = g_net.head.next; n != &g_net.tail; n = n->next) {
            NetworkLinkRecord* link = static_cast<NetworkLinkRecord*>(n->data);
            if (link->error) continue;
            if (link->readReady) Receive(link->handle);
            if (!link->error && link->send.used) SendSocket(link->handle);
        }
    }
    // Read notifications among these draw on the budget above, or on what
    // the last pump left: the socket's own messages cannot keep this going.
    Calls().dispatchWindowMessages(g_net.window);
    g_net.pumping = 0;
    return 0;
}

}  // namespace pusher_engine

int CloseNetworkLink(int handle) {
    if (!g_net.started) return -1;
    if (!g_net.pumping) OpenBudget();
    return CloseLink(handle);
}

namespace pusher_engine {

int EndNetwork() {
    if (!g_net.started) return 0;
    LogAdd("ネットワーク関連の終了処理を行います \n");
    // One budget for every link's last receive.
    OpenBudget();
    g_net.pumping = 1;
    while (g_net.head.next != &g_net.tail) CloseLink(static_cast<NetworkLinkRecord*>(g_net.head.next->data)->handle);
    if (g_net.listening != kNoSocket) Calls().close(g_net.listening);
    Calls().endLibrary();
    g_net = NetworkState{};
    LogAdd("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

// ---------------------------------------------------------------- the public start-up and blocks

}  // namespace pusher_engine

int StartNetwork() {
    if (g_net.started) {
        LogAdd("ネットワークは既に開始されています\n");
        return -1;
    }
    intptr_t window = GetWindowLink().windowHandle();
    if (!window) {
        LogAdd("メインウインドウがないのでネットワークを開始できません\n");
        return -1;
    }
    if (Calls().startLibrary() != 0) {
        LogSocketError("WSAStartupのエラー in StartNetwork");
        return -1;
    }
    g_net = NetworkState{};
    InitListHead(&g_net.head, &g_net.tail);
    g_net.started = 1;
    g_net.window = window;
    g_net.listening = kNoSocket;
    OpenBudget();
    return 0;
}

int ListenNetwork(int port) {
    if (!g_net.started || g_net.listening != kNoSocket || port < 0 || port > 0xFFFF) return -1;
    uint16_t bound = 0;
    NetSocket s = Calls().listen(static_cast<uint16_t>(port), g_net.window, kSocketMessage, &bound);
    if (s == kNoSocket) {
        LogSocketError("listenのエラー in ListenNetwork");
        return -1;
    }
    g_net.listening = s;
    return bound;
}

int TakeAcceptedNetworkLink() {
    if (!g_net.started) return -1;
    // The list runs newest first: the oldest is nearest the tail.
    for (ListNode* n = g_net.tail.prev; n != &g_net.head; n = n->prev) {
        NetworkLinkRecord* link = static_cast<NetworkLinkRecord*>(n->data);
        if (!link->taken) {
            link->taken = 1;
            return link->handle;
        }
    }
    return -1;
}

int ConnectNetwork(const unsigned char address[4], int port) {
    if (!g_net.started || !address || port <= 0 || port > 0xFFFF) return -1;
    NetworkLinkRecord* link = NewLink();
    if (!link) return -1;
    link->socket = Calls().connect(address, static_cast<uint16_t>(port), g_net.window, kSocketMessage, kConnectEvents);
    if (link->socket == kNoSocket) {
        LogSocketError("connectのエラー in ConnectNetwork");
        TrackedFree(link);
        return -1;
    }
    std::memcpy(link->peerAddress, address, 4);
    link->peerPort = static_cast<uint16_t>(port);
    link->taken = 1;
    return AddLink(link);
}

int GetNetworkLinkState(int handle) {
    if (!g_net.started) return -1;
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    if (!link) return -1;
    if (link->error) return kNetworkLinkFailed;
    if (link->connected) return kNetworkLinkOpen;
    return link->pending ? kNetworkLinkConnecting : kNetworkLinkClosed;
}

int GetNetworkLinkPeer(int handle, unsigned char address[4], int* port) {
    if (!g_net.started) return -1;
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    if (!link) return -1;
    if (address) std::memcpy(address, link->peerAddress, 4);
    if (port) *port = link->peerPort;
    return 0;
}

int SendNetworkBlock(int handle, const void* data, int bytes) {
    NetworkLinkRecord* link = UsableLink(handle, "SendNetworkBlock");
    if (!link || bytes < 0 || (bytes > 0 && !data)) return -1;
    // What waits may have gone out since the last notification: room is made first.
    if (link->send.used && SendBlocks(*link) != 0) return -1;
    const int queued = QueueBlock(*link, data, static_cast<uint32_t>(bytes));
    if (queued == kNetworkSendWouldExceed) return kNetworkSendWouldExceed;  // the caller sends it again later
    if (queued != 0) {
        LogPrintf("送信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", bytes);
        return -1;
    }
    return SendBlocks(*link) == 0 ? 0 : -1;
}

int GetNetworkSendQueueBytes(int handle) {
    if (!g_net.started) return -1;
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    return link ? static_cast<int>(link->send.used) : -1;
}

int GetNetworkBlockSize(int handle) {
    if (!g_net.started) return -1;
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    return link ? static_cast<int>(NextBlockSize(*link)) : -1;
}

int TakeNetworkBlock(int handle, void* buffer, int bytes) {
    if (!g_net.started || bytes < 0) return -1;
    NetworkLinkRecord* link = FindLink(handle, nullptr);
    if (!link || (bytes > 0 && !buffer)) return -1;
    return static_cast<int>(TakeBlock(*link, buffer, static_cast<uint32_t>(bytes)));
}

namespace pusher_engine {

// ---------------------------------------------------------------- seams

void SetSocketCalls(const SocketCalls* calls) { g_calls = calls; }

void SetNetworkBounds(const NetworkBounds* bounds) { g_bounds = bounds ? *bounds : kNetworkBounds; }

const NetworkLinkRecord* GetNetworkLinkRecord(int handle) { return FindLink(handle, nullptr); }

int GetNetworkLinkCount() { return g_net.linkCount; }

}  // namespace pusher_engine
