/*
 * Combines two regions of a table into one and works on their bit masks, one bit per pixel in rows
 * of whole bytes. mergeRegions computes the union box, picks or allocates a mask of that size, and
 * has mergeMask OR in the bits it still lacks. mergeMask checks that one box contains the other,
 * turns the offset between them into a byte and a bit shift, and passes each row to orShiftedRow.
 * Colours and counts are combined only after the masks, once nothing can fail.
 */
#include "regions/region_merge.h"

#include <algorithm>
#include <cstring>

#include "core/mask_words.h"
#include "zev_if.h"

namespace zev {

namespace {

// Above this many pixels a colour sum of 255 per pixel no longer fits 32 bits.
constexpr uint32_t kExactColourLimit = 16777216;
constexpr uint32_t kMaxChannel = 255;

// Edges are added as unsigned, because the sum of two non-negative int32_t values always fits 32
// unsigned bits but could overflow a signed one. Equal edges count as inside.
bool boxInside(RegionBox outer, RegionBox inner) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    return u(inner.left) >= u(outer.left) && u(inner.top) >= u(outer.top) &&
           u(inner.left) + u(inner.width) <= u(outer.left) + u(outer.width) &&
           u(inner.top) + u(inner.height) <= u(outer.top) + u(outer.height);
}

// ORs one inner row into an outer row, the inner bits moved right by shift
// (0 ... 7) bits; outRow starts at the outer byte holding the inner row's first
// bit, and outBytes limits how far the last carried bits may be written.
void orShiftedRow(uint8_t* outRow, int32_t outBytes, const uint8_t* inRow, int32_t inBytes, uint32_t shift) {
    if (shift == 0) {
        // Byte on byte, which the compiler does many bytes at a time.
        for (int32_t i = 0; i < inBytes; ++i) {
            outRow[i] = static_cast<uint8_t>(outRow[i] | inRow[i]);
        }
        return;
    }
    // With shift 3, inner byte 10110101 puts 00010110 into its own outer byte and carries 10100000
    // into the next.
    const uint32_t carryShift = 8 - shift;
    uint64_t carry = 0; // bits pushed out of the previous inner byte, at the top of a byte
    int32_t i = 0;
    for (; i + kMaskWordBytes <= inBytes; i += kMaskWordBytes) {
        const uint64_t word = loadMaskWord(inRow + i);
        // The previous carry fills the word's top byte, whose upper bits the right shift has just
        // cleared.
        const uint64_t shifted = (word >> shift) | (carry << (kMaskBitsPerByte * (kMaskWordBytes - 1)));
        storeMaskWord(outRow + i, loadMaskWord(outRow + i) | shifted);
        carry = (word << carryShift) & 0xFFu;
    }
    // The bytes left after the last whole word continue with the carry the word loop ended on.
    for (; i < inBytes; ++i) {
        const uint32_t byte = inRow[i];
        outRow[i] = static_cast<uint8_t>(outRow[i] | (byte >> shift) | carry);
        carry = (byte << carryShift) & 0xFFu;
    }
    // Without this bound, a carry from a row ending in the outer row's last byte would be ORed
    // into the next row's first byte.
    if (carry != 0 && inBytes < outBytes) {
        outRow[inBytes] = static_cast<uint8_t>(outRow[inBytes] | carry);
    }
}

uint8_t weightedChannel(uint32_t intoChannel, uint32_t intoCount, uint32_t fromChannel, uint32_t fromCount,
                        uint32_t total) {
    if (total == 0) {
        return 0;
    }
    // Below the limit the weighted sum is at most 255 * 16777215 = 4278189825, which fits. The
    // division truncates: channels 10 and 20 with counts 3 and 1 give 50 / 4 = 12.
    if (total < kExactColourLimit) {
        const uint32_t mean = (intoChannel * intoCount + fromChannel * fromCount) / total;
        return static_cast<uint8_t>(std::min(mean, kMaxChannel));
    }
    // For larger totals each count becomes a fraction first, so no large product is formed.
    const double mean = intoChannel * (static_cast<double>(intoCount) / total) +
                        fromChannel * (static_cast<double>(fromCount) / total);
    return static_cast<uint8_t>(std::min(mean, static_cast<double>(kMaxChannel)));
}

} // namespace

