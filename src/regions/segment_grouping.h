// The grouping of a strip's segments: small open segments that lie close
// together, are aligned, share a colour and a background join one group.
#pragma once

#include <cstdint>

#include "regions/segments.h"

namespace zev {

// Whether segments j < k (in index order) pass the four tests of a pair;
// both must be small and open.
bool segmentsBelongTogether(const Segment& j, const Segment& k);

// Entries of the working index that groupSegments needs for count segments
// of a strip of u x rows samples.
uint64_t groupingIndexEntries(int32_t count, int32_t u, int32_t rows);

// Joins the groups of every pair that belongs together. Groups are the
// connected components of the pair test, and each group's root is its
// smallest index, so the result is that of testing every pair in index
// order, whatever order the pairs are tested in, and a pair already in one
// group needs no test. Grids of the segments' boxes find the pairs that can
// pass without testing the others. index holds groupingIndexEntries
// entries. Afterwards each segment's group link leads to its root.
void groupSegments(Segment* segments, int32_t count, int32_t u, int32_t rows, int32_t* index);

} // namespace zev
