// CCITT Group 4 coding of a bitmap: the raw coded data (no TIFF around it)
// that a PDF CCITTFaxDecode filter with /K -1 and /Columns width decodes, a
// set bit coding as black.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

// Empty on failure (an empty bitmap included).
std::vector<uint8_t> encodeG4(const Bitmap& bitmap);

} // namespace zevseg::mrc
