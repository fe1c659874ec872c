// Random mask rows over a random strip, and the samples they select read
// pixel by pixel: the reference for the kernels that walk mask words.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "classify/mask_rows.h"
#include "core/image_view.h"
#include "core/region.h"

namespace zevtest {

struct MaskedSamples {
    std::vector<uint8_t> mask;
    std::vector<uint8_t> samples;
    zev::ImageView strip;
    zev::MaskRows rows;
    int32_t x0;
    int32_t y0;

    // Widths on both sides of whole bytes and words, rows enough for masks on
    // both sides of the pixel count at which the histograms spread over
    // copies, densities from clear to full (with long runs of one level)
    // and bits beyond the width set, which no kernel may take in.
    explicit MaskedSamples(std::mt19937& random) {
        const auto next = [&random](uint32_t range) { return static_cast<int32_t>(random() % range); };
        const int32_t width = 1 + next(300);
        const int32_t maskHeight = 1 + next(40);
        const int32_t firstRow = next(static_cast<uint32_t>(maskHeight));
        const int32_t rowCount = 1 + next(static_cast<uint32_t>(maskHeight - firstRow));
        const int32_t rowBytes = zev::maskRowBytes(width);
        const uint32_t densities[] = {0, 3, 50, 95, 100};
        const uint32_t density = densities[next(5)];
        mask.assign(static_cast<size_t>(rowBytes) * maskHeight, 0);
        for (int32_t y = 0; y < maskHeight; ++y) {
            for (int32_t x = 0; x < rowBytes * 8; ++x) {
                if (x >= width ? next(2) == 0 : static_cast<uint32_t>(next(100)) < density) {
                    mask[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                }
            }
        }
        // Three-byte samples, packed or every second one as in the band.
        const int32_t elementBytes = next(2) == 0 ? 3 : 6;
        x0 = next(5);
        y0 = next(3);
        const int32_t stride = x0 + width + next(3);
        samples.resize(static_cast<size_t>(stride) * (y0 + rowCount) * elementBytes);
        const bool runs = next(2) == 0;
        const uint8_t extremes[] = {0, 255};
        for (uint8_t& sample : samples) {
            sample = runs ? extremes[next(64) == 0 ? 1 : 0] : static_cast<uint8_t>(random());
        }
        strip = {stride, y0 + rowCount, stride, elementBytes, samples.data()};
        rows = {mask.data(), width, firstRow, rowCount};
    }

    // visit(x, y, blue, green, red) for every selected sample, pixel by pixel.
    template <typename Visit> void forEachSelected(Visit visit) const {
        const int32_t rowBytes = zev::maskRowBytes(rows.width);
        for (int32_t y = 0; y < rows.rows; ++y) {
            const uint8_t* maskRow = mask.data() + static_cast<size_t>(rows.firstRow + y) * rowBytes;
            for (int32_t x = 0; x < rows.width; ++x) {
                if (((maskRow[x / 8] >> (7 - x % 8)) & 1) != 0) {
                    const uint8_t* sample = zev::viewElement(strip, x0 + x, y0 + y);
                    visit(x, y, sample[0], sample[1], sample[2]);
                }
            }
        }
    }
};

} // namespace zevtest
