// Segments of a strip: every foreground component measured (box, pixel
// count, mean colour), continued from the strip above through the job's seam
// records, and small, close, aligned segments of one colour on one background
// grouped into one component.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"
#include "core/pool_block.h"
#include "core/vector_units.h"

namespace zev {

// Segments at least this large are never grouped nor linked across seams.
constexpr int32_t kSmallSegmentPixels = 2500;
// Rows or columns between box edges within which segments count as close.
constexpr int32_t kGroupingDistance = 25;
// Squared colour distance below which two segments count as one colour.
constexpr int32_t kGroupingColourDistance = 1875;

// One record per foreground component (segment index = label - b).
struct Segment {
    int32_t group;  // the segment's index; after grouping, its group's label
    int32_t top;    // first box row within the strip; negative when carried over the seam
    int32_t bottom; // last box row
    int32_t left;
    int32_t right;
    int32_t pixelCount; // including pixels carried over the seam
    int32_t meanBlue;
    int32_t meanGreen;
    int32_t meanRed;
    int32_t open;   // 1 while not reaching the strip's last row; after grouping, 0 for roots
    int32_t parent; // label of the pixel before the first pixel in raster order
    // Chunk sums are unsigned: a chunk is sized so that they fit 32 bits,
    // which a signed sum would not on wide pages.
    uint32_t sumBlue;
    uint32_t sumGreen;
    uint32_t sumRed;
    uint32_t chunkCount; // pixels in the current chunk
};

// stripImage holds the strip's samples (blue, green, red), labels the pixel
// label grid, each label standing for a component: newLabels[label] its
// number after the folding, n components of which b are background.
// Measures every segment, takes over what the seam records carry from the
// strip above, saves the seam records for the strip below and groups the
// segments; the grid then holds group labels. On success *segments owns the
// n - b records (release it after region creation) and *componentCount
// receives b + the number of groups. Returns 1, or 2 when the pool refuses
// the segment array, a row's run records or, with two segments or more, the
// grouping's working index; nothing is changed then. units chooses the
// build that sums the runs' samples; every build gives the same results.
int32_t measureSegments(PageJob* job, const ImageView* stripImage, const ImageView* labels,
                        const int32_t* newLabels, int32_t n, int32_t b, PoolArray<Segment>* segments,
                        int32_t* componentCount, VectorUnits units = VectorUnits::kWidest);

} // namespace zev
