// Grouping of segments with union-find over their group links, the pairs
// found through a grid of box corners.
#include "regions/segment_grouping.h"

#include <algorithm>
#include <cstdlib>

namespace zev {
namespace {

// The index files every small open segment under the cell of its box's
// top-left corner on the finest of a few grids whose cell its box fits:
// specks on a fine grid, glyphs on a coarser one. Boxes larger than the
// coarsest cell are few and kept in a list of their own.
constexpr int32_t kGridLevels = 3;
constexpr int32_t kFinestCell = 16;
constexpr int32_t kCellGrowth = 4; // cell side ratio between successive grids
// A passing pair's boxes overlap once one of them is widened by this much
// on every side.
constexpr int32_t kPairReach = kGroupingDistance - 1;
constexpr int32_t kEmptyCell = -1;

constexpr int32_t cellSide(int32_t level) {
    int32_t side = kFinestCell;
    for (int32_t i = 0; i < level; ++i) {
        side *= kCellGrowth;
    }
    return side;
}

bool isGroupable(const Segment& segment) {
    return segment.pixelCount < kSmallSegmentPixels && segment.open == 1;
}

int32_t colourDistanceSquared(const Segment& j, const Segment& k) {
    const int32_t blue = j.meanBlue - k.meanBlue;
    const int32_t green = j.meanGreen - k.meanGreen;
    const int32_t red = j.meanRed - k.meanRed;
    return blue * blue + green * green + red * red;
}

// Finds a segment's root, pointing every second segment on the way at its
// grandparent, which keeps later searches short.
int32_t findGroupRoot(Segment* segments, int32_t index) {
    while (segments[index].group != index) {
        Segment& segment = segments[index];
        segment.group = segments[segment.group].group;
        index = segment.group;
    }
    return index;
}

// Attaches the larger of the two roots to the smaller one, so that every
// root stays the smallest index of its group.
void joinGroups(Segment* segments, int32_t j, int32_t k) {
    const int32_t rootJ = findGroupRoot(segments, j);
    const int32_t rootK = findGroupRoot(segments, k);
    if (rootJ != rootK) {
        segments[std::max(rootJ, rootK)].group = std::min(rootJ, rootK);
    }
}

void testPair(Segment* segments, int32_t a, int32_t b) {
    const int32_t j = std::min(a, b);
    const int32_t k = std::max(a, b);
    if (segmentsBelongTogether(segments[j], segments[k])) {
        joinGroups(segments, j, k);
    }
}

int32_t cellCount(int32_t extent, int32_t side) { return std::max((extent + side - 1) / side, 1); }

// The cell holding a coordinate clamped to the strip: clamping keeps every
// corner that lies in a query range inside the clamped range.
int32_t cellOf(int64_t coordinate, int32_t extent, int32_t side) {
    return static_cast<int32_t>(std::clamp<int64_t>(coordinate, 0, std::max(extent - 1, 0)) / side);
}

// The finest grid whose cell the segment's box fits, or kGridLevels.
int32_t levelOf(const Segment& segment) {
    const int64_t extent =
        std::max(int64_t{segment.right} - segment.left, int64_t{segment.bottom} - segment.top);
    int32_t level = 0;
    while (level < kGridLevels && extent >= cellSide(level)) {
        ++level;
    }
    return level;
}

struct CornerGrid {
    int32_t side;
    int32_t across;
    int32_t* heads; // first segment filed under each cell
};

struct GroupingIndex {
    int32_t u;
    int32_t rows;
    CornerGrid grids[kGridLevels];
    int32_t* next; // the next segment filed under the same cell
    int32_t* wide; // the segments too large for every grid

    void file(int32_t i, const Segment& segment, int32_t level) {
        CornerGrid& grid = grids[level];
        const int32_t cell =
            cellOf(segment.top, rows, grid.side) * grid.across + cellOf(segment.left, u, grid.side);
        next[i] = grid.heads[cell];
        grid.heads[cell] = i;
    }

