// Cell labelling: the activity map cut into connected components, active
// cells joined through all eight neighbours and flat cells through the four
// edge neighbours, continuing the components of the previous band.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/pool.h"

namespace zev {

// activity has byte elements (0 or 1), labels i32 elements, both of the same
// shape. carriedActivity and carriedLabels hold one value per cell column: the
// previous band's last cell row, read as the row above row 0 and replaced by
// this band's last row. Returns 1, or 2 when the pool refuses a working block
// (then neither the label grid nor the carried rows are written).
int32_t labelCells(const ImageView* activity, const ImageView* labels, MemPool* pool,
                   uint8_t* carriedActivity, int32_t* carriedLabels);

// out[j] = the number of labels[j] when the labels of the row are numbered 0,
// 1, 2, ... in the order of first occurrence from the left. numberOf is
// scratch indexed by label, with an entry for every label in the row.
void renumberByFirstOccurrence(const int32_t* labels, int32_t count, int32_t* numberOf, int32_t* out);

} // namespace zev
