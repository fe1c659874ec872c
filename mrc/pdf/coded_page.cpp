#include "coded_page.h"

#include <algorithm>
#include <iterator>

#include "codec/g4_coder.h"
#include "codec/ink_coverage.h"
#include "codec/sampled_tiles.h"
#include "jbig2/jbig2_generic.h"

namespace zevseg::mrc {
namespace {

// Subtracting the size from the page's avoids the overflow that left + width could cause. On a
// page 100 wide, a box 30 wide may start at 70 at most; one wider than the page makes the limit
// negative, which left >= 0 then rules out.
bool insidePage(const MrcPage& page, int left, int top, int width, int height) {
    return width > 0 && height > 0 && left >= 0 && top >= 0 && left <= page.width - width &&
           top <= page.height - height;
}

// Quality 0 is chosen for the image: over the stencil's pixels when there is one.
std::optional<CodedImage> codeImage(const RgbImage& image, const JpegSettings& settings,
                                    double reductionMse = 0, const Bitmap* stencil = nullptr) {
    const JpegSettings chosen = settings.quality == 0
                                    ? chooseJpegSettings(image, kChosenPicturePsnr, reductionMse, stencil)
                                    : settings;
    JpegStream stream = encodeJpeg(image, chosen);
    if (stream.bytes.empty()) {
        return std::nullopt;
    }
    return CodedImage{image.width, image.height, stream.components, std::move(stream.bytes)};
}

std::optional<CodedMask> codeMask(const Bitmap& bitmap, MaskCodec codec) {
    // The bits must cover every row before a coder gets the bitmap; the product is taken in size_t
    // so that a large mask does not overflow int.
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.bits.size() < static_cast<size_t>(bitmap.rowBytes()) * bitmap.height) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes = codec == MaskCodec::Jbig2 ? encodeJbig2Generic(bitmap) : encodeG4(bitmap);
    if (bytes.empty()) {
        return std::nullopt;
    }
    return CodedMask{bitmap.width, bitmap.height, codec, std::move(bytes)};
}

bool isEmpty(const Bitmap& bitmap) { return bitmap.width == 0 || bitmap.height == 0; }

// The stencil at one bit per page pixel of its box, each page pixel taking
// the stencil pixel that covers it (as the page preview samples it).
// Renderers enlarge a coarser stencil with different edge rules: drawn at
// the box's own resolution, its edges fall on the same pixels in every one.
Bitmap atBoxResolution(const Bitmap& stencil, int width, int height) {
    const bool wellFormed = stencil.width > 0 && stencil.height > 0 &&
                            stencil.bits.size() >= static_cast<size_t>(stencil.rowBytes()) * stencil.height;
    if (!wellFormed || (stencil.width == width && stencil.height == height)) {
        return stencil; // the coder refuses one that is not well formed
    }
    Bitmap out{width, height, {}};
    const size_t rowBytes = static_cast<size_t>(out.rowBytes());
    out.bits.assign(rowBytes * static_cast<size_t>(height), 0);
    std::vector<int> column(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        column[static_cast<size_t>(x)] =
            std::min(stencil.width - 1, static_cast<int>(static_cast<int64_t>(x) * stencil.width / width));
    }
    const auto sourceRow = [&](int y) {
        return std::min(stencil.height - 1,
                        static_cast<int>(static_cast<int64_t>(y) * stencil.height / height));
    };
    const size_t sourceRowBytes = static_cast<size_t>(stencil.rowBytes());
    for (int y = 0; y < height; ++y) {
        uint8_t* to = out.bits.data() + static_cast<size_t>(y) * rowBytes;
        if (y > 0 && sourceRow(y) == sourceRow(y - 1)) {
            std::copy_n(to - rowBytes, rowBytes, to);
            continue;
        }
        const uint8_t* from = stencil.bits.data() + static_cast<size_t>(sourceRow(y)) * sourceRowBytes;
        for (int x = 0; x < width; ++x) {
            const int sx = column[static_cast<size_t>(x)];
            if ((from[sx >> 3] >> (7 - (sx & 7))) & 1) {
                to[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
    }
    return out;
}

// The level counts a coverage's samples may take, fewest first.
constexpr int kCoverageLevels[] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 32, 64, 128, 256};
constexpr int kMostLevels = static_cast<int>(std::size(kCoverageLevels)) - 1;

// How far the sampled tiles' fit at the most levels may miss
// kChosenPicturePsnr for the whole picture to be fitted all the same. On
// the test pages the two fits lay 0.03 … 0.45 dB apart (the most on a strip
// three tiles high); of the pictures missing it by less, only the sample
// page's light text (30.49 dB on the tiles, 30.58 whole) kept it whole.
constexpr double kTileSampleMargin = 0.5;

struct InkedPicture {
    CodedCoverage coverage;
    Rgb ink;
};

// The fewest of the levels kCoverageLevels[low … high] whose fit to the
// samples keeps `psnr`, `found` being the fit at `high`, which keeps it: a
// binary search, the error falling as levels are added.
int fewestLevels(const InkSamples& samples, Rgb ink, double psnr, int low, int high, InkCoverage& found) {
    while (low < high) {
        const int middle = (low + high) / 2;
        InkCoverage trial = fitInkCoverage(samples, kCoverageLevels[middle], ink);
        if (trial.psnr >= psnr) {
            high = middle;
            found = std::move(trial);
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// The picture as one ink through a coverage over the background a viewer
// shows, with the fewest levels that keep kChosenPicturePsnr: found, as a
// picture's quality is, by a binary search on the sampled tiles, then
// taken further up while the whole picture misses it. Where the tiles miss
// it at the most levels by less than kTileSampleMargin, the whole picture's
// fit there decides, and the tiles are searched for the PSNR less the
// difference of the two fits (on the sample page the exact count, for 2
// fits of the whole picture where its own binary search took 5). Nothing
// when no count keeps it or the coverage takes no fewer bytes than
// `imageBytes`. Only a picture at full resolution is tried, its image then
// being the page.
std::optional<InkedPicture> inkedPicture(const PictureLayer& picture, const RgbImage& background, int scale,
                                         size_t imageBytes) {
    if (picture.image.width != picture.width || picture.image.height != picture.height) {
        return std::nullopt;
    }
    const auto samplesOf = [&](InkSampling sampling) {
        return inkSamplesOf(picture.image, picture.left, picture.top, picture.clip, background, scale,
                            sampling);
    };
    const auto coded = [&](InkCoverage& chosen) -> std::optional<InkedPicture> {
        std::vector<uint8_t> bytes = codeCoverage(chosen);
        if (bytes.empty() || bytes.size() >= imageBytes) {
            return std::nullopt;
        }
        return InkedPicture{{chosen.width, chosen.height, chosen.bits, std::move(bytes)}, chosen.ink};
    };
    const InkSamples tiles = samplesOf(InkSampling::Tiles);
    const Rgb start = startingInk(tiles);
    InkCoverage found = fitInkCoverage(tiles, kCoverageLevels[kMostLevels], start);
    if (found.samples.empty()) {
        return std::nullopt;
    }
    double tilesTarget = kChosenPicturePsnr;
    std::optional<InkSamples> whole;
    if (found.psnr < kChosenPicturePsnr) {
        const bool sampled = !sampledTiles(picture.width, picture.height).empty();
        if (!sampled || found.psnr < kChosenPicturePsnr - kTileSampleMargin) {
            return std::nullopt;
        }
        whole = samplesOf(InkSampling::Whole);
        const double wholePsnr = fitInkCoverage(*whole, kCoverageLevels[kMostLevels], found.ink).psnr;
        if (wholePsnr < kChosenPicturePsnr) {
            return std::nullopt;
        }
        tilesTarget -= wholePsnr - found.psnr;
    }
    const int fewest = fewestLevels(tiles, start, tilesTarget, 0, kMostLevels, found);
    if (!whole) {
        whole = samplesOf(InkSampling::Whole);
    }
    // The whole picture's fit starts from the ink the tiles found.
    for (int level = fewest; level <= kMostLevels; ++level) {
        InkCoverage chosen = fitInkCoverage(*whole, kCoverageLevels[level], found.ink);
        if (chosen.psnr >= kChosenPicturePsnr) {
            return coded(chosen);
        }
    }
    return std::nullopt;
}

} // namespace

// Merged page-wide masks code to 0.63-0.85 of G4's bytes in JBIG2.
MaskCodec defaultMaskCodec() { return MaskCodec::Jbig2; }

std::optional<CodedPage> codePage(const MrcPage& page, const CodingSettings& settings) {
    if (page.width <= 0 || page.height <= 0 || page.dpi <= 0) {
        return std::nullopt;
    }
    CodedPage coded;
    coded.width = page.width;
    coded.height = page.height;
    coded.dpi = page.dpi;
    if (page.background.width > 0) {
        auto background = codeImage(page.background, settings.background);
        if (!background) {
            return std::nullopt;
        }
        coded.background = std::move(*background);
    }
    // The background as a viewer shows it, which a picture drawn as ink
    // darkens; decoded when the first picture is tried that way.
    RgbImage shownBackground;
    for (const PictureLayer& picture : page.pictures) {
        if (!insidePage(page, picture.left, picture.top, picture.width, picture.height)) {
            return std::nullopt;
        }
        auto image = codeImage(picture.image, settings.pictures, picture.reductionMse, &picture.clip);
        if (!image) {
            return std::nullopt;
        }
        CodedPicture out{picture.left, picture.top, picture.width, picture.height, std::move(*image), {}};
        if (!isEmpty(picture.clip)) {
            auto clip =
                codeMask(atBoxResolution(picture.clip, picture.width, picture.height), settings.maskCodec);
            if (!clip) {
                return std::nullopt;
            }
            out.clip = std::move(*clip);
        }
        if (settings.pictures.quality == 0 && !coded.background.bytes.empty()) {
            if (shownBackground.pixels.empty()) {
                shownBackground = decodeJpeg(coded.background.bytes);
            }
            if (auto inked = inkedPicture(picture, shownBackground, page.backgroundScale,
                                          out.image.bytes.size() + out.clip.bytes.size())) {
                out.image = {};
                out.clip = {};
                out.coverage = std::move(inked->coverage);
                out.ink = inked->ink;
            }
        }
        coded.pictures.push_back(std::move(out));
    }
    for (const FlatLayer& flat : page.flats) {
        if (!insidePage(page, flat.left, flat.top, flat.width, flat.height)) {
            return std::nullopt;
        }
        auto mask = codeMask(atBoxResolution(flat.mask, flat.width, flat.height), settings.maskCodec);
        if (!mask) {
            return std::nullopt;
        }
        coded.flats.push_back({flat.left, flat.top, flat.width, flat.height, std::move(*mask), flat.colour});
    }
    for (const TextLayer& layer : page.text) {
        if (layer.mask.width != page.width || layer.mask.height != page.height) {
            return std::nullopt;
        }
        auto mask = codeMask(layer.mask, settings.maskCodec);
        if (!mask) {
            return std::nullopt;
        }
        CodedText out{std::move(*mask), layer.colour, {}};
        if (layer.colours.width > 0) {
            auto colours = codeImage(layer.colours, settings.pictures);
            if (!colours) {
                return std::nullopt;
            }
            out.colours = std::move(*colours);
        }
        coded.text.push_back(std::move(out));
    }
    return coded;
}

LayerBytes layerBytes(const CodedPage& page) {
    LayerBytes bytes;
    bytes.background = page.background.bytes.size();
    for (const CodedPicture& picture : page.pictures) {
        bytes.pictures +=
            picture.image.bytes.size() + picture.clip.bytes.size() + picture.coverage.bytes.size();
    }
    for (const CodedFlat& flat : page.flats) {
        bytes.flats += flat.mask.bytes.size();
    }
    for (const CodedText& layer : page.text) {
        bytes.textMasks += layer.mask.bytes.size();
        bytes.textColours += layer.colours.bytes.size();
    }
    return bytes;
}

} // namespace zevseg::mrc
