// Peak signal-to-noise ratio of 8-bit samples, as every measure of the
// document layer states it.
#pragma once

#include <cmath>

namespace zevseg::mrc {

// What an exact copy measures: no error has no finite ratio, and a figure
// far above any lossy coding keeps comparisons and reports plain numbers.
constexpr double kIdenticalPsnr = 99.0;

// The PSNR of `samples` samples whose squared differences add up to
// `squaredError`.
inline double psnrOf(double squaredError, double samples) {
    if (samples <= 0 || squaredError <= 0) {
        return kIdenticalPsnr;
    }
    return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

} // namespace zevseg::mrc
