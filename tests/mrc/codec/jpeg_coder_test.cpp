/*
 * Encodes small synthetic images with encodeJpeg and measures what comes back, through a plain
 * libjpeg decoder kept here and through decodeJpeg. The image builders feed the encoder, psnr
 * compares a decoded result with its source in decibels, and codedPsnr joins coding, decoding and
 * measuring in one call. The later tests let chooseJpegQuality or chooseJpegSettings pick settings
 * for a target PSNR, then code the whole image with them to see that the target holds. Failure
 * shows as empty bytes from the encoder and as width 0 from decodeJpeg.
 */
#include "codec/jpeg_coder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zevseg::mrc {
namespace {

// Pixels lie row by row without padding, `components` bytes each: 3 for RGB, 1 for grey. Pixel i
// therefore starts at i * components, which psnr relies on.
struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> pixels;
};

// Reads a stream with libjpeg directly, so that the encoder is not judged by decodeJpeg alone. The
// output size and component count are settled by jpeg_start_decompress, so the buffer is sized
// after it. The standard error manager ends the process on a fatal error; damaged streams go to
// decodeJpeg instead.
Decoded decode(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // Set before the decompressor is created, because that call can already report an error
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    Decoded out;
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.components = info.output_components;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.components);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline by the rows it delivers, so the row's
        // address is worked out anew each time and the loop needs no counter of its own.
        JSAMPROW row =
            out.pixels.data() + static_cast<size_t>(info.output_scanline) * out.width * out.components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// A smooth colour gradient with a dark square: what a background looks like.
RgbImage gradient(int width, int height, bool grey) {
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * width + x)];
            // Both bounds are exclusive: at 101 by 67 the square spans x 26 to 49 and y 17 to 32.
            const bool square = x > width / 4 && x < width / 2 && y > height / 4 && y < height / 2;
            p[0] = static_cast<uint8_t>(square ? 40 : 255 - x % 64);
            // For grey, both other channels copy the first, so the image is still RGB but carries
            // no colour for the encoder to keep.
            p[1] = grey ? p[0] : static_cast<uint8_t>(square ? 60 : 200 + y % 50);
            p[2] = grey ? p[0] : static_cast<uint8_t>(square ? 140 : 180);
        }
    }
    return image;
}

// Takes the mean squared error over all three channels of the original. A mean of about 65 gives
// 10 * log10(65025 / 65), or 30 dB, the limit used in several tests below.
double psnr(const RgbImage& original, const Decoded& decoded) {
    double sum = 0;
    const size_t count = static_cast<size_t>(original.width) * original.height;
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            // A one-component result has a single sample a pixel, which is compared with red,
            // green and blue alike.
            const int got = decoded.pixels[i * decoded.components + (decoded.components == 3 ? c : 0)];
            const double d = got - original.pixels[3 * i + c];
            sum += d * d;
        }
    }
    const double mse = sum / (3.0 * count);
    // An exact match would divide by zero, so it counts as 99 dB, above every target used here.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegCoder, ColourAndGreyImagesDecodeCloseToTheOriginalWithTheirComponentCount) {
    struct Case {
        bool grey;
        ChromaSampling chroma;
        int components;
    } cases[] = {
        {false, ChromaSampling::Half, 3}, {false, ChromaSampling::Full, 3}, {true, ChromaSampling::Half, 1}};
    for (const Case& c : cases) {
        // Odd sizes exercise the partial blocks at the right and bottom edges.
        const RgbImage image = gradient(101, 67, c.grey);
        // The encoder is not told that the image is grey; the single component expected in the
        // third case has to follow from the pixels.
        const JpegStream stream = encodeJpeg(image, {75, c.chroma});
        ASSERT_FALSE(stream.bytes.empty());
        EXPECT_EQ(stream.components, c.components);
        const Decoded decoded = decode(stream.bytes);
        EXPECT_EQ(decoded.width, 101);
        EXPECT_EQ(decoded.height, 67);
        EXPECT_EQ(decoded.components, c.components);
        EXPECT_GT(psnr(image, decoded), 30.0) << "grey " << c.grey;
    }
}

TEST(JpegCoder, LowerQualityGivesFewerBytesAndEqualInputEqualBytes) {
    const RgbImage image = gradient(120, 90, false);
    const JpegStream low = encodeJpeg(image, {30, ChromaSampling::Half});
    const JpegStream high = encodeJpeg(image, {90, ChromaSampling::Half});
    EXPECT_LT(low.bytes.size(), high.bytes.size());
    // Coding the same image again must give identical bytes, so the output may not depend on
    // anything but image and settings.
    EXPECT_EQ(encodeJpeg(image, {30, ChromaSampling::Half}).bytes, low.bytes);
}

