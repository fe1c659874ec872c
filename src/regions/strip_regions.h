// Region creation: every component of a strip becomes one region of the
// table, and small segments near the strip's top or bottom edge leave link
// records for the link join across the seam.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"
#include "regions/segments.h"

namespace zev {

// Segments ending or starting within this many rows of a strip edge leave
// links; linked segments on both sides of a seam must lie within this many
// rows of each other.
constexpr int32_t kLinkRows = 25;

// One record per half-resolution column of a strip: the small segment close
// to the strip edge at that column.
struct StripLink {
    int32_t distance; // rows between the segment and the strip edge
    int32_t pixelCount;
    int32_t meanBlue;
    int32_t meanGreen;
    int32_t meanRed;
    int32_t region; // table index of the segment's region; kNoLink: none
};

constexpr int32_t kNoLink = -1;

// Columns of a strip and records of each link array: half the page width.
inline int32_t stripColumns(const PageJob& job) { return job.width / 2; }

// Appends n kind-8 regions for the components of labels (u x rows i32 of
// component labels; 0 .. b - 1 background, b .. n - 1 groups of the
// segmentCount segments), with boxes, masks, first parents and segment
// counts, their tops moved down by stripTop; rewrites topLinks and
// bottomLinks (u records each). Returns 1, -1 when the table cannot grow, or
// 2 when a mask is refused (then no region is added).
int32_t createStripRegions(PageJob* job, const ImageView* labels, int32_t n, int32_t b,
                           const Segment* segments, int32_t segmentCount, int32_t stripTop,
                           StripLink* topLinks, StripLink* bottomLinks);

} // namespace zev
