#include "regions/strip_regions.h"

#include <algorithm>
#include <cstring>

#include "core/mask_words.h"
#include "core/region_table.h"
#include "regions/label_grid.h"
#include "regions/label_runs.h"
#include "zev_if.h"

namespace zev {

namespace {

// While the grid is scanned, width and height hold the right and bottom
// edges of the box, and a parent is the strip label of the left neighbour.
// A run of one label changes a box only at its ends, and only its first
// pixel can have another label on its left.
template <typename Label>
void scanBoxesAndParents(Region* regions, const ImageView& labels, int32_t scannedRows) {
    const int32_t width = labels.width;
    for (int32_t y = 0; y < scannedRows; ++y) {
        const Label* row = labelRowOf<Label>(labels, y);
        RunEnds<Label> runs(row, width, labels.rowStride);
        for (int32_t x0 = 0; x0 < width;) {
            const int32_t x1 = runs.next();
            Region& region = regions[row[x0]];
            region.left = std::min(region.left, x0);
            region.width = std::max(region.width, x1);
            region.top = std::min(region.top, y);
            region.height = std::max(region.height, y);
            if (x0 == 0) {
                region.parent = kNoParent;
            } else if (region.parent == kParentPending) {
                region.parent = row[x0 - 1];
            }
            x0 = x1 + 1;
        }
    }
}

// Sets bits first ... last of a cleared mask row, within a block that holds
// room bytes from the row's start. Marked inline, as the compiler called it
// at each run of the mask walk otherwise.
inline void setBits(uint8_t* row, int32_t first, int32_t last, int64_t room) {
    constexpr int32_t kBits = kMaskBitsPerByte;
    const int32_t firstByte = first / kBits;
    const int32_t lastInWord = last - firstByte * kBits;
    // A letter's run fits the word from its first byte: ORed in at once, it
    // costs no branch on how many bytes it covers, which short runs
    // mispredicted.
    if (lastInWord < kMaskWordPixels && firstByte + kMaskWordBytes <= room) {
        const uint64_t bits =
            (~uint64_t{0} >> (first % kBits)) & (~uint64_t{0} << (kMaskWordPixels - 1 - lastInWord));
        storeMaskWord(row + firstByte, loadMaskWord(row + firstByte) | bits);
        return;
    }
    const int32_t lastByte = last / kBits;
    const auto head = static_cast<uint8_t>(0xFFu >> (first % kBits));
    const auto tail = static_cast<uint8_t>(0xFFu << (kBits - 1 - last % kBits));
    if (firstByte == lastByte) {
        row[firstByte] = static_cast<uint8_t>(row[firstByte] | (head & tail));
        return;
    }
    row[firstByte] = static_cast<uint8_t>(row[firstByte] | head);
    std::memset(row + firstByte + 1, 0xFF, static_cast<size_t>(lastByte - firstByte - 1));
    row[lastByte] = static_cast<uint8_t>(row[lastByte] | tail);
}

// Every region's mask, cleared, gets the runs of its label: one pass over the
// grid, however the boxes overlap.
template <typename Label> void fillMasks(Region* regions, const ImageView& labels, int32_t scannedRows) {
    const int32_t width = labels.width;
    for (int32_t y = 0; y < scannedRows; ++y) {
        const Label* row = labelRowOf<Label>(labels, y);
        RunEnds<Label> runs(row, width, labels.rowStride);
        for (int32_t x0 = 0; x0 < width;) {
            const int32_t x1 = runs.next();
            const Region& region = regions[row[x0]];
            const int64_t rowBytes = maskRowBytes(region.width);
            uint8_t* maskRow = region.mask + static_cast<int64_t>(y - region.top) * rowBytes;
            setBits(maskRow, x0 - region.left, x1 - region.left,
                    (region.height - (y - region.top)) * rowBytes);
            x0 = x1 + 1;
        }
    }
}

// Covers every column of the box, even where the segment has no pixel. Where boxes share a column,
// the segment written last stays.
void writeLinks(StripLink* links, const Segment& segment, int32_t distance, int32_t region) {
    for (int32_t x = segment.left; x <= segment.right; ++x) {
        links[x] = {distance,          segment.pixelCount, segment.meanBlue,
                    segment.meanGreen, segment.meanRed,    region};
    }
}

} // namespace

int32_t createStripRegions(PageJob* job, const ImageView* labels, int32_t n, int32_t b,
                           const Segment* segments, int32_t segmentCount, int32_t stripTop,
                           StripLink* topLinks, StripLink* bottomLinks) {
    const int32_t status = growRegionTable(job, static_cast<uint32_t>(n));
    if (status != ZEV_IF_OK) {
        return status;
    }
    const int32_t first = job->regionCount;
    Region* created = job->regions + first;
    const int32_t rows = labels->rows;
    const int32_t scannedRows = std::min(rows, job->height);
    for (int32_t k = 0; k < n; ++k) {
        Region& region = created[k];
        initRegion(&region, kKindBuilt, k >= b ? kSubkindCandidate : kSubkindBackground);
        region.left = job->width;
        region.top = scannedRows;
        region.width = 0;
        region.height = 0;
    }
    withLabelType(*labels,
                  [&](auto label) { scanBoxesAndParents<decltype(label)>(created, *labels, scannedRows); });

    for (int32_t k = 0; k < n; ++k) {
        Region& region = created[k];
        region.width = region.width + 1 - region.left;
        region.height = region.height + 1 - region.top;
        if (region.parent >= 0) {
            region.parent += first;
        }
        const uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(region.height)) *
                               static_cast<uint32_t>(maskRowBytes(region.width));
        region.mask = static_cast<uint8_t*>(poolAlloc(job->pool, bytes));
        if (region.mask == nullptr) {
            for (int32_t obtained = 0; obtained < k; ++obtained) {
                poolFree(job->pool, created[obtained].mask);
                created[obtained].mask = nullptr;
            }
            return ZEV_IF_ERR_STAGE_MEMORY;
        }
        std::memset(region.mask, 0, bytes);
    }
    withLabelType(*labels, [&](auto label) { fillMasks<decltype(label)>(created, *labels, scannedRows); });

    for (int32_t i = 0; i < segmentCount; ++i) {
        Region& region = created[segments[i].group];
        region.segmentCount += 1;
        region.maxSegmentSize =
            std::max(region.maxSegmentSize, static_cast<uint32_t>(segments[i].pixelCount));
    }

    for (int32_t x = 0; x < labels->width; ++x) {
        topLinks[x].region = kNoLink;
        bottomLinks[x].region = kNoLink;
    }
    for (int32_t i = 0; i < segmentCount; ++i) {
        const Segment& segment = segments[i];
        if (segment.pixelCount >= kSmallSegmentPixels) {
            continue;
        }
        const int32_t region = first + segment.group;
        if (rows - kLinkRows < segment.bottom && segment.bottom != rows - 1) {
            writeLinks(bottomLinks, segment, rows - segment.bottom, region);
        }
        if (segment.top < kLinkRows) {
            writeLinks(topLinks, segment, segment.top, region);
        }
    }

    for (int32_t k = 0; k < n; ++k) {
        created[k].top += stripTop;
    }
    job->regionCount += n;
    return ZEV_IF_OK;
}

} // namespace zev