TEST(JpegCoder, RefusesEmptyImagesAndQualityOutOfRange) {
    const RgbImage image = gradient(8, 8, false);
    EXPECT_TRUE(encodeJpeg(RgbImage{}, {50, ChromaSampling::Half}).bytes.empty());
    // This image states a size but holds no pixels, unlike the one above, whose size is zero too.
    EXPECT_TRUE(encodeJpeg(RgbImage{8, 8, {}}, {50, ChromaSampling::Half}).bytes.empty());
    // 0 and 101 lie one step outside libjpeg's quality scale of 1 to 100.
    EXPECT_TRUE(encodeJpeg(image, {0, ChromaSampling::Half}).bytes.empty());
    EXPECT_TRUE(encodeJpeg(image, {101, ChromaSampling::Half}).bytes.empty());
}

// Grey texture of the given strength (waves from coarse to fine) over a mid
// grey, left of `grainUntil`; flat grey right of it.
// Large enough (144 tiles of 16 × 16) that the quality is measured on a sample.
RgbImage grain(int strength, int grainUntil) {
    constexpr int kWidth = 96;
    constexpr int kHeight = 384;
    constexpr int kWaves = 6;
    RgbImage image{kWidth, kHeight, std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3, 128)};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < grainUntil; ++x) {
            for (int c = 0; c < 3; ++c) {
                double value = 128;
                for (int k = 1; k <= kWaves; ++k) {
                    // The k * k term shifts the waves against each other so that their peaks do
                    // not pile up at the origin. Six waves can move the value by at most 6 *
                    // strength: 36 levels at strength 6, but 240 at strength 40, hence the clamp
                    // before the cast.
                    value += strength * std::sin(0.37 * k * x + 0.29 * k * y + k * k);
                }
                image.pixels[3 * (static_cast<size_t>(y) * kWidth + x) + c] =
                    static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
            }
        }
    }
    return image;
}

// decodeJpeg's pixels are taken as three components even for a grey image, which the size check
// confirms against the RGB source.
double codedPsnr(const RgbImage& image, int quality, ChromaSampling chroma = ChromaSampling::Half) {
    const JpegStream stream = encodeJpeg(image, {quality, chroma});
    const RgbImage decoded = decodeJpeg(stream.bytes);
    EXPECT_EQ(decoded.pixels.size(), image.pixels.size());
    return psnr(image, Decoded{decoded.width, decoded.height, 3, decoded.pixels});
}

TEST(JpegCoder, DecodesItsOwnStreamsAndRefusesOthers) {
    const RgbImage image = gradient(37, 21, false);
    const JpegStream stream = encodeJpeg(image, {75, ChromaSampling::Half});
    const RgbImage decoded = decodeJpeg(stream.bytes);
    // The gradient is coloured, so the libjpeg helper returns three components too and the buffers
    // can be compared byte for byte.
    EXPECT_EQ(decoded.pixels, decode(stream.bytes).pixels);
    EXPECT_EQ(decodeJpeg({1, 2, 3}).width, 0);
    EXPECT_EQ(decodeJpeg({}).width, 0);
}

TEST(JpegCoder, ChosenQualityIsTheLowestThatKeepsThePsnr) {
    const RgbImage image = grain(6, 96);
    constexpr double kTarget = 30.0;
    // The result must lie strictly between the limits. At a limit it would say nothing about the
    // search, and chosen - 1, tried below, has to be a quality the search could have picked.
    const int chosen = chooseJpegQuality(image, ChromaSampling::Half, kTarget);
    ASSERT_GT(chosen, kLowestChosenQuality);
    ASSERT_LT(chosen, kHighestChosenQuality);
    // The sample stands for the whole image to within a fraction of a dB.
    EXPECT_GT(codedPsnr(image, chosen), kTarget - 0.3);
    EXPECT_LT(codedPsnr(image, chosen - 1), kTarget + 0.3);
    // 60 dB would need a mean squared error of about 0.065. A target that cannot be met yields the
    // highest quality, not an error.
    EXPECT_EQ(chooseJpegQuality(image, ChromaSampling::Half, 60.0), kHighestChosenQuality) << "out of reach";
    // Loss the image already carries leaves less room for the coder's.
    EXPECT_GT(chooseJpegQuality(image, ChromaSampling::Half, kTarget, 20.0), chosen);
    // The smooth gradient meets the same target at the bottom of the range, so the search stops
    // there.
    EXPECT_EQ(chooseJpegQuality(gradient(96, 320, false), ChromaSampling::Half, kTarget),
              kLowestChosenQuality);
}

