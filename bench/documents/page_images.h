// Reading page files and coding whole pages as JPEG, for the document
// evaluation and the page-model benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/mrc_page.h"
#include "pdf/coded_page.h"

namespace zevseg::evaluate {

struct PageFile {
    mrc::RgbImage image;
    int dpi = 0; // 0 when the file has none
};

// Any image Leptonica reads, as 8-bit RGB; false when it cannot be read.
bool readPage(const std::string& path, PageFile& page);
bool writePng(const std::string& path, const mrc::RgbImage& image, int dpi);

// Baseline JPEG with optimised Huffman tables (libjpeg-turbo), and back.
std::vector<uint8_t> encodeJpeg(const mrc::RgbImage& image, int quality);
mrc::RgbImage decodeJpeg(const std::vector<uint8_t>& data);

// A picture drawn as one ink through its coverage (pdf/coded_page.h) over
// the paper beneath each pixel of its box (row by row), as a viewer blends
// the ink by each share; empty when the coverage does not decode.
mrc::RgbImage inkOver(const mrc::CodedPicture& picture, const std::vector<std::array<float, 3>>& paper);

} // namespace zevseg::evaluate
