// Image files as lists of pages: every page of a multi-page TIFF or of a
// scanned PDF, one page of any other format Leptonica
// reads, each converted to 8-bit RGB for the library. A file is read into memory once (mapped, or buffered
// when it comes from standard input); every page's size is known before its pixels are decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pix_handle.h"

namespace zevseg_tool {

// The name that stands for standard input in the list of inputs.
inline constexpr const char* kStdinPath = "-";

// Pages above this many pixels are refused before decoding unless the
// caller sets its own limit: A3 at 600 dpi is 70 megapixels.
inline constexpr int64_t kDefaultMaxPixels = 150'000'000;

// The bytes of one input, shared by the pages read from it.
class InputBytes {
public:
    virtual ~InputBytes() = default;
    virtual const uint8_t* data() const = 0;
    virtual size_t size() const = 0;
};

// One page as its file describes it, read without decoding the pixels.
struct PdfDocument;  // pdf_pages.h
struct TiffDocument; // tiff_pages.h

struct PageEntry {
    int width = 0;
    int height = 0;
    int storedDpi = 0;   // 0 when the file records no resolution
    uint64_t offset = 0; // TIFF: where the page's directory starts
    std::string error;   // set when the page is known to be unreadable
};

// The pages one input file holds, or why it cannot be read at all.
struct InputFile {
    std::string path;
    int format = 0;    // Leptonica's IFF_* code; IFF_LPDF for a PDF
    int pageCount = 0; // 0 when the file cannot be read
    std::string error; // set when pageCount is 0
    std::vector<PageEntry> pages;
    std::shared_ptr<const InputBytes> bytes;
    std::shared_ptr<PdfDocument> pdf;   // set for a PDF
    std::shared_ptr<TiffDocument> tiff; // set for a TIFF
};

// Looks at the file without decoding its pixels; "-" reads standard input.
InputFile probeInput(const std::string& path);

// The same for bytes already in memory; `path` names them in messages.
InputFile probeBytes(const std::string& path, std::shared_ptr<const InputBytes> bytes);

// An input's bytes held in memory, for probeBytes.
std::shared_ptr<const InputBytes> bytesOf(std::vector<uint8_t> data);

// One decoded page (any depth, colour map, alpha).
struct DecodedPage {
    PixPtr pix;
    int width = 0;
    int height = 0;
    int storedDpi = 0; // 0 when the file records no resolution
    std::string error; // set when pix is null
};

struct ReadLimits {
    int64_t maxPixels = kDefaultMaxPixels;
};

// Decodes page `index` (0-based) of a probed file. A page above the limit,
// or whose data the decoder found damaged or missing, gives an error.
DecodedPage readPage(const InputFile& input, int index, const ReadLimits& limits = {});

// The page as 32-bit RGB: grey and palette expanded, 16-bit samples reduced
// to 8, alpha composited on white.
PixPtr toRgb(PIX* pix);

// Packs row y of a 32-bit RGB image as width × (red, green, blue) bytes.
void rgbRow(PIX* rgb, int y, std::vector<uint8_t>& out);

} // namespace zevseg_tool
