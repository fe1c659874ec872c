// The background layer: the page reduced by a whole factor, each reduced
// pixel the mean of the page pixels under it that are not excluded (strokes,
// pictures, flat fills), and the reduced pixels without any such pixel
// filled smoothly from the paper around them, so that the removed content
// leaves neither a halo nor an edge for the image coder to pay for.
#pragma once

#include "model/mrc_page.h"
#include "model/pixel_planes.h"

namespace zevseg::mrc {

// `excluded` has the page's size, not 0 where the page pixel is covered by
// another layer. The result is ceil(width / scale) × ceil(height / scale).
RgbImage fillAndReduce(const RgbImage& page, const Plane& excluded, int scale);

} // namespace zevseg::mrc
