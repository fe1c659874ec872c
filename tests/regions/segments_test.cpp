#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "core/page_job.h"
#include "core/vector_units.h"
#include "regions/segment_grouping.h"
#include "regions/segments.h"
#include "support/counting_host.h"
#include "support/job_test.h"
#include "support/page_feeder.h"

namespace {

struct Bgr {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

constexpr Bgr kBlack{0, 0, 0};

// A strip's label grid after folding and its samples, white where nothing
// is painted.
struct SegmentStrip {
    int32_t width;
    int32_t rows;
    std::vector<int32_t> labels;
    std::vector<uint8_t> image;

    // The image takes its size from labels, so labels must stay declared before it: members are
    // initialised in declaration order.
    SegmentStrip(int32_t w, int32_t r)
        : width(w), rows(r), labels(static_cast<size_t>(w) * r, 0), image(labels.size() * 3, 255) {}

    // Does not clip, so the rectangle must lie inside the strip. Painting label 0 in the default
    // colour takes pixels out of a segment but leaves them black.
    void paint(int32_t label, int32_t left, int32_t top, int32_t w, int32_t h, Bgr colour = kBlack) {
        for (int32_t y = top; y < top + h; ++y) {
            for (int32_t x = left; x < left + w; ++x) {
                const size_t at = static_cast<size_t>(y) * width + x;
                labels[at] = label;
                image[3 * at] = colour.blue;
                image[3 * at + 1] = colour.green;
                image[3 * at + 2] = colour.red;
            }
        }
    }
    int32_t at(int32_t x, int32_t y) const { return labels[static_cast<size_t>(y) * width + x]; }
    zev::ImageView imageView() { return {width, rows, width, 3, image.data()}; }
    zev::ImageView labelView() { return {width, rows, width, 4, reinterpret_cast<uint8_t*>(labels.data())}; }
};

// n is the label count after grouping, background included: with b = 1, two separate segments give
// 3 and one group gives 2. The array keeps an entry for a segment that was grouped.
struct Measured {
    int32_t status;
    zev::PoolArray<zev::Segment> segments;
    int32_t n;
};

bool sameSeamRecord(const zev::SeamSegment& a, const zev::SeamSegment& b) {
    return a.label == b.label && a.pixelCount == b.pixelCount && a.meanBlue == b.meanBlue &&
           a.meanGreen == b.meanGreen && a.meanRed == b.meanRed && a.heightAbove == b.heightAbove;
}

class Segments : public zevtest::JobTest {
protected:
    // A job whose half-resolution width is u, for its pool and seam records.
    void open(int32_t u) { openJob(2 * u, 64, 300); }
    // One seam record per half-resolution column; label -1 means that no segment comes down from
    // above there.
    zev::SeamSegment& seam(int32_t x) { return job().seamSegments[x]; }

    // The grid's labels stand for the components of their numbers, or of
    // newLabels[label].
    Measured measure(SegmentStrip& strip, int32_t n, int32_t b, const std::vector<int32_t>& newLabels = {}) {
        zev::ImageView image = strip.imageView();
        zev::ImageView labels = strip.labelView();
        Measured result{0, {}, -1};
        result.status = zev::measureSegments(&job(), &image, &labels, numbers(strip, newLabels).data(), n, b,
                                             &result.segments, &result.n);
        return result;
    }

    // The same through a grid of two-byte labels, copied back into strip.
    Measured measureNarrow(SegmentStrip& strip, int32_t n, int32_t b) {
        std::vector<uint16_t> narrow(strip.labels.begin(), strip.labels.end());
        zev::ImageView image = strip.imageView();
        zev::ImageView labels{strip.width, strip.rows, strip.width, 2,
                              reinterpret_cast<uint8_t*>(narrow.data())};
        Measured result{0, {}, -1};
        result.status = zev::measureSegments(&job(), &image, &labels, numbers(strip, {}).data(), n, b,
                                             &result.segments, &result.n);
        std::copy(narrow.begin(), narrow.end(), strip.labels.begin());
        return result;
    }

