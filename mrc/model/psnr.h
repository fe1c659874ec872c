// Peak signal-to-noise ratio of 8-bit samples, as every measure of the
// document layer states it.
#pragma once

#include <cmath>

namespace zevseg::mrc {

// What an exact copy measures: no error has no finite ratio, and a figure
// far above any lossy coding keeps comparisons and reports plain numbers.
constexpr double kIdenticalPsnr = 99.0;

// With picture quality 0, each picture is coded at the lowest quality that
// keeps this PSNR against the page (its reduction's loss included), and
// drawn as ink through a coverage only when that keeps it too. Rendered,
// pictures came out 0.25 dB below to 0.4 dB above it on the real pages, so
// half a dB keeps them above the 30 dB they must keep.
constexpr double kChosenPicturePsnr = 30.5;

// The PSNR of `samples` samples whose squared differences add up to
// `squaredError`.
inline double psnrOf(double squaredError, double samples) {
    if (samples <= 0 || squaredError <= 0) {
        return kIdenticalPsnr;
    }
    return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

} // namespace zevseg::mrc
