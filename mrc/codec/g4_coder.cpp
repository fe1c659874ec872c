/*
 * Codes a bitmap by handing a temporary Leptonica image to its Group 4 encoder, then copies the
 * result out before both Leptonica objects are destroyed.
 */
#include "g4_coder.h"

#include <leptonica/allheaders.h>

#include "leptonica_bitmap.h"

namespace zevseg::mrc {

std::vector<uint8_t> encodeG4(const Bitmap& bitmap) {
    std::vector<uint8_t> coded;
    PIX* pix = pixFromBitmap(bitmap);
    if (pix == nullptr) {
        return coded;
    }
    L_COMP_DATA* data = nullptr;
    if (pixGenerateCIData(pix, L_G4_ENCODE, 0, 0, &data) == 0 && data != nullptr) {
        coded.assign(data->datacomp, data->datacomp + data->nbytescomp);
    }
    l_CIDataDestroy(&data);
    pixDestroy(&pix);
    return coded;
}

} // namespace zevseg::mrc
