#include "generic_region.h"

#include "mq_encoder.h"

#include <algorithm>
#include <cstring>

namespace zevseg::mrc {

namespace {

constexpr int kContextBits = 16;
// The context of one pixel packs three row windows: bits 15..11 the row two
// above at x-2..x+2, bits 10..4 the row above at x-3..x+3, bits 3..0 the
// row itself at x-4..x-1. Moving one pixel right shifts every window and
// drops each one's oldest bit.
constexpr uint32_t kKeptOnShift = 0xF7EE;
constexpr int kTwoAboveShift = 11;
constexpr int kAboveShift = 4;
constexpr uint32_t kSolidContext = (1u << kContextBits) - 1;
// The pixels of the three rows that enter the context over one byte, all set.
constexpr uint32_t kAllEntering = 0xFFFFFF;

// The rows with two blank rows above the first and one blank byte after
// each row, so that the windows read past the edges as white.
struct PaddedRows {
    size_t stride = 0;
    std::vector<uint8_t> bytes;

    const uint8_t* row(int y) const { return bytes.data() + static_cast<size_t>(y + 2) * stride; }
};

PaddedRows padRows(const Bitmap& bitmap) {
    const size_t rowBytes = static_cast<size_t>(bitmap.rowBytes());
    PaddedRows rows;
    rows.stride = rowBytes + 1;
    rows.bytes.assign(static_cast<size_t>(bitmap.height + 2) * rows.stride, 0);
    // Bits beyond the width must code as white, whatever the caller left there.
    const int tail = bitmap.width % 8;
    const uint8_t tailMask = tail == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - tail));
    for (int y = 0; y < bitmap.height; ++y) {
        uint8_t* to = rows.bytes.data() + static_cast<size_t>(y + 2) * rows.stride;
        std::memcpy(to, bitmap.bits.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
        to[rowBytes - 1] &= tailMask;
    }
    return rows;
}

// The pixels of byte `b` of a row, as a 16-bit value with the next byte.
uint32_t pair(const uint8_t* row, int b) { return (static_cast<uint32_t>(row[b]) << 8) | row[b + 1]; }

} // namespace

void appendGenericRegionData(const Bitmap& bitmap, std::vector<uint8_t>& out) {
    const PaddedRows rows = padRows(bitmap);
    std::vector<MqContext> contexts(size_t{1} << kContextBits, 0);
    MqEncoder coder(out);
    const int rowBytes = bitmap.rowBytes();
    const int fullBytes = bitmap.width / 8;
    for (int y = 0; y < bitmap.height; ++y) {
        const uint8_t* twoAbove = rows.row(y - 2);
        const uint8_t* above = rows.row(y - 1);
        const uint8_t* line = rows.row(y);
        uint32_t context = (static_cast<uint32_t>(twoAbove[0] >> 5) << kTwoAboveShift) |
                           (static_cast<uint32_t>(above[0] >> 4) << kAboveShift);
        for (int b = 0; b < rowBytes; ++b) {
            const uint32_t twoAboveBits = pair(twoAbove, b);
            const uint32_t aboveBits = pair(above, b);
            const uint32_t lineBits = line[b];
            // The pixels that enter the context while this byte is coded.
            const auto entering = [&](int at) {
                return line[at] | ((pair(above, at) >> 4) & 0xFF) << 8 |
                       ((pair(twoAbove, at) >> 5) & 0xFF) << 16;
            };
            // Blank paper or solid ink: while the context is uniform and
            // only its colour enters it, it stays as it is, and when that
            // colour is the likely one the byte's pixels code as one run.
            const bool blank = context == 0;
            const bool solid = context == kSolidContext;
            if ((blank || solid) && b < fullBytes && (contexts[context] & 1) == (solid ? 1 : 0)) {
                const uint32_t uniform = solid ? kAllEntering : 0;
                int end = b;
                while (end < fullBytes && entering(end) == uniform) {
                    ++end;
                }
                if (end > b) {
                    coder.encodeMpsRun(contexts[context], static_cast<uint32_t>(end - b) * 8);
                    b = end - 1;
                    continue;
                }
            }
            const int pixels = b < fullBytes ? 8 : bitmap.width % 8;
            for (int i = 0; i < pixels; ++i) {
                const uint32_t pixel = (lineBits >> (7 - i)) & 1;
                coder.encode(contexts[context], static_cast<int>(pixel));
                context = ((context << 1) & kKeptOnShift) |
                          (((twoAboveBits >> (12 - i)) & 1) << kTwoAboveShift) |
                          (((aboveBits >> (11 - i)) & 1) << kAboveShift) | pixel;
            }
        }
    }
    coder.flush();
}

} // namespace zevseg::mrc
