// Pixel components of a strip: the foreground map cut into connected
// foreground and background components, continued from the strip above
// through a carried row, then cleared of specks and small holes.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"
#include "core/pool.h"
#include "core/pool_block.h"

namespace zev {

// Foreground marks of a component.
constexpr int32_t kComponentBackground = 0;
constexpr int32_t kComponentForeground = 1;
constexpr int32_t kComponentUnseen = 9; // no pixel met yet

// One record per component while folding.
struct PixelComponent {
    int32_t foreground; // kComponentForeground, kComponentBackground or kComponentUnseen
    int32_t parent;     // component left of the first pixel; kNoParent with a pixel in column 0
    int32_t pixelCount;
    int32_t target; // the component folded into; after renumbering, the new number
};

// Runs of equal values over the rows of a foreground map: a bound on the
// fresh labels the labelling hands out, far below one per pixel on real
// pages.
uint64_t countRuns(const ImageView& foreground);

// labelPixels into a two-byte grid met a label above 65,535: the grid holds
// nothing of use, the carried row is unchanged; the strip is to be labelled
// again into a four-byte grid.
constexpr int32_t kLabelsBeyondShortGrid = 100;

// The labels of a labelled strip's grid, 0 .. count - 1, each standing for
// a component: componentOf[label] its number, after the folding its new one.
struct ProvisionalLabels {
    PoolArray<int32_t> componentOf;
    int32_t count = 0;
};

// Labels the foreground map (u x rows bytes, 0 or 1) into labels (u x rows
// i32, or u16; see kLabelsBeyondShortGrid). Foreground connects through eight neighbours, background through
// the four edge neighbours; the row above row 0 is the carried row, whose labels stay in use, label 0 first.
// A run of one value takes one label. The grid keeps these provisional
// labels, which a later pass over it rewrites: on success *provisional
// receives them, *componentCount the number n of components (0 .. n - 1,
// some possibly without a pixel), and the carried row is replaced with the
// strip's last row. Returns 1, or 2 on a pool refusal, in which case neither
// the grid nor the carried row is written.
int32_t labelPixels(const ImageView* foreground, const ImageView* labels, MemPool* pool,
                    uint8_t* carriedForeground, int32_t* carriedPixelLabels, ProvisionalLabels* provisional,
                    int32_t* componentCount);

// Folds foreground specks smaller than job->minArea4 into the background on
// their left and background holes smaller than job->minArea into the
// background around their shape, keeping everything that touches the strip's
// first or last row, then renumbers: background components 0 .. b - 1, then
// foreground components b .. n - 1, components without pixels dropped. The
// grid holds labelPixels' labels, which it leaves; on success their new
// numbers replace their components in provisional->componentOf.
// componentCount is n on entry and the new n on success; *backgroundCount
// receives b. Returns 1 (at once, with b = 0, when n is 0), or 2 when the
// pool refuses the component records, in which case nothing is changed.
int32_t foldSmallComponents(PageJob* job, const ImageView* foreground, const ImageView* labels,
                            ProvisionalLabels* provisional, int32_t* componentCount,
                            int32_t* backgroundCount);

} // namespace zev
