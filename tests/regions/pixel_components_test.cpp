#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/page_job.h"
#include "regions/pixel_components.h"
#include "support/counting_host.h"
#include "support/job_test.h"
#include "support/page_feeder.h"

namespace {

// A strip's foreground map drawn with '#' for foreground and '.' for
// background, its label grid and the row carried from the strip above.
struct Strip {
    int32_t width;
    int32_t rows;
    std::vector<uint8_t> foreground;
    std::vector<int32_t> labels;

    explicit Strip(const std::vector<std::string>& drawing)
        : width(static_cast<int32_t>(drawing.front().size())), rows(static_cast<int32_t>(drawing.size())),
          foreground(static_cast<size_t>(width) * rows), labels(foreground.size(), -7) {
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                foreground[static_cast<size_t>(y) * width + x] = drawing[y][x] == '#' ? 1 : 0;
            }
        }
    }
    zev::ImageView foregroundView() { return {width, rows, width, 1, foreground.data()}; }
    zev::ImageView labelView() { return {width, rows, width, 4, reinterpret_cast<uint8_t*>(labels.data())}; }
    int32_t at(int32_t x, int32_t y) const { return labels[static_cast<size_t>(y) * width + x]; }
    // The label grid drawn with one digit per pixel.
    std::vector<std::string> drawnLabels() const {
        std::vector<std::string> drawn;
        for (int32_t y = 0; y < rows; ++y) {
            std::string row;
            for (int32_t x = 0; x < width; ++x) {
                row += static_cast<char>('0' + at(x, y));
            }
            drawn.push_back(row);
        }
        return drawn;
    }
};

struct CarriedRow {
    std::vector<uint8_t> foreground;
    std::vector<int32_t> labels;
    explicit CarriedRow(int32_t width) : foreground(width, 0), labels(width, 0) {}
};

// Rows with a rectangle ring of '#' around a hole of holeWidth x holeRows,
// standing at column left of a background strip of the given width.
std::vector<std::string> ring(int32_t width, int32_t left, int32_t holeWidth, int32_t holeRows) {
    std::vector<std::string> drawing(static_cast<size_t>(holeRows) + 4, std::string(width, '.'));
    for (int32_t y = 1; y <= holeRows + 2; ++y) {
        for (int32_t x = left; x < left + holeWidth + 2; ++x) {
            const bool inside = y > 1 && y <= holeRows + 1 && x > left && x <= left + holeWidth;
            drawing[y][x] = inside ? '.' : '#';
        }
    }
    return drawing;
}

class PixelComponents : public zevtest::JobTest {
protected:
    void open(int32_t dpi) { openJob(64, 64, dpi); }

    int32_t label(Strip& strip, CarriedRow& carried) {
        zev::ImageView foreground = strip.foregroundView();
        zev::ImageView labels = strip.labelView();
        int32_t n = -1;
        EXPECT_EQ(zev::labelPixels(&foreground, &labels, job().pool, carried.foreground.data(),
                                   carried.labels.data(), &n),
                  ZEV_IF_OK);
        return n;
    }
    // Labels a first strip and folds it; returns n and b after folding.
    std::pair<int32_t, int32_t> labelAndFold(Strip& strip) {
        CarriedRow carried(strip.width);
        int32_t n = label(strip, carried);
        return fold(strip, n);
    }
    std::pair<int32_t, int32_t> fold(Strip& strip, int32_t n) {
        zev::ImageView foreground = strip.foregroundView();
        zev::ImageView labels = strip.labelView();
        int32_t b = -1;
        EXPECT_EQ(zev::foldSmallComponents(&job(), &foreground, &labels, &n, &b), ZEV_IF_OK);
        return {n, b};
    }
};

TEST_F(PixelComponents, MapWithoutForegroundIsOneBackgroundComponent) {
    open(300);
    Strip strip(std::vector<std::string>(5, std::string(9, '.')));
    CarriedRow carried(strip.width);
    EXPECT_EQ(label(strip, carried), 1);
    for (const int32_t value : strip.labels) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(fold(strip, 1), std::make_pair(1, 1));
    EXPECT_EQ(carried.labels, std::vector<int32_t>(9, 0));
}

