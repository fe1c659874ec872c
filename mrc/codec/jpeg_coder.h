// JPEG coding of the page model's images through libjpeg, into memory, with
// optimised Huffman tables. An image whose pixels are all grey is coded with
// one component, which saves the two colour planes.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

enum class ChromaSampling {
    Half, // colour planes at half resolution along each axis (4:2:0)
    Full, // colour planes at full resolution (4:4:4)
};

struct JpegSettings {
    int quality = 50; // 1..100
    ChromaSampling chroma = ChromaSampling::Half;
};

struct JpegStream {
    std::vector<uint8_t> bytes; // a complete JFIF stream, empty on failure
    int components = 0;         // 1 (grey) or 3 (YCbCr)
};

// True when every pixel has red = green = blue.
bool isGrey(const RgbImage& image);

// Codes `image` (at least 1 × 1 pixel); on failure the stream's bytes are empty.
JpegStream encodeJpeg(const RgbImage& image, const JpegSettings& settings);

} // namespace zevseg::mrc
