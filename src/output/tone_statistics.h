// Statistics of one colour channel's level histogram (256 bins): its mean,
// the count below which a level is noise, the mean of the tail that lies away
// from the background, and the tone interval that separates a foreground
// level from its background.
#pragma once

#include <cstdint>

namespace zev {

constexpr int32_t kToneLevels = 256;

// The noise level is the largest count among the least filled levels that
// together hold no more than this share of the pixels.
constexpr double kNoiseShare = 0.2;

// Bins are divided by N / kTailScaleStep + 1 before the tail is summed, so
// that 255 times the summed counts stays within 32 bits for any N.
constexpr uint32_t kTailScaleStep = 16843009;

// Mean level: sum of k * hist[k] over count, truncated; 0 for no pixels,
// 255 at most.
uint8_t histogramMean(const uint32_t* hist, uint32_t count);

// The largest count among the least filled levels that together hold no
// more than a fifth of the n pixels; a level is occupied above it.
uint32_t noiseLevel(const uint32_t* hist, uint32_t n);

// Mean level of the first fraction of the n pixels met when the levels are
// walked from the end of the occupied range that lies further from bg.
uint8_t tailMean(uint32_t noise, uint32_t n, const uint32_t* hist, int32_t bg, double fraction);

struct ToneBounds {
    uint8_t low;
    uint8_t high;
};

// Levels 0 ... high for a foreground f darker than its background bg, or
// low ... 255 for one lighter or equal; the bound lies between a quarter and
// three quarters of the way from f to bg, steered by the mean level m.
ToneBounds toneInterval(int32_t f, int32_t bg, int32_t m);

} // namespace zev
