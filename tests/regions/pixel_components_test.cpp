/*
 * Checks the labelling of a strip's foreground map into connected components, the folding of small
 * ones and the counting of runs. A test draws a strip as text, labels it together with a carried
 * row that stands for the row above, and then may fold it. Labelling leaves provisional labels in
 * the grid and a table from label to component; folding rewrites the table, and the fixture then
 * moves the new numbers into the grid and drops the table. Strips of one sequence share the
 * carried row, so they must be labelled from top to bottom. Fixed drawings pin single rules, and
 * random strips are compared with a slow reference labelling that works pixel by pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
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
// Once labelled, the grid holds provisional labels and componentOf their
// components; the folding gives their new numbers, which the grid then takes.
struct Strip {
    int32_t width;
    int32_t rows;
    std::vector<uint8_t> foreground;
    std::vector<int32_t> labels;
    // Indexed by provisional label. While it is empty the grid is read as holding final numbers,
    // which is how strips of the reference labelling and folded strips are read.
    std::vector<int32_t> componentOf;

    // The drawing needs at least one row, and no row may be shorter than the first, which sets the
    // width. The initialisers rely on the order of the members: foreground is sized from width and
    // rows, and labels from foreground. The grid starts at -7, so a pixel the labelling leaves out
    // shows up as a wrong label.
    explicit Strip(const std::vector<std::string>& drawing)
        : width(static_cast<int32_t>(drawing.front().size())), rows(static_cast<int32_t>(drawing.size())),
          foreground(static_cast<size_t>(width) * rows), labels(foreground.size(), -7) {
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                foreground[static_cast<size_t>(y) * width + x] = drawing[y][x] == '#' ? 1 : 0;
            }
        }
    }
    // The third value is the distance between rows counted in values, not bytes, so it is the
    // width here and for the four-byte labels alike.
    zev::ImageView foregroundView() { return {width, rows, width, 1, foreground.data()}; }
    zev::ImageView labelView() { return {width, rows, width, 4, reinterpret_cast<uint8_t*>(labels.data())}; }
    int32_t at(int32_t x, int32_t y) const { return componentAt(labels[static_cast<size_t>(y) * width + x]); }
    // With a table the label must be a valid index into it, as there is no range check; without
    // one the label is the answer.
    int32_t componentAt(int32_t label) const {
        return componentOf.empty() ? label : componentOf[static_cast<size_t>(label)];
    }
    // The grid's components, pixel by pixel.
    std::vector<int32_t> components() const {
        std::vector<int32_t> mapped;
        for (const int32_t label : labels) {
            mapped.push_back(componentAt(label));
        }
        return mapped;
    }
    // The label grid drawn with one digit per pixel.
    std::vector<std::string> drawnLabels() const {
        std::vector<std::string> drawn;
        for (int32_t y = 0; y < rows; ++y) {
            std::string row;
            for (int32_t x = 0; x < width; ++x) {
                // Gives a digit for components 0 to 9 only, so it suits small drawings.
                row += static_cast<char>('0' + at(x, y));
            }
            drawn.push_back(row);
        }
        return drawn;
    }
};

// The last row of the strip above, with its labels. Fresh, it is a row of background in component
// 0, so background in a first strip's top row joins component 0. Labelling a strip replaces both
// vectors with that strip's own last row.
struct CarriedRow {
    std::vector<uint8_t> foreground;
    std::vector<int32_t> labels;
    explicit CarriedRow(int32_t width) : foreground(width, 0), labels(width, 0) {}
};

// Rows with a rectangle ring of '#' around a hole of holeWidth x holeRows,
// standing at column left of a background strip of the given width.
std::vector<std::string> ring(int32_t width, int32_t left, int32_t holeWidth, int32_t holeRows) {
    // Four extra rows: an empty one and the ring's side above the hole, and the same below.
    // ring(20, 3, 8, 5) has 9 rows, the ring in columns 3 to 12 and rows 1 to 7, and the hole in
    // columns 4 to 11 and rows 2 to 6. The width must be at least left + holeWidth + 2.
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
    // The strips bring sizes of their own; what the tests vary is the resolution, which the limits
    // minArea and minArea4 follow.
    void open(int32_t dpi) { openJob(64, 64, dpi); }

    // Labels the strip below the carried row, which moves on to this strip's last row, and returns
    // the number of components. The table is copied into the strip because the provisional labels
    // end with this call; fold builds them anew from that copy.
    int32_t label(Strip& strip, CarriedRow& carried) {
        zev::ImageView foreground = strip.foregroundView();
        zev::ImageView labels = strip.labelView();
        int32_t n = -1;
        zev::ProvisionalLabels provisional;
        EXPECT_EQ(zev::labelPixels(&foreground, &labels, job().pool, carried.foreground.data(),
                                   carried.labels.data(), &provisional, &n),
                  ZEV_IF_OK);
        strip.componentOf = tableOf(provisional);
        return n;
    }
    static std::vector<int32_t> tableOf(const zev::ProvisionalLabels& provisional) {
        return std::vector<int32_t>(provisional.componentOf.data(),
                                    provisional.componentOf.data() + provisional.count);
    }

    // Labels a first strip and folds it; returns n and b after folding.
    std::pair<int32_t, int32_t> labelAndFold(Strip& strip) {
        // A fresh carried row makes this a first strip, with nothing but background above it.
        CarriedRow carried(strip.width);
        int32_t n = label(strip, carried);
        return fold(strip, n);
    }
    // Needs a strip that label has filled, since the table handed to the folding is rebuilt from
    // componentOf. n goes in as the labelling's count and comes back as the count after folding,
    // with b as the number of background components.
    std::pair<int32_t, int32_t> fold(Strip& strip, int32_t n) {
        zev::ImageView foreground = strip.foregroundView();
        zev::ImageView labels = strip.labelView();
        int32_t b = -1;
        zev::ProvisionalLabels provisional{zev::PoolArray<int32_t>(job().pool, strip.componentOf.size()),
                                           static_cast<int32_t>(strip.componentOf.size())};
        std::copy(strip.componentOf.begin(), strip.componentOf.end(), provisional.componentOf.data());
        const std::vector<int32_t> labelled = strip.labels;
        EXPECT_EQ(zev::foldSmallComponents(&job(), &foreground, &labels, &provisional, &n, &b), ZEV_IF_OK);
        EXPECT_EQ(strip.labels, labelled); // the segment measurement rewrites the grid
        strip.componentOf = tableOf(provisional);
        // The grid must take its numbers before the table is cleared. Cleared first, components
        // would return the provisional labels; left in place, the table would be applied a second
        // time to numbers that are already final.
        strip.labels = strip.components();
        strip.componentOf.clear();
        return {n, b};
    }
};

TEST_F(PixelComponents, MapWithoutForegroundIsOneBackgroundComponent) {
    open(300);
    Strip strip(std::vector<std::string>(5, std::string(9, '.')));
    CarriedRow carried(strip.width);
    EXPECT_EQ(label(strip, carried), 1);
    for (const int32_t value : strip.components()) {
        EXPECT_EQ(value, 0);
    }
    // One component in all, and it is background. It has no parent to fold into and lies in the
    // first and last rows.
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
    // Component 0 from the carried row, the foreground web, and 8 lone background pixels in each
    // of the 15 rows below the first: 122 components for 256 pixels.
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
    // The arms start apart in row 0 and meet only in row 2, so the count must be taken after the
    // join: the background and one shape. Both arms then read as 1, also in the rows above the
    // join.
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
    // The speck has 2 pixels. 2 < 4 folds it into the background around it, leaving one component;
    // 2 < 1 does not hold, so it stays as component 1.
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
    // The holes have 40, 49, 50 and 60 pixels, and the limit is strict, so 50 stays. A folded hole
    // takes the number of the background outside the ring, not that of the ring, which leaves the
    // ring as 1. A hole that stays is 1 and moves the ring to 2.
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
    // The third case is the counterpart to the first two: the same 3 pixels away from the first
    // and last rows do fold. In the last case the ring has no outer component on record, so its
    // hole has nothing to fold into and keeps its own number 1.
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
    // Each value is the component of the pixel in the upper strip's last row: the left shape is 1,
    // the right one 2.
    EXPECT_EQ(carried.labels, (std::vector<int32_t>{0, 1, 1, 1, 1, 0, 0, 2, 2, 0}));
    EXPECT_EQ(carried.foreground, (std::vector<uint8_t>{0, 1, 1, 1, 1, 0, 0, 1, 1, 0}));

    Strip lower({
        ".#..#..#..",
        ".#..#..#..",
        ".#..#..#..",
    });
    // The pocket, columns 2 and 3, has foreground above and on both sides, so it cannot reach the
    // outside. Column 8 also lies under foreground, but joins the outside through column 9, whose
    // upper neighbour is background.
    EXPECT_EQ(label(lower, carried), 4); // outside 0, left shape 1, right shape 2, pocket 3
    EXPECT_EQ(lower.at(1, 2), 1);
    EXPECT_EQ(lower.at(4, 2), 1);
    EXPECT_EQ(lower.at(7, 2), 2);
    EXPECT_EQ(lower.at(2, 1), 3);
    EXPECT_EQ(lower.at(0, 0), 0);
    EXPECT_EQ(lower.at(9, 2), 0);
    // Carried labels are numbered anew by first appearance from the left, not copied from the
    // components: the pocket, component 3, is met second and becomes 2, and the right shape,
    // component 2, becomes 3. This keeps them below the strip's width.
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
    // The outside and the carried shape, although no pixel of this strip belongs to the latter.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(fold(lower, n), std::make_pair(1, 1));
    for (const int32_t value : lower.labels) {
        EXPECT_EQ(value, 0);
    }
}

TEST_F(PixelComponents, RefusalsChangeNothingAndReleaseEverything) {
    // labelPixels obtains three blocks, foldSmallComponents one.
    struct Case {
        const char* step;
        int32_t refusedRequest;
    };
    const Case cases[] = {
        {"last row's roots", 1}, {"equivalence table", 2}, {"run ends", 3}, {"component records", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        open(300);
        Strip strip(ring(20, 3, 8, 5));
        const std::vector<int32_t> untouchedLabels = strip.labels;
        CarriedRow carried(strip.width);
        // A mark that a rewrite would wipe out: the ring's last row is all background, so the new
        // carried row would be all zeros.
        carried.labels[5] = 3;
        const CarriedRow untouchedCarried = carried;
        zev::ImageView foreground = strip.foregroundView();
        zev::ImageView labels = strip.labelView();
        // Taken after the strip's job is open, so that only blocks of the two calls under test can
        // make a difference.
        const size_t liveBefore = host.liveBlocks();
        // Request numbers are counted from here on, so the first three cases fail inside the
        // labelling and the fourth gets through it and fails in the folding.
        host.refuseRequest(host.requests() + c.refusedRequest);

        int32_t n = -1;
        zev::ProvisionalLabels provisional;
        int32_t status = zev::labelPixels(&foreground, &labels, job().pool, carried.foreground.data(),
                                          carried.labels.data(), &provisional, &n);
        // After a successful labelling this holds the provisional labels, which the refused
        // folding must leave alone; after a refused one it equals the untouched grid.
        std::vector<int32_t> labelledGrid = strip.labels;
        int32_t b = -1;
        if (status == ZEV_IF_OK) {
            const int32_t labelled = n;
            const std::vector<int32_t> components = tableOf(provisional);
            status = zev::foldSmallComponents(&job(), &foreground, &labels, &provisional, &n, &b);
            EXPECT_EQ(n, labelled);
            EXPECT_EQ(tableOf(provisional), components);
            // The table belongs to the caller once labelling has succeeded, and it must go back
            // before live blocks are compared with the count taken earlier.
            provisional.componentOf.reset();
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
        // The next case opens a job of its own, which must not run into this refusal.
        host.refuseNothing();
    }
}

// Labelling by a plain union-find over pixels, with the folding done pixel by
// pixel as its rules say: what the run-based forms must reproduce.
struct PlainLabelling {
    // One entry per provisional label; a root is its own parent. An entry never exceeds its index,
    // so a set's root is its smallest label.
    std::vector<int32_t> parent;
    int32_t find(int32_t k) {
        while (parent[static_cast<size_t>(k)] != k) {
            k = parent[static_cast<size_t>(k)];
        }
        return k;
    }
    void join(int32_t a, int32_t b) {
        const int32_t ra = find(a);
        const int32_t rb = find(b);
        // Hanging the larger root under the smaller keeps the smallest label as the root, which
        // the numbering below depends on. With equal roots this changes nothing.
        parent[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
    }

    // Labels the strip and rewrites the carried row; returns n.
    int32_t label(Strip& strip, CarriedRow& carried) {
        const int32_t u = strip.width;
        int32_t top = *std::max_element(carried.labels.begin(), carried.labels.end());
        parent.resize(static_cast<size_t>(top) + 1);
        // Each carried label starts as a set of its own, including those no pixel of the strip
        // will touch. Labels that stand apart in the carried row may still be joined by this
        // strip.
        for (int32_t k = 0; k <= top; ++k) {
            parent[static_cast<size_t>(k)] = k;
        }
        // Row -1 is the carried row, so the first row needs no case of its own.
        const auto value = [&](int32_t x, int32_t y) {
            return y < 0 ? carried.foreground[static_cast<size_t>(x)]
                         : strip.foreground[static_cast<size_t>(y * u + x)];
        };
        const auto labelOf = [&](int32_t x, int32_t y) {
            return y < 0 ? carried.labels[static_cast<size_t>(x)]
                         : strip.labels[static_cast<size_t>(y * u + x)];
        };
        for (int32_t y = 0; y < strip.rows; ++y) {
            for (int32_t x = 0; x < u; ++x) {
                const uint8_t v = value(x, y);
                int32_t& own = strip.labels[static_cast<size_t>(y * u + x)];
                own = -1;
                // The first neighbour of the same value gives the pixel its label; each further
                // one is joined to it. The neighbours met are to the left or in the row above, so
                // they already have labels.
                const auto meet = [&](int32_t nx, int32_t ny) {
                    if (nx < 0 || nx >= u || value(nx, ny) != v) {
                        return;
                    }
                    if (own < 0) {
                        own = labelOf(nx, ny);
                    } else {
                        join(own, labelOf(nx, ny));
                    }
                };
                meet(x - 1, y);
                meet(x, y - 1);
                // Foreground also connects across corners, background does not; otherwise a
                // diagonal line of foreground and the background on its two sides would both pass
                // through the same corner.
                if (v != 0) {
                    meet(x - 1, y - 1);
                    meet(x + 1, y - 1);
                }
                if (own < 0) {
                    own = static_cast<int32_t>(parent.size());
                    parent.push_back(own);
                }
            }
        }
        // Roots are numbered in rising order. As a root is smaller than the other labels of its
        // set, its number is ready when they come up. Parents 0, 1, 1, 3 give the numbers 0, 1, 1,
        // 2 and n = 3. Label 0 is its own root and keeps 0, so counting starts at 1.
        std::vector<int32_t> number(parent.size(), 0);
        int32_t n = 1;
        for (size_t k = 1; k < parent.size(); ++k) {
            const int32_t root = find(static_cast<int32_t>(k));
            number[k] = root == static_cast<int32_t>(k) ? n++ : number[static_cast<size_t>(root)];
        }
        // Done after the whole strip has been scanned, because a lower row can still join labels
        // given further up.
        for (int32_t& l : strip.labels) {
            l = number[static_cast<size_t>(find(l))];
        }
        std::vector<int32_t> firstSeen;
        for (int32_t x = 0; x < u; ++x) {
            const int32_t l = strip.at(x, strip.rows - 1);
            const auto found = std::find(firstSeen.begin(), firstSeen.end(), l);
            // The position in firstSeen is the new label; for a component not yet seen this is the
            // vector's size, the next free number. A last row of 0 5 5 0 2 becomes 0 1 1 0 2. It
            // must be read before push_back, which can invalidate the iterators.
            carried.labels[static_cast<size_t>(x)] = static_cast<int32_t>(found - firstSeen.begin());
            if (found == firstSeen.end()) {
                firstSeen.push_back(l);
            }
            carried.foreground[static_cast<size_t>(x)] =
                strip.foreground[static_cast<size_t>((strip.rows - 1) * u + x)];
        }
        return n;
    }

    // Folds and renumbers; returns n and b.
    static std::pair<int32_t, int32_t> fold(Strip& strip, int32_t n, int32_t minArea, int32_t minArea4) {
        struct Component {
            // A foreground of 9 matches neither mark, so a component without pixels is never
            // numbered. Parent -2 means none found yet, -1 that the component touches column 0;
            // otherwise it is the component to the left of the first pixel in raster order.
            int32_t foreground = 9, parent = -2, pixels = 0, target = 0;
        };
        std::vector<Component> components(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            components[static_cast<size_t>(k)].target = k;
        }
        const auto at = [&](int32_t x, int32_t y) -> Component& {
            return components[static_cast<size_t>(strip.at(x, y))];
        };
        for (int32_t y = 0; y < strip.rows; ++y) {
            // Overrides a parent found earlier, for a component that starts further right and
            // reaches column 0 in a lower row. From then on the test for -2 below leaves it alone.
            at(0, y).parent = -1;
            at(0, y).foreground = strip.foreground[static_cast<size_t>(y * strip.width)];
            for (int32_t x = 0; x < strip.width; ++x) {
                Component& c = at(x, y);
                ++c.pixels;
                if (c.parent == -2 && x > 0 && strip.at(x - 1, y) != strip.at(x, y)) {
                    c.parent = strip.at(x - 1, y);
                    c.foreground = strip.foreground[static_cast<size_t>(y * strip.width + x)];
                }
            }
        }
        for (Component& c : components) {
            // A speck goes to the component around it, a small hole to the one around its glyph.
            // For a 40-pixel hole in a ring on component 0, the parent is the ring and the ring's
            // parent is 0, so the target is 0. A parent of -1 on either level stops the fold.
            if (c.foreground == 1 && c.pixels < minArea4 && c.parent >= 0) {
                c.target = c.parent;
            } else if (c.foreground == 0 && c.pixels < minArea && c.parent >= 0 &&
                       components[static_cast<size_t>(c.parent)].parent != -1) {
                c.target = components[static_cast<size_t>(c.parent)].parent;
            }
        }
        // Components in the first or last row may go on in a neighbouring strip, so their pixel
        // counts here are not final. This takes back targets chosen above and must follow that
        // loop. The last column has no such exception.
        for (const int32_t y : {0, strip.rows - 1}) {
            for (int32_t x = 0; x < strip.width; ++x) {
                at(x, y).target = strip.at(x, y);
            }
        }
        int32_t next = 0;
        int32_t b = 0;
        // Background takes the numbers from 0 to b - 1, foreground the rest. A folded component
        // copies a number that is already final: a speck's target is background, numbered in the
        // first pass, and a hole's target is background with a smaller k. Outside 0, ring 1 and a
        // kept hole 2 become 0, 2 and 1.
        for (const int32_t mark : {0, 1}) {
            for (int32_t k = 0; k < n; ++k) {
                Component& c = components[static_cast<size_t>(k)];
                if (c.foreground == mark) {
                    c.target = c.target == k ? next++ : components[static_cast<size_t>(c.target)].target;
                }
            }
            b = mark == 0 ? next : b;
        }
        for (int32_t y = 0; y < strip.rows; ++y) {
            for (int32_t x = 0; x < strip.width; ++x) {
                strip.labels[static_cast<size_t>(y * strip.width + x)] = at(x, y).target;
            }
        }
        return {next, b};
    }
};

// Random foreground maps, strip after strip so that the carried rows hold
// real components: the labels, the counts, the carried rows and the folded
// grid agree with the plain labelling, at densities from empty to full and
// widths down to one column.
TEST_F(PixelComponents, RandomStripsMatchAPlainUnionFind) {
    open(300);
    constexpr int32_t kSequences = 40;
    constexpr int32_t kStripsPerSequence = 3;
    constexpr uint32_t kDensities[] = {0, 3, 20, 45, 60, 85, 100};
    std::mt19937 random(99);
    const auto next = [&random](uint32_t range) { return static_cast<uint32_t>(random() % range); };
    for (int32_t sequence = 0; sequence < kSequences; ++sequence) {
        const int32_t width = 1 + static_cast<int32_t>(next(70));
        // One carried row for each labelling, since each call rewrites its own. A difference in
        // one strip would otherwise be hidden from the next. The width stays fixed through a
        // sequence because the strips share these rows.
        CarriedRow carried(width);
        CarriedRow plainCarried(width);
        CarriedRow shortCarried(width);
        for (int32_t s = 0; s < kStripsPerSequence; ++s) {
            const int32_t rows = 1 + static_cast<int32_t>(next(30));
            const uint32_t density = kDensities[next(std::size(kDensities))];
            SCOPED_TRACE(testing::Message() << "sequence " << sequence << ", strip " << s << ": " << width
                                            << " x " << rows << ", density " << density);
            std::vector<std::string> drawing(static_cast<size_t>(rows),
                                             std::string(static_cast<size_t>(width), '.'));
            for (std::string& row : drawing) {
                for (char& c : row) {
                    c = next(100) < density ? '#' : '.';
                }
            }
            Strip strip(drawing);
            Strip plain(drawing);
            const int32_t n = label(strip, carried);
            PlainLabelling reference;
            const int32_t plainN = reference.label(plain, plainCarried);
            ASSERT_EQ(n, plainN);
            // Compared through the table, as the grid itself still holds provisional labels while
            // the reference has already written final numbers.
            ASSERT_EQ(strip.components(), plain.labels);
            ASSERT_EQ(carried.labels, plainCarried.labels);
            ASSERT_EQ(carried.foreground, plainCarried.foreground);

            // The same strip in a grid of two-byte labels, with a carried row
            // of its own, its rows followed by guard columns that no label
            // may reach.
            constexpr int32_t kGuardColumns = 8;
            // A strip has at most 70 x 30 = 2100 pixels, far below this value, so a label written
            // into the guard columns cannot pass for it.
            constexpr uint16_t kGuard = 0xBEEF;
            const int32_t stride = width + kGuardColumns;
            std::vector<uint16_t> paddedLabels(static_cast<size_t>(rows * stride), kGuard);
            const zev::ImageView shortView{width, rows, stride, 2,
                                           reinterpret_cast<uint8_t*>(paddedLabels.data())};
            // Reads the grid without its guard columns and checks them on each call, so calling it
            // again after the folding also shows that the folding wrote nothing there.
            const auto shortLabels = [&] {
                std::vector<int32_t> labels;
                for (int32_t y = 0; y < rows; ++y) {
                    const auto row = paddedLabels.begin() + y * stride;
                    labels.insert(labels.end(), row, row + width);
                    EXPECT_EQ(std::count(row + width, row + stride, kGuard), kGuardColumns) << "row " << y;
                }
                return labels;
            };
            const zev::ImageView foreground = strip.foregroundView();
            int32_t shortN = -1;
            zev::ProvisionalLabels shortProvisional;
            ASSERT_EQ(zev::labelPixels(&foreground, &shortView, job().pool, shortCarried.foreground.data(),
                                       shortCarried.labels.data(), &shortProvisional, &shortN),
                      ZEV_IF_OK);
            ASSERT_EQ(shortN, plainN);
            const std::vector<int32_t> shortProvisionalLabels = shortLabels();
            // Holds the table by reference: called before the folding it gives the components,
            // called after it the folded numbers, from the same copy of the provisional labels.
            const auto mapped = [&shortProvisionalLabels, &shortProvisional] {
                std::vector<int32_t> numbers;
                for (const int32_t label : shortProvisionalLabels) {
                    EXPECT_LT(label, shortProvisional.count);
                    numbers.push_back(shortProvisional.componentOf[static_cast<size_t>(label)]);
                }
                return numbers;
            };
            ASSERT_EQ(mapped(), plain.labels);
            ASSERT_EQ(shortCarried.labels, plainCarried.labels);

            const auto folded = fold(strip, n);
            // Gets the limits from the job, so that both foldings work with the same ones.
            const auto plainFolded = PlainLabelling::fold(plain, n, job().minArea, job().minArea4);
            ASSERT_EQ(folded, plainFolded);
            ASSERT_EQ(strip.labels, plain.labels);
            int32_t shortB = 0;
            ASSERT_EQ(zev::foldSmallComponents(&job(), &foreground, &shortView, &shortProvisional, &shortN,
                                               &shortB),
                      ZEV_IF_OK);
            ASSERT_EQ(std::make_pair(shortN, shortB), plainFolded);
            ASSERT_EQ(shortLabels(), shortProvisionalLabels);
            ASSERT_EQ(mapped(), plain.labels);
        }
    }
}

// Isolated background pixels on a foreground web, one label each: more than
// a two-byte grid holds. Labelling into one says so and leaves the carried
// row as it was; a four-byte grid takes them all.
TEST_F(PixelComponents, LabelsBeyondTwoBytesAreRefusedByTheShortGrid) {
    open(300);
    // Each of the 399 rows below the first has 200 background pixels with foreground on all sides
    // within the strip or the strip's edge: 79800 labels, where two bytes end at 65535.
    constexpr int32_t kEdge = 400;
    std::vector<std::string> drawing(kEdge, std::string(kEdge, '.'));
    for (int32_t y = 0; y < kEdge; ++y) {
        for (int32_t x = 0; x < kEdge; ++x) {
            drawing[y][x] = (x + y) % 2 == 0 ? '#' : '.';
        }
    }
    Strip strip(drawing);
    CarriedRow carried(kEdge);
    // Tells a carried row left alone from a rewritten one, which a row of zeros might not.
    carried.labels[7] = 3;
    const CarriedRow before = carried;
    std::vector<uint16_t> shortLabels(strip.foreground.size());
    const zev::ImageView shortView{kEdge, kEdge, kEdge, 2, reinterpret_cast<uint8_t*>(shortLabels.data())};
    const zev::ImageView foreground = strip.foregroundView();
    int32_t n = -1;
    zev::ProvisionalLabels provisional;
    EXPECT_EQ(zev::labelPixels(&foreground, &shortView, job().pool, carried.foreground.data(),
                               carried.labels.data(), &provisional, &n),
              zev::kLabelsBeyondShortGrid);
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(provisional.componentOf);
    EXPECT_EQ(carried.labels, before.labels);
    EXPECT_EQ(carried.foreground, before.foreground);
    // Uses the same carried row again, which holds only because the refused call has not changed
    // it.
    EXPECT_GT(label(strip, carried), 65535);
}

} // namespace

// The runs that size the labelling's table, counted in byte lanes over
// blocks of columns, against a count column by column: rows about the block
// size and odd widths, at every density and with a change at every column
// (more than a byte counts), in a map whose rows stand apart.
TEST(PixelComponentRuns, CountAsColumnByColumn) {
    std::mt19937 random(5);
    // Above any percentage, so it serves as the mark for the alternating pattern, which draws no
    // random numbers.
    constexpr uint32_t kAlternating = 101;
    const int32_t widths[] = {1, 2, 15, 16, 17, 223, 224, 225, 226, 447, 448, 449, 1001};
    for (const int32_t width : widths) {
        for (const uint32_t density : {0u, 3u, 50u, 97u, 100u, kAlternating}) {
            constexpr int32_t kRows = 5;
            constexpr int32_t kGap = 3;
            const int32_t stride = width + kGap;
            // The gap between rows keeps the value 1. Where a row ends in 0, a count that reads on
            // past the width finds a change that is not in the map.
            std::vector<uint8_t> map(static_cast<size_t>(stride) * kRows, 1);
            uint64_t plain = 0;
            for (int32_t y = 0; y < kRows; ++y) {
                uint8_t* row = map.data() + static_cast<size_t>(y) * stride;
                for (int32_t x = 0; x < width; ++x) {
                    const bool marked = density == kAlternating ? x % 2 == 0 : random() % 100 < density;
                    row[x] = marked ? 1 : 0;
                    // Column 0 starts a run in each row, whatever the row above ended with. A
                    // uniform map therefore counts 5 runs, one per row, and the alternating one 5
                    // x width, 5005 at width 1001.
                    plain += x == 0 || row[x] != row[x - 1] ? 1 : 0;
                }
            }
            const zev::ImageView view{width, kRows, stride, 1, map.data()};
            EXPECT_EQ(zev::countRuns(view), plain) << "width " << width << ", density " << density;
        }
    }
}
