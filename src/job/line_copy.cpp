#include "job/line_copy.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define ZEVSEG_SHUFFLE_LINE_COPY 1
#endif

namespace zev {
namespace {

constexpr int32_t kPixelBytes = 3;

void swapRedBlue(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        out[kPixelBytes * x] = in[kPixelBytes * x + 2];
        out[kPixelBytes * x + 1] = in[kPixelBytes * x + 1];
        out[kPixelBytes * x + 2] = in[kPixelBytes * x];
    }
}

#ifdef ZEVSEG_SHUFFLE_LINE_COPY
// Five pixels per byte shuffle. Each step loads and stores 16 bytes, one
// past its five pixels; the loop stops while a sixth pixel is left, so that
// byte lies inside the line and is rewritten by the next step or the tail.
constexpr int32_t kShufflePixels = 5;

__attribute__((target("ssse3"))) void swapRedBlueShuffled(const uint8_t* __restrict in,
                                                          uint8_t* __restrict out, int32_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + kShufflePixels < width; x += kShufflePixels) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kPixelBytes * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kPixelBytes * x), _mm_shuffle_epi8(pixels, order));
    }
    swapRedBlue(in + kPixelBytes * x, out + kPixelBytes * x, width - x);
}

#ifdef ZEVSEG_WIDE_VECTORS
// Ten pixels per 32-byte shuffle, which works on two 16-byte halves: the
// upper half is loaded from byte 15, so that each half starts with its five
// pixels and both take the same order. The upper half is stored after the
// lower one and so rewrites the lower half's 16th byte.
constexpr int32_t kWideShufflePixels = 2 * kShufflePixels;
constexpr int32_t kUpperHalfByte = kShufflePixels * kPixelBytes;

__attribute__((target("avx2"))) void swapRedBlueWide(const uint8_t* __restrict in, uint8_t* __restrict out,
                                                     int32_t width) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15, 2, 1, 0, 5,
                                           4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + kWideShufflePixels < width; x += kWideShufflePixels) {
        const uint8_t* from = in + kPixelBytes * x;
        uint8_t* to = out + kPixelBytes * x;
        const __m256i pixels = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + kUpperHalfByte)), 1);
        const __m256i swapped = _mm256_shuffle_epi8(pixels, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(swapped));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kUpperHalfByte),
                         _mm256_extracti128_si256(swapped, 1));
    }
    swapRedBlueShuffled(in + kPixelBytes * x, out + kPixelBytes * x, width - x);
}
#endif
#endif

} // namespace

void copyLineAsBgr(const uint8_t* in, uint8_t* out, int32_t width, bool inputIsBgr, VectorUnits units) {
    if (inputIsBgr) {
        std::memcpy(out, in, static_cast<size_t>(width) * kPixelBytes);
        return;
    }
#ifdef ZEVSEG_WIDE_VECTORS
    if (wideVectorsChosen(units)) {
        swapRedBlueWide(in, out, width);
        return;
    }
#else
    static_cast<void>(units);
#endif
#ifdef ZEVSEG_SHUFFLE_LINE_COPY
    if (__builtin_cpu_supports("ssse3")) {
        swapRedBlueShuffled(in, out, width);
        return;
    }
#endif
    swapRedBlue(in, out, width);
}

} // namespace zev
