// Intrusive doubly linked lists between two sentinel nodes.
//
// The owner embeds a ListNode in its record and keeps a head and a tail
// sentinel; walking from head.next until the tail visits the list, newest
// first when nodes are added after the head.
#pragma once

namespace pusher_engine {

struct ListNode {
    int key;     // the record's handle; -1 in the sentinels
    void* data;  // the record; null in the sentinels
    ListNode* prev;
    ListNode* next;
};

// An empty list: head.next = tail, tail.prev = head, the outer links null. 0 / -1.
int InitListHead(ListNode* head, ListNode* tail);
// Fills node with key and data and links it right after `after` (the head
// sentinel puts it at the front). -1 when `after` is the tail or not linked.
int AddListNode(ListNode* after, ListNode* node, int key, void* data);
// Unlinks node from its neighbours and clears its links, so removing it again
// does nothing. -1 (and no change) for a sentinel or a node in no list.
int RemoveListNode(ListNode* node);

}  // namespace pusher_engine
