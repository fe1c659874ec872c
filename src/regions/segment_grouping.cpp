// Grouping of segments: union-find over the small open segments, the pairs
// found through grids of box corners whose cells hold their segments in one
// contiguous run each.
#include "regions/segment_grouping.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "regions/label_runs.h"

namespace zev {
namespace {

// The index files every small open segment under the cell of its box's
// top-left corner on the finest of a few grids whose cell its box fits:
// specks on a fine grid, glyphs and strokes on coarser ones. Boxes larger
// than the coarsest cell are few and kept in a list of their own. A fine
// cell keeps the part of a neighbourhood that lies beyond the pair reach
// small, so that few of the segments visited fail on distance alone.
// Cell sides are powers of two, so that finding a cell is a shift.
constexpr int32_t kGridLevels = 4;
constexpr int32_t kFinestCellShift = 3; // cells of 8 x 8 samples
constexpr int32_t kCellGrowthShift = 2; // each grid's cells 4 times as wide as the last
// A passing pair's boxes overlap once one of them is widened by this much
// on every side.
constexpr int32_t kPairReach = kGroupingDistance - 1;

constexpr int32_t cellShift(int32_t level) { return kFinestCellShift + level * kCellGrowthShift; }

constexpr int32_t cellSide(int32_t level) { return int32_t{1} << cellShift(level); }

bool isGroupable(const Segment& segment) {
    return segment.pixelCount < kSmallSegmentPixels && segment.open == 1;
}

int32_t cellCount(int32_t extent, int32_t side) { return std::max((extent + side - 1) / side, 1); }

// The cell holding a coordinate clamped to the strip: clamping keeps every
// corner that lies in a query range inside the clamped range.
int32_t cellOf(int64_t coordinate, int32_t extent, int32_t shift) {
    return static_cast<int32_t>(std::clamp<int64_t>(coordinate, 0, std::max(extent - 1, 0)) >> shift);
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

// The grouping measures of a small open segment, copied out of its record
// so that the pair tests walk a dense array.
struct FiledSegment {
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
    int32_t blue;
    int32_t green;
    int32_t red;
    int32_t parent;
    int32_t segment; // index of the segment
};

constexpr int32_t kFiledEntries = static_cast<int32_t>(sizeof(FiledSegment) / sizeof(int32_t));
// The entry of a segment that is not filed.
constexpr int32_t kUnfiled = -1;

// Links are compared with a probe's root this many at a time, without a
// branch per position; the link array has as many entries of slack beyond
// the filed segments for the last window to read.
constexpr int32_t kLinkWindow = 16;

// Bit i set where link[i] is not root: the positions of a window that need
// a pair test. With SSE2 the four compares of four links are packed into one
// byte mask; elsewhere the compares fill bytes, which vectorise.
uint32_t linksOffRoot(const int32_t* link, int32_t root) {
#ifdef __SSE2__
    static_assert(kLinkWindow == 16, "four compares of four links, packed into 16 mask bits");
    constexpr uint32_t kWindowBits = 0xFFFF;
    const __m128i lanes = _mm_set1_epi32(root);
    const auto* window = reinterpret_cast<const __m128i*>(link);
    const __m128i low = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(window), lanes),
                                        _mm_cmpeq_epi32(_mm_loadu_si128(window + 1), lanes));
    const __m128i high = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(window + 2), lanes),
                                         _mm_cmpeq_epi32(_mm_loadu_si128(window + 3), lanes));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & kWindowBits;
#else
    uint8_t off[kLinkWindow];
    for (int32_t i = 0; i < kLinkWindow; ++i) {
        off[i] = link[i] != root ? 1 : 0;
    }
    uint32_t bits = 0;
    for (int32_t at = 0; at < kLinkWindow; at += static_cast<int32_t>(sizeof(uint64_t))) {
        bits |= gatherFlags(off + at) << at;
    }
    return bits;
#endif
}

