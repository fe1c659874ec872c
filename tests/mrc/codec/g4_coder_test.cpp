/*
 * Checks the G4 coder by a round trip through an independent decoder. A generated bitmap is coded
 * with encodeG4, wrapped in a small TIFF built by hand, read by Leptonica and compared with the
 * original bits. The comparison covers the padding at the end of each row too, so test bitmaps
 * must keep those bits zero. Bitmaps without enough data must give an empty result.
 */
#include "codec/g4_coder.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstring>

#include "codec/leptonica_bitmap.h"

namespace zevseg::mrc {
namespace {

// Low byte first, to match the "II" byte order mark in the header: 0x1234 is written as 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The raw G4 data in the smallest TIFF that says what the PDF filter
// assumes (/K -1, /Columns width, 0 is white), so that Leptonica decodes it.
std::vector<uint8_t> wrapInTiff(const std::vector<uint8_t>& g4, int width, int height) {
    // TIFF wants directory entries in ascending tag order. The 0 for tag 273, the data offset, is
    // a placeholder replaced in the loop.
    const uint32_t tags[][2] = {{256, static_cast<uint32_t>(width)},
                                {257, static_cast<uint32_t>(height)},
                                {258, 1},
                                {259, 4},
                                {262, 0},
                                {273, 0},
                                {277, 1},
                                {278, static_cast<uint32_t>(height)},
                                {279, static_cast<uint32_t>(g4.size())}};
    const uint32_t count = sizeof tags / sizeof tags[0];
    // Header 8, entry count 2, nine entries of 12 and the link to the next directory 4: the data
    // starts at byte 122.
    const uint32_t dataOffset = 8 + 2 + count * 12 + 4;
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, count);
    for (const auto& tag : tags) {
        put16(out, tag[0]);
        const bool isLong = tag[0] == 273 || tag[0] == 279 || tag[0] == 256 || tag[0] == 257 || tag[0] == 278;
        put16(out, isLong ? 4 : 3);
        put32(out, 1);
        const uint32_t value = tag[0] == 273 ? dataOffset : tag[1];
        // An entry has a four-byte value field. A 16-bit value sits in its first two bytes and is
        // padded, which keeps entries at 12 bytes.
        if (isLong) {
            put32(out, value);
        } else {
            put16(out, value);
            put16(out, 0);
        }
    }
    // A zero link says that no further directory follows; the coded data comes directly after it,
    // at dataOffset.
    put32(out, 0);
    out.insert(out.end(), g4.begin(), g4.end());
    return out;
}

Bitmap decodeG4(const std::vector<uint8_t>& g4, int width, int height) {
    const std::vector<uint8_t> tiff = wrapInTiff(g4, width, height);
    PIX* pix = pixReadMemTiff(tiff.data(), tiff.size(), 0);
    Bitmap bitmap = bitmapFromPix(pix);
    pixDestroy(&pix);
    return bitmap;
}

Bitmap pattern(int width, int height, int seed) {
    Bitmap bitmap{width, height, {}};
    bitmap.bits.assign(static_cast<size_t>(bitmap.rowBytes()) * height, 0);
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Advances for each pixel, whether or not it becomes a dot, so a given size and seed
            // repeat the same bitmap.
            state = state * 1103515245u + 12345u;
            // Strokes along rows, a frame and scattered dots.
            const bool ink = (y / 3) % 4 == 0 || x == 0 || y == height - 1 || (state >> 24) < 8;
            if (ink) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of the row.
                bitmap.bits[y * bitmap.rowBytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return bitmap;
}

TEST(G4Coder, DecodesBackBitForBit) {
    // Widths off and on byte and word boundaries; a single pixel; all ink.
    const struct {
        int width;
        int height;
    } sizes[] = {{1, 1}, {7, 5}, {32, 9}, {33, 40}, {250, 70}};
    for (const auto& size : sizes) {
        const Bitmap bitmap = pattern(size.width, size.height, size.width);
        const std::vector<uint8_t> g4 = encodeG4(bitmap);
        ASSERT_FALSE(g4.empty()) << size.width;
        const Bitmap decoded = decodeG4(g4, size.width, size.height);
        EXPECT_EQ(decoded.width, size.width);
        EXPECT_EQ(decoded.bits, bitmap.bits) << size.width << " x " << size.height;
    }
    Bitmap black{19, 4, std::vector<uint8_t>(3 * 4, 0xFF)};
    for (int y = 0; y < 4; ++y) {
        // A row 19 wide takes three bytes and uses three bits of the last, hence 0xE0 with the
        // padding clear.
        black.bits[y * 3 + 2] = 0xE0;
    }
    EXPECT_EQ(decodeG4(encodeG4(black), 19, 4).bits, black.bits);
}

TEST(G4Coder, RefusesAnEmptyOrShortBitmap) {
    EXPECT_TRUE(encodeG4(Bitmap{}).empty());
    // Four rows of two bytes need 8 bytes, and 7 is one short.
    EXPECT_TRUE(encodeG4(Bitmap{16, 4, std::vector<uint8_t>(7, 0)}).empty());
}

} // namespace
} // namespace zevseg::mrc
