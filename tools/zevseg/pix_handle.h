// Owning handles for Leptonica's images and boxes, so that every early
// return releases what a function made.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace zevseg_tool {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct BoxDeleter {
    void operator()(BOX* box) const { boxDestroy(&box); }
};

using PixPtr = std::unique_ptr<PIX, PixDeleter>;
using BoxPtr = std::unique_ptr<BOX, BoxDeleter>;

} // namespace zevseg_tool
