#include "page_preparation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "background_map.h"
#include "dark_border.h"
#include "reduced_page.h"

namespace zevseg::mrc {

namespace {

// Gains are 16-bit fixed point with this many fractional bits: a gain of one
// keeps every level, and the steps of a larger one stay below a level.
constexpr int kGainBits = 8;
constexpr int32_t kGainOne = 1 << kGainBits;
// Weights of the blend between two tile rows' gains: with the largest gain
// (kMaxGain × kGainOne = 1024) a blend of two stays within 16 bits.
constexpr int kBlendBits = 5;
constexpr uint32_t kBlendOne = 1u << kBlendBits;
// Extra fractional bits while a gain is interpolated along a row.
constexpr int kStepBits = 16;
constexpr uint8_t kWhite = 255;
// No tile is brightened more than this many times: a dark map tile is
// better left dull than made noise.
constexpr float kMaxGain = 4.0f;

struct Output {
    uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
};

// Per tile and channel, the fixed-point gain that takes the paper there to white.
int32_t gainFor(float paperLevel) {
    const float level = std::max(1.0f, paperLevel);
    const float gain = std::clamp(static_cast<float>(kWhite) / level, 1.0f, kMaxGain);
    return static_cast<int32_t>(std::lround(gain * kGainOne));
}

std::vector<int32_t> tileGains(const BackgroundMap& map) {
    std::vector<int32_t> gains(map.rgb.size());
    for (size_t i = 0; i < map.rgb.size(); ++i) {
        gains[i] = gainFor(map.rgb[i]);
    }
    return gains;
}

// Fills one row's gain for every byte of the row (0 for bytes that are no
// channel): constant up to the first tile centre and after the last, linear
// between neighbouring centres.
void fillGainLine(const std::vector<int32_t>& rowGains, int cols, double tilePixels,
                  const PixelLayout& layout, int width, std::vector<uint16_t>& line) {
    const int offsets[3] = {layout.red, layout.green, layout.blue};
    const size_t bytes = static_cast<size_t>(layout.pixelBytes);
    for (int c = 0; c < 3; ++c) {
        uint16_t* out = line.data() + offsets[c];
        int x = 0;
        for (int t = -1; t < cols; ++t) {
            // Pixels from the centre of tile t to the centre of tile t + 1.
            const int end = t + 1 < cols ? std::min(width, static_cast<int>((t + 1.5) * tilePixels)) : width;
            const int32_t from = rowGains[3 * static_cast<size_t>(std::max(t, 0)) + c];
            const int32_t to = rowGains[3 * static_cast<size_t>(std::min(t + 1, cols - 1)) + c];
            const int32_t span = std::max(1, end - x);
            const int32_t step = static_cast<int32_t>((to - from) * (1 << kStepBits)) / span;
            int32_t gain = from * (1 << kStepBits);
            for (; x < end; ++x) {
                out[static_cast<size_t>(x) * bytes] = static_cast<uint16_t>(gain >> kStepBits);
                gain += step;
            }
        }
    }
}

// The one full-resolution pass: each byte scaled by the gain interpolated
// between the centres of the tiles around it, border pixels painted white
// (the paper's colour once levelled).
void applyToPage(const PageView& page, const Output& out, const ReducedPage& reduced,
                 const std::vector<uint8_t>& border, const BackgroundMap& map) {
    const std::vector<int32_t> gains = tileGains(map);
    const int cols = map.columns;
    const double tilePixels = static_cast<double>(map.tileSize) * reduced.factor;
    const PixelLayout& layout = page.layout;
    const size_t rowBytes = static_cast<size_t>(page.width) * static_cast<size_t>(layout.pixelBytes);
    // The gain lines through the centres of the two tile rows around the
    // current row; each page row blends them.
    std::vector<uint16_t> upper(rowBytes, 0);
    std::vector<uint16_t> lower(rowBytes, 0);
    auto tileRowLine = [&](int tileRow, std::vector<uint16_t>& out) {
        const std::vector<int32_t> rowGains(gains.begin() + 3 * static_cast<ptrdiff_t>(tileRow) * cols,
                                            gains.begin() + 3 * static_cast<ptrdiff_t>(tileRow + 1) * cols);
        fillGainLine(rowGains, cols, tilePixels, layout, page.width, out);
    };
    int upperRow = -1;
    const int f = reduced.factor;
    for (int y = 0; y < page.height; ++y) {
        const double t = (y + 0.5) / tilePixels - 0.5;
        const int top = std::clamp(static_cast<int>(std::floor(t)), 0, map.rows - 1);
        const int bottom = std::min(top + 1, map.rows - 1);
        const uint32_t wy = static_cast<uint32_t>(std::clamp((t - top) * kBlendOne, 0.0, double{kBlendOne}));
        if (top != upperRow) {
            if (top == upperRow + 1 && upperRow >= 0) {
                upper.swap(lower);
            } else {
                tileRowLine(top, upper);
            }
            tileRowLine(bottom, lower);
            upperRow = top;
        }
        const uint16_t wLower = static_cast<uint16_t>(wy);
        const uint16_t wUpper = static_cast<uint16_t>(kBlendOne - wy);
        const uint8_t* src = page.data + static_cast<ptrdiff_t>(y) * page.stride;
        uint8_t* dst = out.data + static_cast<ptrdiff_t>(y) * out.stride;
        const uint16_t* a = upper.data();
        const uint16_t* b = lower.data();
        // Each byte is read before it is written, so the copy may be made in
        // place. All arithmetic stays in 16 bits, 8 bytes to a vector: the
        // blend is the gain × kBlendOne, and the high half of its product
        // with the byte × 2^(16 - kGainBits - kBlendBits) is byte × gain.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
        for (size_t k = 0; k < rowBytes; ++k) {
            const auto blend = static_cast<uint16_t>(static_cast<uint16_t>(a[k] * wUpper) +
                                                     static_cast<uint16_t>(b[k] * wLower));
            const auto scaled = static_cast<uint16_t>(src[k] << (16 - kGainBits - kBlendBits));
            const auto v = static_cast<uint16_t>((static_cast<uint32_t>(scaled) * blend) >> 16);
            dst[k] = static_cast<uint8_t>(v < kWhite ? v : kWhite);
        }
        const uint8_t* borderRow = border.data() + reduced.index(0, y / f);
        for (int bx = 0; bx < reduced.width; ++bx) {
            if (borderRow[bx] == 0) {
                continue;
            }
            const int x1 = std::min(page.width, (bx + 1) * f);
            for (int x = bx * f; x < x1; ++x) {
                uint8_t* q = dst + static_cast<ptrdiff_t>(x) * layout.pixelBytes;
                q[layout.red] = kWhite;
                q[layout.green] = kWhite;
                q[layout.blue] = kWhite;
            }
        }
    }
}

bool prepare(const PageView& page, int dpi, const Output& out, PreparationReport* report) {
    if (page.data == nullptr || out.data == nullptr || page.width <= 0 || page.height <= 0 || dpi <= 0) {
        return false;
    }
    ReducedPage reduced;
    Paper paper;
    std::vector<uint8_t> border;
    BackgroundMap map;
    try {
        reduced = sampleReducedPage(page, dpi);
        paper = estimatePaper(reduced);
        border = findDarkBorder(reduced, paper);
        map = buildBackgroundMap(reduced, border, paper);
        applyToPage(page, out, reduced, border, map);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (report != nullptr) {
        *report = PreparationReport{};
        for (int c = 0; c < 3; ++c) {
            report->paper[c] = static_cast<uint8_t>(paper.rgb[c]);
        }
        const int64_t f = reduced.factor;
        for (uint8_t b : border) {
            report->borderPixels += b;
        }
        report->borderPixels *= f * f;
        report->tiles = map.columns * map.rows;
        report->paperMap.columns = map.columns;
        report->paperMap.rows = map.rows;
        report->paperMap.tilePixels = map.tileSize * reduced.factor;
        report->paperMap.rgb = map.rgb;
        report->borderMask = BorderMask{reduced.width, reduced.height, reduced.factor, std::move(border)};
        report->paperTiles = map.paperTiles;
        report->protectedTiles = map.protectedTiles;
    }
    return true;
}

// Byte offsets of red, green and blue inside Leptonica's 32-bit pixel word.
PixelLayout leptonicaLayout() {
    auto offset = [](int shift) {
        return std::endian::native == std::endian::little ? shift / 8 : 3 - shift / 8;
    };
    return PixelLayout{4, offset(L_RED_SHIFT), offset(L_GREEN_SHIFT), offset(L_BLUE_SHIFT)};
}

} // namespace

void PaperMap::paperUnder(int left, int top, int width, int height, float out[3]) const {
    out[0] = out[1] = out[2] = kWhite;
    if (columns == 0 || rows == 0 || tilePixels <= 0) {
        return;
    }
    // The box's last pixel in 64 bits: any box a caller gives stays in range.
    auto tile = [&](int64_t pixel, int count) {
        return static_cast<int>(std::clamp<int64_t>(pixel / tilePixels, 0, count - 1));
    };
    const int x0 = tile(left, columns);
    const int y0 = tile(top, rows);
    const int x1 = std::max(x0, tile(int64_t{left} + std::max(1, width) - 1, columns));
    const int y1 = std::max(y0, tile(int64_t{top} + std::max(1, height) - 1, rows));
    double sum[3] = {0, 0, 0};
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const float* tile = rgb.data() + 3 * (static_cast<size_t>(y) * columns + x);
            for (int c = 0; c < 3; ++c) {
                sum[c] += tile[c];
            }
        }
    }
    const double n = static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
    for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<float>(sum[c] / n);
    }
}

