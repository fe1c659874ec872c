// Bitmaps to and from Leptonica's 1-bit images (a set pixel is black in both).
#pragma once

#include <leptonica/allheaders.h>

#include "model/mrc_page.h"

namespace zevseg::mrc {

// A new 1-bit PIX, or null for an empty or inconsistent bitmap.
PIX* pixFromBitmap(const Bitmap& bitmap);

// The bitmap of a 1-bit PIX; empty when `pix` is not 1 bit deep.
Bitmap bitmapFromPix(PIX* pix);

} // namespace zevseg::mrc
