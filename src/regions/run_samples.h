// Channel sums of a run of a strip's samples, band pixels (blue, green, red;
// three bytes each), as the segment measurement takes them at each run of a
// segment.
#pragma once

#include <cstdint>

#include "core/page_job.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zev {

struct ChannelSums {
    uint32_t blue;
    uint32_t green;
    uint32_t red;
};

// The sums of `pixels` pixels from samples, elementBytes apart, one at a time.
inline ChannelSums runSums(const uint8_t* samples, int32_t pixels, int32_t elementBytes) {
    ChannelSums sums{0, 0, 0};
    // Walked to an end pointer, which keeps the loop scalar: vectorised, it
    // gathered each byte on its own at the runtime stride, slower than
    // plain loads.
    const uint8_t* const end = samples + static_cast<intptr_t>(pixels) * elementBytes;
    for (; samples != end; samples += elementBytes) {
        sums.blue += samples[0];
        sums.green += samples[1];
        sums.red += samples[2];
    }
    return sums;
}

#ifdef __SSE2__
// A strip's samples are every second band pixel: a pixel's channels lie
// this many bytes from the next's.
constexpr int32_t kStripSampleBytes = 2 * kPixelBytes;
// A short run is summed from this many 16-byte loads...
constexpr int32_t kShortRunVectors = 4;
constexpr int32_t kShortRunBytes = kShortRunVectors * 16;
// ...holding the channels of up to this many pixels.
constexpr int32_t kShortRunPixels = (kShortRunBytes - kPixelBytes) / kStripSampleBytes + 1;
// Pixels the loads span from the run's first: only a run starting this far
// from the row's end may take them.
constexpr int32_t kShortRunReachPixels = (kShortRunBytes + kStripSampleBytes - 1) / kStripSampleBytes;

// Bytes of each 16-byte vector of a short run's loads that hold a channel.
struct ChannelBytes {
    uint8_t of[kShortRunVectors][kPixelBytes][16];
};
constexpr ChannelBytes channelBytes() {
    ChannelBytes masks{};
    for (int32_t v = 0; v < kShortRunVectors; ++v) {
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            for (int32_t i = 0; i < 16; ++i) {
                masks.of[v][c][i] = (v * 16 + i) % kStripSampleBytes == c ? 0xFF : 0;
            }
        }
    }
    return masks;
}
inline constexpr ChannelBytes kChannelBytes = channelBytes();

// The sums of a run of 1 ... kShortRunPixels strip samples, the
// kShortRunBytes from samples lying inside the row: the bytes past the run
// are masked out and each channel's bytes summed by sums of absolute
// differences, so that a run costs no loop, whose exit would be
// mispredicted at most runs' ends.
inline ChannelSums shortRunSums(const uint8_t* samples, int32_t pixels) {
    const __m128i runBytes = _mm_set1_epi8(static_cast<char>(pixels * kStripSampleBytes));
    const __m128i firstIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[kPixelBytes] = {zero, zero, zero};
    for (int32_t v = 0; v < kShortRunVectors; ++v) {
        const __m128i index = _mm_add_epi8(firstIndex, _mm_set1_epi8(static_cast<char>(v * 16)));
        const __m128i run = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + v * 16)),
                                          _mm_cmplt_epi8(index, runBytes));
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            const __m128i channel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelBytes.of[v][c]));
            sums[c] = _mm_add_epi64(sums[c], _mm_sad_epu8(_mm_and_si128(run, channel), zero));
        }
    }
    const auto total = [](__m128i halves) {
        return static_cast<uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
    };
    return ChannelSums{total(sums[0]), total(sums[1]), total(sums[2])};
}
#endif

} // namespace zev
