/*
 * Copies bitmaps to and from Leptonica images row by row, since the two pad their rows
 * differently: a Bitmap row has rowBytes() bytes, a PIX row whole 32-bit words. The caller owns
 * the PIX that pixFromBitmap returns and must destroy it.
 */
#include "leptonica_bitmap.h"

#include <cstddef>

namespace zevseg::mrc {

PIX* pixFromBitmap(const Bitmap& bitmap) {
    const size_t rowBytes = static_cast<size_t>(bitmap.rowBytes());
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.bits.size() < rowBytes * bitmap.height) {
        return nullptr;
    }
    PIX* pix = pixCreate(bitmap.width, bitmap.height, 1);
    if (pix == nullptr) {
        return nullptr;
    }
    l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (int y = 0; y < bitmap.height; ++y) {
        l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
        const uint8_t* row = bitmap.bits.data() + y * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Leptonica keeps pixels in 32-bit words, leftmost in the highest bits; the macro
            // finds the right byte on either byte order, which a plain memcpy would not.
            SET_DATA_BYTE(line, i, row[i]);
        }
    }
    return pix;
}

Bitmap bitmapFromPix(PIX* pix) {
    Bitmap bitmap;
    if (pix == nullptr || pixGetDepth(pix) != 1) {
        return bitmap;
    }
    bitmap.width = pixGetWidth(pix);
    bitmap.height = pixGetHeight(pix);
    const size_t rowBytes = static_cast<size_t>(bitmap.rowBytes());
    bitmap.bits.assign(rowBytes * bitmap.height, 0);
    const l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    const int spare = static_cast<int>(rowBytes * 8) - bitmap.width;
    // Clears the padding after the last pixel: with width 10 in two bytes, spare is 6 and the mask
    // 0xC0 keeps two bits.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF << spare);
    for (int y = 0; y < bitmap.height; ++y) {
        const l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
        uint8_t* row = bitmap.bits.data() + y * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(GET_DATA_BYTE(line, i));
        }
        row[rowBytes - 1] &= lastMask;
    }
    return bitmap;
}

} // namespace zevseg::mrc
