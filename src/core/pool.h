// The job's memory pool: every block the library uses comes from the host's
// hooks through here, carries its gross size in a 4-byte big-endian header and
// counts against a fixed budget.
#pragma once

#include <cstdint>

#include "zev_if.h"

namespace zev {

#pragma pack(push, 4)
struct MemPool {
    ZEV_IF_MemHooks* hooks;
    uint32_t total; // gross bytes held, headers included
};
#pragma pack(pop)

constexpr uint32_t kPoolBudget = ZEV_IF_MEMORY_BUDGET;
constexpr uint32_t kPoolHeaderBytes = 4;

// Host blocks must be at least 4-byte aligned: a misaligned block from the
// alloc hook is given back at once and the request counts as refused. A
// resize cannot be undone, so the realloc hook must keep that alignment.
// Sizes are taken as 64-bit so that a caller's size arithmetic can never wrap
// into a small block: anything whose gross size exceeds the budget is refused
// without calling the host.
void* poolAlloc(MemPool* pool, uint64_t n);
void poolFree(MemPool* pool, void* p);
void* poolRealloc(MemPool* pool, void* p, uint64_t n);

// Gross size recorded in a block's header.
uint32_t poolBlockGrossSize(const void* p);

} // namespace zev