    // Each label's component: newLabels, or every label its own.
    static std::vector<int32_t> numbers(const SegmentStrip& strip, const std::vector<int32_t>& newLabels) {
        if (!newLabels.empty()) {
            return newLabels;
        }
        std::vector<int32_t> identity(
            static_cast<size_t>(*std::max_element(strip.labels.begin(), strip.labels.end())) + 1);
        for (size_t label = 0; label < identity.size(); ++label) {
            identity[label] = static_cast<int32_t>(label);
        }
        return identity;
    }
};

TEST_F(Segments, NeighboursGroupWithinTheDistanceAndColourThresholds) {
    // Two 10 x 10 marks; the second starts gap columns after the first ends,
    // shift rows lower, with red raised by red (squared distance red^2).
    struct Case {
        int32_t gap;
        int32_t shift;
        uint8_t red;
        bool grouped;
    };
    // The first mark covers columns and rows 10 to 19. A gap of 24 puts the second at column 43
    // and joins, 25 does not. Both marks are equally tall, so shift separates their tops and their
    // bottoms alike; 24 joins, 25 does not. Red 40 gives a squared distance of 1600 and joins, red
    // 45 gives 2025 and does not.
    const Case cases[] = {
        {10, 3, 40, true}, {10, 3, 45, false}, {24, 0, 0, true},
        {25, 0, 0, false}, {10, 24, 0, true},  {10, 25, 0, false},
    };
    open(80);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap << " shift " << c.shift << " red " << int{c.red});
        SegmentStrip strip(80, 60);
        strip.paint(1, 10, 10, 10, 10);
        strip.paint(2, 19 + c.gap, 10 + c.shift, 10, 10, Bgr{0, 0, c.red});
        Measured measured = measure(strip, 3, 1);
        ASSERT_EQ(measured.status, ZEV_IF_OK);
        ASSERT_EQ(measured.segments.size(), 2u);
        EXPECT_EQ(measured.segments[1].meanRed, c.red);
        // A join rewrites the second mark's pixels to label 1 and lowers the count from 3 to 2,
        // but the second segment keeps its own mean.
        EXPECT_EQ(measured.n, c.grouped ? 2 : 3);
        EXPECT_EQ(strip.at(19 + c.gap, 10 + c.shift), c.grouped ? 1 : 2);
        EXPECT_EQ(strip.at(10, 10), 1);
        EXPECT_EQ(strip.at(0, 0), 0);
    }
}

TEST_F(Segments, OnlySmallOpenSegmentsGroup) {
    // A 50 x 50 mark of 2500 pixels (or 2499, one pixel cleared) beside a
    // small one; and a small mark next to one reaching (or not) the last row.
    struct Case {
        const char* name;
        bool clearOnePixel;
        int32_t secondRows;
        bool grouped;
    };
    // The large mark ends at column 59, so the small one at column 70 is 11 columns away and
    // distance cannot be what keeps them apart. The small mark starts at row 5: 65 rows reach row
    // 69, the last of 70, and 64 rows end at row 68.
    const Case cases[] = {
        {"2500 pixels", false, 10, false},
        {"2499 pixels", true, 10, true},
        {"reaching the last row", true, 65, false},
        {"ending a row above", true, 64, true},
    };
    open(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentStrip strip(100, 70);
        strip.paint(1, 10, 5, 50, 50);
        if (c.clearOnePixel) {
            strip.paint(0, 30, 30, 1, 1);
        }
        strip.paint(2, 70, 5, 5, c.secondRows);
        Measured measured = measure(strip, 3, 1);
        ASSERT_EQ(measured.status, ZEV_IF_OK);
        EXPECT_EQ(measured.segments[0].pixelCount, c.clearOnePixel ? 2499 : 2500);
        // On return, open is 1 for a segment that joined an earlier one. The small mark therefore
        // reads 0 in the 2500-pixel case, although it ends well above the last row.
        EXPECT_EQ(measured.segments[1].open, c.grouped ? 1 : 0);
        EXPECT_EQ(measured.n, c.grouped ? 2 : 3);
        EXPECT_EQ(strip.at(70, 5), c.grouped ? 1 : 2);
    }
}

TEST_F(Segments, ColumnsAreCloseByTheGapBetweenFacingEdges) {
    // Columns 0..100 against 50..150 (gaps 150 and 50) and 90..150 (gap 10).
    struct Case {
        int32_t secondLeft;
        bool grouped;
    };
    // Spans 0 to 100 and 50 to 150 overlap, yet count as 50 columns apart: the distance runs from
    // one span's right edge to the other's left, |100 - 50| = 50 and |0 - 150| = 150, and the
    // smaller is still too far. With 90 as the second left edge, |100 - 90| = 10 passes.
    const Case cases[] = {{50, false}, {90, true}};
    open(160);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondLeft);
        SegmentStrip strip(160, 20);
        strip.paint(1, 0, 10, 101, 1);
        strip.paint(2, c.secondLeft, 12, 151 - c.secondLeft, 1);
        Measured measured = measure(strip, 3, 1);
        ASSERT_EQ(measured.status, ZEV_IF_OK);
        // Both lines follow background and so have the same parent, which rules out the parents as
        // the reason why one case does not group.
        EXPECT_EQ(measured.segments[0].parent, measured.segments[1].parent);
        EXPECT_EQ(measured.n, c.grouped ? 2 : 3);
    }
}

