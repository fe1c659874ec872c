// Runs of equal values along a row of a strip's grids: the region steps
// visit a grid run by run, since a run changes boxes, parents and labels
// only at its ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zev {

// Bytes a long run is compared in at a time: eight-byte words compared
// without a branch, where one compare and branch per value would hold a
// background run to a value a cycle.
constexpr int32_t kRunBlockBytes = 64;

template <typename Value> constexpr int32_t runBlockValues() {
    return kRunBlockBytes / static_cast<int32_t>(sizeof(Value));
}

// Whether the kRunBlockBytes bytes from values all hold value.
template <typename Value> bool blockOfValue(const Value* values, Value value) {
    using Unsigned = std::make_unsigned_t<Value>;
    // value in every lane of a word
    const uint64_t lanes = ~uint64_t{0} / std::numeric_limits<Unsigned>::max() * static_cast<Unsigned>(value);
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    uint64_t differ = 0;
    for (int32_t at = 0; at < kRunBlockBytes; at += static_cast<int32_t>(sizeof(uint64_t))) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        differ |= word ^ lanes;
    }
    return differ == 0;
}

// The end of a run of row[x1]'s value that goes on beyond column x1, taken a
// block at a time while whole blocks hold the value.
template <typename Value> int32_t longRunEnd(const Value* row, int32_t x1, int32_t width) {
    const Value value = row[x1];
    while (x1 + runBlockValues<Value>() < width && blockOfValue(row + x1 + 1, value)) {
        x1 += runBlockValues<Value>();
    }
    while (x1 + 1 < width && row[x1 + 1] == value) {
        ++x1;
    }
    return x1;
}

// The last column of the run of values equal to row[x0], from column x0 of a
// row of `width` values. Inlined into every scan, where a call per run would
// cost as much as the run's compares.
template <typename Value>
[[gnu::always_inline]] inline int32_t runEnd(const Value* row, int32_t x0, int32_t width) {
    const Value value = row[x0];
    // Short runs, as of specks and strokes, end before a block is read.
    const int32_t shortEnd = std::min(width - 1, x0 + runBlockValues<Value>());
    int32_t x1 = x0;
    while (x1 < shortEnd && row[x1 + 1] == value) {
        ++x1;
    }
    return x1 < shortEnd ? x1 : longRunEnd(row, x1, width);
}

} // namespace zev
