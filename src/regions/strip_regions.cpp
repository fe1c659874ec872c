#include "regions/strip_regions.h"

#include <algorithm>
#include <cstring>

#include "core/region_table.h"
#include "zev_if.h"

namespace zev {

namespace {

int32_t labelAt(const ImageView& labels, int32_t x, int32_t y) {
    int32_t label;
    std::memcpy(&label, viewElement(labels, x, y), sizeof(label));
    return label;
}

// While the grid is scanned, width and height hold the right and bottom
// edges of the box, and a parent is the strip label of the left neighbour.
void scanBoxesAndParents(Region* regions, const ImageView& labels, int32_t scannedRows) {
    for (int32_t y = 0; y < scannedRows; ++y) {
        int32_t leftLabel = 0;
        for (int32_t x = 0; x < labels.width; ++x) {
            const int32_t label = labelAt(labels, x, y);
            Region& region = regions[label];
            region.left = std::min(region.left, x);
            region.width = std::max(region.width, x);
            region.top = std::min(region.top, y);
            region.height = std::max(region.height, y);
            if (x == 0) {
                region.parent = kNoParent;
            } else if (region.parent == kParentPending && leftLabel != label) {
                region.parent = leftLabel;
            }
            leftLabel = label;
        }
    }
}

void fillMask(Region* region, const ImageView& labels, int32_t label) {
    const int32_t rowBytes = maskRowBytes(region->width);
    for (int32_t y = 0; y < region->height; ++y) {
        uint8_t* row = region->mask + static_cast<int64_t>(y) * rowBytes;
        for (int32_t x = 0; x < region->width; ++x) {
            if (labelAt(labels, region->left + x, region->top + y) == label) {
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
            }
        }
    }
}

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
    scanBoxesAndParents(created, *labels, scannedRows);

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
        fillMask(&region, *labels, k);
    }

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
