// Pictures made from a page's areas: one 1-bit PNG per area mask, the
// full-page layers an MRC encoder takes, and an overlay for people.
#pragma once

#include <string>

#include "page_segmenter.h"
#include "pix_handle.h"

namespace zevseg_tool {

// The area's mask as a 1-bit image of its own box (its own grid).
PixPtr maskImage(const Area& area);

// Full-page 1-bit unions at page resolution, one for each kind, and the
// page-resolution strokes of the two-tone areas.
struct Layers {
    PixPtr text;     // two-tone masks (their 2 × 2 block edges included)
    PixPtr pictures; // continuous-tone masks, doubled
    PixPtr flat;     // flat-tone masks, doubled
    PixPtr textFine; // two-tone strokes recovered with each area's tone interval
};

// `rgb` is the page the library was fed: the tone intervals of the strokes
// refer to its pixels.
Layers buildLayers(PIX* rgb, const Segmentation& seg);

// The page with each kind tinted in its own colour, every box outlined, and a
// legend in a white margin below the page.
PixPtr drawOverlay(PIX* rgb, const Layers& layers, const Segmentation& seg, int dpi);

// Writes the image in a Leptonica IFF_* format through an OutputFile, so the
// file appears complete or not at all; false with `error` set when it cannot
// be written.
bool writeImage(const std::string& path, PIX* pix, int dpi, int format, std::string& error);

} // namespace zevseg_tool
