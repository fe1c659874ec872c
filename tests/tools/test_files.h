// Files the tool tests make for themselves: raw bytes, a decompression bomb,
// multi-page TIFFs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zevtool {

using Bytes = std::string;

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);

// A valid 1-bit PNG of side × side black pixels (side a multiple of 1000)
// that costs a millisecond and about a megabyte per 100000 × 100000 to make.
Bytes bilevelPngBomb(uint32_t side);

// Writes the image files as the pages of one multi-page TIFF.
void writeTiff(const std::string& path, const std::vector<std::string>& pages);

} // namespace zevtool