    // Calls visit for every filed segment whose box may overlap the given
    // segment's box widened by the pair reach.
    template <typename Visit> void forEachNear(const Segment& segment, Visit visit) const {
        for (const CornerGrid& grid : grids) {
            const int32_t firstColumn =
                cellOf(int64_t{segment.left} - kPairReach - (grid.side - 1), u, grid.side);
            const int32_t lastColumn = cellOf(int64_t{segment.right} + kPairReach, u, grid.side);
            const int32_t firstRow =
                cellOf(int64_t{segment.top} - kPairReach - (grid.side - 1), rows, grid.side);
            const int32_t lastRow = cellOf(int64_t{segment.bottom} + kPairReach, rows, grid.side);
            for (int32_t row = firstRow; row <= lastRow; ++row) {
                for (int32_t column = firstColumn; column <= lastColumn; ++column) {
                    for (int32_t k = grid.heads[row * grid.across + column]; k != kEmptyCell; k = next[k]) {
                        visit(k);
                    }
                }
            }
        }
    }
};

} // namespace

bool segmentsBelongTogether(const Segment& j, const Segment& k) {
    if (!isGroupable(j) || !isGroupable(k)) {
        return false;
    }
    const bool rowsWithin = j.top <= k.top && j.bottom >= k.bottom;
    const bool rowsAligned =
        rowsWithin || std::min(std::abs(j.top - k.top), std::abs(k.bottom - j.bottom)) < kGroupingDistance;
    // The gap between facing edges: overlapping boxes that do not contain
    // one another are not close.
    const bool columnsWithin = j.left <= k.left && j.right >= k.right;
    const bool columnsClose =
        columnsWithin || std::min(std::abs(j.left - k.right), std::abs(k.left - j.right)) < kGroupingDistance;
    return rowsAligned && columnsClose && colourDistanceSquared(j, k) < kGroupingColourDistance &&
           j.parent == k.parent;
}

uint64_t groupingIndexEntries(int32_t count, int32_t u, int32_t rows) {
    uint64_t cells = 0;
    for (int32_t level = 0; level < kGridLevels; ++level) {
        const int32_t side = cellSide(level);
        cells += static_cast<uint64_t>(cellCount(u, side)) * static_cast<uint64_t>(cellCount(rows, side));
    }
    return cells + 2 * static_cast<uint64_t>(std::max(count, 0));
}

void groupSegments(Segment* segments, int32_t count, int32_t u, int32_t rows, int32_t* index) {
    GroupingIndex grouping{u, rows, {}, nullptr, nullptr};
    int32_t* free = index;
    for (int32_t level = 0; level < kGridLevels; ++level) {
        const int32_t side = cellSide(level);
        const int64_t cells = int64_t{cellCount(u, side)} * cellCount(rows, side);
        grouping.grids[level] = CornerGrid{side, cellCount(u, side), free};
        std::fill(free, free + cells, kEmptyCell);
        free += cells;
    }
    grouping.next = free;
    grouping.wide = free + count;

    int32_t wideCount = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (!isGroupable(segments[i])) {
            continue;
        }
        const int32_t level = levelOf(segments[i]);
        if (level < kGridLevels) {
            grouping.file(i, segments[i], level);
        } else {
            grouping.wide[wideCount++] = i;
        }
    }
    for (int32_t j = 0; j < count; ++j) {
        if (isGroupable(segments[j]) && levelOf(segments[j]) < kGridLevels) {
            grouping.forEachNear(segments[j], [&](int32_t k) {
                if (k > j) {
                    testPair(segments, j, k);
                }
            });
        }
    }
    for (int32_t a = 0; a < wideCount; ++a) {
        const int32_t w = grouping.wide[a];
        grouping.forEachNear(segments[w], [&](int32_t k) { testPair(segments, w, k); });
        for (int32_t b = a + 1; b < wideCount; ++b) {
            testPair(segments, w, grouping.wide[b]);
        }
    }
}

} // namespace zev
