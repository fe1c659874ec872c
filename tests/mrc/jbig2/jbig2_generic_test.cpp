/*
 * Checks the generic-region JBIG2 encoder by a round trip: masks are drawn from small functions,
 * encoded, decoded by the external jbig2dec program and compared byte for byte with the input. The
 * masks range from single pixels to noise and print-like shapes, at widths that do and do not fill
 * their last byte. The tests that need the decoder are skipped when its path is empty. Two further
 * tests cover stray bits after the row end and bitmaps that must be refused.
 */
#include "jbig2/jbig2_generic.h"
#include "process/run_program.h"
#include "process/temporary_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using zevseg::mrc::Bitmap;

// Calls `ink` once for each pixel, row by row from the left, and sets the highest bit of a byte
// for its leftmost pixel. All bits start at 0, so the padding after the last pixel of a row stays
// clear, which the byte comparisons below depend on.
Bitmap drawn(int width, int height, const std::function<bool(int, int)>& ink) {
    Bitmap bitmap{width, height, {}};
    bitmap.bits.assign(static_cast<size_t>(bitmap.rowBytes()) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (ink(x, y)) {
                bitmap.bits[static_cast<size_t>(y * bitmap.rowBytes() + x / 8)] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return bitmap;
}

Bitmap randomBitmap(int width, int height, double density, uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution inked(density);
    // The generator is captured by reference, so each pixel takes the next draw; the fixed order
    // of calls in drawn() makes the mask repeatable for a seed.
    return drawn(width, height, [&](int, int) { return inked(random); });
}

// Lines of glyph-like blobs: stems, bowls and dots, the statistics of print.
Bitmap textLike(int width, int height) {
    return drawn(width, height, [](int x, int y) {
        const int line = y % 40;
        const int cell = x % 23;
        // Adding the text line's number shifts the sequence of shapes by one from line to line, so
        // neighbouring lines differ.
        const int glyph = (x / 23 + y / 40) % 5;
        // Glyphs stand in columns 0 to 17 of a 23-pixel cell and rows 8 to 30 of a 40-pixel line;
        // the rest is spacing.
        if (line < 8 || line > 30 || cell > 17) {
            return false;
        }
        switch (glyph) {
        case 0: // a stem with a dot above it
            return (cell >= 6 && cell <= 9 && line >= 14) || (cell >= 6 && cell <= 9 && line <= 10);
        case 1: { // a bowl
            const int dx = cell - 9;
            const int dy = line - 22;
            const int r2 = dx * dx + dy * dy;
            // A ring between radius 5.5 and 8 around (9, 22), which just fits the rows 14 to 30.
            // Pixel (7, 15) has 4 + 49 = 53 and is ink.
            return r2 >= 30 && r2 <= 64;
        }
        case 2: // a bar and a stem
            return (line >= 12 && line <= 14) || (cell >= 2 && cell <= 4);
        default: // a diagonal
            return std::abs((cell - 2) * 2 - (line - 8)) <= 3;
        }
    });
}

// White glyphs in a box of solid ink, with paper around it.
Bitmap invertedBox(const Bitmap& glyphs, int left, int top, int width, int height) {
    return drawn(glyphs.width, glyphs.height, [&](int x, int y) {
        const bool glyph =
            (glyphs.bits[static_cast<size_t>(y * glyphs.rowBytes() + x / 8)] >> (7 - x % 8)) & 1;
        const bool inBox = x >= left && x < left + width && y >= top && y < top + height;
        // True for box pixels that no glyph covers. Glyphs outside the box are dropped, leaving
        // plain paper there.
        return inBox != glyph && inBox;
    });
}

// The stream as jbig2dec decodes it, in the bit layout of a Bitmap.
Bitmap decodedByJbig2dec(const std::vector<uint8_t>& stream) {
    const zevseg::mrc::ScratchFolder scratch;
    const std::string in = scratch.file("mask.jb2");
    const std::string out = scratch.file("mask.pbm");
    {
        // The inner block closes the file, so all bytes are written out before the decoder opens
        // it.
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    // With -e the decoder takes an embedded stream, one without the JBIG2 file header.
    const std::string failure = zevseg::mrc::runProgram({ZEVSEG_JBIG2DEC, "-e", "-t", "pbm", "-o", out, in});
    EXPECT_EQ(failure, "");
    std::ifstream file(out, std::ios::binary);
    std::string magic;
    Bitmap decoded;
    file >> magic >> decoded.width >> decoded.height;
    // One white-space byte separates the height from the pixels. Only that byte may be skipped,
    // since the raster is binary and can begin with the same value.
    file.get();
    EXPECT_EQ(magic, "P4");
    decoded.bits.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return decoded;
}

struct MaskCase {
    const char* name;
    Bitmap mask;
};

// GoogleTest finds this overload by its name and prints the case's name in place of the raw bytes
// of the struct.
void PrintTo(const MaskCase& maskCase, std::ostream* out) { *out << maskCase.name; }

class Jbig2Generic : public testing::TestWithParam<MaskCase> {};

TEST_P(Jbig2Generic, Jbig2decDecodesTheMaskBitForBit) {
    if (std::string(ZEVSEG_JBIG2DEC).empty()) {
        GTEST_SKIP() << "jbig2dec is not installed";
    }
    const Bitmap& mask = GetParam().mask;
    const Bitmap decoded = decodedByJbig2dec(zevseg::mrc::encodeJbig2Generic(mask));
    EXPECT_EQ(decoded.width, mask.width);
    EXPECT_EQ(decoded.height, mask.height);
    // PBM rows are padded to whole bytes like those of a Bitmap, so the arrays can be compared
    // directly, padding included.
    EXPECT_EQ(decoded.bits, mask.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Jbig2Generic,
    testing::Values(MaskCase{"AllWhite", drawn(64, 48, [](int, int) { return false; })},
                    MaskCase{"AllBlack", drawn(61, 37, [](int, int) { return true; })},
                    MaskCase{"OneWhitePixel", drawn(1, 1, [](int, int) { return false; })},
                    MaskCase{"OneBlackPixel", drawn(1, 1, [](int, int) { return true; })},
                    MaskCase{"OneColumn", drawn(1, 40, [](int, int y) { return y % 3 == 0; })},
                    MaskCase{"OneRow", drawn(75, 1, [](int x, int) { return x % 5 < 2; })},
                    MaskCase{"RaggedWidthEdges",
                             drawn(13, 29, [](int x, int y) { return x == 12 || (x + y) % 4 == 0; })},
                    MaskCase{"Random", randomBitmap(203, 151, 0.5, 1)},
                    MaskCase{"SparseRandom", randomBitmap(517, 211, 0.01, 2)},
                    MaskCase{"TextLike", textLike(700, 300)},
                    MaskCase{"InkWithWhiteText", invertedBox(textLike(400, 240), 24, 16, 300, 200)}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Stray bits past the width in the caller's rows are not pixels: they must
// not end up in the image or disturb the coding of the pixels beside them.
TEST(Jbig2GenericInput, BitsBeyondTheWidthAreIgnored) {
    if (std::string(ZEVSEG_JBIG2DEC).empty()) {
        GTEST_SKIP() << "jbig2dec is not installed";
    }
    const Bitmap clean = textLike(45, 80);
    Bitmap stray = clean;
    for (int y = 0; y < stray.height; ++y) {
        // 45 pixels fill five bytes and 5 bits of the sixth, so the low three bits, 0x07, lie past
        // the width.
        stray.bits[static_cast<size_t>(y * stray.rowBytes() + stray.rowBytes() - 1)] |= 0x07;
    }
    EXPECT_EQ(zevseg::mrc::encodeJbig2Generic(stray), zevseg::mrc::encodeJbig2Generic(clean));
    EXPECT_EQ(decodedByJbig2dec(zevseg::mrc::encodeJbig2Generic(stray)).bits, clean.bits);
}

TEST(Jbig2GenericInput, RefusesBitmapsWithoutPixelsOrRows) {
    EXPECT_THROW(zevseg::mrc::encodeJbig2Generic(Bitmap{0, 10, {}}), std::invalid_argument);
    EXPECT_THROW(zevseg::mrc::encodeJbig2Generic(Bitmap{10, 0, {}}), std::invalid_argument);
    // Three rows of 16 pixels need 6 bytes, and this bitmap holds 5.
    EXPECT_THROW(zevseg::mrc::encodeJbig2Generic(Bitmap{16, 3, std::vector<uint8_t>(5, 0)}),
                 std::invalid_argument);
}

} // namespace