TEST_F(Segments, GroupsAreTransitiveAndNumberedByTheirFirstSegment) {
    // A-C and B-C pass, A-B does not; D stands apart.
    open(200);
    // A ends at column 19, C spans 35 to 44 and B starts at 60, so A-C and C-B are 16 apart and
    // A-B 41. B reaches A's group only through C, which has the higher label.
    SegmentStrip strip(200, 40);
    strip.paint(1, 10, 10, 10, 10); // A
    strip.paint(2, 60, 10, 10, 10); // B
    strip.paint(3, 35, 10, 10, 10); // C
    strip.paint(4, 150, 10, 10, 10);
    Measured measured = measure(strip, 5, 1);
    ASSERT_EQ(measured.status, ZEV_IF_OK);
    EXPECT_EQ(measured.n, 3);
    // The groups are final labels, counted from b = 1 in the order of their first segments, so D
    // moves from label 4 to 2. B and C joined A and have open set; A, the first of its group, and
    // D, which is alone, read 0.
    const int32_t groups[] = {1, 1, 1, 2};
    const int32_t open[] = {0, 1, 1, 0};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(measured.segments[i].group, groups[i]) << i;
        EXPECT_EQ(measured.segments[i].open, open[i]) << i;
    }
    EXPECT_EQ(strip.at(60, 10), 1);
    EXPECT_EQ(strip.at(35, 19), 1);
    EXPECT_EQ(strip.at(150, 10), 2);
}

TEST_F(Segments, GlyphCarriedOverTheSeamTakesOverItsUpperPart) {
    open(60);
    // The upper part: 30 pixels, blue 10, green 20, red 90, 12 rows above
    // the seam, seen at columns 20..22; another segment ends above
    // background at column 40.
    for (int32_t x = 20; x <= 22; ++x) {
        // All three columns show the same part, known by its label 5, so its 30 pixels must be
        // added once: 15 + 30 = 45, not 15 + 90.
        seam(x) = zev::SeamSegment{5, 30, 10, 20, 90, 12};
    }
    seam(40) = zev::SeamSegment{7, 8, 0, 0, 0, 3};
    SegmentStrip strip(60, 5);
    strip.paint(1, 20, 0, 3, 5, Bgr{40, 50, 60});
    Measured measured = measure(strip, 2, 1);
    ASSERT_EQ(measured.status, ZEV_IF_OK);
    const zev::Segment& glyph = measured.segments[0];
    EXPECT_EQ(glyph.pixelCount, 45);
    EXPECT_EQ(glyph.meanBlue, 20);  // (10 * 30 + 40 * 15) / 45
    EXPECT_EQ(glyph.meanGreen, 30); // (20 * 30 + 50 * 15) / 45
    EXPECT_EQ(glyph.meanRed, 80);   // (90 * 30 + 60 * 15) / 45
    // A negative top counts rows above this strip. From -12 to 4 the box is 17 rows high, the
    // height the new seam records must pass on.
    EXPECT_EQ(glyph.top, -12);
    EXPECT_EQ(glyph.bottom, 4);
    // The glyph reaches this strip's last row, so the next strip sees it
    // with its whole height; every other column sees nothing.
    for (int32_t x = 0; x < 60; ++x) {
        if (x >= 20 && x <= 22) {
            EXPECT_TRUE(sameSeamRecord(seam(x), zev::SeamSegment{1, 45, 20, 30, 80, 17})) << x;
        } else {
            EXPECT_EQ(seam(x).label, -1) << x;
        }
    }
}

TEST_F(Segments, SegmentJoiningTwoCarriedPartsTakesOverBoth) {
    open(60);
    for (int32_t x = 20; x <= 22; ++x) {
        seam(x) = zev::SeamSegment{5, 30, 100, 100, 100, 12};
    }
    for (int32_t x = 30; x <= 31; ++x) {
        seam(x) = zev::SeamSegment{6, 10, 100, 100, 100, 5};
    }
    // Row 0 meets the two carried parts in separate pieces of 3 and 2 pixels, and the 12 pixels of
    // row 1 join them under one label. The segment ends at row 1 of 8, so nothing is carried on.
    SegmentStrip strip(60, 8);
    strip.paint(1, 20, 0, 3, 1, Bgr{100, 100, 100});
    strip.paint(1, 30, 0, 2, 1, Bgr{100, 100, 100});
    strip.paint(1, 20, 1, 12, 1, Bgr{100, 100, 100});
    Measured measured = measure(strip, 2, 1);
    ASSERT_EQ(measured.status, ZEV_IF_OK);
    EXPECT_EQ(measured.segments[0].pixelCount, 17 + 30 + 10);
    // The heights of the carried parts add up: 12 + 5 = 17.
    EXPECT_EQ(measured.segments[0].top, -17);
    EXPECT_EQ(measured.segments[0].meanRed, 100);
    for (int32_t x = 0; x < 60; ++x) {
        EXPECT_EQ(seam(x).label, -1) << x;
    }
}

