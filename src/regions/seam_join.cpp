/*
 * Merges regions that a seam at row job->bandTop has cut in two. joinAtSeam notes which region
 * owns each column just above and just below the seam and merges those that touch; joinLinks
 * merges regions that the link records bring together across a small gap. Both fold the lower
 * region into the upper one through mergeRegions and then rename the lost index wherever it is
 * still held, since parents, column arrays and links all refer to regions by table index.
 * compactWithLinks keeps the bottom links in step when the table is compacted and those indexes
 * change.
 */
#include "regions/seam_join.h"

#include "core/pool_block.h"
#include "core/region_table.h"
#include "regions/region_merge.h"
#include "regions/segments.h"
#include "zev_if.h"

namespace zev {

namespace {

constexpr int32_t kNoRegion = -1;

// The leftmost pixel is the top bit of its byte: x = 10 tests 0x20 in byte 1.
bool maskBitSet(const uint8_t* row, int32_t x) { return (row[x / 8] & (0x80u >> (x % 8))) != 0; }

// Records in columns[] the region owning each set pixel of one mask row.
void markRow(int32_t* columns, const Region& region, const uint8_t* row, int32_t index) {
    // Mask columns count from the region's left edge, while the array is indexed by buffer column,
    // so left + width must not exceed its length.
    for (int32_t x = 0; x < region.width; ++x) {
        if (maskBitSet(row, x)) {
            columns[region.left + x] = index;
        }
    }
}

// Parents are table indexes, so children of a merged region would otherwise point at a freed
// record.
void reparentChildren(PageJob* job, int32_t from, int32_t to) {
    for (int32_t i = 0; i < job->regionCount; ++i) {
        if (job->regions[i].parent == from) {
            job->regions[i].parent = to;
        }
    }
}

void renameInColumns(int32_t* columns, int32_t count, int32_t from, int32_t to) {
    for (int32_t x = 0; x < count; ++x) {
        if (columns[x] == from) {
            columns[x] = to;
        }
    }
}

// After region merged was folded into survivor, the link records name the
// survivor, and a column that named the merged region measures its top link
// from the survivor's new top.
void followMergeInLinks(const SeamLinks& links, int32_t columns, int32_t merged, int32_t survivor,
                        int32_t survivorTopFromSeam) {
    for (int32_t k = 0; k < columns; ++k) {
        bool named = false;
        for (StripLink* record : {&links.bottomLinks[k], &links.previousBottomLinks[k], &links.topLinks[k]}) {
            if (record->region == merged) {
                record->region = survivor;
                named = true;
            }
        }
        if (named) {
            // The survivor begins above the seam, so this is negative: a top at row 90 with the
            // seam at row 100 gives -10.
            links.topLinks[k].distance = survivorTopFromSeam;
        }
    }
}

// The result stays squared, so the limit it is compared with is on that scale too: differences of
// 3, 4 and 0 give 25.
int32_t squaredColourDistance(const StripLink& a, const StripLink& b) {
    const int32_t blue = a.meanBlue - b.meanBlue;
    const int32_t green = a.meanGreen - b.meanGreen;
    const int32_t red = a.meanRed - b.meanRed;
    return blue * blue + green * green + red * red;
}

} // namespace

int32_t joinAtSeam(PageJob* job, const SeamLinks* links) {
    const int32_t columns = job->bufWidth;
    // Both arrays are obtained before the table is touched, so a refusal here leaves every region
    // unchanged.
    PoolArray<int32_t> aboveArray(job->pool, static_cast<uint64_t>(static_cast<uint32_t>(columns)));
    if (!aboveArray) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> belowArray(job->pool, static_cast<uint64_t>(static_cast<uint32_t>(columns)));
    if (!belowArray) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    int32_t* above = aboveArray.data();
    int32_t* below = belowArray.data();
    for (int32_t x = 0; x < columns; ++x) {
        above[x] = kNoRegion;
        below[x] = kNoRegion;
    }

    const int32_t seamRow = job->bandTop;
    for (int32_t i = 0; i < job->regionCount; ++i) {
        const Region& region = job->regions[i];
        if (region.kind != kKindBuilt) {
            continue;
        }
        // A region starting on the seam row shows its first mask row there; one with top 90 and
        // height 10 ends at row 99 and shows its last row to a seam at row 100.
        if (region.top == seamRow) {
            markRow(below, region, region.mask, i);
        } else if (region.top + region.height == seamRow) {
            const uint8_t* lastRow =
                region.mask + static_cast<int64_t>(region.height - 1) * maskRowBytes(region.width);
            markRow(above, region, lastRow, i);
        }
    }

    const int32_t linkColumns = stripColumns(*job);
    for (int32_t x = 0; x < columns; ++x) {
        const int32_t upper = above[x];
        const int32_t lower = below[x];
        // Equal indexes mean that an earlier column has already joined the two; merging again
        // would fold a region into itself.
        if (upper < 0 || lower < 0 || upper == lower ||
            job->regions[upper].subkind != job->regions[lower].subkind) {
            continue;
        }
        const int32_t status = mergeRegions(job->regions, lower, upper, job->pool);
        // Merges made in earlier columns stay in place when a later one fails.
        if (status != ZEV_IF_OK) {
            return status;
        }
        reparentChildren(job, lower, upper);
        // The old parent may have been the merged region itself, which the reparenting has just
        // turned into a link to self. The pending mark lets the last loop choose a new one.
        job->regions[upper].parent = kParentPending;
        // Both arrays need the new name. If region 7 below touches 2 and then 5 above, 7 goes into
        // 2, and a later column merges 2 into 5; columns above that still named 2 would then refer
        // to a freed region.
        renameInColumns(below, columns, lower, upper);
        renameInColumns(above, columns, lower, upper);
        if (links != nullptr) {
            followMergeInLinks(*links, linkColumns, lower, upper, job->regions[upper].top - seamRow);
        }
    }

    // A survivor's parent is the region left of its first pixel in the seam row.
    for (int32_t x = 0; x < columns; ++x) {
        const int32_t index = below[x];
        if (index < 0) {
            continue;
        }
        Region& region = job->regions[index];
        if (x == 0) {
            // Column 0 has nothing to its left, so this applies to any region there, merged or
            // not.
            region.parent = kNoParent;
        } else if (index != below[x - 1] && region.parent == kParentPending) {
            region.parent = below[x - 1];
        }
    }
    return ZEV_IF_OK;
}

int32_t joinLinks(PageJob* job, StripLink* previousBottomLinks, StripLink* topLinks, StripLink* bottomLinks) {
    const int32_t columns = stripColumns(*job);
    for (int32_t x = 0; x < columns; ++x) {
        const StripLink& upperLink = previousBottomLinks[x];
        const StripLink& lowerLink = topLinks[x];
        // The indexes are copied because the renaming loop below rewrites the very records that
        // the two references point to.
        const int32_t upper = upperLink.region;
        const int32_t lower = lowerLink.region;
        if (upper < 0 || lower < 0 || upper == lower) {
            continue;
        }
        // The distances add up across the seam, 2 and 3 giving 5. A negative top distance left by
        // followMergeInLinks can bring the sum to zero or below, which rules the pair out.
        const int32_t rowsApart = upperLink.distance + lowerLink.distance;
        if (rowsApart <= 0 || rowsApart >= kLinkRows ||
            squaredColourDistance(upperLink, lowerLink) >= kGroupingColourDistance) {
            continue;
        }
        const int32_t status = mergeRegions(job->regions, lower, upper, job->pool);
        if (status != ZEV_IF_OK) {
            return status;
        }
        reparentChildren(job, lower, upper);
        // Top links of the merged region are used up and cleared. The previous bottom links are
        // renamed because later columns still read them as the upper side, and the current bottom
        // links so that they keep naming a live region.
        for (int32_t k = 0; k < columns; ++k) {
            if (topLinks[k].region == lower) {
                topLinks[k].region = kNoLink;
            }
            if (bottomLinks[k].region == lower) {
                bottomLinks[k].region = upper;
            }
            if (previousBottomLinks[k].region == lower) {
                previousBottomLinks[k].region = upper;
            }
        }
    }
    return ZEV_IF_OK;
}

void compactWithLinks(PageJob* job, StripLink* bottomLinks) {
    const int32_t columns = stripColumns(*job);
    // Only the bottom links follow the moves; top and previous bottom links keep their old indexes
    // and must not be used with the compacted table.
    compactRegionTableWith(job, [bottomLinks, columns](int32_t from, int32_t to) {
        for (int32_t x = 0; x < columns; ++x) {
            if (bottomLinks[x].region == from) {
                bottomLinks[x].region = to;
            }
        }
    });
}

} // namespace zev
