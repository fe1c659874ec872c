/*
 * Wraps the host's alloc, realloc and free hooks so that the pool's running total matches the
 * blocks held. The host's block starts with a 4-byte size header and callers get the address just
 * after it, so a pointer must go back through poolFree or poolRealloc, which step back to the
 * header to find the size to subtract. Refusals return null and leave the total unchanged.
 */
#include "core/pool.h"

namespace zev {
namespace {

void writeGrossSize(uint8_t* header, uint32_t gross) {
    header[0] = static_cast<uint8_t>(gross >> 24);
    header[1] = static_cast<uint8_t>(gross >> 16);
    header[2] = static_cast<uint8_t>(gross >> 8);
    header[3] = static_cast<uint8_t>(gross);
}

// The header and every record in a block assume the host's block is at least
// 4-byte aligned.
bool isAligned(const void* block) { return reinterpret_cast<uintptr_t>(block) % kPoolHeaderBytes == 0; }

// The budget test counts everything held, including a block being resized.
bool fitsBudget(const MemPool* pool, uint64_t gross) { return uint64_t{pool->total} + gross <= kPoolBudget; }

} // namespace

uint32_t poolBlockGrossSize(const void* p) {
    const uint8_t* header = static_cast<const uint8_t*>(p) - kPoolHeaderBytes;
    return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
           uint32_t{header[3]};
}

void* poolAlloc(MemPool* pool, uint64_t n) {
    const uint64_t gross = n + kPoolHeaderBytes;
    // n is tested by itself because the sum can wrap: n = 2^64 - 1 gives a gross of 3, which would
    // fit.
    if (n > kPoolBudget || !fitsBudget(pool, gross)) {
        return nullptr;
    }
    const auto gross32 = static_cast<uint32_t>(gross);
    auto* block = static_cast<uint8_t*>(pool->hooks->alloc(pool->hooks->userData, gross32));
    if (block == nullptr) {
        return nullptr;
    }
    if (!isAligned(block)) {
        pool->hooks->free(pool->hooks->userData, block);
        return nullptr;
    }
    writeGrossSize(block, gross32);
    pool->total += gross32;
    return block + kPoolHeaderBytes;
}

void poolFree(MemPool* pool, void* p) {
    if (p == nullptr) {
        return;
    }
    // The size has to be read before the hook takes the block back.
    pool->total -= poolBlockGrossSize(p);
    pool->hooks->free(pool->hooks->userData, static_cast<uint8_t*>(p) - kPoolHeaderBytes);
}

void* poolRealloc(MemPool* pool, void* p, uint64_t n) {
    const uint64_t gross = n + kPoolHeaderBytes;
    // The old block is still in the total here, so growing 100 gross bytes to 200 needs 200 free
    // in the budget, not 100.
    if (n > kPoolBudget || !fitsBudget(pool, gross)) {
        return nullptr;
    }
    const auto gross32 = static_cast<uint32_t>(gross);
    // Read before the resize, since the old address may be invalid afterwards.
    const uint32_t oldGross = poolBlockGrossSize(p);
    auto* block = static_cast<uint8_t*>(
        pool->hooks->realloc(pool->hooks->userData, static_cast<uint8_t*>(p) - kPoolHeaderBytes, gross32));
    if (block == nullptr) {
        return nullptr;
    }
    writeGrossSize(block, gross32);
    pool->total = pool->total - oldGross + gross32;
    return block + kPoolHeaderBytes;
}

} // namespace zev
