// Runs of equal values along a row of a strip's grids: the region steps
// visit a grid run by run, since a run changes boxes, parents and labels
// only at its ends.
#pragma once

#include <cstdint>

namespace zev {

// The last column of the run of values equal to row[x0], from column x0 of a
// row of `width` values.
template <typename Value> int32_t runEnd(const Value* row, int32_t x0, int32_t width) {
    const Value value = row[x0];
    int32_t x1 = x0;
    while (x1 + 1 < width && row[x1 + 1] == value) {
        ++x1;
    }
    return x1;
}

} // namespace zev
