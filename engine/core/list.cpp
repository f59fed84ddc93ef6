// Intrusive doubly linked lists (see list.h).
#include "engine/core/list.h"

namespace pusher_engine {

int InitListHead(ListNode* head, ListNode* tail) {
    // With one node as both sentinels, the second assignment would overwrite the first and lose
    // the link to the tail.
    if (!head || !tail || head == tail) return -1;
    *head = ListNode{-1, nullptr, nullptr, tail};
    *tail = ListNode{-1, nullptr, head, nullptr};
    return 0;
}

int AddListNode(ListNode* after, ListNode* node, int key, void* data) {
    if (!after || !node || !after->next || node == after) return -1;
    ListNode* next = after->next;
    node->key = key;
    node->data = data;
    node->prev = after;
    node->next = next;
    next->prev = node;
    after->next = node;
    return 0;
}

int RemoveListNode(ListNode* node) {
    // A sentinel lacks one link and a removed node both, so linked nodes have two neighbours and
    // need no end cases.
    if (!node || !node->prev || !node->next) return -1;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
    return 0;
}

}  // namespace pusher_engine
