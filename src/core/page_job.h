// The page job: the library's whole state for one page, and its geometry.
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "core/region.h"
#include "zev_if.h"

namespace zev {

constexpr int32_t kBandContextRows = 15; // rows kept above and below a band in the buffer
constexpr int32_t kCarriedRows = 2 * kBandContextRows;
constexpr int32_t kBandMarginColumns = 2; // one on the left, at least one on the right
constexpr uint8_t kWhite = 255;
constexpr int32_t kInitialRegionCapacity = 1000;
constexpr int32_t kPixelBytes = 3;
// A half-resolution sample read in place from the band is every second band
// pixel: its channels lie this many bytes from the next sample's.
constexpr int32_t kInPlaceSampleBytes = 2 * kPixelBytes;
constexpr int32_t kMinResolution = 38; // keeps blockSize / 4 at 1 or more
constexpr int32_t kMaxResolution = 6000;

// Where a job stands; calls that do not fit the phase are refused.
enum class JobPhase : int32_t {
    kFeeding,  // lines are being taken
    kAnalysed, // the page's last line was analysed; the result may be asked for
    kFailed,   // a stage or the result failed; only closing is left
    kResultHandedOut,
};

// One seam record per half-resolution column: a segment that reaches the
// bottom of a strip, as the next strip sees it.
struct SeamSegment {
    int32_t label; // -1: none
    int32_t pixelCount;
    int32_t meanBlue;
    int32_t meanGreen;
    int32_t meanRed;
    int32_t heightAbove;
};

// Packed to 4 like every record of the library, so that a host block aligned
// to 4 bytes is enough for it on any target.
#pragma pack(push, 4)
struct PageJob {
    MemPool* pool;
    int32_t width;
    int32_t height;
    int32_t pixelBytes;
    int32_t bgrOrder;
    Region* regions;
    int32_t paddedWidth;
    int32_t bandRows;
    int32_t bufWidth;
    int32_t bufRows;
    int32_t bufPixelBytes;
    uint8_t* bandBuffer;
    uint8_t* bandOrigin;
    int32_t minArea;
    int32_t minArea4;
    int32_t blockSize;
    int32_t nextRow;
    int32_t bandTop;
    int32_t linesIn;
    int32_t regionCount;
    uint8_t* carriedActivity;
    int32_t* carriedLabels;
    SeamSegment* seamSegments;
    int32_t regionCapacity;

    JobPhase phase;
    // The buffer rows of a finished band move up only when a further line
    // arrives, so that the page's pixels stay in place for the result.
    bool carryPending;
    // What a successful result handed out, so that closing releases exactly
    // that whatever the host passes back.
    ZEV_IF_Area* resultAreas12;
    ZEV_IF_Area* resultAreas1;
    ZEV_IF_Area* resultAreas2;
    int32_t resultCount12;
    int32_t resultCount1;
    int32_t resultCount2;
    // The candidates' luminance histograms (Region::lumaHistogram), from the
    // colour statistics to the end of the classification; null otherwise.
    ToneHistogram* lumaHistograms;
    // The pre-filter's planes while it smooths a band's stripes as their
    // lines arrive, and the first buffer row it has not smoothed; null and 0
    // between bands. The planes hold the rows of the pending stripe's view
    // above buffer row rowsInPlanes.
    uint8_t* smoothingPlanes;
    int32_t smoothedRows;
    int32_t rowsInPlanes;
};
#pragma pack(pop)

// Cell columns of the band: cells are blockSize / 2 page pixels wide.
inline int32_t cellsAcross(const PageJob& job) { return job.paddedWidth / (job.blockSize / 2); }

// Cell rows of the band.
inline int32_t cellsDown(const PageJob& job) { return job.bandRows / (job.blockSize / 2); }

// The job behind a host handle variable, or null.
inline PageJob* jobFromHandle(void** jobPtr) {
    return jobPtr != nullptr ? static_cast<PageJob*>(*jobPtr) : nullptr;
}

} // namespace zev
