/*
 * Turns the regions of an analysed job into the three area arrays given to the host, and later
 * takes those arrays back. ZEV_IF_OutData counts the regions per kind, obtains an array for each
 * kind that occurs, has the colours measured, then lets fillResultAreas write the records and
 * double the two-tone masks. Local PoolArray owners hold the arrays until the last step; success
 * alone moves them and their counts into the job, where releaseResultAreas looks for them.
 */
#include "job/result_lists.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/pool_block.h"
#include "job/job_buffers.h"
#include "output/two_tone_colours.h"
#include "zev_if.h"

namespace zev {
namespace {

// Byte b3 b3 b2 b2 b1 b1 b0 b0 for the nibble b3 b2 b1 b0.
constexpr std::array<uint8_t, 16> kDoubledNibble = [] {
    std::array<uint8_t, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        unsigned doubled = 0;
        for (unsigned bit = 0; bit < 4; ++bit) {
            if ((nibble >> bit) & 1U) {
                // Source bit b fills bits 2b and 2b + 1: nibble 0101 sets 3 << 0 and 3 << 4, which
                // gives 0x33.
                doubled |= 3U << (2 * bit);
            }
        }
        table[nibble] = static_cast<uint8_t>(doubled);
    }
    return table;
}();

bool standsOutFromBackground(const Region& region) {
    // One channel is enough: a difference of 81 in blue alone keeps the area, 80 in all three
    // drops it.
    return std::abs(region.fgColour.red - region.bgColour.red) > kMinTwoToneContrast ||
           std::abs(region.fgColour.green - region.bgColour.green) > kMinTwoToneContrast ||
           std::abs(region.fgColour.blue - region.bgColour.blue) > kMinTwoToneContrast;
}

// Copies the mask pointer, not the mask, so record and region then name the same block. A region
// to be doubled must be doubled before this call, or the record keeps the old box and a released
// mask.
void fillAreaBox(ZEV_IF_Area* area, const Region& region, const RgbColour& colour) {
    area->left = region.left;
    area->top = region.top;
    area->width = region.width;
    area->height = region.height;
    area->colour[0] = colour.red;
    area->colour[1] = colour.green;
    area->colour[2] = colour.blue;
    area->mask = region.mask;
}

void fillTwoToneArea(ZEV_IF_Area* area, const Region& region) {
    fillAreaBox(area, region, region.fgColour);
    // Colour slots 0 to 2 hold the foreground, 3 to 5 the background; the other two kinds write
    // the first triple only.
    area->colour[3] = region.bgColour.red;
    area->colour[4] = region.bgColour.green;
    area->colour[5] = region.bgColour.blue;
    area->toneHigh = region.fgTone.toneHigh;
    area->toneLow = region.fgTone.toneLow;
    area->toneChannel = region.fgTone.toneChannel;
}

struct KindCounts {
    int32_t twoTone = 0;
    int32_t continuousTone = 0;
    int32_t flatTone = 0;
};

// Counts the regions of each final kind and releases the masks of regions
// that are never reported.
KindCounts countReportedKinds(PageJob* job) {
    KindCounts counts;
    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        switch (region.kind) {
        case kKindTwoTone:
            ++counts.twoTone;
            break;
        case kKindContinuousTone:
            ++counts.continuousTone;
            break;
        case kKindFlatTone:
            ++counts.flatTone;
            break;
        case kKindBuilt:
            poolFree(job->pool, region.mask);
            // Cleared so that a later walk over the region masks does not meet a block that is
            // already released.
            region.mask = nullptr;
            break;
        default:
            break;
        }
    }
    return counts;
}

} // namespace

// Each source row is widened through the nibble table and then written twice. The region is
// touched only once the new mask is complete, and a second call would double it again. The last
// byte of each row is read unconditionally, so the region must be at least one pixel wide.
int32_t upscaleMask2x(Region* region, MemPool* pool) {
    const int32_t w = region->width;
    const int32_t h = region->height;
    const int32_t sourceRowBytes = maskRowBytes(w);
    const int32_t doubledRowBytes = maskRowBytes(2 * w);
    PoolArray<uint8_t> doubled(pool, uint64_t{2} * static_cast<uint64_t>(h) *
                                         static_cast<uint64_t>(doubledRowBytes));
    if (!doubled) {
        return ZEV_IF_ERR_MEMORY;
    }
    std::memset(doubled.data(), 0, doubled.size());
    // The low nibble of the last source byte holds pixels only if more than four remain there.
    // Width 5 doubles to 10 pixels and needs a second byte; width 12 doubles to 24, three bytes,
    // and a fourth would run into the next row.
    const bool lastByteFillsTwo = (w - 1) % 8 >= 4;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* source = region->mask + static_cast<intptr_t>(y) * sourceRowBytes;
        uint8_t* evenRow = doubled.data() + static_cast<intptr_t>(2 * y) * doubledRowBytes;
        uint8_t* out = evenRow;
        for (int32_t i = 0; i < sourceRowBytes - 1; ++i) {
            *out++ = kDoubledNibble[source[i] >> 4];
            *out++ = kDoubledNibble[source[i] & 0x0F];
        }
        const uint8_t last = source[sourceRowBytes - 1];
        *out++ = kDoubledNibble[last >> 4];
        if (lastByteFillsTwo) {
            *out = kDoubledNibble[last & 0x0F];
        }
        std::memcpy(evenRow + doubledRowBytes, evenRow, static_cast<size_t>(doubledRowBytes));
    }
    region->left *= 2;
    region->top *= 2;
    region->width *= 2;
    region->height *= 2;
    poolFree(pool, region->mask);
    region->mask = doubled.release();
    return ZEV_IF_OK;
}

