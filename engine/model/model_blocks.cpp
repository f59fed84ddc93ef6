// model_blocks.cpp - block lists and bit-row tables for the model loaders.
#include "engine/model/model_blocks.h"

#include <cstring>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"

namespace pusher_engine {

// Stores rows of bits in memory that is freed with the loader's block list, and reads them back as
// copies, merged rows, counts or bit numbers. InitBitRowTable takes a whole table from one
// AllocTrackedMemory block, so freeing the list ends the table too. It must succeed before the row
// calls, which take row and bit numbers unchecked. The flag byte closing each row drives rowsInUse
// and is kept out of merging, counting and listing.
void* AllocTrackedMemory(size_t size, TrackedMemoryBlock** head) {
    // Subtracting the header from the limit, rather than adding it to size, keeps a huge size from
    // wrapping around and passing the test.
    if (size > kTrackedMaxSize - sizeof(TrackedMemoryBlock)) {
        LogAdd("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    auto* block = static_cast<TrackedMemoryBlock*>(TrackedCalloc(sizeof(TrackedMemoryBlock) + size, __FILE__, __LINE__));
    if (!block) {
        LogAdd("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    block->data = block + 1;
    block->next = *head;
    *head = block;
    return block->data;
}

void FreeTrackedMemoryList(TrackedMemoryBlock** head) {
    TrackedMemoryBlock* block = *head;
    while (block) {
        // The link lies inside the block about to be freed, so it is read first.
        TrackedMemoryBlock* next = block->next;
        TrackedFree(block);
        block = next;
    }
    *head = nullptr;
}

int InitBitRowTable(BitRowTable* table, int bitCount, int rowCount, TrackedMemoryBlock** head) {
    if (bitCount < 0 || rowCount < 0) return -1;
    table->rowCount = rowCount;
    table->bitCount = bitCount;
    // 20 bits need 3 bytes, plus the flag byte: 4 per row.
    table->bytesPerRow = (bitCount + 7) / 8 + 1;
    table->rowsInUse = 0;
    const size_t bytes = (size_t(table->bytesPerRow) + 4) * size_t(rowCount);
    auto* area = static_cast<uint8_t*>(AllocTrackedMemory(bytes, head));
    if (!area) {
        LogAdd("ビットデータを格納するメモリの確保に失敗しました\n");
        return -1;
    }
    table->rows = area;
    table->rowWords = reinterpret_cast<uint32_t*>(area + size_t(table->bytesPerRow) * size_t(rowCount));
    return 0;
}

int SetBitRowBit(BitRowTable* table, int row, int bit) {
    uint8_t* bytes = table->rows + size_t(table->bytesPerRow) * size_t(row);
    // Bit 13 lands in byte 1 (13 >> 3) under mask 0x20 (13 & 7 = 5).
    bytes[bit >> 3] |= uint8_t(1u << (bit & 7));
    uint8_t& flag = bytes[table->bytesPerRow - 1];
    if (!flag) {
        flag = 1;
        ++table->rowsInUse;
    }
    return 0;
}

int CopyBitRowOut(const BitRowTable* table, int row, uint8_t* out) {
    const uint8_t* bytes = table->rows + size_t(table->bytesPerRow) * size_t(row);
    std::memcpy(out, bytes, size_t(table->bytesPerRow - 1));
    out[table->bytesPerRow - 1] = 0;
    return 0;
}

int StoreBitRow(BitRowTable* table, int row, const uint8_t* bytes) {
    uint8_t* dst = table->rows + size_t(table->bytesPerRow) * size_t(row);
    // Tested before the copy, which overwrites the old flag; a row already in use is not counted
    // twice.
    if (!dst[table->bytesPerRow - 1] && bytes[table->bytesPerRow - 1]) ++table->rowsInUse;
    std::memcpy(dst, bytes, size_t(table->bytesPerRow));
    return 0;
}

int OrBitRowInto(const BitRowTable* table, int row, uint8_t* bytes) {
    const uint8_t* src = table->rows + size_t(table->bytesPerRow) * size_t(row);
    for (int i = 0; i < table->bytesPerRow - 1; ++i) bytes[i] |= src[i];
    return 0;
}

// byteCount is the full row size, flag byte included, so a caller passes bytesPerRow and the flag
// is not counted.
int CountBufferBits(const uint8_t* bytes, int byteCount) {
    int count = 0;
    for (int i = 0; i < byteCount - 1; ++i) count += __builtin_popcount(bytes[i]);
    return count;
}

int ListBitRowBits(const BitRowTable* table, int row, uint16_t* out) {
    const uint8_t* bytes = table->rows + size_t(table->bytesPerRow) * size_t(row);
    int count = 0;
    for (int i = 0; i < table->bytesPerRow - 1; ++i) {
        unsigned b = bytes[i];
        while (b) {
            const int bit = __builtin_ctz(b);
            out[count++] = uint16_t(i * 8 + bit);
            // Clears the lowest set bit: 0b1010 yields 1, then 3, then ends. The caller's array
            // needs room for every set bit of the row.
            b &= b - 1;
        }
    }
    return count;
}

}  // namespace pusher_engine
