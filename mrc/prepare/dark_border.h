// Dark borders: the scanner lid, a book edge or a table around the page,
// found on the sampled copy as dark regions that touch the image edge and
// run along a good part of one side. They are painted in the paper's colour
// on the prepared page; nothing is cropped.
#pragma once

#include <cstdint>
#include <vector>

#include "reduced_page.h"

namespace zevseg::mrc {

// One byte per sample of the copy, 1 inside a border (grown by a few
// pixels), 0 elsewhere.
std::vector<uint8_t> findDarkBorder(const ReducedPage& page, const Paper& paper);

} // namespace zevseg::mrc
