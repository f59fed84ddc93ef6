// model_blocks.h - block lists and bit-row tables for the model loaders.
//
// A load allocates many small blocks and drops them all at once: each block is
// chained to a list head owned by the caller and FreeTrackedMemoryList frees
// the whole chain. Bit-row tables (for each vertex, the bones or faces that
// touch it) are carved from such a list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pusher_engine {

// Block of a list: the data pointer and the next block, then the data.
struct TrackedMemoryBlock {
    void* data;
    TrackedMemoryBlock* next;
};

void* AllocTrackedMemory(size_t size, TrackedMemoryBlock** head);  // zero-filled data, or null (logged)
void FreeTrackedMemoryList(TrackedMemoryBlock** head);             // every block; the head becomes null

struct BitRowTable {
    int32_t rowsInUse;  // rows whose flag byte is set
    int32_t rowCount;
    int32_t bitCount;     // bits per row
    int32_t bytesPerRow;  // (bits + 7) / 8 + 1: the last byte is the row's in-use flag
    uint8_t* rows;
    uint32_t* rowWords;  // 4 bytes per row, right after the rows
};

int InitBitRowTable(BitRowTable* table, int bitCount, int rowCount, TrackedMemoryBlock** head);  // 0 / -1
int SetBitRowBit(BitRowTable* table, int row, int bit);                                          // 0
int CopyBitRowOut(const BitRowTable* table, int row, uint8_t* out);                              // bit bytes, then a 0 flag byte; 0
int StoreBitRow(BitRowTable* table, int row, const uint8_t* bytes);                              // whole row, flag included; 0
int OrBitRowInto(const BitRowTable* table, int row, uint8_t* bytes);                             // bit bytes only; 0
int CountBufferBits(const uint8_t* bytes, int byteCount);                                        // set bits of the first byteCount - 1 bytes
int ListBitRowBits(const BitRowTable* table, int row, uint16_t* out);                            // set bit numbers, ascending; their count

}  // namespace pusher_engine
