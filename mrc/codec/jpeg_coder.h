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
    int quality = 50; // 1..100 (the page coder takes 0 for a quality chosen per picture)
    ChromaSampling chroma = ChromaSampling::Half;
    // Optimised Huffman tables: fewer bytes for a second pass over the
    // image; the decoded pixels are the same either way.
    bool optimiseTables = true;
};

struct JpegStream {
    std::vector<uint8_t> bytes; // a complete JFIF stream, empty on failure
    int components = 0;         // 1 (grey) or 3 (YCbCr)
};

// True when every pixel has red = green = blue.
bool isGrey(const RgbImage& image);

// Codes `image` (at least 1 × 1 pixel); on failure the stream's bytes are empty.
JpegStream encodeJpeg(const RgbImage& image, const JpegSettings& settings);

// The pixels of a JPEG stream as RGB; empty (0 × 0) when it cannot be decoded.
RgbImage decodeJpeg(const std::vector<uint8_t>& bytes);

// The lowest of a ladder of qualities (kLowestChosenQuality up to
// kHighestChosenQuality) at which `image`, coded with `chroma`, keeps
// `minPsnr` against the pixels it stands for; the highest when none does.
// `priorMse` is the mean squared error per channel the image already carries
// (a reduced picture's loss of detail), which the coding error adds to.
// `stencil` (over the image at any resolution; null: everywhere) says which
// pixels count. Measured on a sample of the image's 16 × 16 tiles by a
// binary search over the ladder, so it costs about one coding of the image.
constexpr int kLowestChosenQuality = 25;
constexpr int kHighestChosenQuality = 90;
int chooseJpegQuality(const RgbImage& image, ChromaSampling chroma, double minPsnr, double priorMse = 0,
                      const Bitmap* stencil = nullptr);

// The quality (as chooseJpegQuality) and the chroma sampling to code a
// picture with. The colour planes are halved unless the picture needs a
// quality above kFullChromaAbove that way and full colour planes keep the
// PSNR in fewer bytes: sharp edges between colours (dark print on tinted
// paper) lose to halved planes whatever the quality. When no quality keeps
// the PSNR, the highest with the sampling that comes closest.
constexpr int kFullChromaAbove = 60;
JpegSettings chooseJpegSettings(const RgbImage& image, double minPsnr, double priorMse = 0,
                                const Bitmap* stencil = nullptr);

} // namespace zevseg::mrc
