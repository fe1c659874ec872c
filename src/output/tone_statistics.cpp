#include "output/tone_statistics.h"

#include <algorithm>
#include <array>

namespace zev {
namespace {

constexpr uint32_t kMaxLevel = kToneLevels - 1;

// The tone bound follows twice the mean level, shifted this far towards the
// background.
constexpr int32_t kToneMeanShift = 20;

uint8_t limitedLevel(uint32_t level) { return static_cast<uint8_t>(std::min(level, kMaxLevel)); }

uint8_t clampedLevel(int32_t level) { return static_cast<uint8_t>(std::clamp<int32_t>(level, 0, kMaxLevel)); }

// Rounds down, so a small region can get 0: a share of 0.3 of 3 pixels is 0, and tailMean then
// stops at its first non-empty bin.
uint32_t truncatedShare(double share, uint32_t n) {
    return static_cast<uint32_t>(share * static_cast<double>(n));
}

} // namespace

uint8_t histogramMean(const uint32_t* hist, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    // 64-bit: a region of more than 16,843,009 samples would wrap a 32-bit
    // level sum into a wrong, darker mean.
    uint64_t total = 0;
    for (uint32_t k = 0; k < kToneLevels; ++k) {
        total += uint64_t{k} * hist[k];
    }
    return static_cast<uint8_t>(std::min<uint64_t>(total / count, kMaxLevel));
}

uint32_t noiseLevel(const uint32_t* hist, uint32_t n) {
    const uint32_t threshold = truncatedShare(kNoiseShare, n);
    // Empty levels come first in the order and add nothing to the sum, so
    // only the filled ones are sorted: a small region fills few levels.
    std::array<uint32_t, kToneLevels> filled;
    int32_t filledLevels = 0;
    for (int32_t k = 0; k < kToneLevels; ++k) {
        filled[filledLevels] = hist[k];
        filledLevels += hist[k] != 0 ? 1 : 0;
    }
    std::sort(filled.begin(), filled.begin() + filledLevels);
    uint32_t sum = 0;
    for (int32_t k = 0; k < filledLevels; ++k) {
        sum += filled[k];
        if (sum > threshold) {
            return k == 0 ? 0 : filled[k - 1];
        }
    }
    return 0;
}

uint8_t tailMean(uint32_t noise, uint32_t n, const uint32_t* hist, int32_t bg, double fraction) {
    int32_t lowest = 0;
    int32_t highest = kMaxLevel;
    const uint32_t* firstOccupied =
        std::find_if(hist, hist + kToneLevels, [&](uint32_t c) { return c > noise; });
    if (firstOccupied != hist + kToneLevels) {
        lowest = static_cast<int32_t>(firstOccupied - hist);
        highest = lowest;
        for (int32_t k = kMaxLevel; k > lowest; --k) {
            if (hist[k] > noise) {
                highest = k;
                break;
            }
        }
    }
    const uint32_t target = truncatedShare(fraction, n);
    const uint32_t scale = n / kTailScaleStep + 1;
    const bool fromDark = bg - lowest > highest - bg;
    uint32_t sum = 0;
    uint32_t total = 0;
    for (int32_t step = 0; step < kToneLevels; ++step) {
        const auto k = static_cast<uint32_t>(fromDark ? step : kMaxLevel - step);
        // Below kTailScaleStep pixels the counts stand as they are, and the
        // walk needs no division per level.
        const uint32_t q = scale == 1 ? hist[k] : hist[k] / scale;
        sum += q;
        total += k * q;
        if (sum > target) {
            break;
        }
    }
    return sum == 0 ? 0 : limitedLevel(total / sum);
}

// Example: f = 40, bg = 240, m = 100 gives a = 140, inside the limits 90 and 190, so the interval
// is 0 to 140. For f = 200, bg = 100, m = 150, a = 120 is raised to the limit 125, giving 125 to
// 255.
ToneBounds toneInterval(int32_t f, int32_t bg, int32_t m) {
    if (f < bg) {
        const int32_t d = bg - f;
        const int32_t a = 2 * m - kToneMeanShift - f;
        const int32_t hi = f + 3 * d / 4;
        const int32_t lo = f + d / 4;
        const int32_t high = a > hi ? hi : (a < lo ? lo : a);
        return {0, clampedLevel(high)};
    }
    const int32_t e = f - bg;
    const int32_t a = 2 * m + kToneMeanShift - f;
    const int32_t lo = f - 3 * e / 4;
    const int32_t hi = f - e / 4;
    const int32_t low = a < lo ? lo : (a > hi ? hi : a);
    return {clampedLevel(low), static_cast<uint8_t>(kMaxLevel)};
}

} // namespace zev
