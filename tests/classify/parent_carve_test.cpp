/*
 * Checks the carving of a region out of its parent's mask against a pixel by pixel version run on
 * copies. The reference starts from the region's mask with its holes filled; what the filled shape
 * covers is taken from the parent, and a hole pixel the parent does not hold is taken back out of
 * the region. It runs before the call under test, because that call changes both masks in place.
 */
#include "classify/parent_carve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "classify/hole_fill.h"
#include "classify/planted_table.h"

namespace {

using zevtest::PlantedTable;

// Pixel 0 is the top bit of byte 0; pixel 10 is reached in byte 1 by a shift of 5.
bool bitAt(const uint8_t* row, int32_t x) { return ((row[x / 8] >> (7 - x % 8)) & 1) != 0; }

void clearBitAt(uint8_t* row, int32_t x) { row[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8))); }

// The carve pixel by pixel on copies of both masks.
void referenceCarve(const zev::Region& parent, const zev::Region& region, std::vector<uint8_t>& parentMask,
                    std::vector<uint8_t>& regionMask, zev::MemPool* pool) {
    // Kept because the fill overwrites regionMask, and the loop below must still tell the region's
    // own pixels from filled ones.
    const std::vector<uint8_t> own = regionMask;
    zev::Region filled = region;
    // Only the copied record is pointed at the vector, so the fill works there and the region's
    // real mask keeps its pixels for the call under test.
    filled.mask = regionMask.data();
    ASSERT_EQ(zev::fillMaskHoles(&filled, pool), ZEV_IF_OK);
    const int32_t rowBytes = zev::maskRowBytes(region.width);
    const int32_t parentRowBytes = zev::maskRowBytes(parent.width);
    for (int32_t y = 0; y < region.height; ++y) {
        uint8_t* filledRow = regionMask.data() + static_cast<size_t>(y) * rowBytes;
        const uint8_t* ownRow = own.data() + static_cast<size_t>(y) * rowBytes;
        uint8_t* parentRow =
            parentMask.data() + static_cast<size_t>(region.top - parent.top + y) * parentRowBytes;
        for (int32_t x = 0; x < region.width; ++x) {
            const int32_t px = region.left - parent.left + x;
            if (!bitAt(filledRow, x)) {
                continue;
            }
            // Take a ring around one hole: if the parent holds the hole's pixel, the parent loses
            // it and the region keeps it; if not, the region gives it up again. A pixel of the
            // region's own stays set either way.
            if (bitAt(parentRow, px)) {
                clearBitAt(parentRow, px);
            } else if (!bitAt(ownRow, x)) {
                clearBitAt(filledRow, x);
            }
        }
    }
}

// Random parents and regions inside them at every offset within a byte,
// widths on both sides of whole bytes, densities from sparse to full, and
// set pad bits, which the carve must leave as they are.
TEST(ParentCarve, RandomMasksMatchTheCarvePixelByPixel) {
    constexpr int32_t kCases = 300;
    std::mt19937 random(31337);
    const auto next = [&random](int32_t range) { return static_cast<int32_t>(random() % range); };
    const int32_t densities[] = {5, 50, 80, 100};
    for (int32_t n = 0; n < kCases; ++n) {
        PlantedTable t(200, 120);
        const int32_t parentWidth = 1 + next(100);
        const int32_t parentHeight = 1 + next(40);
        const int32_t width = 1 + next(parentWidth);
        const int32_t height = 1 + next(parentHeight);
        // The added 1 makes both ends possible and keeps the range above zero: a region as wide as
        // its parent gets next(1), which is 0.
        const int32_t left = next(parentWidth - width + 1);
        const int32_t top = next(parentHeight - height + 1);
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << width << " x " << height << " at " << left
                                        << ", " << top << " in " << parentWidth << " x " << parentHeight);
        const int32_t parent = t.plantEmpty(zev::kSubkindBackground, 0, 0, parentWidth, parentHeight);
        const int32_t region = t.plantEmpty(zev::kSubkindCandidate, left, top, width, height, parent);
        for (const int32_t i : {parent, region}) {
            const int32_t density = densities[next(4)];
            const int32_t boxWidth = t.region(i).width;
            const int32_t rowBytes = zev::maskRowBytes(boxWidth);
            for (int32_t y = 0; y < t.region(i).height; ++y) {
                // Runs over the pad bits too; those are set at even odds whatever the density.
                for (int32_t x = 0; x < rowBytes * 8; ++x) {
                    if (x >= boxWidth ? next(2) == 0 : next(100) < density) {
                        t.setBit(i, x, y);
                    }
                }
            }
        }
        std::vector<uint8_t> wantParent(t.region(parent).mask, t.region(parent).mask + t.maskBytes(parent));
        std::vector<uint8_t> wantRegion(t.region(region).mask, t.region(region).mask + t.maskBytes(region));
        referenceCarve(t.region(parent), t.region(region), wantParent, wantRegion, t.job->pool);
        ASSERT_EQ(
            zev::carveFromParent(&t.region(parent), &t.region(region), t.region(parent).mask, t.job->pool),
            ZEV_IF_OK);
        // Whole bytes are compared, so a changed pad bit fails as well as a changed pixel.
        ASSERT_EQ(std::vector<uint8_t>(t.region(parent).mask, t.region(parent).mask + t.maskBytes(parent)),
                  wantParent);
        ASSERT_EQ(std::vector<uint8_t>(t.region(region).mask, t.region(region).mask + t.maskBytes(region)),
                  wantRegion);
    }
}

} // namespace