TEST_F(Segments, StripWithoutForegroundClearsTheSeam) {
    open(30);
    seam(4) = zev::SeamSegment{2, 50, 1, 2, 3, 9};
    SegmentStrip strip(30, 6);
    // With n = b = 1 no label is left for a segment. The seam must be cleared all the same, or the
    // next strip could take over a part that has already ended at column 4.
    Measured measured = measure(strip, 1, 1);
    ASSERT_EQ(measured.status, ZEV_IF_OK);
    EXPECT_EQ(measured.segments.size(), 0u);
    EXPECT_EQ(measured.n, 1);
    for (int32_t x = 0; x < 30; ++x) {
        EXPECT_EQ(seam(x).label, -1) << x;
    }
}

TEST_F(Segments, MeansStayExactOverChunksOfAVeryWideStrip) {
    // 9000 columns: chunks of 1871 rows, whose sums of 255 need all 32 bits
    // unsigned. The strip is one segment, white but for a black last row.
    constexpr int32_t u = 9000;
    // A chunk of 1871 white rows sums to 9000 * 1871 * 255 = 4,293,945,000, just under 2^32 =
    // 4,294,967,296, and one more white row would pass it. With 1872 rows the black row falls into
    // a second chunk.
    constexpr int32_t rows = 1872;
    open(u);
    SegmentStrip strip(u, rows);
    strip.paint(0, 0, rows - 1, u, 1, kBlack);
    Measured measured = measure(strip, 1, 0);
    ASSERT_EQ(measured.status, ZEV_IF_OK);
    EXPECT_EQ(measured.segments[0].pixelCount, u * rows);
    EXPECT_EQ(measured.segments[0].meanBlue, 254); // 255 * 1871 / 1872, truncated
    EXPECT_EQ(measured.segments[0].meanRed, 254);
}

// Random label grids and samples against a pixel-by-pixel measurement: box,
// pixel count, mean colour and first parent of every segment, with labels
// below b (background) and at or above it mixed in runs of every length.
TEST_F(Segments, RandomStripsMeasureAsPixelByPixel) {
    constexpr int32_t kCases = 30;
    std::mt19937 random(17);
    const auto next = [&random](uint32_t range) { return static_cast<int32_t>(random() % range); };
    for (int32_t c = 0; c < kCases; ++c) {
        const int32_t u = 1 + next(50);
        const int32_t rows = 1 + next(20);
        const int32_t b = 1 + next(3);
        const int32_t n = b + 1 + next(6);
        open(u);
        SegmentStrip strip(u, rows);
        int32_t label = 0;
        for (int32_t& l : strip.labels) {
            // Runs: keep the label most of the time.
            label = next(4) == 0 ? next(static_cast<uint32_t>(n)) : label;
            l = label;
        }
        for (uint8_t& v : strip.image) {
            v = static_cast<uint8_t>(random());
        }
        SCOPED_TRACE(testing::Message() << u << " x " << rows << ", n " << n << ", b " << b);
        const SegmentStrip original = strip;
        const std::vector<zev::SeamSegment> seamRecords(job().seamSegments, job().seamSegments + u);
        const Measured measured = measure(strip, n, b);
        ASSERT_EQ(measured.status, ZEV_IF_OK);
        // The same components through labels of pieces of their runs, as the
        // labelling leaves them: the same records and the same grid.
        SegmentStrip pieces = original;
        std::vector<int32_t> newLabels;
        for (size_t at = 0; at < pieces.labels.size(); ++at) {
            const bool sameAsLeft =
                at % static_cast<size_t>(u) != 0 && original.labels[at - 1] == original.labels[at];
            if (!sameAsLeft || next(3) == 0) {
                newLabels.push_back(original.labels[at]);
            }
            pieces.labels[at] = static_cast<int32_t>(newLabels.size()) - 1;
        }
        for (int32_t k = 0; k < static_cast<int32_t>(seamRecords.size()); ++k) {
            seam(k) = seamRecords[static_cast<size_t>(k)];
        }
        const Measured piecewise = measure(pieces, n, b, newLabels);
        ASSERT_EQ(piecewise.status, ZEV_IF_OK);
        ASSERT_EQ(piecewise.n, measured.n);
        ASSERT_EQ(pieces.labels, strip.labels);
        for (int32_t i = 0; i < n - b; ++i) {
            const zev::Segment& got = piecewise.segments[i];
            const zev::Segment& w = measured.segments[i];
            ASSERT_EQ(std::make_tuple(got.group, got.top, got.bottom, got.left, got.right, got.pixelCount,
                                      got.meanBlue, got.meanGreen, got.meanRed, got.open, got.parent),
                      std::make_tuple(w.group, w.top, w.bottom, w.left, w.right, w.pixelCount, w.meanBlue,
                                      w.meanGreen, w.meanRed, w.open, w.parent))
                << "segment " << i;
        }
        int32_t previous = 0;
        std::vector<zev::Segment> want(static_cast<size_t>(n - b));
        std::vector<uint64_t> sums(3 * want.size(), 0);
        for (size_t i = 0; i < want.size(); ++i) {
            want[i] = zev::Segment{};
            want[i].top = rows;
            want[i].left = u;
            want[i].parent = -2;
        }
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < u; ++x) {
                const int32_t f = original.at(x, y);
                if (f >= b) {
                    zev::Segment& segment = want[static_cast<size_t>(f - b)];
                    ++segment.pixelCount;
                    for (int32_t k = 0; k < 3; ++k) {
                        sums[3 * static_cast<size_t>(f - b) + k] +=
                            original.image[(static_cast<size_t>(y) * u + x) * 3 + k];
                    }
                    segment.left = std::min(segment.left, x);
                    segment.right = std::max(segment.right, x);
                    segment.top = std::min(segment.top, y);
                    segment.bottom = std::max(segment.bottom, y);
                    if (segment.parent == -2 && previous != f) {
                        segment.parent = previous;
                    }
                }
                previous = f;
            }
        }
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "segment " << i);
            const zev::Segment& got = measured.segments[i];
            const zev::Segment& w = want[i];
            EXPECT_EQ(got.pixelCount, w.pixelCount);
            EXPECT_EQ(got.parent, w.parent);
            if (w.pixelCount > 0) {
                EXPECT_EQ(got.left, w.left);
                EXPECT_EQ(got.right, w.right);
                EXPECT_EQ(got.top, w.top);
                EXPECT_EQ(got.bottom, w.bottom);
                const uint64_t count = static_cast<uint64_t>(w.pixelCount);
                EXPECT_EQ(got.meanBlue, static_cast<int32_t>(sums[3 * i] / count));
                EXPECT_EQ(got.meanGreen, static_cast<int32_t>(sums[3 * i + 1] / count));
                EXPECT_EQ(got.meanRed, static_cast<int32_t>(sums[3 * i + 2] / count));
            }
        }
    }
}