void unlevelColour(const PaperMap& map, int left, int top, int width, int height, int rgb[3]) {
    float paper[3];
    map.paperUnder(left, top, width, height, paper);
    for (int c = 0; c < 3; ++c) {
        // The inverse of the gain the levelling applied there, as rounded.
        const int32_t gain = gainFor(paper[c]);
        rgb[c] = std::clamp((rgb[c] * kGainOne + gain / 2) / gain, 0, 255);
    }
}

bool preparePage(const uint8_t* rgb, int width, int height, int stride, int dpi, uint8_t* out, int outStride,
                 PreparationReport* report) {
    if (width <= 0 || stride < 3 * static_cast<int64_t>(width) ||
        outStride < 3 * static_cast<int64_t>(width)) {
        return false;
    }
    const PageView page{rgb, width, height, stride, PixelLayout{}};
    return prepare(page, dpi, Output{out, outStride}, report);
}

namespace {

// Prepares the 32-bit image `rgb` into `out`, which has its size and may be
// `rgb` itself.
bool prepareInto(PIX* rgb, PIX* out, int dpi, PreparationReport* report) {
    const PageView page{reinterpret_cast<const uint8_t*>(pixGetData(rgb)), pixGetWidth(rgb),
                        pixGetHeight(rgb), static_cast<ptrdiff_t>(pixGetWpl(rgb)) * 4, leptonicaLayout()};
    const Output target{reinterpret_cast<uint8_t*>(pixGetData(out)),
                        static_cast<ptrdiff_t>(pixGetWpl(out)) * 4};
    return prepare(page, dpi, target, report);
}

} // namespace

PIX* preparePix(PIX* rgb, int dpi, PreparationReport* report) {
    if (rgb == nullptr || pixGetDepth(rgb) != 32) {
        return nullptr;
    }
    PIX* out = pixCreateTemplate(rgb);
    if (out == nullptr) {
        return nullptr;
    }
    if (!prepareInto(rgb, out, dpi, report)) {
        pixDestroy(&out);
        return nullptr;
    }
    return out;
}

bool preparePixInPlace(PIX* rgb, int dpi, PreparationReport* report) {
    return rgb != nullptr && pixGetDepth(rgb) == 32 && prepareInto(rgb, rgb, dpi, report);
}

} // namespace zevseg::mrc
