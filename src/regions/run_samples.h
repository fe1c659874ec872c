// Channel sums of a run of a strip's samples, band pixels (blue, green, red;
// three bytes each), as the segment measurement takes them at each run of a
// segment.
#pragma once

#include <cstdint>

#include "core/page_job.h"
#include "core/vector_units.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef ZEVSEG_WIDE_VECTORS
#include <immintrin.h>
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
// A short run is summed from this many 16-byte loads...
constexpr int32_t kShortRunVectors = 4;
constexpr int32_t kShortRunBytes = kShortRunVectors * 16;
// ...holding the channels of up to this many pixels.
constexpr int32_t kShortRunPixels = (kShortRunBytes - kPixelBytes) / kInPlaceSampleBytes + 1;
// Pixels the loads span from the run's first: only a run starting this far
// from the row's end may take them.
constexpr int32_t kShortRunReachPixels = (kShortRunBytes + kInPlaceSampleBytes - 1) / kInPlaceSampleBytes;

// Bytes of each 16-byte vector of a short run's loads that hold a channel.
struct ChannelBytes {
    uint8_t of[kShortRunVectors][kPixelBytes][16];
};
constexpr ChannelBytes channelBytes() {
    ChannelBytes masks{};
    for (int32_t v = 0; v < kShortRunVectors; ++v) {
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            for (int32_t i = 0; i < 16; ++i) {
                masks.of[v][c][i] = (v * 16 + i) % kInPlaceSampleBytes == c ? 0xFF : 0;
            }
        }
    }
    return masks;
}
inline constexpr ChannelBytes kChannelBytes = channelBytes();

// The total of a vector's two 64-bit sums, which fits 32 bits.
inline uint32_t laneTotal(__m128i halves) {
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}

// Adds each channel's bytes of the v-th 16 bytes from a run's first to its
// sums.
inline void addChannels(__m128i (&sums)[kPixelBytes], __m128i bytes, int32_t v) {
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        const __m128i channel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelBytes.of[v][c]));
        sums[c] = _mm_add_epi64(sums[c], _mm_sad_epu8(_mm_and_si128(bytes, channel), _mm_setzero_si128()));
    }
}

// The sums of a run of 1 ... kShortRunPixels strip samples, the
// kShortRunBytes from samples lying inside the row: the bytes past the run
// are masked out and each channel's bytes summed by sums of absolute
// differences, so that a run costs no loop, whose exit would be
// mispredicted at most runs' ends.
inline ChannelSums shortRunSums(const uint8_t* samples, int32_t pixels) {
    const __m128i runBytes = _mm_set1_epi8(static_cast<char>(pixels * kInPlaceSampleBytes));
    const __m128i firstIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[kPixelBytes] = {zero, zero, zero};
    for (int32_t v = 0; v < kShortRunVectors; ++v) {
        const __m128i index = _mm_add_epi8(firstIndex, _mm_set1_epi8(static_cast<char>(v * 16)));
        const __m128i run = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + v * 16)),
                                          _mm_cmplt_epi8(index, runBytes));
        addChannels(sums, run, v);
    }
    return ChannelSums{laneTotal(sums[0]), laneTotal(sums[1]), laneTotal(sums[2])};
}

// Longer runs are summed a period of this many 16-byte loads at a time,
// after which the channels' bytes repeat...
constexpr int32_t kPeriodVectors = 3;
constexpr int32_t kPeriodBytes = kPeriodVectors * 16;
static_assert(kPeriodBytes % kInPlaceSampleBytes == 0, "a period holds whole samples");
// ...holding this many pixels.
constexpr int32_t kPeriodPixels = kPeriodBytes / kInPlaceSampleBytes;

// Adds each channel's bytes of the period at `at` to sums, only the bytes
// from keepFrom on.
inline void addPeriod(__m128i (&sums)[kPixelBytes], const uint8_t* at, int32_t keepFrom) {
    const __m128i firstIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i firstKept = _mm_set1_epi8(static_cast<char>(keepFrom - 1));
    for (int32_t v = 0; v < kPeriodVectors; ++v) {
        const __m128i index = _mm_add_epi8(firstIndex, _mm_set1_epi8(static_cast<char>(v * 16)));
        const __m128i kept = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + v * 16)),
                                           _mm_cmpgt_epi8(index, firstKept));
        addChannels(sums, kept, v);
    }
}

// The sums of a run of kPeriodPixels strip samples or more, read only
// within the run: whole periods from its first pixel, then the period
// ending at its last, of which the pixels not yet summed are kept.
inline ChannelSums longRunSums(const uint8_t* samples, int32_t pixels) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[kPixelBytes] = {zero, zero, zero};
    const int32_t periods = pixels / kPeriodPixels;
    for (int32_t p = 0; p < periods; ++p) {
        addPeriod(sums, samples + p * kPeriodBytes, 0);
    }
    const int32_t rest = pixels - periods * kPeriodPixels;
    addPeriod(sums, samples + (pixels - kPeriodPixels) * kInPlaceSampleBytes,
              (kPeriodPixels - rest) * kInPlaceSampleBytes);
    return ChannelSums{laneTotal(sums[0]), laneTotal(sums[1]), laneTotal(sums[2])};
}
#endif

