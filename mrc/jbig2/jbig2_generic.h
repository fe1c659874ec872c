// A bitmap as a lossless JBIG2 stream for a PDF JBIG2Decode filter.
#pragma once

#include "model/mrc_page.h"

#include <cstdint>
#include <vector>

namespace zevseg::mrc {

// The bytes of a PDF JBIG2Decode stream (embedded form: no file header, no
// end-of-page or end-of-file segment) holding `mask` losslessly: a page
// information segment and one immediate generic region segment (type 38),
// template 0, typical prediction off. A set bit codes as a 1, which the
// filter decodes as a black pixel, a 0 sample: an /ImageMask with its
// default /Decode [0 1] paints the set bits. Throws std::invalid_argument
// for an empty bitmap or one whose `bits` are shorter than its rows.
std::vector<uint8_t> encodeJbig2Generic(const Bitmap& mask);

} // namespace zevseg::mrc