TEST_F(PixelComponents, ForegroundJoinsAtCornersBackgroundOnlyAtEdges) {
    // A checkerboard: one diagonal web of foreground, and below row 0 every
    // background pixel on its own. Far more labels than pixels / 4.
    open(300);
    std::vector<std::string> drawing;
    for (int32_t y = 0; y < 16; ++y) {
        std::string row;
        for (int32_t x = 0; x < 16; ++x) {
            row += (x + y) % 2 == 0 ? '#' : '.';
        }
        drawing.push_back(row);
    }
    Strip strip(drawing);
    CarriedRow carried(strip.width);
    EXPECT_EQ(label(strip, carried), 1 + 1 + 15 * 8);
    EXPECT_EQ(strip.at(0, 0), 1);
    EXPECT_EQ(strip.at(15, 15), 1);
    EXPECT_EQ(strip.at(1, 0), 0); // joined to the carried background above
    EXPECT_EQ(strip.at(0, 1), 2); // labels follow the first pixels in raster order
    EXPECT_EQ(strip.at(2, 1), 3);
}

TEST_F(PixelComponents, ArmsOfAUShareOneLabelOnceJoined) {
    open(300);
    Strip strip({
        ".#...#.",
        ".#...#.",
        ".#####.",
        ".......",
    });
    CarriedRow carried(strip.width);
    EXPECT_EQ(label(strip, carried), 2);
    EXPECT_EQ(strip.drawnLabels(), (std::vector<std::string>{"0100010", "0100010", "0111110", "0000000"}));
}

TEST_F(PixelComponents, SpecksFoldByResolution) {
    // minArea4 is 4 at 300 dpi and 1 at 200 dpi: a 2-pixel speck goes at 300
    // and stays at 200.
    struct Case {
        int32_t dpi;
        int32_t minArea4;
        std::pair<int32_t, int32_t> nAndB;
        int32_t speckLabel;
    };
    const Case cases[] = {{300, 4, {1, 1}, 0}, {200, 1, {2, 1}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        open(c.dpi);
        ASSERT_EQ(job().minArea4, c.minArea4);
        Strip strip({
            "......",
            "......",
            "..##..",
            "......",
            "......",
        });
        EXPECT_EQ(labelAndFold(strip), c.nAndB);
        EXPECT_EQ(strip.at(2, 2), c.speckLabel);
        EXPECT_EQ(strip.at(3, 2), c.speckLabel);
        EXPECT_EQ(strip.at(0, 0), 0);
    }
}

TEST_F(PixelComponents, HolesFoldBelowMinArea) {
    // minArea is 50 at 300 dpi. Background is numbered before foreground.
    struct Case {
        int32_t holeWidth;
        int32_t holeRows;
        std::pair<int32_t, int32_t> nAndB;
        int32_t holeLabel;
        int32_t ringLabel;
    };
    const Case cases[] = {
        {8, 5, {2, 1}, 0, 1}, {7, 7, {2, 1}, 0, 1}, {10, 5, {3, 2}, 1, 2}, {10, 6, {3, 2}, 1, 2}};
    open(300);
    ASSERT_EQ(job().minArea, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holeWidth * c.holeRows);
        Strip strip(ring(20, 3, c.holeWidth, c.holeRows));
        EXPECT_EQ(labelAndFold(strip), c.nAndB);
        EXPECT_EQ(strip.at(0, 0), 0);
        EXPECT_EQ(strip.at(5, 3), c.holeLabel);
        EXPECT_EQ(strip.at(3, 1), c.ringLabel);
    }
}

