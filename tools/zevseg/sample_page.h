// A synthetic A4 page with the content an MRC segmenter meets on real
// scans: paragraphs of text, a coloured heading, white text on a dark box, a
// table with tinted cells, a continuous-tone picture, a flat colour block and
// a halftone-screened grey patch. The same seed gives the same page.
#pragma once

#include <cstdint>
#include <string>

#include "pix_handle.h"

namespace zevseg_tool {

// Renders the page at `dpi`; on failure returns null and says why.
PixPtr renderSamplePage(int dpi, uint32_t seed, const std::string& fontDir, std::string& error);

} // namespace zevseg_tool
