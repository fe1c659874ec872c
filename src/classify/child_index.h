// The children of every table entry, kept as one list per entry so that the
// classification finds a region's children without scanning the table.
//
// The lists follow the table's parent fields, with one exception: the
// re-links made while one candidate is resolved are held back until
// writeBackRelinks, so that until then the table and the lists still show
// the parents the candidate's resolution started from.
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "core/pool_block.h"
#include "core/region.h"

namespace zev {

constexpr int32_t kNoEntry = -1;

// The children of `from`, taken out of its list, that are to get parent `to`.
struct PendingRelink {
    int32_t to;
    int32_t first;
    int32_t last;
};

struct ChildIndex {
    int32_t* firstChild;  // per entry
    int32_t* lastChild;   // per entry
    int32_t* nextSibling; // per entry
    int32_t* gathered;    // the children of one entry, in index order
    PendingRelink* pending;
    int32_t pendingCount;
    PoolArray<int32_t> links;
    PoolArray<PendingRelink> relinks;
};

// Lists the entries in use of table[0 ... count - 1] under their parents.
// Returns 1, or 2 when the pool refuses the index.
int32_t buildChildIndex(ChildIndex* index, const Region* table, int32_t count, MemPool* pool);

// Writes the children of parent into index->gathered in ascending index
// order and returns how many there are. Entries freed since the index was
// built may be among them.
int32_t gatherChildren(ChildIndex* index, int32_t parent);

// Every child of from is to get parent to once the re-links are written back.
void relinkChildren(ChildIndex* index, int32_t from, int32_t to);

// Gives every held-back re-link to the table and the lists.
void writeBackRelinks(ChildIndex* index, Region* table);

// Every child of from gets parent to at once.
void moveChildren(ChildIndex* index, Region* table, int32_t from, int32_t to);

} // namespace zev