// The filed segments in filing order (grid by grid, cell by cell in row
// order, within a cell in index order; the wide segments last) and a
// union-find over their positions.
struct FiledSegments {
    FiledSegment* records;
    int32_t* link;

    void store(int32_t at, int32_t index, const Segment& s) {
        records[at] = FiledSegment{s.top,       s.bottom,  s.left,   s.right, s.meanBlue,
                                   s.meanGreen, s.meanRed, s.parent, index};
        link[at] = at;
    }

    int32_t root(int32_t at) {
        while (link[at] != at) {
            link[at] = link[link[at]];
            at = link[at];
        }
        return at;
    }
};

// The pair tests of segmentsBelongTogether for two small open segments,
// evaluated without early exits: which of them fails is unpredictable among
// close neighbours. Only the containment tests depend on which segment
// comes first in index order (it must contain the other); the edge gaps
// are the same either way round.
inline bool belongTogether(const FiledSegment& a, const FiledSegment& b) {
    const bool aFirst = a.segment < b.segment;
    const bool rowsWithin =
        aFirst ? (a.top <= b.top) & (a.bottom >= b.bottom) : (b.top <= a.top) & (b.bottom >= a.bottom);
    const bool columnsWithin =
        aFirst ? (a.left <= b.left) & (a.right >= b.right) : (b.left <= a.left) & (b.right >= a.right);
    const bool rowsAligned =
        rowsWithin | (std::min(std::abs(a.top - b.top), std::abs(b.bottom - a.bottom)) < kGroupingDistance);
    const bool columnsClose = columnsWithin | (std::min(std::abs(a.left - b.right),
                                                        std::abs(b.left - a.right)) < kGroupingDistance);
    const int32_t blue = a.blue - b.blue;
    const int32_t green = a.green - b.green;
    const int32_t red = a.red - b.red;
    const bool similar = blue * blue + green * green + red * red < kGroupingColourDistance;
    return rowsAligned & columnsClose & similar & (a.parent == b.parent);
}

struct CornerGrid {
    int32_t shift; // log2 of the cell side
    int32_t across;
    int32_t down;
    // Filing position of each cell's first segment; one entry more than
    // cells, so that a run of cells ends where the next cell starts.
    int32_t* starts;
    // The largest right - left and bottom - top of the grid's boxes: how
    // far left of and above a box's reach a corner that may pass can lie.
    int32_t widest;
    int32_t tallest;

    int32_t cellIndex(const Segment& s, int32_t u, int32_t rows) const {
        return cellOf(s.top, rows, shift) * across + cellOf(s.left, u, shift);
    }
};

class GroupingIndex {
public:
    GroupingIndex(Segment* segments, int32_t count, int32_t u, int32_t rows, int32_t* index)
        : segments_(segments), count_(count), u_(u), rows_(rows) {
        int32_t* free = index;
        for (int32_t level = 0; level < kGridLevels; ++level) {
            const int32_t side = cellSide(level);
            CornerGrid& grid = grids_[level];
            grid = CornerGrid{cellShift(level), cellCount(u, side), cellCount(rows, side), free, 0, 0};
            free += int64_t{grid.across} * grid.down + 1;
        }
        wideEntry_ = static_cast<int32_t>(free - index);
        ++free;
        entryOf_ = free;
        free += count;
        filed_.records = reinterpret_cast<FiledSegment*>(free);
        filed_.link = free + int64_t{kFiledEntries} * count;
        file();
    }

    void joinPassingPairs() {
        for (int32_t level = 0; level < kGridLevels; ++level) {
            for (int32_t at = levelStart_[level]; at < levelStart_[level + 1]; ++at) {
                joinNear(at, level);
            }
        }
        // A wide segment meets the filed ones through the grids and the other
        // wide segments one by one.
        for (int32_t at = levelStart_[kGridLevels]; at < filedCount_; ++at) {
            joinNear(at, 0);
            for (int32_t other = at + 1; other < filedCount_; ++other) {
                joinIfTogether(at, other);
            }
        }
    }

