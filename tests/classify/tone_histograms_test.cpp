/*
 * Checks the erosion of masks and the tone histograms, colour sums and spreads taken from masked
 * samples, first each on its own and then through the stage that measures a page job's regions. An
 * outer mask selects the samples for luminance, an inner one, normally the eroded mask, those for
 * the two colour differences, and spreads are read from finished histograms. Expected values come
 * from small tables or from slow loops over single pixels. The random and dense tests repeat the
 * kernels that take a vector unit setting under every listed setting, with the same numbers
 * expected. Samples are stored blue, green, red.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "classify/colour_statistics.h"
#include "classify/mask_erosion.h"
#include "classify/planted_table.h"
#include "classify/tone_histograms.h"
#include "support/masked_samples.h"

namespace {

using zev::kSubkindCandidate;
using zevtest::PlantedTable;

// Packs rows of '#' and '.' into a mask with clear pad bits.
std::vector<uint8_t> packRows(const std::vector<std::string>& rows) {
    // The first row sets the width, so there must be at least one row and the others must be as
    // long.
    const auto width = static_cast<int32_t>(rows.front().size());
    const int32_t rowBytes = zev::maskRowBytes(width);
    std::vector<uint8_t> mask(rows.size() * static_cast<size_t>(rowBytes), 0);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (rows[y][x] == '#') {
                mask[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
    }
    return mask;
}

std::vector<uint8_t> eroded(const std::vector<std::string>& rows) {
    const std::vector<uint8_t> mask = packRows(rows);
    // Filled with 0xEE so that a byte the erosion fails to write shows up, where a zero could pass
    // for an eroded row.
    std::vector<uint8_t> out(mask.size(), 0xEE);
    zev::erodeMask(static_cast<int32_t>(rows.front().size()), static_cast<int32_t>(rows.size()), mask.data(),
                   out.data());
    return out;
}

// A pixel survives only when it and its eight neighbours are set, and places beyond the mask count
// as clear. The expected rows are packed with clear pad bits, so the erosion must leave those
// clear too. In the case across bytes, the gap at column 9 of the last row removes columns 8 to 10
// from the row above it; the second row is out of the gap's reach and loses only its ends.
TEST(MaskErosion, KeepsPixelsWhoseNeighbourhoodIsSet) {
    struct Case {
        const char* what;
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {"two rows erode to nothing", {"########", "########"}, {"........", "........"}},
        {"solid 3 x 3 keeps its centre", {"###", "###", "###"}, {"...", ".#.", "..."}},
        {"the centre alone erodes to nothing", {"...", ".#.", "..."}, {"...", "...", "..."}},
        // The neighbours cross byte boundaries, and the last column of an
        // odd width is never kept.
        {"across bytes",
         {"###################", "###################", "###################", "#########.#########"},
         {"...................", ".#################.", ".#######...#######.", "..................."}},
        {"a diagonal gap breaks the neighbourhood",
         {"####", "####", "###.", "####"},
         {"....", ".#..", ".#..", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eroded(c.in), packRows(c.out));
    }
}

// A one-sample view over a strip holding one sample of the given colour.
struct OneSample {
    uint8_t sample[3];
    uint8_t inMask = 0x80;
    // Both views point into this object, so a copy of it would still refer to the original's
    // sample and mask byte. The constructor takes red, green, blue but stores blue first, the
    // order the kernels read.
    zev::ImageView strip{1, 1, 1, 3, sample};
    zev::MaskRows maskRows{&inMask, 1, 0, 1};
    OneSample(uint8_t red, uint8_t green, uint8_t blue) : sample{blue, green, red} {}
};

// Random masks against the erosion's definition, pixel by pixel over the
// whole mask: widths on both sides of whole bytes and whole 64-pixel words,
// densities from single pixels to full, and row ranges of every kind for
// the erosion of some rows, which must leave every other row untouched.
TEST(MaskErosion, RandomMasksMatchTheDefinition) {
    constexpr int32_t kCases = 300;
    constexpr uint8_t kUntouched = 0xEE;
    std::mt19937 random(12345);
    const auto next = [&random](uint32_t range) { return static_cast<uint32_t>(random() % range); };
    for (int32_t n = 0; n < kCases; ++n) {
        const int32_t width = 1 + static_cast<int32_t>(next(150));
        const int32_t height = 1 + static_cast<int32_t>(next(30));
        // Percent of set pixels: 0 and 100 are the extremes, 101 a single pixel.
        const uint32_t densities[] = {0, 2, 50, 90, 97, 100, 101};
        const uint32_t density = densities[next(std::size(densities))];
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", density " << density);
        std::vector<std::string> rows(static_cast<size_t>(height),
                                      std::string(static_cast<size_t>(width), '.'));
        const uint32_t single = next(static_cast<uint32_t>(width * height));
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // next(100) gives 0 to 99, so density 0 sets nothing and 100 sets everything; 101
                // instead sets the one pixel whose index, counted row by row, equals single.
                const bool set =
                    density == 101 ? static_cast<uint32_t>(y * width + x) == single : next(100) < density;
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = set ? '#' : '.';
            }
        }
        // Coordinates outside the box read as clear, so the outermost rows and columns always
        // erode.
        const auto setIn = [&](int32_t x, int32_t y) {
            return x >= 0 && x < width && y >= 0 && y < height &&
                   rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
        };
        std::vector<std::string> want = rows;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                bool all = y > 0 && y + 1 < height;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        all = all && setIn(x + dx, y + dy);
                    }
                }
                want[static_cast<size_t>(y)][static_cast<size_t>(x)] = all ? '#' : '.';
            }
        }
        const std::vector<uint8_t> wantMask = packRows(want);
        ASSERT_EQ(eroded(rows), wantMask);

        const std::vector<uint8_t> mask = packRows(rows);
        // firstRow runs from -1 to height and rowCount from 0 to height + 1, so a range may start
        // above the mask, be empty or end past the last row. A start of -1 with a count of 3 means
        // rows 0 and 1.
        const int32_t firstRow = static_cast<int32_t>(next(static_cast<uint32_t>(height + 2))) - 1;
        const int32_t rowCount = static_cast<int32_t>(next(static_cast<uint32_t>(height + 2)));
        std::vector<uint8_t> some(mask.size(), kUntouched);
        zev::erodeMaskRows(width, height, mask.data(), firstRow, rowCount, some.data());
        const int32_t rowBytes = zev::maskRowBytes(width);
        for (int32_t y = 0; y < height; ++y) {
            const bool inRange = y >= firstRow && y < firstRow + rowCount;
            for (int32_t b = 0; b < rowBytes; ++b) {
                const size_t i = static_cast<size_t>(y * rowBytes + b);
                // Rows in the range must equal those of the full erosion, which depends on
                // neighbours just outside the range as well; the others must still hold 0xEE.
                ASSERT_EQ(some[i], inRange ? wantMask[i] : kUntouched)
                    << "rows " << firstRow << " + " << rowCount << ", byte " << b << " of row " << y;
            }
        }
    }
}

// Enters one sample per colour and looks at the bins it lands in. The expected bins agree with the
// Rec. 601 weights at half an eight-bit level: pure red has a luma of about 0.299 x 255 = 76, bin
// 38, and greys have no colour difference, level 128, bin 64.
TEST(ToneHistograms, BinsOfPureColours) {
    struct Case {
        const char* what;
        uint8_t red, green, blue;
        int32_t lumaBin, crBin, cbBin;
    };
    const Case cases[] = {
        {"grey", 100, 100, 100, 50, 64, 64},   {"black", 0, 0, 0, 0, 64, 64},
        {"white", 255, 255, 255, 127, 64, 64}, {"pure red", 255, 0, 0, 38, 127, 42},
        {"pure blue", 0, 0, 255, 14, 53, 127}, {"pure green", 0, 255, 0, 74, 10, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneSample one(c.red, c.green, c.blue);
        zev::CandidateTones tones;
        zev::clearCandidateTones(&tones);
        // The same mask byte serves as the inner mask, so the sample enters the colour differences
        // too.
        zev::addCandidateSamples(&one.maskRows, &one.inMask, &one.strip, 0, 0, &tones);
        EXPECT_EQ(tones.luma.bins[c.lumaBin], 1u);
        EXPECT_EQ(tones.cr.bins[c.crBin], 1u);
        EXPECT_EQ(tones.cb.bins[c.cbBin], 1u);
        EXPECT_EQ(tones.luma.count, 1u);
        EXPECT_EQ(tones.cr.count, 1u);
        EXPECT_EQ(tones.cb.count, 1u);
    }
}

// The strip alternates black and white, and 0x40 selects the mask's second pixel. With the mask
// placed at column 1 that is strip column 2, black, bin 0; ignoring the offset or taking the first
// mask pixel would enter the white sample instead.
TEST(ToneHistograms, OnlyMaskedSamplesAreEntered) {
    uint8_t strip[4 * 3] = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255};
    const uint8_t inMask = 0x40;
    // The mask's first pixel sits at strip column 1.
    const zev::ImageView stripView{4, 1, 4, 3, strip};
    const zev::MaskRows maskView{&inMask, 2, 0, 1};
    zev::ToneHistogram luma;
    zev::clearToneHistogram(&luma);
    zev::addLumaSamples(&maskView, &stripView, 1, 0, &luma);
    EXPECT_EQ(luma.count, 1u);
    EXPECT_EQ(luma.bins[0], 1u);
}

// The bins worked out together agree with the levels of each, for every
// colour.
TEST(ToneHistograms, ToneBinsOfEveryColour) {
    constexpr int32_t kLevels = 256;
    for (int32_t blue = 0; blue < kLevels; ++blue) {
        for (int32_t green = 0; green < kLevels; ++green) {
            for (int32_t red = 0; red < kLevels; ++red) {
                const zev::ToneBins bins = zev::toneBins(blue, green, red);
                // A plain comparison covers each of the 16,777,216 colours; FAIL returns from the
                // test, so only the first colour that differs is reported.
                if (bins.luma != zev::toneBin(zev::lumaLevel(blue, green, red)) ||
                    bins.cr != zev::toneBin(zev::redDifferenceLevel(blue, green, red)) ||
                    bins.cb != zev::toneBin(zev::blueDifferenceLevel(blue, green, red))) {
                    FAIL() << "blue " << blue << ", green " << green << ", red " << red;
                }
            }
        }
    }
}

// The histograms and sums of random mask rows against the samples read pixel
// by pixel, the colour differences where a second mask of the same box is
// set too; each kernel runs twice, so that it must add to what the records
// already hold.
TEST(ToneHistograms, RandomMasksCountEverySelectedSample) {
    constexpr int32_t kCases = 400;
    std::mt19937 random(2027);
    for (int32_t n = 0; n < kCases; ++n) {
        const zevtest::MaskedSamples c(random);
        const zevtest::MaskedSamples other(random);
        // The same mask, part of it, or another that need not lie within it.
        const int32_t overlap = static_cast<int32_t>(random() % 3);
        std::vector<uint8_t> eroded(c.mask.size());
        for (size_t i = 0; i < eroded.size(); ++i) {
            const uint8_t otherByte = other.mask[i % other.mask.size()];
            // The inner mask must have the size of c.mask while the other mask may differ in
            // length, hence the wrapped index. An overlap of 2 can set bits where c.mask is clear;
            // those must not be counted, and the reference leaves them out because it visits
            // selected samples only.
            eroded[i] = overlap == 0 ? c.mask[i] : (overlap == 1 ? c.mask[i] & otherByte : otherByte);
        }
        const int32_t rowBytes = zev::maskRowBytes(c.rows.width);
        const auto inEroded = [&](int32_t x, int32_t y) {
            // y counts from the first row of the view, while the inner mask is laid out from row 0
            // of the whole mask, so firstRow is added.
            return ((eroded[static_cast<size_t>(c.rows.firstRow + y) * rowBytes + x / 8] >> (7 - x % 8)) &
                    1) != 0;
        };
        SCOPED_TRACE(testing::Message() << "case " << n << ": width " << c.rows.width << ", rows "
                                        << c.rows.rows << ", element bytes " << c.strip.elementBytes);
        zev::CandidateTones want;
        zev::clearCandidateTones(&want);
        zev::ColourSums wantSums{};
        uint32_t selected = 0;
        uint32_t selectedEroded = 0;
        c.forEachSelected([&](int32_t x, int32_t y, int32_t blue, int32_t green, int32_t red) {
            // Each amount is entered twice to match the two passes that the kernels make over the
            // same records.
            want.luma.bins[zev::toneBin(zev::lumaLevel(blue, green, red))] += 2;
            if (inEroded(x, y)) {
                want.cr.bins[zev::toneBin(zev::redDifferenceLevel(blue, green, red))] += 2;
                want.cb.bins[zev::toneBin(zev::blueDifferenceLevel(blue, green, red))] += 2;
                selectedEroded += 2;
            }
            wantSums.blue += 2 * static_cast<uint64_t>(blue);
            wantSums.green += 2 * static_cast<uint64_t>(green);
            wantSums.red += 2 * static_cast<uint64_t>(red);
            selected += 2;
        });
        for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
            SCOPED_TRACE(zev::vectorUnitsName(units));
            zev::CandidateTones got;
            zev::clearCandidateTones(&got);
            zev::ToneHistogram gotLuma;
            zev::clearToneHistogram(&gotLuma);
            zev::ColourSums gotSums{};
            for (int32_t pass = 0; pass < 2; ++pass) {
                zev::addLumaSamples(&c.rows, &c.strip, c.x0, c.y0, &gotLuma);
                zev::addCandidateSamples(&c.rows, eroded.data(), &c.strip, c.x0, c.y0, &got, units);
                // The sums build up over the passes, but the return value counts the samples of
                // one call, hence half of selected.
                ASSERT_EQ(zev::sumMaskedColours(&c.strip, &c.rows, &gotSums, c.x0, c.y0, units),
                          selected / 2);
            }
            const auto binsOf = [](const zev::ToneHistogram& h) {
                return std::vector<uint32_t>(h.bins, h.bins + zev::kToneBins);
            };
            ASSERT_EQ(binsOf(gotLuma), binsOf(want.luma));
            ASSERT_EQ(binsOf(got.luma), binsOf(want.luma));
            ASSERT_EQ(binsOf(got.cr), binsOf(want.cr));
            ASSERT_EQ(binsOf(got.cb), binsOf(want.cb));
            ASSERT_EQ(gotLuma.count, selected);
            ASSERT_EQ(got.luma.count, selected);
            ASSERT_EQ(got.cr.count, selectedEroded);
            ASSERT_EQ(got.cb.count, selectedEroded);
            ASSERT_EQ(gotSums.blue, wantSums.blue);
            ASSERT_EQ(gotSums.green, wantSums.green);
            ASSERT_EQ(gotSums.red, wantSums.red);
        }
    }
}

// Masks wide and tall enough that the words' 16-bit partial sums must be
// emptied many times, over samples at both extremes and over channels that
// differ, in both sample sizes: full masks, and masks with a pixel in eight
// clear, which are summed word by word as well; in every build.
TEST(ToneHistograms, DenseMasksSumExtremeSamples) {
    struct Case {
        const char* what;
        int32_t elementBytes;
        int32_t width;
        uint8_t maskByte;
        uint8_t blue, green, red;
    };
    // With 576 columns and 70 rows a full mask holds 40,320 pixels, and 255 times that is far
    // above the 65,535 a 16-bit sum can hold. The bytes 0xEF, 0x7F and 0xFE clear pixel 3, 0 and 7
    // of each byte. Where the channels are apart, each has its own value, so swapped channels
    // show.
    const Case cases[] = {
        {"all 255, six-byte samples", 6, 64 * 9, 0xFF, 255, 255, 255},
        {"all 255, six-byte samples, a pixel in eight clear", 6, 64 * 9, 0xEF, 255, 255, 255},
        {"all 255, three-byte samples, odd width", 3, 64 * 9 + 13, 0xFF, 255, 255, 255},
        {"all 255, three-byte samples, a pixel in eight clear", 3, 64 * 9, 0x7F, 255, 255, 255},
        {"channels apart, six-byte samples, odd width", 6, 64 * 5 + 63, 0xFF, 1, 128, 255},
        {"channels apart, six-byte samples, a pixel in eight clear", 6, 64 * 5 + 63, 0xFE, 1, 128, 255},
        {"all 0", 6, 64 * 3, 0xFF, 0, 0, 0},
    };
    constexpr int32_t kRows = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler 77 stays in the last three bytes of six-byte samples and would spoil the sums
        // if it were taken in.
        std::vector<uint8_t> samples(static_cast<size_t>(c.width) * kRows * c.elementBytes, 77);
        for (size_t i = 0; i < samples.size(); i += static_cast<size_t>(c.elementBytes)) {
            samples[i] = c.blue;
            samples[i + 1] = c.green;
            samples[i + 2] = c.red;
        }
        const int32_t rowBytes = zev::maskRowBytes(c.width);
        std::vector<uint8_t> mask(static_cast<size_t>(rowBytes) * kRows, c.maskByte);
        uint64_t pixels = 0;
        for (int32_t x = 0; x < c.width; ++x) {
            // Only bits inside the width count, though a byte of 0xFF sets the pad bits as well.
            // At width 383 with 0xFE, 47 pixels of a row are clear, which leaves 336, and 70 rows
            // make 23,520.
            pixels += (c.maskByte >> (7 - x % 8)) & 1;
        }
        pixels *= kRows;
        const zev::ImageView strip{c.width, kRows, c.width, c.elementBytes, samples.data()};
        const zev::MaskRows rows{mask.data(), c.width, 0, kRows};
        for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
            SCOPED_TRACE(zev::vectorUnitsName(units));
            // Starting amounts that are not zero and differ by channel show that the call adds to
            // the record, and to the right channel. The returned count does not include them.
            zev::ColourSums sums{.red = 3, .green = 2, .blue = 1};
            EXPECT_EQ(zev::sumMaskedColours(&strip, &rows, &sums, 0, 0, units), pixels);
            EXPECT_EQ(sums.blue, 1 + pixels * c.blue);
            EXPECT_EQ(sums.green, 2 + pixels * c.green);
            EXPECT_EQ(sums.red, 3 + pixels * c.red);
        }
    }
}

// The candidate tones of words whose samples share some of their bins: one
// grey (all three bins), greys of many levels and black beside white (the
// colour differences only), one colour at the differences' extremes, and
// grey broken by one coloured sample, set or clear. The pixel beside each
// sample holds another colour, which no build may take in. Against the
// samples binned one by one, in every build, over masks with and without
// clear pixels and inner masks of every kind, in boxes small enough for the
// histograms themselves and large enough for their copies.
TEST(ToneHistograms, CandidateWordsWhoseSamplesShareBins) {
    using Colour = void (*)(int32_t x, uint8_t * sample);
    struct Case {
        const char* what;
        Colour colour;
    };
    const Case cases[] = {
        {"one grey", [](int32_t, uint8_t* s) { s[0] = s[1] = s[2] = 100; }},
        {"greys of many levels",
         [](int32_t x, uint8_t* s) { s[0] = s[1] = s[2] = static_cast<uint8_t>(x * 37); }},
        {"black beside white", [](int32_t x, uint8_t* s) { s[0] = s[1] = s[2] = x % 2 == 0 ? 0 : 255; }},
        {"pure red",
         [](int32_t, uint8_t* s) {
             s[0] = 0;
             s[1] = 0;
             s[2] = 255;
         }},
        {"grey with a blue sample at a set pixel",
         [](int32_t x, uint8_t* s) {
             s[0] = s[1] = s[2] = 200;
             // Pixel 1 of every 64 is set in both outer masks and in the inner byte 0x5A, so one
             // selected sample of the word must reach bins of its own.
             if (x % 64 == 1) {
                 s[0] = 255;
             }
         }},
        {"grey with a blue sample at pixel 3, clear in the outer mask with clear pixels",
         [](int32_t x, uint8_t* s) {
             s[0] = s[1] = s[2] = 60;
             // The outer byte 0xEF clears this pixel, so the selected samples are all grey
             // although a coloured one lies among them; under 0xFF it is selected and must be
             // counted.
             if (x % 64 == 3) {
                 s[0] = 255;
             }
         }},
    };
    // Outer mask bytes: full, and pixel 3 of every byte clear; inner masks:
    // the outer one, part of it, none.
    const uint8_t outerBytes[] = {0xFF, 0xEF};
    // 0x5A keeps pixels 1, 3, 4 and 6 of a byte; under the outer byte 0xEF pixel 3 goes as well,
    // leaving 0x4A.
    const uint8_t innerBytes[] = {0xFF, 0x5A, 0x00};
    // Three whole words and 5 pixels, so a row ends in a partly used word, with three pad bits in
    // its last byte.
    constexpr int32_t kWidth = 64 * 3 + 5;
    constexpr int32_t kElementBytes = 6;
    for (const Case& c : cases) {
        for (const int32_t height : {2, 24}) {
            std::vector<uint8_t> samples(static_cast<size_t>(kWidth) * height * kElementBytes);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    uint8_t* sample = samples.data() + (static_cast<size_t>(y) * kWidth + x) * kElementBytes;
                    c.colour(x, sample);
                    sample[3] = 255;
                    sample[4] = 0;
                    // Varies along rows and columns, so that taking in this half of the sample
                    // would not give one steady colour that looks like a shared bin.
                    sample[5] = static_cast<uint8_t>(x + y);
                }
            }
            const zev::ImageView strip{kWidth, height, kWidth, kElementBytes, samples.data()};
            for (const uint8_t outerByte : outerBytes) {
                for (const uint8_t innerByte : innerBytes) {
                    // int{} makes the bytes print as numbers; a uint8_t would be streamed as a
                    // character.
                    SCOPED_TRACE(testing::Message() << c.what << ", " << height << " rows, outer "
                                                    << int{outerByte} << ", inner " << int{innerByte});
                    const int32_t rowBytes = zev::maskRowBytes(kWidth);
                    std::vector<uint8_t> outer(static_cast<size_t>(rowBytes) * height, outerByte);
                    std::vector<uint8_t> inner(outer.size());
                    for (size_t i = 0; i < inner.size(); ++i) {
                        // Masking with the outer byte keeps the inner mask within the outer one,
                        // as an eroded mask lies within its source.
                        inner[i] = outer[i] & innerByte;
                    }
                    zev::CandidateTones want;
                    zev::clearCandidateTones(&want);
                    for (int32_t y = 0; y < height; ++y) {
                        // Stops at the width, since rows of 0xFF have their three pad bits set and
                        // those must not be entered.
                        for (int32_t x = 0; x < kWidth; ++x) {
                            const size_t at = static_cast<size_t>(y) * rowBytes + x / 8;
                            const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
                            const uint8_t* s = zev::viewElement(strip, x, y);
                            if ((outer[at] & bit) != 0) {
                                ++want.luma.bins[zev::toneBin(zev::lumaLevel(s[0], s[1], s[2]))];
                                ++want.luma.count;
                            }
                            if ((inner[at] & bit) != 0) {
                                ++want.cr.bins[zev::toneBin(zev::redDifferenceLevel(s[0], s[1], s[2]))];
                                ++want.cb.bins[zev::toneBin(zev::blueDifferenceLevel(s[0], s[1], s[2]))];
                                ++want.cr.count;
                                ++want.cb.count;
                            }
                        }
                    }
                    const zev::MaskRows rows{outer.data(), kWidth, 0, height};
                    for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
                        SCOPED_TRACE(zev::vectorUnitsName(units));
                        zev::CandidateTones got;
                        zev::clearCandidateTones(&got);
                        zev::addCandidateSamples(&rows, inner.data(), &strip, 0, 0, &got, units);
                        const auto binsOf = [](const zev::ToneHistogram& h) {
                            return std::vector<uint32_t>(h.bins, h.bins + zev::kToneBins);
                        };
                        ASSERT_EQ(binsOf(got.luma), binsOf(want.luma));
                        ASSERT_EQ(binsOf(got.cr), binsOf(want.cr));
                        ASSERT_EQ(binsOf(got.cb), binsOf(want.cb));
                        ASSERT_EQ(got.luma.count, want.luma.count);
                        ASSERT_EQ(got.cr.count, want.cr.count);
                    }
                }
            }
        }
    }
}

// Builds a histogram from pairs of bin and sample count, with all other bins zero. List each bin
// once: a second entry would replace its number while count adds both.
zev::ToneHistogram histogramOf(std::initializer_list<std::pair<int32_t, uint32_t>> bins) {
    zev::ToneHistogram h;
    zev::clearToneHistogram(&h);
    for (const auto& [bin, samples] : bins) {
        h.bins[bin] = samples;
        h.count += samples;
    }
    return h;
}

// The spread is the percentage of samples more than five bins away from the mode, rounded up: 5 of
// 15 is 33.3, so 34. An empty histogram gives 0. The end cases have a window that reaches past the
// table: with bin 0 as the mode, bin 5 counts with it and bin 6 does not, which leaves out 10 of
// 30, again 34.
TEST(ToneHistograms, Spread) {
    struct Case {
        const char* what;
        zev::ToneHistogram histogram;
        uint32_t spread;
    };
    const Case cases[] = {
        {"empty", histogramOf({}), 0},
        {"one bin", histogramOf({{64, 40}}), 0},
        {"equal halves take the first as the mode", histogramOf({{10, 20}, {60, 20}}), 50},
        {"five bins either side count as the mode", histogramOf({{59, 5}, {64, 10}, {69, 5}}), 0},
        {"six bins above do not", histogramOf({{64, 10}, {70, 5}}), 34},
        {"six bins below do not", histogramOf({{58, 5}, {64, 10}}), 34},
        {"near the top end", histogramOf({{127, 10}, {122, 10}, {121, 10}}), 34},
        {"near the bottom end", histogramOf({{0, 10}, {5, 10}, {6, 10}}), 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zev::histogramSpread(&c.histogram), c.spread);
    }
}

// The spreads are only measured while the eroded mask keeps at least about
// one sample in a hundred of the whole mask.
TEST(ToneHistograms, SpreadsNeedEnoughErodedSamples) {
    struct Case {
        uint32_t lumaCount, chromaCount, spread;
    };
    // 3 of 303 is just under one in a hundred and gives 0; 3 of 300 is exactly one in a hundred
    // and is measured. Empty tones give 0 as well.
    const Case cases[] = {{303, 3, 0}, {300, 3, 34}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lumaCount);
        zev::Region region;
        zev::initRegion(&region, zev::kKindBuilt, kSubkindCandidate);
        zev::CandidateTones tones;
        zev::clearCandidateTones(&tones);
        tones.luma.count = c.lumaCount;
        // A count of 3 puts 2 samples in bin 10 and 1 in bin 60. The one far from the mode is a
        // third of them, rounded up to 34.
        tones.cr = histogramOf({{10, 2 * c.chromaCount / 3}, {60, c.chromaCount / 3}});
        tones.cb = tones.cr;
        zev::measureColourSpreads(&region, tones);
        EXPECT_EQ(region.crSpread, c.spread);
        EXPECT_EQ(region.cbSpread, c.spread);
    }
}

// Through the stage: a low region keeps no eroded samples; a large uniform
// one puts far more than 65,535 samples into one bin. The stage keeps only
// the luminance histograms; the colour differences are measured again for
// the look.
TEST(ToneHistograms, CandidatesThroughTheStage) {
    PlantedTable t(640, 640);
    t.paint(0, 0, 320, 320, {255, 0, 0});
    const int32_t low = t.plantSolid(kSubkindCandidate, 0, 0, 50, 2);
    const int32_t large = t.plantSolid(kSubkindCandidate, 0, 10, 300, 300);
    // A leftover value that the stage must replace by 0, even though this region has no eroded
    // samples to measure.
    t.region(low).crSpread = 7;

    ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
    const auto tonesOf = [&t](int32_t i) {
        zev::ColourSums sums{};
        zev::CandidateTones tones;
        zev::clearCandidateTones(&tones);
        // Measures the region once more on its own; its luminance count must match the histogram
        // the stage stored, which the region finds by its index into the job's block.
        EXPECT_EQ(zev::measureRegionStrips(t.job, t.region(i), &sums, &tones), ZEV_IF_OK);
        EXPECT_EQ(tones.luma.count, t.job->lumaHistograms[t.region(i).lumaHistogram].count);
        return tones;
    };
    const zev::CandidateTones lowTones = tonesOf(low);
    EXPECT_EQ(lowTones.luma.count, 100u);
    EXPECT_EQ(lowTones.cr.count, 0u);
    EXPECT_EQ(t.region(low).crSpread, 0u);
    EXPECT_EQ(t.region(low).cbSpread, 0u);

    const zev::Region& big = t.region(large);
    const zev::CandidateTones bigTones = tonesOf(large);
    EXPECT_EQ(bigTones.luma.count, 90000u);
    EXPECT_EQ(t.job->lumaHistograms[big.lumaHistogram].bins[38], 90000u);
    // Eroded twice: two pixels off every side, counted once over four strips.
    EXPECT_EQ(bigTones.cr.count, 296u * 296u);
    // These are pure red's bins from BinsOfPureColours; with every sample in one bin, the spread
    // checked below is 0.
    EXPECT_EQ(bigTones.cr.bins[127], 296u * 296u);
    EXPECT_EQ(bigTones.cb.bins[42], 296u * 296u);
    EXPECT_EQ(big.crSpread, 0u);
    // The product equals 304 x 304, more than the region's 90,000 samples, so coverage is not a
    // plain count of set samples.
    EXPECT_EQ(big.coverage, 19u * 19u * 256u);
}

} // namespace
