// The paper's colour across the page on tiles of about 1/10 inch, found on
// the sampled copy. A tile counts as paper when it is reached from tiles of
// the paper's colour through small steps only, is mostly light and has the
// paper's hue; tinted boxes, chart bars, pictures and flat fills fail one of
// these and take their background from the paper around them instead, so
// that levelling the page leaves their tones as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "reduced_page.h"

namespace zevseg::mrc {

struct BackgroundMap {
    int columns = 0;
    int rows = 0;
    int tileSize = 0;             // samples of the copy along each side of a tile
    std::vector<float> rgb;       // 3 values per tile, row by row: the paper's colour there
    std::vector<uint8_t> isPaper; // per tile: 1 when levelled from its own paper
    int paperTiles = 0;
    int protectedTiles = 0; // neither paper nor border
};

// `border` marks samples of dark borders, which take no part in the map.
BackgroundMap buildBackgroundMap(const ReducedPage& page, const std::vector<uint8_t>& border,
                                 const Paper& paper);

} // namespace zevseg::mrc