TEST_F(PixelComponents, NothingTouchingAStripEdgeIsFolded) {
    // 3-pixel specks (below minArea4) and a 40-pixel hole in a glyph whose
    // parent is -1 because it touches column 0.
    open(300);
    struct Case {
        const char* name;
        std::vector<std::string> drawing;
        std::pair<int32_t, int32_t> nAndB;
        int32_t x;
        int32_t y;
        int32_t label;
    };
    const Case cases[] = {
        {"speck in the first row", {"..###..", ".......", ".......", "......."}, {2, 1}, 3, 0, 1},
        {"speck in the last row", {".......", ".......", ".......", "..###.."}, {2, 1}, 3, 3, 1},
        {"speck inside the strip", {".......", "..###..", ".......", "......."}, {1, 1}, 3, 1, 0},
        {"hole in a glyph at column 0", ring(20, 0, 8, 5), {3, 2}, 2, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip(c.drawing);
        EXPECT_EQ(labelAndFold(strip), c.nAndB);
        EXPECT_EQ(strip.at(c.x, c.y), c.label);
    }
}

TEST_F(PixelComponents, GlyphCutByTheSeamKeepsOneLabel) {
    // The upper strip joins the two arms of the left shape in its last row;
    // in the lower strip they are apart but keep one label through the
    // carried row. The right shape stays separate.
    open(300);
    Strip upper({
        "..........",
        ".####..##.",
    });
    CarriedRow carried(upper.width);
    label(upper, carried);
    EXPECT_EQ(carried.labels, (std::vector<int32_t>{0, 1, 1, 1, 1, 0, 0, 2, 2, 0}));
    EXPECT_EQ(carried.foreground, (std::vector<uint8_t>{0, 1, 1, 1, 1, 0, 0, 1, 1, 0}));

    Strip lower({
        ".#..#..#..",
        ".#..#..#..",
        ".#..#..#..",
    });
    EXPECT_EQ(label(lower, carried), 4); // outside 0, left shape 1, right shape 2, pocket 3
    EXPECT_EQ(lower.at(1, 2), 1);
    EXPECT_EQ(lower.at(4, 2), 1);
    EXPECT_EQ(lower.at(7, 2), 2);
    EXPECT_EQ(lower.at(2, 1), 3);
    EXPECT_EQ(lower.at(0, 0), 0);
    EXPECT_EQ(lower.at(9, 2), 0);
    EXPECT_EQ(carried.labels, (std::vector<int32_t>{0, 1, 2, 2, 1, 0, 0, 3, 0, 0}));
}

TEST_F(PixelComponents, CountsAfterFoldingOnlyComponentsWithPixels) {
    // A shape reaching the upper strip's last row, not continued below: its
    // carried label is still counted by the labelling, not by the folding.
    open(300);
    Strip upper({
        "........",
        "......##",
    });
    CarriedRow carried(upper.width);
    label(upper, carried);
    Strip lower(std::vector<std::string>(3, std::string(8, '.')));
    const int32_t n = label(lower, carried);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(fold(lower, n), std::make_pair(1, 1));
    for (const int32_t value : lower.labels) {
        EXPECT_EQ(value, 0);
    }
}

TEST_F(PixelComponents, RefusalsChangeNothingAndReleaseEverything) {
    // labelPixels obtains two blocks, foldSmallComponents one.
    struct Case {
        const char* step;
        int32_t refusedRequest;
    };
    const Case cases[] = {{"renumbering row", 1}, {"equivalence table", 2}, {"component records", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        open(300);
        Strip strip(ring(20, 3, 8, 5));
        const std::vector<int32_t> untouchedLabels = strip.labels;
        CarriedRow carried(strip.width);
        carried.labels[5] = 3;
        const CarriedRow untouchedCarried = carried;
        zev::ImageView foreground = strip.foregroundView();
        zev::ImageView labels = strip.labelView();
        const size_t liveBefore = host.liveBlocks();
        host.refuseRequest(host.requests() + c.refusedRequest);

        int32_t n = -1;
        int32_t status = zev::labelPixels(&foreground, &labels, job().pool, carried.foreground.data(),
                                          carried.labels.data(), &n);
        std::vector<int32_t> labelledGrid = strip.labels;
        int32_t b = -1;
        if (status == ZEV_IF_OK) {
            const int32_t labelled = n;
            status = zev::foldSmallComponents(&job(), &foreground, &labels, &n, &b);
            EXPECT_EQ(n, labelled);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(strip.labels, untouchedLabels);
            EXPECT_EQ(carried.labels, untouchedCarried.labels);
            EXPECT_EQ(carried.foreground, untouchedCarried.foreground);
        }
        EXPECT_EQ(status, ZEV_IF_ERR_STAGE_MEMORY);
        EXPECT_EQ(b, -1);
        EXPECT_EQ(strip.labels, labelledGrid);
        EXPECT_EQ(host.liveBlocks(), liveBefore);
        host.refuseNothing();
    }
}

} // namespace