// A strip as the job lays it out, every second band pixel: runs of every
// length from 1 to 250, cut at the row ends, each its own segment, measured
// in every build against a pixel-by-pixel mean, with random samples, and
// with strip samples all 255 and the others 0 or the other way round (a
// byte missed or read from the wrong pixel then shows in the means).
TEST_F(Segments, StripSamplesMeasureAsPixelByPixelInEveryBuild) {
    constexpr int32_t kBandPixelBytes = 3;
    constexpr int32_t kLongestRun = 250;
    std::mt19937 random(23);
    for (const int32_t u : {1, 17, 301, 517}) {
        const int32_t rows = 9;
        const int32_t b = 1;
        open(u);
        std::vector<int32_t> labels(static_cast<size_t>(u) * rows);
        int32_t n = b;
        for (size_t at = 0; at < labels.size();) {
            const auto length = static_cast<size_t>(1 + random() % kLongestRun);
            for (size_t i = at; i < std::min(at + length, labels.size()); ++i) {
                // Runs cut at a row's end go on as a run of their own.
                labels[i] = i != at && i % static_cast<size_t>(u) == 0 ? ++n : n;
            }
            at += length;
            ++n;
        }
        std::vector<int32_t> identity(static_cast<size_t>(n));
        for (size_t label = 0; label < identity.size(); ++label) {
            identity[label] = static_cast<int32_t>(label);
        }
        for (int32_t fill = 0; fill < 3; ++fill) {
            std::vector<uint8_t> band(labels.size() * 2 * kBandPixelBytes);
            for (size_t i = 0; i < band.size(); ++i) {
                const bool stripByte = i % (2 * kBandPixelBytes) < kBandPixelBytes;
                band[i] = fill == 0 ? static_cast<uint8_t>(random()) : stripByte == (fill == 1) ? 255 : 0;
            }
            for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
                SCOPED_TRACE(testing::Message()
                             << "u " << u << " fill " << fill << " " << zev::vectorUnitsName(units));
                std::vector<int32_t> grid = labels;
                const zev::ImageView image{u, rows, u, 2 * kBandPixelBytes, band.data()};
                const zev::ImageView labelView{u, rows, u, 4, reinterpret_cast<uint8_t*>(grid.data())};
                for (int32_t x = 0; x < u; ++x) {
                    seam(x).label = -1;
                }
                zev::PoolArray<zev::Segment> segments;
                int32_t groups = 0;
                ASSERT_EQ(zev::measureSegments(&job(), &image, &labelView, identity.data(), n, b, &segments,
                                               &groups, units),
                          ZEV_IF_OK);
                std::vector<uint64_t> sums(3 * static_cast<size_t>(n - b), 0);
                std::vector<uint64_t> counts(static_cast<size_t>(n - b), 0);
                for (size_t at = 0; at < labels.size(); ++at) {
                    const auto segment = static_cast<size_t>(labels[at] - b);
                    ++counts[segment];
                    for (size_t k = 0; k < 3; ++k) {
                        sums[3 * segment + k] += band[at * 2 * kBandPixelBytes + k];
                    }
                }
                for (size_t i = 0; i < counts.size(); ++i) {
                    if (counts[i] == 0) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << "segment " << i);
                    const zev::Segment& got = segments[i];
                    EXPECT_EQ(got.pixelCount, static_cast<int32_t>(counts[i]));
                    EXPECT_EQ(got.meanBlue, static_cast<int32_t>(sums[3 * i] / counts[i]));
                    EXPECT_EQ(got.meanGreen, static_cast<int32_t>(sums[3 * i + 1] / counts[i]));
                    EXPECT_EQ(got.meanRed, static_cast<int32_t>(sums[3 * i + 2] / counts[i]));
                }
            }
        }
    }
}