int32_t mergeMask(RegionBox outerBox, RegionBox innerBox, uint8_t* outerMask, const uint8_t* innerMask) {
    if (!boxInside(outerBox, innerBox)) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const int32_t dx = innerBox.left - outerBox.left;
    const int32_t dy = innerBox.top - outerBox.top;
    const int32_t outerRowBytes = maskRowBytes(outerBox.width);
    const int32_t innerRowBytes = maskRowBytes(innerBox.width);
    // The box check has made dx and dy non-negative. A dx of 13 gives byte 1 and shift 5.
    const int32_t firstByte = dx / 8;
    const auto shift = static_cast<uint32_t>(dx % 8);
    for (int32_t y = 0; y < innerBox.height; ++y) {
        uint8_t* outRow = outerMask + static_cast<int64_t>(dy + y) * outerRowBytes + firstByte;
        const uint8_t* inRow = innerMask + static_cast<int64_t>(y) * innerRowBytes;
        orShiftedRow(outRow, outerRowBytes - firstByte, inRow, innerRowBytes, shift);
    }
    return ZEV_IF_OK;
}

int32_t mergeRegions(Region* table, int32_t from, int32_t into, MemPool* pool) {
    Region& f = table[from];
    Region& i = table[into];
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    const uint32_t left = std::min(u(f.left), u(i.left));
    const uint32_t top = std::min(u(f.top), u(i.top));
    // Right and bottom are the last column and row inside the box, hence the + 1 in the union's
    // size. Left 2, width 3 and left 4, width 5 give columns 2 to 8, width 7.
    const uint32_t right = std::max(u(f.left) + u(f.width) - 1, u(i.left) + u(i.width) - 1);
    const uint32_t bottom = std::max(u(f.top) + u(f.height) - 1, u(i.top) + u(i.height) - 1);
    const RegionBox unionBox{static_cast<int32_t>(left), static_cast<int32_t>(top),
                             static_cast<int32_t>(right - left + 1), static_cast<int32_t>(bottom - top + 1)};

    // The union contains both boxes, so equal size means the same box, and that region's mask can
    // be kept without allocating.
    if (unionBox.width == f.width && unionBox.height == f.height) {
        mergeMask(unionBox, regionBox(i), f.mask, i.mask);
        poolFree(pool, i.mask);
        i.mask = f.mask;
    } else if (unionBox.width == i.width && unionBox.height == i.height) {
        mergeMask(unionBox, regionBox(f), i.mask, f.mask);
        poolFree(pool, f.mask);
    } else {
        const uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(unionBox.height)) *
                               static_cast<uint64_t>(maskRowBytes(unionBox.width));
        auto* mask = static_cast<uint8_t*>(poolAlloc(pool, bytes));
        // Neither region has been touched yet, so returning here leaves both usable.
        if (mask == nullptr) {
            return ZEV_IF_ERR_STAGE_MEMORY;
        }
        // mergeMask only sets bits, so a new mask must start cleared.
        std::memset(mask, 0, bytes);
        mergeMask(unionBox, regionBox(i), mask, i.mask);
        mergeMask(unionBox, regionBox(f), mask, f.mask);
        poolFree(pool, f.mask);
        poolFree(pool, i.mask);
        i.mask = mask;
    }
    // The survivor may now own this very mask, so the freed entry must not keep a pointer to it.
    f.mask = nullptr;
    i.left = unionBox.left;
    i.top = unionBox.top;
    i.width = unionBox.width;
    i.height = unionBox.height;

    // The means are weighted by the old counts, so pixelCount is overwritten only after all three
    // channels are done.
    const uint32_t total = i.pixelCount + f.pixelCount;
    i.meanColour.red = weightedChannel(i.meanColour.red, i.pixelCount, f.meanColour.red, f.pixelCount, total);
    i.meanColour.green =
        weightedChannel(i.meanColour.green, i.pixelCount, f.meanColour.green, f.pixelCount, total);
    i.meanColour.blue =
        weightedChannel(i.meanColour.blue, i.pixelCount, f.meanColour.blue, f.pixelCount, total);
    i.maxSegmentSize = std::max(i.maxSegmentSize, f.maxSegmentSize);
    i.segmentCount += f.segmentCount;
    i.coverage += f.coverage;
    i.pixelCount = total;
    f.kind = kKindFree;
    return ZEV_IF_OK;
}

} // namespace zev
