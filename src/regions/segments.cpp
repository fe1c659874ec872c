// Segment measurement, the seam carry between strips and the grouping.
#include "regions/segments.h"

#include <algorithm>

#include "regions/label_grid.h"
#include "regions/label_runs.h"
#include "regions/run_samples.h"
#include "regions/segment_grouping.h"

namespace zev {
namespace {

// Lies below any label, so a test against b also rejects it as long as b is not negative.
constexpr int32_t kNoSeamLabel = -1;
constexpr uint32_t kMaxSample = 255;
// Below this many pixels an exact 32-bit weighted mean of 8-bit means cannot
// overflow.
constexpr int32_t kExactMeanPixels = 16777216;

// Boxes start inside out (top at rows, left at u, bottom and right at 0), so the first run
// measured sets all four edges through plain min and max. Each segment is its own group and counts
// as open until measure finds it in the last row.
void initSegments(Segment* segments, int32_t count, int32_t u, int32_t rows) {
    for (int32_t i = 0; i < count; ++i) {
        segments[i] = Segment{i, rows, 0, u, 0, 0, 0, 0, 0, 1, kParentPending, 0, 0, 0, 0};
    }
}

// Rows per chunk so that no 32-bit colour sum over a chunk can overflow.
int32_t chunkRows(int32_t u, int32_t rows) {
    if (u <= 0) {
        return std::max(rows, 1);
    }
    // The worst case is one segment filling whole rows with samples of 255. For u = 850 a row adds
    // at most 216750, so 19815 rows still fit 32 bits.
    const uint64_t limit = uint64_t{UINT32_MAX} / (uint64_t{kMaxSample} * static_cast<uint64_t>(u));
    // At least one row, since a step of 0 would keep the loop in measure from advancing.
    return static_cast<int32_t>(std::clamp<uint64_t>(limit, 1, static_cast<uint64_t>(std::max(rows, 1))));
}

// Weights the old mean by its share of the pixels and adds the new sum's part. A mean of 100 over
// 30 pixels and a chunk of 10 pixels summing to 2000 give 100 * 0.75 + 2000 / 40 = 125. The cap
// keeps rounding from passing 255; fractions are cut off.
int32_t runningMean(int32_t mean, double previousShare, uint32_t sum, double total) {
    return static_cast<int32_t>(std::min(255.0, mean * previousShare + sum / total));
}

// Folds the chunk's sums into the running means; after the strip's last
// chunk, also closes the segments that reach its last row.
void closeChunk(Segment* segments, int32_t count, int32_t lastChunkRow, int32_t rows) {
    for (int32_t i = 0; i < count; ++i) {
        Segment& segment = segments[i];
        if (lastChunkRow == rows - 1 && segment.bottom == rows - 1) {
            segment.open = 0;
        }
        const int32_t total = segment.pixelCount + static_cast<int32_t>(segment.chunkCount);
        if (total == 0) {
            segment.meanBlue = segment.meanGreen = segment.meanRed = 0;
        } else {
            const double t = total;
            const double previousShare = segment.pixelCount / t;
            segment.meanBlue = runningMean(segment.meanBlue, previousShare, segment.sumBlue, t);
            segment.meanGreen = runningMean(segment.meanGreen, previousShare, segment.sumGreen, t);
            segment.meanRed = runningMean(segment.meanRed, previousShare, segment.sumRed, t);
        }
        segment.pixelCount = total;
        segment.sumBlue = segment.sumGreen = segment.sumRed = 0;
        segment.chunkCount = 0;
    }
}

// A run of one row: its last column, its component's number and whether
// that differs from its label.
struct RowRun {
    int32_t last;
    int32_t label;
    bool changed;
};

// Writes the row's runs. A run's fill may reach past its end (see fillRun),
// into the runs after it, which write over it in turn; a run that keeps its
// label only has its first block written, which is all the run before it
// can reach.
template <typename Label>
void writeRowRuns(Label* rowLabels, int32_t u, const RowRun* rowRuns, int32_t runCount) {
    constexpr int32_t block = runFillValues<Label>();
    for (int32_t r = 0, x0 = 0; r < runCount; ++r) {
        const RowRun& run = rowRuns[r];
        const int32_t last = run.changed ? run.last : std::min(run.last, x0 + block - 1);
        fillRun(rowLabels, x0, last, u, static_cast<Label>(run.label));
        x0 = run.last + 1;
    }
}

// Where a strip's runs take their samples: how far apart the pixels lie,
// and the last column from which a short run's loads stay within the row.
struct RunSamples {
    int32_t elementBytes;
    int32_t lastShortStart;
};

RunSamples runSamplesOf(const ImageView& stripImage) {
#ifdef __SSE2__
    if (stripImage.elementBytes == kInPlaceSampleBytes) {
        return {stripImage.elementBytes, stripImage.width - kShortRunReachPixels};
    }
#endif
    return {stripImage.elementBytes, -1};
}

// The baseline build: the short runs that start far enough from the row's
// end are summed without a loop, the longer by periods of vectors.
struct BaselineSums {
    static ChannelSums of(const RunSamples& where, const uint8_t* sample, int32_t x0, int32_t pixels) {
#ifdef __SSE2__
        if (where.elementBytes == kInPlaceSampleBytes) {
            if (pixels <= kShortRunPixels && x0 <= where.lastShortStart) {
                return shortRunSums(sample, pixels);
            }
            if (pixels >= kPeriodPixels) {
                return longRunSums(sample, pixels);
            }
        }
#else
        static_cast<void>(x0);
#endif
        return runSums(sample, pixels, where.elementBytes);
    }
};

#ifdef ZEVSEG_WIDE_VECTORS
// The AVX2 build: runs of a wide period or more by its vectors.
struct WideSums {
    __attribute__((target("avx2"))) static ChannelSums of(const RunSamples& where, const uint8_t* sample,
                                                          int32_t x0, int32_t pixels) {
        return where.elementBytes == kInPlaceSampleBytes && pixels >= kWidePeriodPixels
                   ? wideRunSums(sample, pixels)
                   : BaselineSums::of(where, sample, x0, pixels);
    }
};
#endif

// Measures the segments run by run and writes each run's number over its
// labels once the row's runs are all found: a run's fill may reach into the
// runs after it, whose labels are read first.
template <typename Label, typename Sums>
void measure(const ImageView& stripImage, const ImageView& labels, const int32_t* newLabels, int32_t b,
             Segment* segments, int32_t count, RowRun* rowRuns) {
    const int32_t u = labels.width;
    const int32_t rows = labels.rows;
    const int32_t chunk = chunkRows(u, rows);
    const RunSamples where = runSamplesOf(stripImage);
    int32_t previous = 0;
    for (int32_t chunkStart = 0; chunkStart < rows; chunkStart += chunk) {
        const int32_t chunkEnd = static_cast<int32_t>(std::min<int64_t>(int64_t{chunkStart} + chunk, rows));
        for (int32_t y = chunkStart; y < chunkEnd; ++y) {
            Label* rowLabels = labelRowOf<Label>(labels, y);
            const uint8_t* const rowSamples = viewElement(stripImage, 0, y);
            // The samples of the band rows are read sparsely, at the runs of
            // segments, which the processor does not foresee: each run asks
            // for those of the row below at its columns, where the next
            // row's runs mostly lie.
            const uintptr_t belowOffset = static_cast<uintptr_t>(stripImage.rowStride) *
                                          static_cast<uintptr_t>(stripImage.elementBytes);
            RunEnds<Label> runs(rowLabels, u, labels.rowStride);
            // A run of one label widens the box only at its ends, and only its
            // first pixel can follow another label.
            int32_t runCount = 0;
            for (int32_t x0 = 0; x0 < u;) {
                const int32_t x1 = runs.next();
                const int32_t label = newLabels[rowLabels[x0]];
                rowRuns[runCount++] = {x1, label, label != rowLabels[x0]};
                if (label >= b) {
                    Segment& segment = segments[label - b];
                    const uint8_t* const sample =
                        rowSamples + static_cast<intptr_t>(x0) * stripImage.elementBytes;
                    prefetchValues(reinterpret_cast<uintptr_t>(sample) + belowOffset);
                    prefetchValues(reinterpret_cast<uintptr_t>(sample) + belowOffset +
                                   static_cast<uintptr_t>(x1 - x0) *
                                       static_cast<uintptr_t>(stripImage.elementBytes));
                    const ChannelSums sums = Sums::of(where, sample, x0, x1 + 1 - x0);
                    segment.chunkCount += static_cast<uint32_t>(x1 + 1 - x0);
                    segment.sumBlue += sums.blue;
                    segment.sumGreen += sums.green;
                    segment.sumRed += sums.red;
                    segment.left = std::min(segment.left, x0);
                    segment.right = std::max(segment.right, x1);
                    // Rows come in order: the first seen is the top, the
                    // latest the bottom.
                    segment.top = std::min(segment.top, y);
                    segment.bottom = y;
                    // Runs of labels of one component follow each other
                    // where the folding joined them.
                    if (segment.parent == kParentPending && previous != label) {
                        segment.parent = previous;
                    }
                }
                previous = label;
                x0 = x1 + 1;
            }
            writeRowRuns(rowLabels, u, rowRuns, runCount);
        }
        closeChunk(segments, count, chunkEnd - 1, rows);
    }
}

#ifdef ZEVSEG_WIDE_VECTORS
template <typename Label>
ZEVSEG_WIDE_KERNEL void measureWide(const ImageView& stripImage, const ImageView& labels,
                                    const int32_t* newLabels, int32_t b, Segment* segments, int32_t count,
                                    RowRun* rowRuns) {
    measure<Label, WideSums>(stripImage, labels, newLabels, b, segments, count, rowRuns);
}
#endif

template <typename Label>
void measureWith(VectorUnits units, const ImageView& stripImage, const ImageView& labels,
                 const int32_t* newLabels, int32_t b, Segment* segments, int32_t count, RowRun* rowRuns) {
#ifdef ZEVSEG_WIDE_VECTORS
    if (wideVectorsChosen(units)) {
        measureWide<Label>(stripImage, labels, newLabels, b, segments, count, rowRuns);
        return;
    }
#else
    static_cast<void>(units);
#endif
    measure<Label, BaselineSums>(stripImage, labels, newLabels, b, segments, count, rowRuns);
}

// Mean of both parts weighted by their pixels: 200 over 300 pixels and 100 over 100 pixels give
// 70000 / 400 = 175. The total must not be 0, which holds for a segment of row 0 as it has at
// least that pixel. From the limit on, shares in floating point replace the products that might
// overflow.
int32_t carriedMean(int32_t carried, uint32_t carriedCount, int32_t own, uint32_t ownCount, int32_t total) {
    if (total < kExactMeanPixels) {
        const uint32_t weighted =
            static_cast<uint32_t>(carried) * carriedCount + static_cast<uint32_t>(own) * ownCount;
        return static_cast<int32_t>(weighted / static_cast<uint32_t>(total));
    }
    const double t = total;
    return static_cast<int32_t>(carried * (carriedCount / t) + own * (ownCount / t));
}

// Segments of row 0 take over the measures of the segments above the seam
// that they continue, each carried segment once, by the first from the left.
template <typename Label>
void carryOverSeam(SeamSegment* seam, const ImageView& labels, int32_t b, Segment* segments) {
    const int32_t u = labels.width;
    if (labels.rows <= 0) {
        return;
    }
    const Label* firstRow = labelRowOf<const Label>(labels, 0);
    for (int32_t x = 0; x < u; ++x) {
        const SeamSegment record = seam[x];
        if (record.label == kNoSeamLabel || firstRow[x] < b) {
            continue;
        }
        Segment& segment = segments[firstRow[x] - b];
        const int32_t total = record.pixelCount + segment.pixelCount;
        const auto carriedCount = static_cast<uint32_t>(record.pixelCount);
        const auto ownCount = static_cast<uint32_t>(segment.pixelCount);
        segment.meanBlue = carriedMean(record.meanBlue, carriedCount, segment.meanBlue, ownCount, total);
        segment.meanGreen = carriedMean(record.meanGreen, carriedCount, segment.meanGreen, ownCount, total);
        segment.meanRed = carriedMean(record.meanRed, carriedCount, segment.meanRed, ownCount, total);
        segment.pixelCount = total;
        segment.top -= record.heightAbove;
        for (int32_t column = 0; column < u; ++column) {
            if (seam[column].label == record.label) {
                seam[column].label = kNoSeamLabel;
            }
        }
    }
}

// The segments reaching the strip's last row, as the next strip will see them.
template <typename Label>
void saveSeam(SeamSegment* seam, const ImageView& labels, int32_t b, const Segment* segments) {
    const int32_t u = labels.width;
    const int32_t rows = labels.rows;
    const Label* lastRow = rows > 0 ? labelRowOf<const Label>(labels, rows - 1) : nullptr;
    for (int32_t x = 0; x < u; ++x) {
        const int32_t label = lastRow != nullptr ? lastRow[x] : kNoSeamLabel;
        if (label < b) {
            seam[x].label = kNoSeamLabel;
            continue;
        }
        const Segment& segment = segments[label - b];
        seam[x] = SeamSegment{label,           segment.pixelCount, segment.meanBlue, segment.meanGreen,
                              segment.meanRed, rows - segment.top};
    }
}

// Samples of the segment's box within the strip; none for an empty box.
uint64_t boxArea(const Segment& segment) {
    const int64_t height = int64_t{segment.bottom} - std::max(segment.top, 0) + 1;
    const int64_t width = int64_t{segment.right} - segment.left + 1;
    return height > 0 && width > 0 ? static_cast<uint64_t>(height) * static_cast<uint64_t>(width) : 0;
}

// Every group's root takes the next component number from b; the others
// take their root's. Each group points at its root, the group's smallest
// index, so a root is numbered before its members in one pass. Returns the
// number after the last group; *changedArea receives the samples that the
// boxes of the segments whose label changes cover.
int32_t renumberGroups(Segment* segments, int32_t count, int32_t b, uint64_t* changedArea) {
    int32_t next = b;
    uint64_t area = 0;
    for (int32_t i = 0; i < count; ++i) {
        Segment& segment = segments[i];
        if (segment.group == i) {
            segment.group = next++;
            segment.open = 0;
        } else {
            segment.group = segments[segment.group].group;
        }
        if (segment.group != b + i) {
            area += boxArea(segment);
        }
    }
    *changedArea = area;
    return next;
}

// Every segment whose label changes rewrites its pixels within its box, in
// index order: a label only ever becomes one no larger, which the pixels of
// no later segment hold.
template <typename Label>
void relabelWithinBoxes(const ImageView& labels, int32_t b, const Segment* segments, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const Segment& segment = segments[i];
        if (segment.group == b + i) {
            continue;
        }
        const auto old = static_cast<Label>(b + i);
        const auto fresh = static_cast<Label>(segment.group);
        for (int32_t y = std::max(segment.top, 0); y <= segment.bottom; ++y) {
            Label* rowLabels = labelRowOf<Label>(labels, y);
            for (int32_t x = segment.left; x <= segment.right; ++x) {
                rowLabels[x] = rowLabels[x] == old ? fresh : rowLabels[x];
            }
        }
    }
}

// Run by run: the background keeps its labels unwritten, and a segment's
// run takes its group's with one look-up.
template <typename Label> void relabelRuns(const ImageView& labels, int32_t b, const Segment* segments) {
    for (int32_t y = 0; y < labels.rows; ++y) {
        Label* rowLabels = labelRowOf<Label>(labels, y);
        RunEnds<Label> runs(rowLabels, labels.width, labels.rowStride);
        for (int32_t x0 = 0; x0 < labels.width;) {
            const int32_t x1 = runs.next();
            if (rowLabels[x0] >= b) {
                std::fill(rowLabels + x0, rowLabels + x1 + 1,
                          static_cast<Label>(segments[rowLabels[x0] - b].group));
            }
            x0 = x1 + 1;
        }
    }
}

} // namespace