TEST(JpegCoder, ChosenQualityCountsOnlyThePixelsInsideTheStencil) {
    const RgbImage image = grain(40, 48); // grain left, flat grey right
    // The stencil at half the image's resolution, set over the right half.
    Bitmap rightHalf{48, 192, std::vector<uint8_t>(static_cast<size_t>(6) * 192, 0)};
    // Columns 24 to 47 of the stencil stand for image columns 48 to 95, exactly the flat half.
    // Bits run from the high one: x = 24 is 0x80 in byte 3 of its row.
    for (int y = 0; y < rightHalf.height; ++y) {
        for (int x = 24; x < 48; ++x) {
            rightHalf.bits[static_cast<size_t>(y) * rightHalf.rowBytes() + (x >> 3)] |=
                static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    // Without the stencil the grain pushes the quality up; with it the flat grey alone counts and
    // the lowest quality is enough.
    EXPECT_GT(chooseJpegQuality(image, ChromaSampling::Half, 33.0), kLowestChosenQuality);
    EXPECT_EQ(chooseJpegQuality(image, ChromaSampling::Half, 33.0, 0, &rightHalf), kLowestChosenQuality);
    // A stencil shorter than its size says counts nothing away.
    const Bitmap cut{48, 192, {0xff}};
    EXPECT_EQ(chooseJpegQuality(image, ChromaSampling::Half, 33.0, 0, &cut),
              chooseJpegQuality(image, ChromaSampling::Half, 33.0));
    // With no pixels to measure, the choice falls back to the highest quality.
    EXPECT_EQ(chooseJpegQuality(RgbImage{8, 8, {}}, ChromaSampling::Half, 33.0), kHighestChosenQuality);
}

// Dark brown strokes on yellow paper with a grain in both: colour edges
// that halved colour planes blur whatever the quality.
RgbImage printOnTintedPaper() {
    RgbImage image = grain(2, 96);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * image.width + x)];
            // Strokes are three pixels wide, so stroke column 2 shares a pair with paper column 3
            // and halved colour planes mix the two.
            const bool stroke = (x % 16 < 3) || (y % 24 < 3);
            // Read before p[0] is overwritten. At strength 2 it stays within 12 levels of zero, so
            // a stroke's red lies between 58 and 82.
            const int grainLevel = p[0] - 128;
            p[0] = static_cast<uint8_t>(std::clamp((stroke ? 70 : 235) + grainLevel, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp((stroke ? 40 : 215) + grainLevel, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp((stroke ? 20 : 120) + grainLevel, 0, 255));
        }
    }
    return image;
}

TEST(JpegCoder, ChosenSettingsKeepThePsnrWithTheCheaperChromaSampling) {
    struct Case {
        const char* name;
        RgbImage image;
        double target;
        ChromaSampling chroma;
    } cases[] = {
        {"grain within reach of halved colour planes", grain(6, 96), 30.0, ChromaSampling::Half},
        {"colour edges beyond it", printOnTintedPaper(), 33.0, ChromaSampling::Full},
        {"grey needs no colour planes", gradient(96, 320, true), 45.0, ChromaSampling::Half},
    };
    for (const Case& c : cases) {
        const JpegSettings chosen = chooseJpegSettings(c.image, c.target);
        EXPECT_EQ(chosen.chroma, c.chroma) << c.name;
        // A quality below the highest shows that the target was met, not that the search gave up
        // at its limit.
        EXPECT_LT(chosen.quality, kHighestChosenQuality) << c.name;
        EXPECT_GT(codedPsnr(c.image, chosen.quality, chosen.chroma), c.target - 0.3) << c.name;
    }
    // The colour edges out of reach of halved planes at any quality.
    const RgbImage print = printOnTintedPaper();
    // Confirms that the second case above truly needs full sampling; otherwise its expected choice
    // would prove little.
    EXPECT_LT(codedPsnr(print, kHighestChosenQuality, ChromaSampling::Half), 33.0);
    // Out of reach of both: the highest quality, with the closer sampling.
    const JpegSettings unreachable = chooseJpegSettings(print, 60.0);
    EXPECT_EQ(unreachable.quality, kHighestChosenQuality);
    EXPECT_EQ(unreachable.chroma, ChromaSampling::Full);
    EXPECT_EQ(chooseJpegSettings(RgbImage{8, 8, {}}, 33.0).quality, kHighestChosenQuality);
}

} // namespace
} // namespace zevseg::mrc
