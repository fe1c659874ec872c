// A small pixel buffer owned by a test, seen the way the pre-filter sees the
// band buffer, and the one-byte planes its steps write into.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_view.h"

namespace zevtest {

// Value of one channel at buffer pixel (x, y), for pattern tables.
using ChannelPattern = uint8_t (*)(int32_t x, int32_t y);

struct PixelBuffer {
    int32_t width;
    int32_t rows;
    int32_t pixelBytes;
    std::vector<uint8_t> bytes;

    PixelBuffer(int32_t w, int32_t h, int32_t p = 3, uint8_t fill = 255)
        : width(w), rows(h), pixelBytes(p), bytes(static_cast<size_t>(w) * h * p, fill) {}

    uint8_t& at(int32_t x, int32_t y, int32_t channel) {
        return bytes[(static_cast<size_t>(y) * width + x) * pixelBytes + channel];
    }
    void fill(int32_t channel, ChannelPattern pattern) {
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                at(x, y, channel) = pattern(x, y);
            }
        }
    }
    zev::ImageView view() { return zev::ImageView{width, rows, width, pixelBytes, bytes.data()}; }
};

struct Plane {
    int32_t width;
    int32_t rows;
    std::vector<uint8_t> bytes;

    Plane(int32_t w, int32_t h, uint8_t fill = 0xA5)
        : width(w), rows(h), bytes(static_cast<size_t>(w) * h, fill) {}

    uint8_t at(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * width + x]; }
    uint8_t& at(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * width + x]; }
    zev::ImageView view() { return zev::ImageView{width, rows, width, 1, bytes.data()}; }
};

} // namespace zevtest
