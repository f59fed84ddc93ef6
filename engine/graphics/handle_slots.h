// handle_slots.h - the slot and check-value rules shared by the handle tables
// of graphics (lights, user shaders): a record table of `Capacity` pointers
// with a live count and a high-water mark one past the highest slot in use.
//
// A handle is ((check | kind >> 16) << 16) | slot: bit 31 clear, the kind in
// bits 27 to 30, an 11-bit check value counting 0 to 2047 per kind, the slot
// in bits 0 to 15. Records keep their check value in a `check` member.
#pragma once

#include <cstdint>

namespace pusher_engine {

inline constexpr int kHandleCheckMask = 0x7FF;

inline int32_t MakeHandle(int32_t kind, uint32_t check, int slot) {
    return int32_t(((check & kHandleCheckMask) | uint32_t(kind) >> 16) << 16) | slot;
}

// The next check value after `check` (wraps after 2047).
inline int32_t NextHandleCheck(int32_t check) { return (check + 1) & kHandleCheckMask; }

// The slot a new record takes: the high-water slot while below capacity, else
// the first empty one; -1 when every slot is in use.
template <class Record>
int FreeHandleSlot(Record* const* slots, int capacity, int highWater) {
    if (highWater < capacity) return highWater;
    for (int slot = 0; slot < capacity; ++slot)
        if (!slots[slot]) return slot;
    return -1;
}

// Puts a new record into `slot` of a table with `slots`, `liveCount`,
// `highWater` and `nextCheck`: its check value and handle are set from the
// table's counter, the counts raised.
template <class Table, class Record>
void PlaceHandleRecord(Table& t, Record* r, int slot, int32_t kind) {
    r->check = uint32_t(t.nextCheck);
    t.nextCheck = NextHandleCheck(t.nextCheck);
    r->handle = MakeHandle(kind, r->check, slot);
    t.slots[slot] = r;
    ++t.liveCount;
    if (slot == t.highWater) ++t.highWater;
}

// The record a handle names, or null: sign, kind, slot range, occupancy and
// check value are tested.
template <class Record>
Record* LookUpHandle(Record* const* slots, int capacity, int32_t kind, int handle) {
    if (handle < 0 || (handle & 0x78000000) != kind) return nullptr;
    int slot = handle & 0xFFFF;
    if (slot >= capacity) return nullptr;
    Record* r = slots[slot];
    if (!r || (r->check & kHandleCheckMask) != uint32_t((handle >> 16) & kHandleCheckMask)) return nullptr;
    return r;
}

// The high-water mark after `slot` was emptied and the live count lowered.
template <class Record>
int LoweredHighWater(Record* const* slots, int slot, int highWater, int liveCount) {
    if (slot + 1 != highWater) return highWater;
    if (liveCount == 0) return 0;
    int top = slot;
    while (top > 0 && !slots[top - 1]) --top;
    return top;
}

}  // namespace pusher_engine
