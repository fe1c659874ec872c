// The grouping of a strip's segments: small open segments that lie close
// together, are aligned, share a colour and a background join one group.
#pragma once

#include <cstdint>

#include "regions/segments.h"

namespace zev {

// Whether segments j < k (in index order) pass the four tests of a pair.
// Both must be small and open.
bool segmentsBelongTogether(const Segment& j, const Segment& k);

// Joins the groups of every passing pair by testing every pair in index
// order; afterwards each segment's group link leads to its group's root,
// the group's smallest index.
void groupSegmentsPairwise(Segment* segments, int32_t count);

} // namespace zev
