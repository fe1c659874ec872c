// The page model: turns a scanned page and its segmentation into the layers
// of a compressed page (mrc_page.h). The segmentation may see a prepared
// copy of the page; every pixel the layers carry comes from the original.
#pragma once

#include <cstdint>
#include <string>

#include "model/mrc_page.h"
#include "model/page_segmentation.h"

namespace zevseg::mrc {

struct ModelOptions {
    // Feed the segmentation a prepared copy of the page (paper levelled to
    // white, dark borders filled), so that text on yellowed or unevenly lit
    // paper is found as text; false feeds the page as it is.
    bool prepare = true;
    // Page pixels per background pixel along each axis.
    int backgroundScale = 3;
    // Page pixels per picture pixel along each axis; 0 chooses for each
    // picture the largest of 1, 2 and 3 whose reduction renders faithfully.
    int pictureScale = 0;
    // 0: one stencil per text colour. Otherwise all text is one stencil
    // painted through a colour image at 1 / textColourScale of the page
    // resolution.
    int textColourScale = 0;
    // At most this many text colours; further areas join the closest one.
    int maxTextColours = 4;
    // Areas whose stroke colours differ by at most this much in every
    // channel share one text colour.
    int textColourDistance = 40;
    // Strokes are the pixels in the tone interval within this many pixels of
    // the area's mask; negative: anywhere in the area's box (measured: the
    // library's masks miss whole small glyph parts, and on bilevel pages the
    // box keeps every dark pixel at no more bytes).
    int strokeReach = -1;
    // Pixels around the strokes that the background fill treats as strokes
    // too, so that their anti-aliased edges leave no halo.
    int strokeGrowth = 1;
    // A flat area is painted as one colour only when the mean absolute
    // deviation of its pixels from that colour is at most this much and at
    // least flatShareWithin of them lie within flatTolerance of it in every
    // channel. Otherwise it is coded as a picture, unless its pixels deviate
    // by at most flatSmoothDetail on average from the mean of their
    // background cell: then it is smooth shading that the background keeps.
    double flatMeanDeviation = 8.0;
    int flatTolerance = 24;
    double flatShareWithin = 0.9;
    double flatSmoothDetail = 4.0;
};

struct ModelStatistics {
    bool prepared = false; // the segmentation saw the prepared page
    int analysisScale = 1; // 2: the page was analysed at half resolution
    uint64_t peakPoolBytes = 0;
    int twoToneAreas = 0;
    int continuousToneAreas = 0;
    int flatToneAreas = 0;
    int flatsAsPictures = 0;   // flat-tone areas with detail: coded as pictures
    int flatsInBackground = 0; // flat-tone areas with smooth shading: left to the background
    int twoTonePictures = 0;   // pictures painted as the stencil of their ink (flats)
    int64_t strokePixels = 0;
    double preparationMs = 0;
    double segmentationMs = 0;
    double modelMs = 0;
};

struct ModelResult {
    int32_t status = 1; // 1, or the library's status when it refused the page
    std::string error;  // why, when status is not 1
    MrcPage page;
    PageSegmentation segmentation; // the areas the layers were built from
    ModelStatistics statistics;

    bool ok() const { return status == 1; }
};

// Segments `analysed` (when null: the original, prepared when the options
// ask for it; else a copy of the same size whose pixels have not moved) and
// builds the layers from `original`. Same input, same layers.
ModelResult buildMrcPage(const RgbImage& original, int dpi, const ModelOptions& options,
                         const RgbImage* analysed = nullptr);

// The layers from a segmentation already made (in page pixels of `original`)
// of `analysed` (null: of `original` itself).
MrcPage buildLayers(const RgbImage& original, int dpi, const PageSegmentation& segmentation,
                    const ModelOptions& options, ModelStatistics* statistics = nullptr,
                    const RgbImage* analysed = nullptr);

} // namespace zevseg::mrc
