/*
 * Decides the kind of each unclassified candidate that ends above the band's edge and rearranges
 * the region table to match. For one candidate, classifyRegion saves its mask, gathers its
 * children, measures it together with them, and lets the decided kind choose how children, masks
 * and parent are resolved. The table and the child index are shared by all steps and must stay in
 * agreement, so children change parent only through the index. A final pass, run once the
 * candidates have their kinds, clears regions lying directly inside continuous-tone ones.
 */
#include "classify/classification.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "classify/candidate_measures.h"
#include "classify/colour_statistics.h"
#include "classify/hole_fill.h"
#include "classify/kind_decision.h"
#include "classify/parent_carve.h"
#include "core/pool_block.h"
#include "regions/region_merge.h"
#include "zev_if.h"

namespace zev {
namespace {

constexpr RgbColour kWhiteColour = {kWhite, kWhite, kWhite};

int32_t channelDistance(uint8_t a, uint8_t b) { return std::abs(int32_t{a} - int32_t{b}); }

bool differsInSomeChannel(const RgbColour& a, const RgbColour& b) {
    return channelDistance(a.red, b.red) > kSameColourDistance ||
           channelDistance(a.green, b.green) > kSameColourDistance ||
           channelDistance(a.blue, b.blue) > kSameColourDistance;
}

// Not the exact opposite of differsInSomeChannel: when the largest channel distance is exactly
// kSameColourDistance, both return false.
bool closeInEveryChannel(const RgbColour& a, const RgbColour& b) {
    return channelDistance(a.red, b.red) < kSameColourDistance &&
           channelDistance(a.green, b.green) < kSameColourDistance &&
           channelDistance(a.blue, b.blue) < kSameColourDistance;
}

uint64_t maskBytes(const Region& region) {
    return static_cast<uint64_t>(maskRowBytes(region.width)) * static_cast<uint64_t>(region.height);
}

// A child leaves the table; its own children are to be enclosed by `to`.
void removeChild(Region* table, int32_t child, int32_t to, MemPool* pool, ChildIndex* index) {
    table[child].kind = kKindFree;
    poolFree(pool, table[child].mask);
    table[child].mask = nullptr;
    // The re-link is only held back here; the caller has to finish its loop with writeBackRelinks
    // before the table shows the new parents.
    relinkChildren(index, child, to);
}

struct Candidate {
    Region* table;
    const ToneHistogram* lumaHistograms;
    int32_t index;
    // Points into the index's gathered buffer, which another gatherChildren call would overwrite.
    const int32_t* children;
    int32_t childCount;
    const Region* parentView;
    MemPool* pool;
    ChildIndex* childIndex;
};

// The working copy combined with the children that stand apart from the
// surroundings; their masks join the candidate's own mask in the table.
int32_t measureCandidate(const Candidate& c, CandidateMeasures* measures) {
    // Regions without a histogram of their own (background areas) count as
    // empty ones.
    ToneHistogram empty;
    clearToneHistogram(&empty);
    const auto lumaOf = [&c, &empty](const Region& region) -> const ToneHistogram& {
        return c.lumaHistograms != nullptr && region.lumaHistogram != kNoLumaHistogram
                   ? c.lumaHistograms[region.lumaHistogram]
                   : empty;
    };
    // The copy is shallow: colour, counts and spreads change only in the copy, but its mask
    // pointer is the table's, so merged child masks really do land in the candidate's mask.
    Region working = c.table[c.index];
    ToneHistogram workingLuma = lumaOf(working);
    for (int32_t n = 0; n < c.childCount; ++n) {
        Region* child = &c.table[c.children[n]];
        // The comparison is with the surroundings, not with the candidate: a child that merely
        // shows the parent's colour through a gap adds nothing to the measures.
        if (child->kind != kKindBuilt || !differsInSomeChannel(child->meanColour, c.parentView->meanColour)) {
            continue;
        }
        const int32_t status = mergeChildStatistics(&working, &workingLuma, child, lumaOf(*child));
        // A child whose box does not lie inside the candidate's is passed over, with only its
        // spread counted; any other failure ends the classification.
        if (status != ZEV_IF_OK && status != ZEV_IF_ERR_NOT_INSIDE) {
            return status;
        }
    }
    *measures = takeMeasures(working, workingLuma);
    return ZEV_IF_OK;
}

// Children of the surrounding colour go back to the parent, children of the
// stroke colour are dropped, the others stay.
int32_t resolveTwoTone(const Candidate& c) {
    Region& region = c.table[c.index];
    // Without a parent there is no region to hand children back to, so all of them stay as they
    // are.
    if (region.parent < 0) {
        return ZEV_IF_OK;
    }
    Region& parent = c.table[region.parent];
    for (int32_t n = 0; n < c.childCount; ++n) {
        const int32_t j = c.children[n];
        Region& child = c.table[j];
        if (child.kind != kKindBuilt && child.kind != kKindFlatTone) {
            continue;
        }
        // The surroundings are tested first, so a child close to both colours goes to the parent
        // and not to the candidate.
        if (closeInEveryChannel(child.meanColour, c.parentView->meanColour)) {
            // Only the parent's mask takes the child in; its colour and counts are not updated. A
            // child outside the parent's box adds no pixels but is still removed below.
            const int32_t status = mergeMask(regionBox(parent), regionBox(child), parent.mask, child.mask);
            if (status != ZEV_IF_OK && status != ZEV_IF_ERR_NOT_INSIDE) {
                return status;
            }
            removeChild(c.table, j, region.parent, c.pool, c.childIndex);
        } else if (closeInEveryChannel(child.meanColour, region.meanColour)) {
            // The child's mask is not merged here: measureCandidate has already merged those
            // unclassified children that stood apart from the surroundings and lay inside the box.
            removeChild(c.table, j, c.index, c.pool, c.childIndex);
        }
    }
    // Written back only after the loop, so the removed children's own children are not drawn into
    // this resolution.
    writeBackRelinks(c.childIndex, c.table);
    return ZEV_IF_OK;
}

// The candidate takes in its unclassified children.
void takeInChildren(const Candidate& c) {
    for (int32_t n = 0; n < c.childCount; ++n) {
        const int32_t j = c.children[n];
        // Children that already have a kind of their own stay in the table as separate regions.
        if (c.table[j].kind == kKindBuilt) {
            removeChild(c.table, j, c.index, c.pool, c.childIndex);
        }
    }
    writeBackRelinks(c.childIndex, c.table);
}

// A flat-tone region keeps only its own pixels and leaves a hole of its
// outline's shape in its parent.
int32_t resolveFlatTone(const Candidate& c, PoolArray<uint8_t>* ownMask) {
    takeInChildren(c);
    Region& region = c.table[c.index];
    poolFree(c.pool, region.mask);
    // The mask in the table has child masks merged into it by measureCandidate, so it is replaced
    // by the copy saved beforehand. The region now owns that block.
    region.mask = ownMask->release();
    if (region.parent < 0) {
        return ZEV_IF_OK;
    }
    // The carving comes after the swap, so it is handed the region with its own mask and not the
    // merged one.
    const int32_t status = carveFromParent(c.parentView, &region, c.table[region.parent].mask, c.pool);
    return status == ZEV_IF_ERR_NOT_INSIDE ? ZEV_IF_OK : status;
}

int32_t resolveContinuousTone(const Candidate& c) {
    takeInChildren(c);
    // The mask keeps the children merged while measuring; filling then closes the holes that are
    // left.
    return fillMaskHoles(&c.table[c.index], c.pool);
}

// Kind-2 and kind-12 regions directly inside a continuous-tone region
// belong to it.
void dropInsideContinuousTone(Region* table, int32_t count, MemPool* pool, ChildIndex* index) {
    for (int32_t j = 0; j < count; ++j) {
        Region& region = table[j];
        if (region.kind != kKindTwoTone && region.kind != kKindFlatTone) {
            continue;
        }
        const int32_t parent = region.parent;
        if (parent < 0 || table[parent].kind != kKindContinuousTone) {
            continue;
        }
        region.kind = kKindFree;
        // The new parent takes effect at once, so a moved child with a higher index is tested
        // against the continuous-tone region later in this same pass.
        moveChildren(index, table, j, parent);
        poolFree(pool, region.mask);
        region.mask = nullptr;
    }
}

bool aboveBandEdge(const Region& region, const PageJob& job) {
    // The bottom is one past the last row and must lie strictly above the band's end. With a band
    // ending at 1500, a region from 1400 with height 99 passes, while one with height 100 is left
    // unclassified.
    return static_cast<uint32_t>(region.top + region.height) <
           static_cast<uint32_t>(job.bandTop + job.bandRows);
}

} // namespace

int32_t classifyRegion(Region* table, const ToneHistogram* lumaHistograms, int32_t i, MemPool* pool,
                       ChildIndex* index, uint8_t* kind) {
    Region& region = table[i];
    PoolArray<uint8_t> ownMask(pool, maskBytes(region));
    if (!ownMask) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // Saved before measuring, because measureCandidate writes child masks into region.mask. Only
    // the flat-tone case puts this copy back.
    std::memcpy(ownMask.data(), region.mask, ownMask.size());

    // A copy of the parent gives the later steps a fixed colour and box to compare with. A region
    // without a parent uses its own fields with white as the surrounding colour, as if it lay on
    // blank paper.
    Region parentView = region.parent >= 0 ? table[region.parent] : region;
    if (region.parent < 0) {
        parentView.meanColour = kWhiteColour;
    }
    const int32_t childCount = gatherChildren(index, i);
    const Candidate candidate{table,      lumaHistograms, i,    index->gathered,
                              childCount, &parentView,    pool, index};

    CandidateMeasures measures{};
    int32_t status = measureCandidate(candidate, &measures);
    if (status != ZEV_IF_OK) {
        return status;
    }
    const uint8_t decided = decideKind(measures);
    switch (decided) {
    case kKindTwoTone:
        status = resolveTwoTone(candidate);
        break;
    case kKindFlatTone:
        status = resolveFlatTone(candidate, &ownMask);
        break;
    // Any decision other than the two kinds above is resolved as continuous tone.
    default:
        status = resolveContinuousTone(candidate);
        break;
    }
    if (status != ZEV_IF_OK) {
        return status;
    }
    *kind = decided;
    return ZEV_IF_OK;
}

int32_t classifyCandidates(PageJob* job) {
    // The luminance histograms have no reader after this stage.
    struct HistogramsRelease {
        PageJob* job;
        // As a destructor this runs on every return below, including the early one without work
        // and the failures.
        ~HistogramsRelease() { releaseLumaHistograms(job); }
    } const histogramsRelease{job};
    Region* table = job->regions;
    const int32_t count = job->regionCount;
    // Without a candidate to classify or a continuous-tone region to clear,
    // the stage has nothing to do and asks for no memory.
    const bool hasWork = std::any_of(table, table + count, [job](const Region& region) {
        return (region.kind == kKindBuilt && region.subkind == kSubkindCandidate &&
                aboveBandEdge(region, *job)) ||
               region.kind == kKindContinuousTone;
    });
    if (!hasWork) {
        return ZEV_IF_OK;
    }
    ChildIndex index{};
    int32_t status = buildChildIndex(&index, table, count, job->pool);
    if (status != ZEV_IF_OK) {
        return status;
    }
    for (int32_t i = 0; i < count; ++i) {
        Region& region = table[i];
        // Tested afresh for each entry: a child taken in by an earlier candidate is free by now
        // and is skipped.
        if (region.kind != kKindBuilt || region.subkind != kSubkindCandidate ||
            !aboveBandEdge(region, *job)) {
            continue;
        }
        uint8_t kind = kKindBuilt;
        status = classifyRegion(table, job->lumaHistograms, i, job->pool, &index, &kind);
        if (status != ZEV_IF_OK) {
            // Candidates classified before the failure keep their new kinds.
            return status;
        }
        region.kind = kind;
    }
    // This has to wait for the loop to end, since a child may come before its parent in the table
    // and the parent's kind would not be known yet.
    dropInsideContinuousTone(table, count, job->pool, &index);
    return ZEV_IF_OK;
}

} // namespace zev