int32_t measureSegments(PageJob* job, const ImageView* stripImage, const ImageView* labels,
                        const int32_t* newLabels, int32_t n, int32_t b, PoolArray<Segment>* segments,
                        int32_t* componentCount, VectorUnits units) {
    const int32_t count = std::max(n - b, 0);
    const int32_t u = labels->width;
    const int32_t rows = labels->rows;
    PoolArray<Segment> block(job->pool, static_cast<uint64_t>(count));
    if (!block) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<RowRun> rowRuns(job->pool, static_cast<uint64_t>(std::max(u, 0)));
    if (!rowRuns) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // Obtained before anything is written, so that a refusal changes nothing.
    PoolArray<int32_t> groupingIndex;
    if (count >= 2) {
        groupingIndex = PoolArray<int32_t>(job->pool, groupingIndexEntries(count, u, rows));
        if (!groupingIndex) {
            return ZEV_IF_ERR_STAGE_MEMORY;
        }
    }
    Segment* records = block.data();
    initSegments(records, count, u, rows);
    withLabelType(*labels, [&](auto label) {
        using Label = decltype(label);
        measureWith<Label>(units, *stripImage, *labels, newLabels, b, records, count, rowRuns.data());
        carryOverSeam<Label>(job->seamSegments, *labels, b, records);
        saveSeam<Label>(job->seamSegments, *labels, b, records);
    });

    int32_t grouped = b;
    if (count > 0) {
        if (groupingIndex) {
            groupSegments(records, count, u, rows, groupingIndex.data());
        }
        uint64_t changedArea = 0;
        grouped = renumberGroups(records, count, b, &changedArea);
        // Within the boxes, a sample costs a compare; the runs cost a walk
        // of the whole strip, which pays only where the boxes together
        // cover more.
        const bool withinBoxes = changedArea <= static_cast<uint64_t>(u) * static_cast<uint64_t>(rows);
        withLabelType(*labels, [&](auto label) {
            using Label = decltype(label);
            if (withinBoxes) {
                relabelWithinBoxes<Label>(*labels, b, records, count);
            } else {
                relabelRuns<Label>(*labels, b, records);
            }
        });
    }
    *segments = std::move(block);
    *componentCount = grouped;
    return ZEV_IF_OK;
}

} // namespace zev