    // Points every filed segment's group at the smallest index of its group.
    void writeGroups() {
        for (int32_t at = 0; at < filedCount_; ++at) {
            Segment& s = segments_[filed_.records[at].segment];
            s.group = filed_.records[filed_.root(at)].segment;
        }
    }

private:
    // Counting sort of the small open segments by grid and cell; within a
    // cell they keep their index order. The grids' cell entries lie one
    // after another, each grid's closed by an entry that no segment takes,
    // then the wide segments' entry: one sort files all of them, and each
    // segment's entry is found once.
    void file() {
        int32_t* const entries = grids_[0].starts;
        const int64_t entryCount = wideEntry_ + int64_t{1};
        std::fill(entries, entries + entryCount, 0);
        for (int32_t i = 0; i < count_; ++i) {
            const Segment& s = segments_[i];
            int32_t entry = kUnfiled;
            if (isGroupable(s)) {
                const int32_t level = levelOf(s);
                entry = wideEntry_;
                if (level < kGridLevels) {
                    CornerGrid& grid = grids_[level];
                    entry = static_cast<int32_t>(grid.starts - entries) + grid.cellIndex(s, u_, rows_);
                    grid.widest = std::max(grid.widest, s.right - s.left);
                    grid.tallest = std::max(grid.tallest, s.bottom - s.top);
                }
                ++entries[entry];
            }
            entryOf_[i] = entry;
        }
        // Each entry first holds the end of its run; filing from the last
        // segment backwards moves it to the run's start. A grid's closing
        // entry keeps its end, where the next grid starts.
        int32_t end = 0;
        for (int64_t entry = 0; entry < entryCount; ++entry) {
            end += entries[entry];
            entries[entry] = end;
        }
        filedCount_ = end;
        // The last window's reads beyond the filed segments match no root.
        std::fill(filed_.link + filedCount_, filed_.link + filedCount_ + kLinkWindow, -1);
        for (int32_t i = count_ - 1; i >= 0; --i) {
            const int32_t entry = entryOf_[i];
            if (entry != kUnfiled) {
                filed_.store(--entries[entry], i, segments_[i]);
            }
        }
        for (int32_t level = 0; level < kGridLevels; ++level) {
            levelStart_[level] = grids_[level].starts[0];
        }
        levelStart_[kGridLevels] = entries[wideEntry_];
        levelStart_[kGridLevels + 1] = filedCount_;
        for (int32_t level = 0; level < kGridLevels; ++level) {
            if (levelStart_[level] != levelStart_[level + 1]) {
                occupied_[occupiedCount_++] = level;
            }
        }
    }

    // Where join holds, attaches the root with the larger segment index to
    // the other, without a branch: whether a pair passes is unpredictable
    // among close neighbours. A root joined with itself stays as it is.
    // Returns the root of rootA's group.
    int32_t joinRootsIf(bool join, int32_t rootA, int32_t rootB) {
        const bool aKept = filed_.records[rootA].segment <= filed_.records[rootB].segment;
        const int32_t kept = aKept ? rootA : rootB;
        const int32_t attached = aKept ? rootB : rootA;
        // all ones where join holds
        const int32_t joined = -static_cast<int32_t>(join);
        filed_.link[attached] = attached ^ ((kept ^ attached) & joined);
        return rootA ^ ((kept ^ rootA) & joined);
    }

    void joinIfTogether(int32_t a, int32_t b) {
        joinRootsIf(belongTogether(filed_.records[a], filed_.records[b]), filed_.root(a), filed_.root(b));
    }

