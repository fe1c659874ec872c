// Small generated pages with the kinds of content real scans carry: words of
// dark glyphs on white, a smooth noisy picture, a flat colour box, and light
// text on a dark box. Deterministic for a given seed.
#pragma once

#include <cstdint>

#include "support/page_feeder.h"

namespace zevtest {

// A page of width x height pixels at the given resolution; content sizes
// follow the resolution so that a page looks alike at any dpi.
TestPage makeMixedPage(int32_t width, int32_t height, int32_t resolution, uint32_t seed);

} // namespace zevtest
