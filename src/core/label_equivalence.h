// The equivalence table of a union-find labelling: entry k maps provisional
// label k to a smaller or equal label of the same component; an entry that
// maps to itself is a root, and joins always point the larger root at the
// smaller one.
#pragma once

#include <cstdint>

namespace zev {

inline int32_t findRoot(const int32_t* table, int32_t label) {
    while (table[label] != label) {
        label = table[label];
    }
    return label;
}

// Points the root reached from label at root, a smaller root, and every
// second entry on the way there too, so that later searches along this path
// are short.
inline void joinToRoot(int32_t* table, int32_t label, int32_t root) {
    bool pointThis = true;
    while (table[label] != label) {
        const int32_t next = table[label];
        if (pointThis) {
            table[label] = root;
        }
        pointThis = !pointThis;
        label = next;
    }
    table[label] = root;
}

} // namespace zev
