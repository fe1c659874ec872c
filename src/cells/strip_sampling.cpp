/*
 * Halves the band's resolution for one strip by copying the first three bytes of every second
 * pixel of every second row into a view. sampleStrip clips the strip to the band, works out both
 * row pitches and offers the rows to the byte-shuffle path. That path handles whole blocks of 16
 * samples and reports how many samples it finished in each row; the plain loop carries on from
 * there. A report of 0 simply leaves whole rows to the plain loop.
 */
#include "cells/strip_sampling.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZEVSEG_BYTE_SHUFFLES 1
#include <immintrin.h>
#endif

namespace zev {

namespace {

#ifdef ZEVSEG_BYTE_SHUFFLES
constexpr int32_t kBlockSamples = 16;
constexpr int32_t kVectorBytes = 16;
constexpr int32_t kOutVectors = kBlockSamples * kPixelBytes / kVectorBytes;
// Each output vector draws on three consecutive input vectors, starting at
// input vector 0, 1 and 3.
constexpr int32_t kSourcesPerVector = 3;
// Output bytes 16 to 31 come from input bytes 31 to 61, in vectors 1 to 3; output bytes 32 to 47
// come from 62 to 92, in vectors 3 to 5.
constexpr int32_t kFirstSource[kOutVectors] = {0, 1, 3};
// A shuffle index with its top bit set yields a zero byte, so the partial results can be joined
// with OR.
constexpr uint8_t kZeroByte = 0x80;
constexpr int32_t kCacheLineBytes = 64;
// The cache lines a block of 32 pixels spans.
constexpr int32_t kBlockLines = 2 * kBlockSamples * kPixelBytes / kCacheLineBytes;

// Every whole block of 16 samples of `rows` rows: bytes 0, 1, 2 of every
// second pixel, gathered from 32 pixels held in six vectors. Returns the
// number of samples done in each row.
__attribute__((target("ssse3"))) int32_t sampleBlocks(const uint8_t* in, intptr_t inRowBytes, uint8_t* out,
                                                      intptr_t outRowBytes, int32_t rows, int32_t width) {
    __m128i gather[kOutVectors][kSourcesPerVector];
    for (int32_t o = 0; o < kOutVectors; ++o) {
        for (int32_t k = 0; k < kSourcesPerVector; ++k) {
            alignas(kVectorBytes) uint8_t indices[kVectorBytes];
            const int32_t source = kFirstSource[o] + k;
            for (int32_t b = 0; b < kVectorBytes; ++b) {
                const int32_t outByte = o * kVectorBytes + b;
                // Output byte 16 is byte 1 of sample 5, so it comes from input byte 6 x 5 + 1 =
                // 31, which is byte 15 of vector 1.
                const int32_t inByte = 2 * kPixelBytes * (outByte / kPixelBytes) + outByte % kPixelBytes;
                indices[b] =
                    inByte / kVectorBytes == source ? static_cast<uint8_t>(inByte % kVectorBytes) : kZeroByte;
            }
            gather[o][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(indices));
        }
    }
    const int32_t blocks = width / kBlockSamples;
    for (int32_t i = 0; i < rows; ++i) {
        const auto* block = reinterpret_cast<const __m128i*>(in + i * inRowBytes);
        auto* outBlock = reinterpret_cast<__m128i*>(out + i * outRowBytes);
        for (int32_t n = 0; n < blocks; ++n, block += 2 * kOutVectors, outBlock += kOutVectors) {
            // The same pixels of the next sampled row are read next, mostly
            // from memory beyond the caches.
            const char* below = reinterpret_cast<const char*>(block) + inRowBytes;
            for (int32_t line = 0; line < kBlockLines; ++line) {
                // A prefetch is only a hint and does not fault, so the last row needs no special
                // case.
                _mm_prefetch(below + line * kCacheLineBytes, _MM_HINT_T0);
            }
            for (int32_t o = 0; o < kOutVectors; ++o) {
                __m128i samples = _mm_setzero_si128();
                for (int32_t k = 0; k < kSourcesPerVector; ++k) {
                    samples =
                        _mm_or_si128(samples, _mm_shuffle_epi8(_mm_loadu_si128(block + kFirstSource[o] + k),
                                                               gather[o][k]));
                }
                _mm_storeu_si128(outBlock + o, samples);
            }
        }
    }
    return blocks * kBlockSamples;
}

// The samples of each row done with byte shuffles, on processors that have them.
int32_t sampleShuffled(const uint8_t* in, intptr_t inRowBytes, uint8_t* out, intptr_t outRowBytes,
                       int32_t rows, int32_t width) {
    // The processor is asked at run time because sampleBlocks is compiled for SSSE3 whatever the
    // rest of the build targets.
    return __builtin_cpu_supports("ssse3") ? sampleBlocks(in, inRowBytes, out, outRowBytes, rows, width) : 0;
}
#else
int32_t sampleShuffled(const uint8_t*, intptr_t, uint8_t*, intptr_t, int32_t, int32_t) { return 0; }
#endif

} // namespace

void sampleStrip(const PageJob* job, const ImageView* view, int32_t s) {
    int32_t rows = view->rows;
    if (2 * (rows + s) > job->bandRows) {
        // Only whole row pairs count: with 101 band rows and s = 40, 10 rows remain and the odd
        // last page row is not sampled. A strip starting past the band gives 0 or less and copies
        // nothing. View rows beyond the limit are not written.
        rows = (job->bandRows - 2 * s) / 2;
    }
    const intptr_t bandRowBytes = static_cast<intptr_t>(job->bufWidth) * job->bufPixelBytes;
    const intptr_t bandSampleBytes = 2 * static_cast<intptr_t>(job->bufPixelBytes);
    const uint8_t* const firstIn = job->bandOrigin + 2 * static_cast<intptr_t>(s) * bandRowBytes;
    const intptr_t outRowBytes = static_cast<intptr_t>(view->rowStride) * view->elementBytes;
    // The shuffle pattern is fixed to packed three-byte pixels on both sides; other layouts go
    // through the plain loop.
    const bool threeBytePixels = job->bufPixelBytes == kPixelBytes && view->elementBytes == kPixelBytes;
    const int32_t shuffled =
        threeBytePixels && rows > 0
            ? sampleShuffled(firstIn, 2 * bandRowBytes, view->data, outRowBytes, rows, view->width)
            : 0;
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t* in =
            firstIn + 2 * static_cast<intptr_t>(i) * bandRowBytes + shuffled * bandSampleBytes;
        uint8_t* out = viewElement(*view, shuffled, i);
        for (int32_t x = shuffled; x < view->width; ++x) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            in += bandSampleBytes;
            out += view->elementBytes;
        }
    }
}

} // namespace zev
