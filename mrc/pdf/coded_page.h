// A page with every layer coded: the JPEG and mask streams a document writer
// embeds as they are, with the boxes and colours that place them. Coding a
// page is the expensive step and independent of every other page, so pages
// can be coded in parallel (or elsewhere, see page_blob.h) and assembled in
// order afterwards into the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/jpeg_coder.h"
#include "model/mrc_page.h"
#include "model/psnr.h"

namespace zevseg::mrc {

enum class MaskCodec : uint8_t {
    Jbig2, // JBIG2 generic region, a set bit decoding as black (0)
    G4,    // CCITT Group 4, a set bit decoding as black (0)
};

// The mask codec used when none is asked for.
MaskCodec defaultMaskCodec();

struct CodedImage {
    int width = 0;
    int height = 0;
    int components = 0;         // 1 grey, 3 colour
    std::vector<uint8_t> bytes; // JPEG; empty when there is no image
};

struct CodedMask {
    int width = 0;
    int height = 0;
    MaskCodec codec = MaskCodec::G4;
    std::vector<uint8_t> bytes; // empty when there is no mask
};

// A picture drawn as one ink through a coverage (codec/ink_coverage.h): the
// Flate-coded rows of `bits`-bit samples over the box at page resolution,
// 0 where the area's clip hides the box.
struct CodedCoverage {
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<uint8_t> bytes; // empty when the picture is an image
};

// A picture is either an image (JPEG, with its clip) or an ink through its
// coverage, which holds the clip itself.
struct CodedPicture {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    CodedImage image;
    CodedMask clip;
    CodedCoverage coverage = {};
    Rgb ink = {};
};

struct CodedFlat {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    CodedMask mask;
    Rgb colour;
};

struct CodedText {
    CodedMask mask;
    Rgb colour;
    CodedImage colours; // over the whole page when present
};

// What the page model found on the page, carried along for reports; the
// document does not depend on it.
struct PageAnalysis {
    int analysisScale = 1; // 2: segmented at half resolution
    bool prepared = false; // segmented from a prepared copy
    int twoToneAreas = 0;
    int continuousToneAreas = 0;
    int flatToneAreas = 0;
};

struct CodedPage {
    int width = 0;
    int height = 0;
    int dpi = 0;
    PageAnalysis analysis;
    CodedImage background; // over the whole page
    std::vector<CodedPicture> pictures;
    std::vector<CodedFlat> flats;
    std::vector<CodedText> text;
};

struct CodingSettings {
    MaskCodec maskCodec = defaultMaskCodec();
    JpegSettings background{30, ChromaSampling::Half};
    // Quality 0: chosen for each picture (kChosenPicturePsnr, model/psnr.h),
    // which is then drawn as one ink through a coverage instead when that
    // keeps the PSNR in fewer bytes.
    JpegSettings pictures{0, ChromaSampling::Half};
};

// Codes every layer; nothing when a coder fails or the page is inconsistent
// (no size or resolution, a layer outside the page).
std::optional<CodedPage> codePage(const MrcPage& page, const CodingSettings& settings);

// The coded bytes of each kind of layer, as a report shows them.
struct LayerBytes {
    uint64_t background = 0;
    uint64_t pictures = 0;
    uint64_t flats = 0;
    uint64_t textMasks = 0;
    uint64_t textColours = 0;
};

LayerBytes layerBytes(const CodedPage& page);

} // namespace zevseg::mrc
