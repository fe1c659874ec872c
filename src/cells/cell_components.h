// Cell components: flat pockets inside active components are absorbed, then
// every component of the labelled cell grid gets one record that tells an
// active component its local background and a flat component its mean colour.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"
#include "core/pool.h"

namespace zev {

// States of a CellComponent.
constexpr int32_t kComponentInactive = 0;
constexpr int32_t kComponentActive = 1;
constexpr int32_t kComponentUnmet = 9;

// One record per cell label; the array index is the label.
struct CellComponent {
    int32_t state;
    int32_t label;
    // Active: the label met just left of the first cell in raster order, or
    // kNoParent when the component reaches column 0. Inactive: kNoParent when
    // it reaches column 0, else kParentPending.
    int32_t parent;
    int32_t meanBlue; // inactive components only; 0 otherwise
    int32_t meanGreen;
    int32_t meanRed;
    int32_t sumBlue; // running sums, 0 outside the colour count
    int32_t sumGreen;
    int32_t sumRed;
    int32_t cellCount;
};

// labels (i32 elements) and activity (byte elements) are the band's cell
// grids. Inactive components enclosed by one active component, touching
// neither column 0 nor the first or last cell row and enclosing nothing
// themselves, become part of it: both grids change in place. Returns 1 and
// sets *componentCount to the largest label present afterwards + 1, or 2 when
// the pool refuses a working table (grids and *componentCount unchanged).
int32_t absorbInnerPockets(const ImageView* labels, const ImageView* activity, MemPool* pool,
                           int32_t* componentCount);

// Fills components (one record per label, initialised by the caller to
// kComponentUnmet, own label, kParentPending, zeros) from the cell grids;
// samples has three-byte elements, blue, green, red. Returns the largest label
// present + 1, the number of records read and written.
int32_t describeComponents(const PageJob* job, CellComponent* components, const ImageView* labels,
                           const ImageView* activity, const ImageView* samples);

} // namespace zev
