// Page preparation: a copy of a scanned page made for the segmentation, with
// the paper levelled to white and dark borders (scanner lid, book edge)
// painted over, so that text on yellowed, unevenly lit or framed paper is
// found as text. The copy has the page's size and moves no pixel: boxes and
// masks found on it apply to the original page unchanged, and everything the
// results are applied to (colours, layers, documents) keeps using the
// original's pixels.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <vector>

namespace zevseg::mrc {

// The paper's colour across the page as the levelling took it to white, on
// tiles `tilePixels` page pixels wide, row by row, red, green, blue each.
struct PaperMap {
    int columns = 0;
    int rows = 0;
    int tilePixels = 0;
    std::vector<float> rgb;

    // The mean paper colour over the tiles that the box touches; white
    // when the map is empty.
    void paperUnder(int left, int top, int width, int height, float out[3]) const;
};

// A colour measured on the prepared page inside the box, as it was on the
// original page there: levelling scaled each channel by 255 over the paper.
void unlevelColour(const PaperMap& map, int left, int top, int width, int height, int rgb[3]);

// Where the dark borders were painted: one value per `factor` × `factor`
// block of page pixels, row by row, 1 inside a border.
struct BorderMask {
    int width = 0;
    int height = 0;
    int factor = 1;
    std::vector<uint8_t> values;

    bool at(int x, int y) const {
        return values[static_cast<size_t>(y / factor) * static_cast<size_t>(width) + x / factor] != 0;
    }
};

// What the preparation found on one page.
struct PreparationReport {
    uint8_t paper[3] = {255, 255, 255}; // the paper's estimated red, green, blue
    int64_t borderPixels = 0;           // page pixels painted as dark border
    int tiles = 0;                      // background tiles on the page
    int paperTiles = 0;                 // tiles levelled from their own paper
    int protectedTiles = 0;             // tiles that are not paper, levelled from the paper around them
    PaperMap paperMap;
    BorderMask borderMask;
};

// Prepares `height` rows of `width` red, green, blue bytes (`stride` bytes
// from one row to the next) at `dpi` into `out` (rows `outStride` bytes
// apart, the same size). `out` may be `rgb` itself. `report` may be null.
// False when a size, stride or pointer is invalid or memory runs out.
bool preparePage(const uint8_t* rgb, int width, int height, int stride, int dpi, uint8_t* out, int outStride,
                 PreparationReport* report);

// The same for a 32-bit Leptonica image; a new image, or null on failure.
PIX* preparePix(PIX* rgb, int dpi, PreparationReport* report);

// The same in place, for a caller that needs no more than the prepared page
// (colours go back to the original's through the report's paper map). False
// on failure, when the image may be partly prepared.
bool preparePixInPlace(PIX* rgb, int dpi, PreparationReport* report);

} // namespace zevseg::mrc
