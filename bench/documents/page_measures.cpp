/*
 * Compares a page with its rendering and finds which pixels its pictures cover. Squared channel
 * differences are summed and turned into PSNR, over the whole page or inside a bitmap such as the
 * picture covers built here. Stroke quality is judged separately, by thresholding the luminance of
 * both images inside the text boxes. The JPEG size search reuses the whole-page PSNR on repeated
 * encodings of the page. Compared images must have the same dimensions, since the first one's size
 * drives the loops.
 */
#include "page_measures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "model/pixel_planes.h"
#include "model/psnr.h"
#include "page_images.h"

namespace zevseg::evaluate {

namespace {

constexpr int kDarkBelow = 128;

// The weights add up to 1000 and the 500 rounds to nearest, so white stays 255; pure red gives 76
// and counts as dark, pure green 150 and counts as light.
int luminance(const uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000; }

} // namespace

double psnr(const mrc::RgbImage& a, const mrc::RgbImage& b) {
    double error = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        error += d * d;
    }
    return mrc::psnrOf(error, static_cast<double>(a.pixels.size()));
}

double psnrWhere(const mrc::RgbImage& a, const mrc::RgbImage& b, const mrc::Bitmap& inside) {
    double error = 0;
    double samples = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (!mrc::bitAt(inside, x, y)) {
                continue;
            }
            // The offset from the first image's width is used for both images.
            const size_t i = (static_cast<size_t>(y) * a.width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(a.pixels[i + c]) - b.pixels[i + c];
                error += d * d;
            }
            // Samples are channel values, three to a pixel, to match the three squared differences
            // added above.
            samples += 3;
        }
    }
    return mrc::psnrOf(error, samples);
}

StrokeMeasure measureStrokes(const mrc::RgbImage& original, const mrc::RgbImage& rendered,
                             const std::vector<mrc::SegmentedArea>& twoTone) {
    // Boxes overlap; each page pixel counts once.
    std::vector<uint8_t> inBox(static_cast<size_t>(original.width) * original.height, 0);
    for (const mrc::SegmentedArea& area : twoTone) {
        // Boxes are cut to the page: on a page 100 wide, left 90 with width 20 ends at 100, and
        // left -5 with width 20 fills columns 0 to 14.
        const int x1 = std::min(original.width, area.left + area.width);
        const int y1 = std::min(original.height, area.top + area.height);
        for (int y = std::max(0, area.top); y < y1; ++y) {
            std::fill(inBox.begin() + static_cast<std::ptrdiff_t>(y) * original.width +
                          std::max(0, area.left),
                      inBox.begin() + static_cast<std::ptrdiff_t>(y) * original.width + x1, 1);
        }
    }
    int64_t dark = 0, keptDark = 0, light = 0, falseDark = 0;
    for (size_t i = 0; i < inBox.size(); ++i) {
        if (inBox[i] == 0) {
            continue;
        }
        // The original alone decides which group a pixel belongs to; the rendering only decides
        // whether it was kept or wrongly darkened.
        const bool wasDark = luminance(original.pixels.data() + 3 * i) < kDarkBelow;
        const bool isDark = luminance(rendered.pixels.data() + 3 * i) < kDarkBelow;
        if (wasDark) {
            ++dark;
            keptDark += isDark ? 1 : 0;
        } else {
            ++light;
            falseDark += isDark ? 1 : 0;
        }
    }
    StrokeMeasure measure;
    // A group without pixels keeps its default, so a page with no boxes scores as perfect: 1 kept,
    // 0 false dark.
    if (dark > 0) {
        measure.kept = static_cast<double>(keptDark) / static_cast<double>(dark);
    }
    if (light > 0) {
        measure.falseDark = static_cast<double>(falseDark) / static_cast<double>(light);
    }
    return measure;
}

namespace {

// Marks the box's pixels that `clip` (over the box at any resolution; empty:
// all of them) lets through.
void markClipped(mrc::Plane& cover, int left, int top, int width, int height, const mrc::Bitmap& clip) {
    for (int dy = 0; dy < height; ++dy) {
        for (int dx = 0; dx < width; ++dx) {
            const int x = left + dx;
            const int y = top + dy;
            // Only the right and bottom edges are cut here, so left and top must not be negative.
            if (x >= cover.width || y >= cover.height) {
                continue;
            }
            const bool inside =
                clip.bits.empty() ||
                mrc::bitAt(clip, static_cast<int>(static_cast<int64_t>(dx) * clip.width / width),
                           static_cast<int>(static_cast<int64_t>(dy) * clip.height / height));
            if (inside) {
                cover.row(y)[x] = 1;
            }
        }
    }
}

} // namespace

mrc::Bitmap pictureCover(const mrc::MrcPage& page) {
    mrc::Plane cover(page.width, page.height);
    for (const mrc::PictureLayer& picture : page.pictures) {
        markClipped(cover, picture.left, picture.top, picture.width, picture.height, picture.clip);
    }
    for (const mrc::FlatLayer& flat : page.flats) {
        // An empty clip means the whole box to markClipped, so a flat without a picture area has
        // to be skipped here or all of its box would count as picture.
        if (!flat.pictureArea.bits.empty()) {
            markClipped(cover, flat.left, flat.top, flat.width, flat.height, flat.pictureArea);
        }
    }
    return mrc::bitmapWhere(cover, 1);
}

mrc::Bitmap pictureCover(const mrc::MrcPage& page, const mrc::PictureLayer& picture) {
    mrc::Plane cover(page.width, page.height);
    markClipped(cover, picture.left, picture.top, picture.width, picture.height, picture.clip);
    return mrc::bitmapWhere(cover, 1);
}

size_t jpegBytesForPsnr(const mrc::RgbImage& page, double target) {
    int low = 1;
    int high = 100;
    // Quality 100 is coded first and not tested against the target; its size stands if no lower
    // quality reaches it.
    size_t bytes = encodeJpeg(page, high).size();
    // Bisection, relying on PSNR rising with quality. bytes is always the size at quality high:
    // the first trial is 50, then 25 if it reached the target or 75 if not, and at most seven
    // trials follow the first encoding.
    while (low < high) {
        const int quality = (low + high) / 2;
        const std::vector<uint8_t> data = encodeJpeg(page, quality);
        if (psnr(page, decodeJpeg(data)) >= target) {
            high = quality;
            bytes = data.size();
        } else {
            low = quality + 1;
        }
    }
    return bytes;
}

} // namespace zevseg::evaluate