// After grouping, every segment pixel holds its group's label and the
// background keeps its own, through either grid width: specks in slots of
// their own, some carried over the seam, of which few change labels; and
// long parallel diagonals whose boxes overlap, pairs of them black and
// grey by turns, so that a group's new label is the old label of a
// segment whose box it shares; so many of them that their boxes together
// cover more than the strip, or fewer.
TEST_F(Segments, EveryPixelTakesItsGroupsLabel) {
    struct Case {
        int32_t diagonals; // none: specks
        bool narrow;
    };
    const Case cases[] = {{0, false}, {0, true}, {4, false}, {4, true}, {10, false}, {10, true}};
    constexpr int32_t kRounds = 10;
    constexpr int32_t kSlot = 5;
    constexpr int32_t kLength = 21;
    std::mt19937 random(29);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.diagonals << " diagonals" << (c.narrow ? ", two-byte labels" : ""));
        for (int32_t round = 0; round < (c.diagonals == 0 ? kRounds : 1); ++round) {
            SCOPED_TRACE(round);
            const int32_t u = c.diagonals == 0 ? 90 : 50;
            const int32_t rows = c.diagonals == 0 ? 40 : 30;
            open(u);
            SegmentStrip strip(u, rows);
            int32_t n = 1;
            // Labels in raster order of the first pixels; grey segments
            // never join black ones.
            constexpr Bgr kGrey{60, 60, 60};
            if (c.diagonals == 0) {
                for (int32_t top = 0; top + kSlot < rows; top += kSlot) {
                    for (int32_t left = 0; left + kSlot <= u; left += kSlot) {
                        if (random() % 5 < 2) {
                            strip.paint(n++, left, top, 1 + static_cast<int32_t>(random() % 3),
                                        1 + static_cast<int32_t>(random() % 3),
                                        random() % 4 == 0 ? kGrey : kBlack);
                        }
                    }
                }
                // Whatever the strip above left at these columns of row 0.
                for (int32_t x = 0; x < 2 * kSlot; ++x) {
                    seam(x) = zev::SeamSegment{40, 3, 0, 0, 0, 2};
                }
            }
            for (int32_t d = 0; d < c.diagonals; ++d, ++n) {
                for (int32_t t = 0; t < kLength; ++t) {
                    strip.paint(n, 2 * d + t, 1 + t, 1, 1, d / 2 % 2 == 0 ? kBlack : kGrey);
                }
            }
            const std::vector<int32_t> before = strip.labels;
            const Measured measured = c.narrow ? measureNarrow(strip, n, 1) : measure(strip, n, 1);
            ASSERT_EQ(measured.status, ZEV_IF_OK);
            for (size_t at = 0; at < before.size(); ++at) {
                const int32_t want = before[at] < 1 ? before[at] : measured.segments[before[at] - 1].group;
                ASSERT_EQ(strip.labels[at], want) << "pixel " << at;
            }
        }
    }
}