#ifdef ZEVSEG_WIDE_VECTORS
// The AVX2 build sums a run by periods of three 32-byte vectors, as many
// strip samples as the vectors hold band pixels (blue, green, red, then the
// odd band pixel's three bytes). Each 16-byte part of a vector is shuffled
// into its blue bytes, then its green bytes, eight bytes apiece for the sums
// of absolute differences; red is what the part's strip bytes sum to beyond
// those two.
constexpr int32_t kWideVectorBytes = 32;
constexpr int32_t kWidePeriodVectors = 3;
constexpr int32_t kWidePeriodBytes = kWidePeriodVectors * kWideVectorBytes;
static_assert(kWidePeriodBytes % kInPlaceSampleBytes == 0, "a period holds whole samples");
constexpr int32_t kWidePeriodPixels = kWidePeriodBytes / kInPlaceSampleBytes;
constexpr int32_t kPartBytes = 16;
constexpr int32_t kPartHalfBytes = kPartBytes / 2;
constexpr uint8_t kShuffledOut = 0x80;

// Per byte of a wide period: the shuffle that gathers each part's blue,
// then green bytes, and whether it is a strip sample's byte.
struct WidePeriodBytes {
    uint8_t blueGreen[kWidePeriodVectors][kWideVectorBytes];
    uint8_t strip[kWidePeriodVectors][kWideVectorBytes];
};
constexpr WidePeriodBytes widePeriodBytes() {
    WidePeriodBytes bytes{};
    for (int32_t v = 0; v < kWidePeriodVectors; ++v) {
        for (int32_t part = 0; part < kWideVectorBytes / kPartBytes; ++part) {
            uint8_t* const shuffle = bytes.blueGreen[v] + part * kPartBytes;
            int32_t gathered[2] = {0, 0};
            for (int32_t i = 0; i < kPartBytes; ++i) {
                shuffle[i] = kShuffledOut;
            }
            for (int32_t i = 0; i < kPartBytes; ++i) {
                const int32_t channel = (v * kWideVectorBytes + part * kPartBytes + i) % kInPlaceSampleBytes;
                bytes.strip[v][part * kPartBytes + i] = channel < kPixelBytes ? 0xFF : 0;
                if (channel < 2) {
                    shuffle[channel * kPartHalfBytes + gathered[channel]++] = static_cast<uint8_t>(i);
                }
            }
        }
    }
    return bytes;
}
inline constexpr WidePeriodBytes kWidePeriodBytesOf = widePeriodBytes();

// Adds the period at `at`, its bytes from keepFrom on.
__attribute__((target("avx2"))) inline void addWidePeriod(__m256i* blueGreen, __m256i* strip,
                                                          const uint8_t* at, int32_t keepFrom) {
    const __m256i firstIndex = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i lastSkipped = _mm256_set1_epi8(static_cast<char>(keepFrom - 1));
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t v = 0; v < kWidePeriodVectors; ++v) {
        const __m256i index =
            _mm256_add_epi8(firstIndex, _mm256_set1_epi8(static_cast<char>(v * kWideVectorBytes)));
        const __m256i kept = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kWidePeriodBytesOf.strip[v])),
            _mm256_cmpgt_epi8(index, lastSkipped));
        const __m256i bytes = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + v * kWideVectorBytes)), kept);
        const __m256i shuffle =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kWidePeriodBytesOf.blueGreen[v]));
        *blueGreen = _mm256_add_epi64(*blueGreen, _mm256_sad_epu8(_mm256_shuffle_epi8(bytes, shuffle), zero));
        *strip = _mm256_add_epi64(*strip, _mm256_sad_epu8(bytes, zero));
    }
}

// The sums of a run of kWidePeriodPixels strip samples or more, read only
// within the run, as longRunSums reads them.
__attribute__((target("avx2"))) inline ChannelSums wideRunSums(const uint8_t* samples, int32_t pixels) {
    __m256i blueGreen = _mm256_setzero_si256();
    __m256i strip = _mm256_setzero_si256();
    const int32_t periods = pixels / kWidePeriodPixels;
    for (int32_t p = 0; p < periods; ++p) {
        addWidePeriod(&blueGreen, &strip, samples + p * kWidePeriodBytes, 0);
    }
    const int32_t rest = pixels - periods * kWidePeriodPixels;
    addWidePeriod(&blueGreen, &strip, samples + (pixels - kWidePeriodPixels) * kInPlaceSampleBytes,
                  (kWidePeriodPixels - rest) * kInPlaceSampleBytes);
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(blueGreen), _mm256_extracti128_si256(blueGreen, 1));
    __m128i strips = _mm_add_epi64(_mm256_castsi256_si128(strip), _mm256_extracti128_si256(strip, 1));
    strips = _mm_add_epi64(strips, _mm_unpackhi_epi64(strips, strips));
    const auto blue = static_cast<uint32_t>(_mm_cvtsi128_si32(halves));
    const auto green = static_cast<uint32_t>(_mm_extract_epi32(halves, 2));
    return ChannelSums{blue, green, static_cast<uint32_t>(_mm_cvtsi128_si32(strips)) - blue - green};
}
#endif

} // namespace zev
