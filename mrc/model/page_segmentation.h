// Runs a page through the segmentation library's public interface on the
// heap and copies its areas out. A page whose analysis would not fit the
// library's memory budget is analysed at half resolution (or less), so that
// no scanned page is refused; the areas come back in page pixels either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

enum class AreaKind { TwoTone, ContinuousTone, FlatTone };

// One area in page pixels. Its mask has one bit per maskScale × maskScale
// page pixels, starting at the box's top left corner; the box is the mask's
// size times maskScale, so it can reach up to maskScale − 1 pixels past the
// analysed page's right or bottom edge.
struct SegmentedArea {
    AreaKind kind = AreaKind::TwoTone;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int maskScale = 1;
    Bitmap mask;
    Rgb colour;     // foreground (two-tone) or the area's colour
    Rgb background; // two-tone areas only
    int toneLow = 0;
    int toneHigh = 255;
    int toneRgbIndex = 0; // the tone channel as an index into red, green, blue
};

struct PageSegmentation {
    int32_t status = 1; // the library's status of the last attempt (1: success)
    std::string failedCall;
    int analysisScale = 1; // page pixels per analysed pixel along each axis
    uint64_t peakPoolBytes = 0;
    std::vector<SegmentedArea> twoTone;
    std::vector<SegmentedArea> continuousTone;
    std::vector<SegmentedArea> flatTone;

    bool ok() const { return status == 1; }
};

// The pool bytes the library is expected to hold at its peak for a page of
// this size, with a safety margin: pages predicted above the budget are
// analysed at a lower resolution without trying the full one first.
uint64_t predictedPeakPoolBytes(int width, int height, int dpi);

// The lowest dpi the library accepts; a page is never analysed below it.
constexpr int kLowestAnalysisDpi = 38;

// Segments `page` (8-bit RGB) at `dpi`. Tries the full resolution unless the
// prediction rules it out, and on a memory refusal (status 2 or 3) retries
// with a 2 × 2 box-averaged copy at half the dpi, halving again while needed.
PageSegmentation segmentPage(const RgbImage& page, int dpi);

// As segmentPage, but starting at `firstScale` (1, 2, 4, ...) page pixels per
// analysed pixel: lets a caller force the reduced analysis.
PageSegmentation segmentPageFrom(const RgbImage& page, int dpi, int firstScale);

} // namespace zevseg::mrc