// Needs the colours from analyseTwoToneAreas and the counts already in result. Dropped regions
// leave no gap: with five two-tone regions of which two are dropped, records 0 to 2 are filled and
// count12 ends at 3.
int32_t fillResultAreas(PageJob* job, ZEV_IF_Result* result, ZEV_IF_Area* areas12, ZEV_IF_Area* areas1,
                        ZEV_IF_Area* areas2) {
    int32_t next12 = 0;
    int32_t next1 = 0;
    int32_t next2 = 0;
    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        if (region.kind == kKindTwoTone) {
            if (!standsOutFromBackground(region)) {
                poolFree(job->pool, region.mask);
                region.mask = nullptr;
                result->count12 -= 1;
                continue;
            }
            const int32_t status = upscaleMask2x(&region, job->pool);
            if (status != ZEV_IF_OK) {
                return status;
            }
            fillTwoToneArea(&areas12[next12++], region);
        } else if (region.kind == kKindContinuousTone) {
            fillAreaBox(&areas1[next1++], region, region.fgColour);
        } else if (region.kind == kKindFlatTone) {
            // The measured colour of a flat-tone region is in meanColour, that of a
            // continuous-tone region in fgColour.
            fillAreaBox(&areas2[next2++], region, region.meanColour);
        }
    }
    return ZEV_IF_OK;
}

void releaseResultAreas(PageJob* job) {
    const std::array<ZEV_IF_Area*, 3> arrays = {job->resultAreas12, job->resultAreas1, job->resultAreas2};
    const std::array<int32_t, 3> counts = {job->resultCount12, job->resultCount1, job->resultCount2};
    for (size_t list = 0; list < arrays.size(); ++list) {
        if (arrays[list] == nullptr) {
            continue;
        }
        // The masks go first, since their pointers are stored in the array released next. The
        // count excludes dropped areas, so unfilled records at the end of the two-tone array are
        // not read.
        for (int32_t i = 0; i < counts[list]; ++i) {
            poolFree(job->pool, arrays[list][i].mask);
        }
        poolFree(job->pool, arrays[list]);
    }
    // With the pointers cleared, a repeated call finds nothing to release.
    job->resultAreas12 = nullptr;
    job->resultAreas1 = nullptr;
    job->resultAreas2 = nullptr;
}

} // namespace zev

using zev::PageJob;
using zev::PoolArray;

extern "C" ZEV_IF_API int32_t ZEV_IF_OutData(ZEV_IF_Result* result, void** jobPtr) {
    PageJob* job = zev::jobFromHandle(jobPtr);
    if (job == nullptr || result == nullptr || job->phase != zev::JobPhase::kAnalysed) {
        return ZEV_IF_ERR_ARGUMENT;
    }
    // From here on a failure leaves masks released or doubled, so the job
    // can only be closed.
    job->phase = zev::JobPhase::kFailed;
    const zev::KindCounts counts = zev::countReportedKinds(job);
    result->count12 = counts.twoTone;
    result->count1 = counts.continuousTone;
    result->count2 = counts.flatTone;

    PoolArray<ZEV_IF_Area> areas12;
    if (counts.twoTone > 0) {
        areas12 = PoolArray<ZEV_IF_Area>(job->pool, static_cast<uint64_t>(counts.twoTone));
        if (!areas12) {
            return ZEV_IF_ERR_MEMORY;
        }
        result->areas12 = areas12.data();
    }
    // Must precede fillResultAreas, whose contrast test compares the foreground measured here with
    // the background.
    if (counts.twoTone + counts.continuousTone + counts.flatTone > 0) {
        const int32_t status = zev::analyseTwoToneAreas(job);
        if (status != ZEV_IF_OK) {
            return status;
        }
    }
    PoolArray<ZEV_IF_Area> areas1;
    if (counts.continuousTone > 0) {
        areas1 = PoolArray<ZEV_IF_Area>(job->pool, static_cast<uint64_t>(counts.continuousTone));
        if (!areas1) {
            return ZEV_IF_ERR_MEMORY;
        }
        result->areas1 = areas1.data();
    }
    PoolArray<ZEV_IF_Area> areas2;
    if (counts.flatTone > 0) {
        areas2 = PoolArray<ZEV_IF_Area>(job->pool, static_cast<uint64_t>(counts.flatTone));
        if (!areas2) {
            return ZEV_IF_ERR_MEMORY;
        }
        result->areas2 = areas2.data();
    }
    const int32_t status = zev::fillResultAreas(job, result, areas12.data(), areas1.data(), areas2.data());
    if (status != ZEV_IF_OK) {
        return status;
    }
    // Comes after the filling, which still reads the region table.
    zev::releaseWorkingBuffers(job);
    job->resultAreas12 = areas12.release();
    job->resultAreas1 = areas1.release();
    job->resultAreas2 = areas2.release();
    // Taken from result after the filling, because count12 may have gone down since the regions
    // were counted.
    job->resultCount12 = result->count12;
    job->resultCount1 = result->count1;
    job->resultCount2 = result->count2;
    job->phase = zev::JobPhase::kResultHandedOut;
    return ZEV_IF_OK;
}
