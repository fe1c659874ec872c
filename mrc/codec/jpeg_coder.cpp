#include "jpeg_coder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <jpeglib.h>

#include "model/psnr.h"
#include "sampled_tiles.h"

namespace zevseg::mrc {
namespace {

// libjpeg reports errors through a callback that must not return; it jumps
// back to the coding function, which owns no C++ objects across the jump.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->back, 1);
}

void silence(j_common_ptr) {}

// Codes into a buffer libjpeg allocates; false when libjpeg failed. The
// caller frees *data with free() in either case.
bool compress(const RgbImage& image, const JpegSettings& settings, bool grey, const uint8_t* rows,
              unsigned char** data, unsigned long* size) {
    jpeg_compress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jumpBack;
    trap.manager.output_message = silence;
    if (setjmp(trap.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, data, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, settings.quality, TRUE);
    info.optimize_coding = settings.optimiseTables ? TRUE : FALSE;
    if (!grey) {
        const int factor = settings.chroma == ChromaSampling::Half ? 2 : 1;
        info.comp_info[0].h_samp_factor = factor;
        info.comp_info[0].v_samp_factor = factor;
        for (int c = 1; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(image.width) * (grey ? 1 : 3);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The sampled tiles (sampled_tiles.h) a quality is measured on are laid out
// this many to a row.
constexpr int kSampleTilesPerRow = 32;

bool decompress(const std::vector<uint8_t>& bytes, RgbImage& image) {
    jpeg_decompress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jumpBack;
    trap.manager.output_message = silence;
    if (setjmp(trap.back) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The pixels a quality is measured on, with for each of them whether it
// counts (lies inside the stencil).
struct Sample {
    RgbImage image;
    std::vector<uint8_t> counted;
};

// Whether the image pixel (x, y) lies inside the stencil (null or shorter
// than its size: everywhere), with the stencil's column and row of each
// image column and row worked out once.
class StencilLookup {
public:
    StencilLookup(const RgbImage& image, const Bitmap* stencil) {
        if (stencil == nullptr || stencil->width <= 0 || stencil->height <= 0 ||
            stencil->bits.size() < static_cast<size_t>(stencil->rowBytes()) * stencil->height) {
            return;
        }
        stencil_ = stencil;
        columns_.resize(static_cast<size_t>(image.width));
        for (int x = 0; x < image.width; ++x) {
            columns_[static_cast<size_t>(x)] =
                static_cast<int>((2LL * x + 1) * stencil->width / (2LL * image.width));
        }
        rows_.resize(static_cast<size_t>(image.height));
        for (int y = 0; y < image.height; ++y) {
            rows_[static_cast<size_t>(y)] =
                static_cast<int>((2LL * y + 1) * stencil->height / (2LL * image.height));
        }
    }
    bool inside(int x, int y) const {
        if (stencil_ == nullptr) {
            return true;
        }
        const int column = columns_[static_cast<size_t>(x)];
        return (stencil_->bits[static_cast<size_t>(rows_[static_cast<size_t>(y)]) * stencil_->rowBytes() +
                               static_cast<size_t>(column >> 3)] &
                (0x80 >> (column & 7))) != 0;
    }

private:
    const Bitmap* stencil_ = nullptr;
    std::vector<int> columns_;
    std::vector<int> rows_;
};

// Every kSampledTileEvery-th whole tile of the image, laid out in rows of
// tiles (the free places of the last row grey and not counted); the whole
// image when it has too few tiles for a sample to stand for it.
Sample sampleTiles(const RgbImage& image, const Bitmap* stencil) {
    const StencilLookup lookup(image, stencil);
    const std::vector<std::pair<int, int>> tiles = sampledTiles(image.width, image.height);
    Sample sample;
    if (tiles.empty()) {
        sample.image = image;
        sample.counted.resize(static_cast<size_t>(image.width) * image.height);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                sample.counted[static_cast<size_t>(y) * image.width + x] = lookup.inside(x, y) ? 1 : 0;
            }
        }
        return sample;
    }
    const int columns = std::min(static_cast<int>(tiles.size()), kSampleTilesPerRow);
    const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
    constexpr uint8_t kFreeGrey = 128;
    sample.image.width = columns * kSampleTile;
    sample.image.height = rows * kSampleTile;
    sample.image.pixels.assign(static_cast<size_t>(sample.image.width) * sample.image.height * 3, kFreeGrey);
    sample.counted.assign(static_cast<size_t>(sample.image.width) * sample.image.height, 0);
    for (size_t t = 0; t < tiles.size(); ++t) {
        const int left = static_cast<int>(t % columns) * kSampleTile;
        const int top = static_cast<int>(t / columns) * kSampleTile;
        const int x0 = tiles[t].first * kSampleTile;
        const int y0 = tiles[t].second * kSampleTile;
        for (int dy = 0; dy < kSampleTile; ++dy) {
            std::copy_n(
                image.pixels.data() + (static_cast<size_t>(y0 + dy) * image.width + x0) * 3, kSampleTile * 3,
                sample.image.pixels.data() + (static_cast<size_t>(top + dy) * sample.image.width + left) * 3);
            for (int dx = 0; dx < kSampleTile; ++dx) {
                sample.counted[static_cast<size_t>(top + dy) * sample.image.width + left + dx] =
                    lookup.inside(x0 + dx, y0 + dy) ? 1 : 0;
            }
        }
    }
    return sample;
}

// The sample coded at one quality: its PSNR over the counted pixels, with
// the prior loss added (negative when the coder failed), and its bytes.
struct Trial {
    double psnr = -1;
    size_t bytes = 0;
};

Trial codedTrial(const Sample& sample, const JpegSettings& settings, double priorMse) {
    RgbImage decoded;
    const JpegStream stream = encodeJpeg(sample.image, settings);
    if (stream.bytes.empty() || !decompress(stream.bytes, decoded) ||
        decoded.pixels.size() != sample.image.pixels.size()) {
        return {};
    }
    // Whole numbers: the sum is exact, and the loop has no branch and
    // becomes vector code.
    int64_t error = 0;
    size_t count = 0;
    const uint8_t* __restrict counted = sample.counted.data();
    const uint8_t* __restrict coded = decoded.pixels.data();
    const uint8_t* __restrict original = sample.image.pixels.data();
    for (size_t i = 0; i < sample.counted.size(); ++i) {
        int32_t pixelError = 0;
        for (size_t c = 3 * i; c < 3 * i + 3; ++c) {
            const int32_t d = coded[c] - original[c];
            pixelError += d * d;
        }
        error += counted[i] * pixelError;
        count += 3 * static_cast<size_t>(counted[i]);
    }
    const double mse = (count == 0 ? 0 : static_cast<double>(error) / static_cast<double>(count)) + priorMse;
    return {psnrOf(mse, 1.0), stream.bytes.size()};
}

constexpr int kLadderSteps = kHighestChosenQuality - kLowestChosenQuality + 1;

// The lowest quality of the ladder that keeps `minPsnr` with `chroma`, found
// by a binary search (the coding error falls as the quality rises), with the
// sample's trial at it; the highest quality, not reached, when none does.
struct Search {
    JpegSettings settings;
    bool reached = false;
    Trial trial;
};

Search searchQuality(const Sample& sample, ChromaSampling chroma, double minPsnr, double priorMse) {
    auto settingsAt = [&](int step) {
        // Only the decoded pixels and the relative bytes matter here, which
        // the optimised tables do not change.
        return JpegSettings{kLowestChosenQuality + step, chroma, false};
    };
    Search search;
    int low = 0;
    int high = kLadderSteps; // one past the ladder: not reached
    while (low < high) {
        const int middle = (low + high) / 2;
        const Trial trial = codedTrial(sample, settingsAt(middle), priorMse);
        if (trial.psnr >= minPsnr) {
            high = middle;
            search.trial = trial;
        } else {
            low = middle + 1;
        }
    }
    search.reached = low < kLadderSteps;
    search.settings = settingsAt(std::min(low, kLadderSteps - 1));
    if (!search.reached) {
        search.trial = codedTrial(sample, search.settings, priorMse);
    }
    search.settings.optimiseTables = true;
    return search;
}

bool validImage(const RgbImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() >= static_cast<size_t>(image.width) * image.height * 3;
}

} // namespace

int chooseJpegQuality(const RgbImage& image, ChromaSampling chroma, double minPsnr, double priorMse,
                      const Bitmap* stencil) {
    if (!validImage(image)) {
        return kHighestChosenQuality; // nothing to measure; the coder refuses the image
    }
    return searchQuality(sampleTiles(image, stencil), chroma, minPsnr, priorMse).settings.quality;
}

JpegSettings chooseJpegSettings(const RgbImage& image, double minPsnr, double priorMse,
                                const Bitmap* stencil) {
    if (!validImage(image)) {
        return {kHighestChosenQuality, ChromaSampling::Half};
    }
    const Sample sample = sampleTiles(image, stencil);
    const Search half = searchQuality(sample, ChromaSampling::Half, minPsnr, priorMse);
    if ((half.reached && half.settings.quality < kFullChromaAbove) || isGrey(sample.image)) {
        return half.settings;
    }
    const Search full = searchQuality(sample, ChromaSampling::Full, minPsnr, priorMse);
    if (half.reached != full.reached) {
        return half.reached ? half.settings : full.settings;
    }
    if (half.reached) {
        return full.trial.bytes < half.trial.bytes ? full.settings : half.settings;
    }
    return full.trial.psnr > half.trial.psnr ? full.settings : half.settings;
}

RgbImage decodeJpeg(const std::vector<uint8_t>& bytes) {
    RgbImage image;
    if (bytes.empty() || !decompress(bytes, image)) {
        return {};
    }
    return image;
}

bool isGrey(const RgbImage& image) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &image.pixels[3 * i];
        if (p[0] != p[1] || p[1] != p[2]) {
            return false;
        }
    }
    return true;
}

JpegStream encodeJpeg(const RgbImage& image, const JpegSettings& settings) {
    JpegStream stream;
    const size_t count = static_cast<size_t>(image.width) * image.height;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < 3 * count || settings.quality < 1 ||
        settings.quality > 100) {
        return stream;
    }
    const bool grey = isGrey(image);
    std::vector<uint8_t> greyRows;
    if (grey) {
        greyRows.resize(count);
        for (size_t i = 0; i < count; ++i) {
            greyRows[i] = image.pixels[3 * i];
        }
    }
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const bool coded =
        compress(image, settings, grey, grey ? greyRows.data() : image.pixels.data(), &data, &size);
    if (coded && data != nullptr) {
        stream.bytes.assign(data, data + size);
        stream.components = grey ? 1 : 3;
    }
    std::free(data);
    return stream;
}

} // namespace zevseg::mrc
