// The text strokes of a page: for each two-tone area, the pixels of the
// original page whose tone channel lies in the area's tone interval, near
// the area's mask. The library's mask is built at half resolution and
// doubled, so it misses the thin and small parts of the text (i-dots,
// accents, hairline serifs); the tone interval on the page itself keeps them.
// Areas of close colours share one text colour. A stencil shows each of its
// pixels in one colour, so where that colour looks dark on light paper (or
// light on dark) only the pixels that look like it are strokes; the faint
// ones show the paper.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mrc_page.h"
#include "model/page_segmentation.h"
#include "model/pixel_planes.h"

namespace zevseg::mrc {

struct StrokeRules {
    int reach = -1;          // pixels around the mask that may hold strokes; < 0: the whole box
    int maxColours = 4;      // text colours at most (127 at the very most)
    int colourDistance = 40; // areas this close in every channel share a colour
};

// In TextStrokes::colourOf: a pixel of a stroke's tone that looks like the
// paper. No stencil paints it; the background is filled under it as under
// the strokes, so that it shows the paper around them.
constexpr uint8_t kLeftToPaper = 0xff;

struct TextStrokes {
    Plane colourOf;           // page-sized: 0 no stroke, kLeftToPaper, else 1 + the index of its text colour
    std::vector<Rgb> colours; // per text colour, the mean of its stroke pixels on the page
    std::vector<int64_t> pixels; // stroke pixels per text colour
};

// Page-sized: 1 within `reach` pixels of a two-tone area's mask.
Plane textNeighbourhood(const std::vector<SegmentedArea>& twoTone, int reach, int pageWidth, int pageHeight);

// Which text colour each two-tone area joins (indices into the colours the
// grouping makes); areas are taken largest first so that the main text
// colour seeds the first group.
std::vector<int> groupTextColours(const std::vector<SegmentedArea>& twoTone, const StrokeRules& rules);

// Light text on a flat area that the segmentation returned only as the
// counters of its letters: dark-on-light areas whose ink is the fill's own
// colour, inside its box. Each line of such counters becomes one area of
// light strokes on the fill (the line's rows grown by their height, across
// the fill's box), so that the letters are strokes instead of blurred
// background.
std::vector<SegmentedArea> lightTextAroundCounters(const std::vector<SegmentedArea>& twoTone,
                                                   const SegmentedArea& fill, const StrokeRules& rules);

// `analysed` is the page the segmentation saw (a prepared copy, its paper
// levelled, or the page itself): the tone intervals were measured on it, so
// it decides which pixels are strokes; their colours come from `page`.
// Pixels where `pictures` (page-sized) is not 0 are never strokes: the dark
// tones of a picture belong to the picture.
TextStrokes extractStrokes(const RgbImage& page, const RgbImage& analysed, const Plane& pictures,
                           const std::vector<SegmentedArea>& twoTone, const StrokeRules& rules);

} // namespace zevseg::mrc
