// Image files as lists of pages: every page of a multi-page TIFF, one page of
// any other format Leptonica reads, each converted to 8-bit RGB for the
// library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pix_handle.h"

namespace zevseg_tool {

// The pages one input file holds, or why it cannot be read at all.
struct InputFile {
    std::string path;
    int format = 0;    // Leptonica's IFF_* code
    int pageCount = 0; // 0 when the file cannot be read
    std::string error; // set when pageCount is 0
};

// Looks at the file without decoding its pixels.
InputFile probeInput(const std::string& path);

// One decoded page as the file stores it (any depth, colour map, alpha).
struct DecodedPage {
    PixPtr pix;
    int width = 0;
    int height = 0;
    int storedDpi = 0; // 0 when the file records no resolution
    std::string error; // set when pix is null
};

// Decodes page `index` (0-based) of a probed file.
DecodedPage readPage(const InputFile& input, int index);

// The page as 32-bit RGB: grey and palette expanded, 16-bit samples reduced
// to 8, alpha composited on white.
PixPtr toRgb(PIX* pix);

// Packs row y of a 32-bit RGB image as width × (red, green, blue) bytes.
void rgbRow(PIX* rgb, int y, std::vector<uint8_t>& out);

} // namespace zevseg_tool