TEST_F(Segments, RefusalsChangeNothingAndReleaseEverything) {
    struct Case {
        const char* block;
        int32_t refusedRequest;
    };
    const Case cases[] = {{"segment array", 1}, {"row's runs", 2}, {"grouping index", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        open(40);
        seam(12) = zev::SeamSegment{3, 20, 1, 2, 3, 4};
        SegmentStrip strip(40, 10);
        strip.paint(1, 10, 0, 4, 10);
        strip.paint(2, 20, 2, 4, 4);
        const std::vector<int32_t> labelsBefore = strip.labels;
        const size_t liveBefore = host.liveBlocks();
        host.refuseRequest(host.requests() + c.refusedRequest);
        Measured measured = measure(strip, 3, 1);
        host.refuseNothing();
        EXPECT_EQ(measured.status, ZEV_IF_ERR_STAGE_MEMORY);
        EXPECT_EQ(measured.n, -1);
        EXPECT_FALSE(measured.segments);
        EXPECT_EQ(strip.labels, labelsBefore);
        EXPECT_TRUE(sameSeamRecord(seam(12), zev::SeamSegment{3, 20, 1, 2, 3, 4}));
        EXPECT_EQ(seam(11).label, -1);
        EXPECT_EQ(host.liveBlocks(), liveBefore);
    }
}

// Every pair j < k in index order; a join attaches the larger root to the
// smaller, along with every second segment on the larger root's path.
void groupEveryPair(std::vector<zev::Segment>& segments) {
    // A root is a segment whose group is its own index, so callers must set group = i beforehand.
    // Joins hang the larger root under the smaller, hence links lead to lower indices and the walk
    // ends at the group's lowest.
    auto root = [&](int32_t i) {
        while (segments[i].group != i) {
            i = segments[i].group;
        }
        return i;
    };
    const auto count = static_cast<int32_t>(segments.size());
    for (int32_t j = 0; j < count; ++j) {
        for (int32_t k = j + 1; k < count; ++k) {
            if (!zev::segmentsBelongTogether(segments[j], segments[k])) {
                continue;
            }
            const int32_t rootJ = root(j);
            const int32_t rootK = root(k);
            if (rootJ != rootK) {
                int32_t i = rootJ > rootK ? j : k;
                const int32_t kept = std::min(rootJ, rootK);
                // With links 5 -> 3 -> 2 and root 1 kept, 5 is pointed at 1, 3 is skipped and
                // still points at 2, and 2 is pointed at 1 after the loop. The old link must be
                // read before it is overwritten, or the walk would leave the path.
                bool point = true;
                while (segments[i].group != i) {
                    const int32_t next = segments[i].group;
                    if (point) {
                        segments[i].group = kept;
                    }
                    point = !point;
                    i = next;
                }
                segments[i].group = kept;
            }
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        segments[i].group = root(i);
    }
}

// Random segments of every size the index treats differently: specks,
// boxes just under and over each of its cell sides, glyphs, long strokes,
// and parts carried from far above the strip.
std::vector<zev::Segment> randomSegments(std::mt19937& random, int32_t count, int32_t u, int32_t rows) {
    std::uniform_int_distribution<int32_t> percent(0, 99);
    auto within = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    const int32_t cellSides[] = {8, 32, 128, 512};
    const int32_t shades[] = {0, 20, 40, 45, 200};
    auto extent = [&](int32_t longest) {
        const int32_t kind = percent(random);
        if (kind < 30) {
            return within(1, 4);
        }
        if (kind < 60) {
            return cellSides[within(0, 3)] + within(-2, 2);
        }
        return kind < 90 ? within(5, 60) : within(100, longest);
    };
    std::vector<zev::Segment> segments(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t width = extent(u);
        const int32_t height = extent(3 * rows);
        const int32_t left = within(0, u - 1);
        const int32_t bottom = within(0, rows - 1);
        zev::Segment& s = segments[static_cast<size_t>(i)];
        s = zev::Segment{};
        s.group = i;
        s.left = left;
        s.right = std::min(left + width - 1, u - 1);
        s.bottom = bottom;
        s.top = bottom - height + 1;
        s.pixelCount = percent(random) < 90 ? within(1, 2499) : within(2500, 4000);
        s.open = percent(random) < 90 ? 1 : 0;
        const bool black = percent(random) < 70;
        s.meanBlue = black ? 0 : shades[within(0, 2)];
        s.meanGreen = black ? 0 : shades[within(0, 2)];
        s.meanRed = black ? 0 : shades[within(0, 4)];
        s.parent = percent(random) < 90 ? 0 : within(1, 2);
    }
    return segments;
}

// Groups the segments through the index and compares every segment's root
// with that of testing every pair; returns how many segments were joined.
int32_t expectGroupsOfEveryPair(const std::vector<zev::Segment>& segments, int32_t u, int32_t rows) {
    std::vector<zev::Segment> expected = segments;
    std::vector<zev::Segment> indexed = segments;
    groupEveryPair(expected);
    const auto count = static_cast<int32_t>(segments.size());
    std::vector<int32_t> index(zev::groupingIndexEntries(count, u, rows));
    zev::groupSegments(indexed.data(), count, u, rows, index.data());
    int32_t joined = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t root = i;
        while (indexed[root].group != root) {
            root = indexed[root].group;
        }
        EXPECT_EQ(root, expected[i].group) << i;
        joined += root != i ? 1 : 0;
    }
    return joined;
}

TEST(SegmentGrouping, IndexFindsExactlyTheGroupsOfEveryPair) {
    constexpr int32_t u = 1000;
    constexpr int32_t rows = 600;
    std::mt19937 random(2024);
    for (int32_t round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int32_t count = 100 + 40 * round;
        EXPECT_GT(expectGroupsOfEveryPair(randomSegments(random, count, u, rows), u, rows), count / 10);
    }
}

TEST(SegmentGrouping, DenseSpecksGroupAsEveryPair) {
    // Specks packed so tightly that every one has dozens of neighbours in
    // reach, in index orders unrelated to their places, in shades and on
    // backgrounds that split them into groups which meet and merge late.
    struct Case {
        int32_t u;
        int32_t rows;
        int32_t count;
        int32_t shadeStep; // shades 0, step, 2 step, ...: 25 and more never mix
        int32_t parents;
    };
    const Case cases[] = {
        {120, 90, 1500, 10, 1}, {200, 60, 2000, 26, 1}, {64, 300, 1800, 12, 3}, {9, 700, 900, 0, 2}};
    std::mt19937 random(77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        std::uniform_int_distribution<int32_t> column(0, c.u - 1);
        std::uniform_int_distribution<int32_t> row(-30, c.rows - 1);
        std::uniform_int_distribution<int32_t> extent(0, 3);
        std::uniform_int_distribution<int32_t> shade(0, 4);
        std::uniform_int_distribution<int32_t> parent(0, c.parents - 1);
        std::vector<zev::Segment> specks(static_cast<size_t>(c.count));
        for (int32_t i = 0; i < c.count; ++i) {
            zev::Segment& s = specks[static_cast<size_t>(i)];
            s = zev::Segment{};
            s.group = i;
            s.left = column(random);
            s.right = std::min(s.left + extent(random), c.u - 1);
            s.top = row(random);
            s.bottom = std::min(s.top + extent(random), c.rows - 1);
            s.pixelCount = 4;
            s.open = 1;
            s.meanRed = s.meanGreen = s.meanBlue = shade(random) * c.shadeStep;
            s.parent = parent(random);
        }
        expectGroupsOfEveryPair(specks, c.u, c.rows);
    }
}

TEST(SegmentGrouping, IndexFindsEveryPassingPairAtItsCellEdges) {
    // Two segments placed at every offset around the grouping distance, with
    // sizes and positions on both sides of the index's cell sides, one
    // dimension at a time; the other dimension is shared. Sizes within the
    // finest cell set how far its grid's query reaches past the pair reach.
    constexpr int32_t u = 400;
    constexpr int32_t rows = 320;
    const int32_t sizes[] = {1, 2, 5, 8, 9, 32, 33, 128, 129, 513};
    // Every position within a cell of the finest grid, far enough from the
    // strip's edges for a neighbour on either side, and a few about coarser
    // cells and the edges.
    std::vector<int32_t> starts = {-40, 0, 31, 32, 63, 64, 103, 127, 128, 255};
    for (int32_t start = 40; start < 56; ++start) {
        starts.push_back(start);
    }
    std::vector<int32_t> index(zev::groupingIndexEntries(2, u, rows));
    int32_t passing = 0;
    int32_t failing = 0;
    for (const bool alongRows : {false, true}) {
        for (const int32_t firstSize : sizes) {
            for (const int32_t secondSize : sizes) {
                for (const int32_t start : starts) {
                    if (!alongRows && start < 0) {
                        continue;
                    }
                    for (int32_t offset = -secondSize - 30; offset <= firstSize + 30; ++offset) {
                        zev::Segment pair[2] = {};
                        for (int32_t i = 0; i < 2; ++i) {
                            const int32_t low = i == 0 ? start : start + offset;
                            const int32_t size = i == 0 ? firstSize : secondSize;
                            zev::Segment& s = pair[i];
                            s.group = i;
                            s.pixelCount = 10;
                            s.open = 1;
                            if (alongRows) {
                                s.top = low;
                                s.bottom = std::min(low + size - 1, rows - 1);
                                s.left = 100;
                                s.right = 110;
                            } else {
                                s.left = std::max(low, 0);
                                s.right = std::min(low + size - 1, u - 1);
                                s.top = 100;
                                s.bottom = 110;
                            }
                        }
                        if (pair[1].right < pair[1].left || pair[1].bottom < pair[1].top) {
                            continue;
                        }
                        const bool expected = zev::segmentsBelongTogether(pair[0], pair[1]);
                        zev::groupSegments(pair, 2, u, rows, index.data());
                        EXPECT_EQ(pair[1].group == 0, expected)
                            << (alongRows ? "rows " : "columns ") << firstSize << " " << secondSize << " at "
                            << start << " offset " << offset;
                        (expected ? passing : failing) += 1;
                    }
                }
            }
        }
    }
    EXPECT_GT(passing, 1000);
    EXPECT_GT(failing, 1000);
}

} // namespace