    // Tests the segment at position at against every filed segment whose box
    // may overlap its box widened by the pair reach, on grids from
    // firstLevel on. Pairs within one grid are tested from their earlier
    // position only: the cell rows above the segment's own hold none, and
    // its own cell row only from the next position on. A segment already in
    // the group is joined again at no cost but a root lookup.
    void joinNear(int32_t at, int32_t firstLevel) {
        const FiledSegment probe = filed_.records[at];
        const bool filedOnGrid = at < levelStart_[kGridLevels];
        // Filed on a grid, the segment meets only later positions: all of
        // the coarser grids' and those of the cell rows below its own. A
        // wide segment meets every grid's, all earlier than its own.
        const int32_t firstOther = filedOnGrid ? at + 1 : 0;
        int32_t rootAt = filed_.root(at);
        for (int32_t k = 0; k < occupiedCount_; ++k) {
            const int32_t level = occupied_[k];
            if (level < firstLevel) {
                continue;
            }
            const CornerGrid& grid = grids_[level];
            const int32_t firstColumn =
                cellOf(int64_t{probe.left} - kPairReach - grid.widest, u_, grid.shift);
            const int32_t lastColumn = cellOf(int64_t{probe.right} + kPairReach, u_, grid.shift);
            int32_t firstRow = cellOf(int64_t{probe.top} - kPairReach - grid.tallest, rows_, grid.shift);
            const int32_t lastRow = cellOf(int64_t{probe.bottom} + kPairReach, rows_, grid.shift);
            if (filedOnGrid && level == firstLevel) {
                firstRow = std::max(firstRow, cellOf(probe.top, rows_, grid.shift));
            }
            const int32_t* cells = grid.starts + int64_t{firstRow} * grid.across;
            for (int32_t row = firstRow; row <= lastRow; ++row, cells += grid.across) {
                const int32_t first = std::max(cells[firstColumn], firstOther);
                const int32_t last = cells[lastColumn + 1];
                // Dense specks soon form one group whose members point
                // straight at its root: they need no test. A window's mask
                // holds on after a join: what pointed at the probe's root
                // before is in its group still.
                for (int32_t window = first; window < last; window += kLinkWindow) {
                    const int32_t inRange = std::min(last - window, kLinkWindow);
                    uint32_t off =
                        linksOffRoot(filed_.link + window, rootAt) & ((uint32_t{1} << inRange) - 1);
                    for (; off != 0; off &= off - 1) {
                        const int32_t other = window + std::countr_zero(off);
                        rootAt = joinRootsIf(belongTogether(probe, filed_.records[other]), rootAt,
                                             filed_.root(other));
                    }
                }
            }
        }
    }

    Segment* segments_;
    int32_t count_;
    int32_t u_;
    int32_t rows_;
    CornerGrid grids_[kGridLevels] = {};
    FiledSegments filed_ = {};
    // First filing position of each grid, of the wide segments and the end.
    int32_t levelStart_[kGridLevels + 2] = {};
    int32_t filedCount_ = 0;
    // The entry of the wide segments' run, after the grids' cell entries.
    int32_t wideEntry_ = 0;
    // Each segment's entry, or kUnfiled.
    int32_t* entryOf_ = nullptr;
    // The grids that hold segments, finest first.
    int32_t occupied_[kGridLevels] = {};
    int32_t occupiedCount_ = 0;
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
    const int32_t blue = j.meanBlue - k.meanBlue;
    const int32_t green = j.meanGreen - k.meanGreen;
    const int32_t red = j.meanRed - k.meanRed;
    return rowsAligned && columnsClose && blue * blue + green * green + red * red < kGroupingColourDistance &&
           j.parent == k.parent;
}

uint64_t groupingIndexEntries(int32_t count, int32_t u, int32_t rows) {
    uint64_t cells = 0;
    for (int32_t level = 0; level < kGridLevels; ++level) {
        const int32_t side = cellSide(level);
        cells += static_cast<uint64_t>(cellCount(u, side)) * static_cast<uint64_t>(cellCount(rows, side)) + 1;
    }
    // the wide segments' entry, then each segment's entry, filed record and link
    return cells + 1 + (kFiledEntries + 2) * static_cast<uint64_t>(std::max(count, 0)) + kLinkWindow;
}

void groupSegments(Segment* segments, int32_t count, int32_t u, int32_t rows, int32_t* index) {
    GroupingIndex grouping(segments, count, u, rows, index);
    grouping.joinPassingPairs();
    grouping.writeGroups();
}

} // namespace zev
