/*
 * Keeps each table entry's children as a singly linked list threaded through arrays indexed by
 * entry. buildChildIndex fills the lists from the parent fields, gatherChildren copies one list
 * out in index order, and whole lists move to a new parent in two steps: relinkChildren detaches
 * and queues them, writeBackRelinks attaches them and updates the table.
 */
#include "classify/child_index.h"

#include <algorithm>

#include "zev_if.h"

namespace zev {
namespace {

constexpr uint64_t kLinkArrays = 4;

void appendList(ChildIndex* index, int32_t parent, int32_t first, int32_t last) {
    if (first == kNoEntry) {
        return;
    }
    if (index->lastChild[parent] == kNoEntry) {
        index->firstChild[parent] = first;
    } else {
        // A whole chain is spliced on by its ends alone. This relies on the last entry of every
        // list having kNoEntry as its next sibling.
        index->nextSibling[index->lastChild[parent]] = first;
    }
    index->lastChild[parent] = last;
}

void setParents(Region* table, const ChildIndex* index, int32_t first, int32_t parent) {
    for (int32_t k = first; k != kNoEntry; k = index->nextSibling[k]) {
        table[k].parent = parent;
    }
}

} // namespace

int32_t buildChildIndex(ChildIndex* index, const Region* table, int32_t count, MemPool* pool) {
    const auto entries = static_cast<uint64_t>(std::max(count, 0));
    index->links = PoolArray<int32_t>(pool, kLinkArrays * entries);
    if (!index->links) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    index->relinks = PoolArray<PendingRelink>(pool, entries);
    if (!index->relinks) {
        index->links.reset();
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    index->firstChild = index->links.data();
    index->lastChild = index->firstChild + entries;
    index->nextSibling = index->lastChild + entries;
    index->gathered = index->nextSibling + entries;
    index->pending = index->relinks.data();
    index->pendingCount = 0;
    // Only the first three of the four arrays need a start value; gathered is written before it is
    // read.
    std::fill_n(index->firstChild, 3 * entries, kNoEntry);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t parent = table[k].parent;
        if (table[k].kind != kKindFree && parent >= 0 && parent < count) {
            appendList(index, parent, k, k);
        }
    }
    return ZEV_IF_OK;
}

int32_t gatherChildren(ChildIndex* index, int32_t parent) {
    int32_t n = 0;
    for (int32_t k = index->firstChild[parent]; k != kNoEntry; k = index->nextSibling[k]) {
        // The buffer is shared by all entries, so the next call overwrites the children gathered
        // here.
        index->gathered[n++] = k;
    }
    // Lists are built in index order; only lists that took in another
    // region's children can be out of order.
    if (!std::is_sorted(index->gathered, index->gathered + n)) {
        // A list 7, 9 that took in entry 6 reads 7, 9, 6 and is sorted to 6, 7, 9.
        std::sort(index->gathered, index->gathered + n);
    }
    return n;
}

void relinkChildren(ChildIndex* index, int32_t from, int32_t to) {
    // The queue has one slot per table entry and no bounds check, so an entry should be relinked
    // at most once between write-backs.
    index->pending[index->pendingCount++] =
        PendingRelink{to, index->firstChild[from], index->lastChild[from]};
    index->firstChild[from] = kNoEntry;
    index->lastChild[from] = kNoEntry;
}

void writeBackRelinks(ChildIndex* index, Region* table) {
    for (int32_t r = 0; r < index->pendingCount; ++r) {
        const PendingRelink& relink = index->pending[r];
        setParents(table, index, relink.first, relink.to);
        appendList(index, relink.to, relink.first, relink.last);
    }
    index->pendingCount = 0;
}

void moveChildren(ChildIndex* index, Region* table, int32_t from, int32_t to) {
    relinkChildren(index, from, to);
    writeBackRelinks(index, table);
}

} // namespace zev
