// What the document evaluation measures on a page and its rendering.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mrc_page.h"
#include "model/page_segmentation.h"

namespace zevseg::evaluate {

// PSNR over all pixels and channels; 99 for identical images.
double psnr(const mrc::RgbImage& a, const mrc::RgbImage& b);

// PSNR over the page pixels where `inside` is set (a page-sized bitmap); 99
// when there are none or they agree.
double psnrWhere(const mrc::RgbImage& a, const mrc::RgbImage& b, const mrc::Bitmap& inside);

struct StrokeMeasure {
    double kept = 1.0; // of the original's dark pixels in the boxes, the share also dark in the rendering
    double falseDark = 0.0; // of the original's light pixels in the boxes, the share dark in the rendering
};

// Over the boxes of the two-tone areas, dark meaning luminance below 128.
StrokeMeasure measureStrokes(const mrc::RgbImage& original, const mrc::RgbImage& rendered,
                             const std::vector<mrc::SegmentedArea>& twoTone);

// The page pixels the pictures of a page paint, as a page-sized bitmap, with
// the areas of the pictures painted as the stencil of their ink.
mrc::Bitmap pictureCover(const mrc::MrcPage& page);
// The page pixels one of its pictures paints.
mrc::Bitmap pictureCover(const mrc::MrcPage& page, const mrc::PictureLayer& picture);

// The smallest whole-page JPEG (quality 1 … 100) whose PSNR reaches
// `target`, in bytes; the quality 100 bytes when none does.
size_t jpegBytesForPsnr(const mrc::RgbImage& page, double target);

} // namespace zevseg::evaluate
