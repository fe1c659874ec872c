// Paints the layers of a compressed page onto one RGB image at page
// resolution, in the order a document viewer draws them: the background,
// the pictures through their clips, the flat fills, the text. Shows what the
// page model keeps before any coder runs, and gives its tests a page to
// measure.
#pragma once

#include "model/mrc_page.h"

namespace zevseg::mrc {

RgbImage composePage(const MrcPage& page);

} // namespace zevseg::mrc
