// Intrusive doubly linked lists.
#include <doctest/doctest.h>

#include <vector>

#include "engine/core/list.h"

using namespace pusher_engine;

namespace {

// Keys from head to tail, checking every back link on the way.
std::vector<int> Keys(const ListNode& head, const ListNode& tail) {
    // The walk ends on the address of tail, not on a key, so the sentinels' own -1 never appears
    // in the result. REQUIRE ends the case on a null or wrong link before the loop can follow it
    // further.
    std::vector<int> keys;
    const ListNode* prev = &head;
    for (const ListNode* n = head.next; n != &tail; n = n->next) {
        REQUIRE(n != nullptr);
        REQUIRE(n->prev == prev);
        keys.push_back(n->key);
        prev = n;
    }
    REQUIRE(tail.prev == prev);
    return keys;
}

}  // namespace

TEST_CASE("list between two sentinels") {
    ListNode head, tail;
    REQUIRE(InitListHead(&head, &tail) == 0);
    CHECK(head.key == -1);
    CHECK(tail.key == -1);
    CHECK(head.prev == nullptr);
    CHECK(tail.next == nullptr);
    CHECK(Keys(head, tail).empty());

    int records[4] = {};
    ListNode nodes[4];
    // Each node goes in directly behind head, so keys 10, 11, 12 read back as 12, 11, 10. nodes[3]
    // stays unlinked for the subcases.
    for (int i = 0; i < 3; ++i) REQUIRE(AddListNode(&head, &nodes[i], 10 + i, &records[i]) == 0);
    CHECK(Keys(head, tail) == std::vector<int>{12, 11, 10});  // newest first
    CHECK(nodes[1].data == &records[1]);

    // doctest runs the case again from the top for each subcase, so every one starts from a fresh
    // 12, 11, 10.
    SUBCASE("insert after a middle node") {
        REQUIRE(AddListNode(&nodes[1], &nodes[3], 99, nullptr) == 0);
        CHECK(Keys(head, tail) == std::vector<int>{12, 11, 99, 10});
    }
    SUBCASE("remove first, middle and last") {
        CHECK(RemoveListNode(&nodes[1]) == 0);
        CHECK(Keys(head, tail) == std::vector<int>{12, 10});
        CHECK(RemoveListNode(&nodes[2]) == 0);
        CHECK(RemoveListNode(&nodes[0]) == 0);
        CHECK(Keys(head, tail).empty());
        CHECK(head.next == &tail);
    }
    SUBCASE("a removed node can be removed again harmlessly and added back") {
        REQUIRE(RemoveListNode(&nodes[1]) == 0);
        // The second removal must report -1 and leave the links between 12 and 10 as they are.
        CHECK(RemoveListNode(&nodes[1]) == -1);
        CHECK(Keys(head, tail) == std::vector<int>{12, 10});
        REQUIRE(AddListNode(&head, &nodes[1], 11, nullptr) == 0);
        CHECK(Keys(head, tail) == std::vector<int>{11, 12, 10});
    }
    SUBCASE("sentinels stay put") {
        CHECK(RemoveListNode(&head) == -1);
        CHECK(RemoveListNode(&tail) == -1);
        // Nothing may follow tail, so inserting behind it is refused.
        CHECK(AddListNode(&tail, &nodes[3], 5, nullptr) == -1);
        CHECK(Keys(head, tail) == std::vector<int>{12, 11, 10});
    }
}
