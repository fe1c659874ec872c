#include "prefilter/pixel_shuffles.h"

#include <algorithm>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZEVSEG_BYTE_SHUFFLES 1
#include <immintrin.h>
#endif

namespace zev {

#ifdef ZEVSEG_BYTE_SHUFFLES
namespace {

constexpr int32_t kBlockPixels = 16;
constexpr int32_t kPixelBytes = 3;
constexpr int32_t kVectorBytes = 16;
constexpr int32_t kBlockVectors = kBlockPixels * kPixelBytes / kVectorBytes;
// A shuffle index with its top bit set yields 0.
constexpr uint8_t kZeroByte = 0x80;

// Shuffle indices for one channel of a block of 16 pixels held in three
// vectors: `gather` pulls the channel's 16 bytes out of each vector into
// pixel order; `spread` puts pixel j's plane byte at the channel's place in
// each vector, and `keep` masks the other channels' bytes.
struct ChannelShuffles {
    __m128i gather[kBlockVectors];
    __m128i spread[kBlockVectors];
    __m128i keep[kBlockVectors];
};

// The bytes of those indices and masks, made when compiled, so that a call
// for a single row loads them instead of working them out.
struct ChannelShuffleBytes {
    uint8_t gather[kBlockVectors][kVectorBytes];
    uint8_t spread[kBlockVectors][kVectorBytes];
    uint8_t keep[kBlockVectors][kVectorBytes];
};

constexpr ChannelShuffleBytes channelShuffleBytes(int32_t channel) {
    ChannelShuffleBytes bytes{};
    for (int32_t v = 0; v < kBlockVectors; ++v) {
        for (int32_t k = 0; k < kVectorBytes; ++k) {
            const int32_t sourceByte = kPixelBytes * k + channel;
            bytes.gather[v][k] =
                sourceByte / kVectorBytes == v ? static_cast<uint8_t>(sourceByte % kVectorBytes) : kZeroByte;
            const int32_t blockByte = v * kVectorBytes + k;
            const bool ofChannel = blockByte % kPixelBytes == channel;
            bytes.spread[v][k] = ofChannel ? static_cast<uint8_t>(blockByte / kPixelBytes) : kZeroByte;
            bytes.keep[v][k] = ofChannel ? 0x00 : 0xFF;
        }
    }
    return bytes;
}

constexpr ChannelShuffleBytes kChannelShuffleBytes[kPixelBytes] = {
    channelShuffleBytes(0), channelShuffleBytes(1), channelShuffleBytes(2)};

__m128i loadVector(const uint8_t (&bytes)[kVectorBytes]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

ChannelShuffles channelShuffles(int32_t channel) {
    const ChannelShuffleBytes& bytes = kChannelShuffleBytes[channel];
    ChannelShuffles shuffles{};
    for (int32_t v = 0; v < kBlockVectors; ++v) {
        shuffles.gather[v] = loadVector(bytes.gather[v]);
        shuffles.spread[v] = loadVector(bytes.spread[v]);
        shuffles.keep[v] = loadVector(bytes.keep[v]);
    }
    return shuffles;
}

// One block of 16 pixels at `block`, its plane bytes at `planeBlock`.
__attribute__((target("ssse3"), always_inline)) inline void
shuffleBlock(__m128i* block, __m128i* planeBlock, const ChannelShuffles& store, bool storing,
             const ChannelShuffles& load, bool loading) {
    __m128i vectors[kBlockVectors];
    for (int32_t v = 0; v < kBlockVectors; ++v) {
        vectors[v] = _mm_loadu_si128(block + v);
    }
    if (storing) {
        const __m128i values = _mm_loadu_si128(planeBlock);
        for (int32_t v = 0; v < kBlockVectors; ++v) {
            vectors[v] = _mm_or_si128(_mm_and_si128(vectors[v], store.keep[v]),
                                      _mm_shuffle_epi8(values, store.spread[v]));
            _mm_storeu_si128(block + v, vectors[v]);
        }
    }
    if (loading) {
        __m128i values = _mm_shuffle_epi8(vectors[0], load.gather[0]);
        for (int32_t v = 1; v < kBlockVectors; ++v) {
            values = _mm_or_si128(values, _mm_shuffle_epi8(vectors[v], load.gather[v]));
        }
        _mm_storeu_si128(planeBlock, values);
    }
}

__attribute__((target("ssse3"))) int32_t shuffleBlocks(uint8_t* pixels, intptr_t pixelRowBytes,
                                                       int32_t stored, uint8_t* plane, intptr_t planeRowBytes,
                                                       int32_t loaded, int32_t width, int32_t rows) {
    const ChannelShuffles store = channelShuffles(stored == kNoChannel ? 0 : stored);
    const ChannelShuffles load = channelShuffles(loaded == kNoChannel ? 0 : loaded);
    const int32_t blocks = width / kBlockPixels;
    for (int32_t y = 0; y < rows; ++y) {
        auto* block = reinterpret_cast<__m128i*>(pixels + y * pixelRowBytes);
        auto* planeBlock = reinterpret_cast<__m128i*>(plane + y * planeRowBytes);
        for (int32_t n = 0; n < blocks; ++n, block += kBlockVectors, ++planeBlock) {
            shuffleBlock(block, planeBlock, store, stored != kNoChannel, load, loaded != kNoChannel);
        }
    }
    return blocks * kBlockPixels;
}

// The shuffles of all three channels, indexed by channel.
struct PixelShuffles {
    ChannelShuffles channel[kPixelBytes];
};

PixelShuffles pixelShuffles() {
    PixelShuffles shuffles{};
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        shuffles.channel[c] = channelShuffles(c);
    }
    return shuffles;
}

__attribute__((target("ssse3"), always_inline)) inline void
splitBlock(const __m128i* block, __m128i* const (&planeBlocks)[kPixelBytes], const PixelShuffles& shuffles) {
    __m128i vectors[kBlockVectors];
    for (int32_t v = 0; v < kBlockVectors; ++v) {
        vectors[v] = _mm_loadu_si128(block + v);
    }
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        __m128i values = _mm_shuffle_epi8(vectors[0], shuffles.channel[c].gather[0]);
        for (int32_t v = 1; v < kBlockVectors; ++v) {
            values = _mm_or_si128(values, _mm_shuffle_epi8(vectors[v], shuffles.channel[c].gather[v]));
        }
        _mm_storeu_si128(planeBlocks[c], values);
    }
}

__attribute__((target("ssse3"), always_inline)) inline void
mergeBlock(__m128i* block, const __m128i* const (&planeBlocks)[kPixelBytes], const PixelShuffles& shuffles) {
    __m128i values[kPixelBytes];
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        values[c] = _mm_loadu_si128(planeBlocks[c]);
    }
    for (int32_t v = 0; v < kBlockVectors; ++v) {
        __m128i vector = _mm_shuffle_epi8(values[0], shuffles.channel[0].spread[v]);
        for (int32_t c = 1; c < kPixelBytes; ++c) {
            vector = _mm_or_si128(vector, _mm_shuffle_epi8(values[c], shuffles.channel[c].spread[v]));
        }
        _mm_storeu_si128(block + v, vector);
    }
}

// Row y's block n of the pixels and of each plane.
struct BlockRows {
    uint8_t* pixels;
    intptr_t pixelRowBytes;
    uint8_t* const* planes;
    intptr_t planeRowBytes;

    __m128i* pixelBlock(int32_t y, int32_t n) const {
        return reinterpret_cast<__m128i*>(pixels + y * pixelRowBytes) + n * kBlockVectors;
    }
    __m128i* planeBlock(int32_t c, int32_t y, int32_t n) const {
        return reinterpret_cast<__m128i*>(planes[c] + y * planeRowBytes) + n;
    }
};

__attribute__((target("ssse3"))) void splitBlocks(const BlockRows& at, int32_t blocks, int32_t rows) {
    const PixelShuffles shuffles = pixelShuffles();
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t n = 0; n < blocks; ++n) {
            __m128i* const planeBlocks[] = {at.planeBlock(0, y, n), at.planeBlock(1, y, n),
                                            at.planeBlock(2, y, n)};
            splitBlock(at.pixelBlock(y, n), planeBlocks, shuffles);
        }
    }
}

__attribute__((target("ssse3"))) void mergeBlocks(const BlockRows& at, int32_t blocks, int32_t rows) {
    const PixelShuffles shuffles = pixelShuffles();
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t n = 0; n < blocks; ++n) {
            const __m128i* const planeBlocks[] = {at.planeBlock(0, y, n), at.planeBlock(1, y, n),
                                                  at.planeBlock(2, y, n)};
            mergeBlock(at.pixelBlock(y, n), planeBlocks, shuffles);
        }
    }
}

#ifdef ZEVSEG_WIDE_VECTORS
// Two blocks of 16 pixels per step: 32-byte byte shuffles work on two
// 16-byte halves, so each 32-byte vector holds vector v of the first block
// in its lower half and vector v of the second in its upper half, and the
// same indices serve both halves.
struct WideShuffles {
    __m256i gather[kBlockVectors];
    __m256i spread[kBlockVectors];
    __m256i keep[kBlockVectors];
};

__attribute__((target("avx2"))) WideShuffles wideShuffles(const ChannelShuffles& narrow) {
    WideShuffles wide{};
    for (int32_t v = 0; v < kBlockVectors; ++v) {
        wide.gather[v] = _mm256_broadcastsi128_si256(narrow.gather[v]);
        wide.spread[v] = _mm256_broadcastsi128_si256(narrow.spread[v]);
        wide.keep[v] = _mm256_broadcastsi128_si256(narrow.keep[v]);
    }
    return wide;
}

struct ChannelWideShuffles {
    WideShuffles channel[kPixelBytes];
};

// The three 32-byte vectors of two blocks as the pair steps hold them, from
// and to three 32-byte loads or stores of the blocks' bytes: vector v of the
// pair is 16-byte vector v of the bytes and vector 3 + v, so two of them
// take a 32-bit lane blend and one a half exchange.
constexpr int kUpperLanes = 0xF0;   // 32-bit lanes 4 ... 7 of the second source
constexpr int kUpperOfFirst = 0x21; // upper half of the first source, lower of the second
constexpr int kLowerHalves = 0x20;  // lower halves of both sources
constexpr int kUpperHalves = 0x31;  // upper halves of both sources

__attribute__((target("avx2"), always_inline)) inline void loadBlockPair(const __m128i* block,
                                                                         __m256i (&vectors)[kBlockVectors]) {
    const auto* wide = reinterpret_cast<const __m256i*>(block);
    const __m256i first = _mm256_loadu_si256(wide);
    const __m256i second = _mm256_loadu_si256(wide + 1);
    const __m256i third = _mm256_loadu_si256(wide + 2);
    vectors[0] = _mm256_blend_epi32(first, second, kUpperLanes);
    vectors[1] = _mm256_permute2x128_si256(first, third, kUpperOfFirst);
    vectors[2] = _mm256_blend_epi32(second, third, kUpperLanes);
}

__attribute__((target("avx2"), always_inline)) inline void
storeBlockPair(__m128i* block, const __m256i (&vectors)[kBlockVectors]) {
    auto* wide = reinterpret_cast<__m256i*>(block);
    _mm256_storeu_si256(wide, _mm256_permute2x128_si256(vectors[0], vectors[1], kLowerHalves));
    _mm256_storeu_si256(wide + 1, _mm256_blend_epi32(vectors[2], vectors[0], kUpperLanes));
    _mm256_storeu_si256(wide + 2, _mm256_permute2x128_si256(vectors[1], vectors[2], kUpperHalves));
}

__attribute__((target("avx2"))) ChannelWideShuffles
wideShufflesOfEveryChannel(const PixelShuffles& shuffles) {
    ChannelWideShuffles wide{};
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        wide.channel[c] = wideShuffles(shuffles.channel[c]);
    }
    return wide;
}

__attribute__((target("avx2"))) int32_t shuffleBlockPairs(uint8_t* pixels, intptr_t pixelRowBytes,
                                                          int32_t stored, uint8_t* plane,
                                                          intptr_t planeRowBytes, int32_t loaded,
                                                          int32_t width, int32_t rows) {
    const ChannelShuffles store = channelShuffles(stored == kNoChannel ? 0 : stored);
    const ChannelShuffles load = channelShuffles(loaded == kNoChannel ? 0 : loaded);
    const WideShuffles wideStore = wideShuffles(store);
    const WideShuffles wideLoad = wideShuffles(load);
    const bool storing = stored != kNoChannel;
    const bool loading = loaded != kNoChannel;
    const int32_t blocks = width / kBlockPixels;
    const int32_t pairs = blocks / 2;
    for (int32_t y = 0; y < rows; ++y) {
        auto* block = reinterpret_cast<__m128i*>(pixels + y * pixelRowBytes);
        auto* planeBlock = reinterpret_cast<__m128i*>(plane + y * planeRowBytes);
        for (int32_t n = 0; n < pairs; ++n, block += 2 * kBlockVectors, planeBlock += 2) {
            __m256i vectors[kBlockVectors];
            loadBlockPair(block, vectors);
            if (storing) {
                const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planeBlock));
                for (int32_t v = 0; v < kBlockVectors; ++v) {
                    vectors[v] = _mm256_or_si256(_mm256_and_si256(vectors[v], wideStore.keep[v]),
                                                 _mm256_shuffle_epi8(values, wideStore.spread[v]));
                }
                storeBlockPair(block, vectors);
            }
            if (loading) {
                __m256i values = _mm256_shuffle_epi8(vectors[0], wideLoad.gather[0]);
                for (int32_t v = 1; v < kBlockVectors; ++v) {
                    values = _mm256_or_si256(values, _mm256_shuffle_epi8(vectors[v], wideLoad.gather[v]));
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(planeBlock), values);
            }
        }
        if (blocks % 2 != 0) {
            shuffleBlock(block, planeBlock, store, storing, load, loading);
        }
    }
    return blocks * kBlockPixels;
}

// The split's pixels come from memory (a host's line) or the last-level
// cache, so they are asked for a fixed distance ahead; a band's rows lie one
// after the other, and a prefetch past the last pixel only warms bytes that
// are never read.
constexpr intptr_t kSplitPrefetchBytes = 1024;
constexpr intptr_t kCacheLineBytes = 64;

// Asks for kLines cache lines from kSplitPrefetchBytes past `at`, as many
// as a step of the split reads.
template <int32_t kLines>
__attribute__((target("ssse3"), always_inline)) inline void prefetchSplitPixels(const void* at) {
    for (int32_t line = 0; line < kLines; ++line) {
        _mm_prefetch(static_cast<const char*>(at) + kSplitPrefetchBytes + line * kCacheLineBytes,
                     _MM_HINT_T0);
    }
}

// Two blocks per step, each 32-byte vector holding vector v of both blocks
// as shuffleBlockPairs has them; an odd last block goes alone.
__attribute__((target("avx2"))) void splitBlockPairs(const BlockRows& at, int32_t blocks, int32_t rows) {
    const PixelShuffles shuffles = pixelShuffles();
    const ChannelWideShuffles wide = wideShufflesOfEveryChannel(shuffles);
    for (int32_t y = 0; y < rows; ++y) {
        const __m128i* pixelBlock = at.pixelBlock(y, 0);
        __m256i* const planeRows[] = {reinterpret_cast<__m256i*>(at.planeBlock(0, y, 0)),
                                      reinterpret_cast<__m256i*>(at.planeBlock(1, y, 0)),
                                      reinterpret_cast<__m256i*>(at.planeBlock(2, y, 0))};
        int32_t n = 0;
        for (; n + 2 <= blocks; n += 2, pixelBlock += 2 * kBlockVectors) {
            // A step's 32 pixels fill a line and a half.
            prefetchSplitPixels<2>(pixelBlock);
            __m256i vectors[kBlockVectors];
            loadBlockPair(pixelBlock, vectors);
            for (int32_t c = 0; c < kPixelBytes; ++c) {
                __m256i values = _mm256_shuffle_epi8(vectors[0], wide.channel[c].gather[0]);
                for (int32_t v = 1; v < kBlockVectors; ++v) {
                    values =
                        _mm256_or_si256(values, _mm256_shuffle_epi8(vectors[v], wide.channel[c].gather[v]));
                }
                _mm256_storeu_si256(planeRows[c] + n / 2, values);
            }
        }
        if (n < blocks) {
            __m128i* const planeBlocks[] = {at.planeBlock(0, y, n), at.planeBlock(1, y, n),
                                            at.planeBlock(2, y, n)};
            splitBlock(at.pixelBlock(y, n), planeBlocks, shuffles);
        }
    }
}

__attribute__((target("avx2"))) void mergeBlockPairs(const BlockRows& at, int32_t blocks, int32_t rows) {
    const PixelShuffles shuffles = pixelShuffles();
    const ChannelWideShuffles wide = wideShufflesOfEveryChannel(shuffles);
    for (int32_t y = 0; y < rows; ++y) {
        __m128i* pixelBlock = at.pixelBlock(y, 0);
        const __m256i* const planeRows[] = {reinterpret_cast<const __m256i*>(at.planeBlock(0, y, 0)),
                                            reinterpret_cast<const __m256i*>(at.planeBlock(1, y, 0)),
                                            reinterpret_cast<const __m256i*>(at.planeBlock(2, y, 0))};
        int32_t n = 0;
        for (; n + 2 <= blocks; n += 2, pixelBlock += 2 * kBlockVectors) {
            __m256i values[kPixelBytes];
            for (int32_t c = 0; c < kPixelBytes; ++c) {
                values[c] = _mm256_loadu_si256(planeRows[c] + n / 2);
            }
            __m256i vectors[kBlockVectors];
            for (int32_t v = 0; v < kBlockVectors; ++v) {
                vectors[v] = _mm256_shuffle_epi8(values[0], wide.channel[0].spread[v]);
                for (int32_t c = 1; c < kPixelBytes; ++c) {
                    vectors[v] = _mm256_or_si256(vectors[v],
                                                 _mm256_shuffle_epi8(values[c], wide.channel[c].spread[v]));
                }
            }
            storeBlockPair(pixelBlock, vectors);
        }
        if (n < blocks) {
            const __m128i* const planeBlocks[] = {at.planeBlock(0, y, n), at.planeBlock(1, y, n),
                                                  at.planeBlock(2, y, n)};
            mergeBlock(at.pixelBlock(y, n), planeBlocks, shuffles);
        }
    }
}
#endif

#ifdef ZEVSEG_WIDEST_VECTORS
// 64 pixels per step with AVX-512 byte permutes, which pick any byte of two
// 64-byte vectors: a plane's 64 bytes come from the first two of the
// pixels' three vectors and, where they lie past those, from the third, and
// a vector of pixels from the first two planes and, at the third channel's
// bytes, from the third. A row's last pixels go through masked loads and
// stores, so every pixel is done.
#define ZEVSEG_PERMUTE_TARGET ZEVSEG_WIDEST_TARGET ",avx512vbmi"
constexpr int32_t kPermuteBytes = 64;
constexpr int32_t kStepPixels = kPermuteBytes;
constexpr int32_t kPairBytes = 2 * kPermuteBytes; // what one two-vector permute picks from

struct PermuteTables {
    // split: plane c's byte k is byte 3k + c of the three vectors
    uint8_t gather[kPixelBytes][kPermuteBytes];
    uint64_t fromThird[kPixelBytes];
    // merge: byte j of vector v is plane (64v + j) % 3's byte (64v + j) / 3;
    // the first two planes' bytes are one index apart by 64
    uint8_t spread[kPixelBytes][kPermuteBytes];
    uint64_t ofThirdPlane[kPixelBytes];
};

constexpr PermuteTables permuteTables() {
    PermuteTables tables{};
    for (int32_t i = 0; i < kPixelBytes; ++i) {
        for (int32_t k = 0; k < kPermuteBytes; ++k) {
            const int32_t sourceByte = kPixelBytes * k + i;
            tables.gather[i][k] = static_cast<uint8_t>(sourceByte % kPairBytes);
            tables.fromThird[i] |= sourceByte >= kPairBytes ? uint64_t{1} << k : 0;
            const int32_t pixelByte = i * kPermuteBytes + k;
            const int32_t channel = pixelByte % kPixelBytes;
            tables.spread[i][k] =
                static_cast<uint8_t>(pixelByte / kPixelBytes + (channel == 1 ? kPermuteBytes : 0));
            tables.ofThirdPlane[i] |= channel == 2 ? uint64_t{1} << k : 0;
        }
    }
    return tables;
}

constexpr PermuteTables kPermuteTables = permuteTables();

// The first `bytes` of a 64-byte vector (all of them from 64 on).
constexpr __mmask64 firstBytes(int32_t bytes) {
    return bytes >= kPermuteBytes ? ~__mmask64{0} : bytes <= 0 ? 0 : (__mmask64{1} << bytes) - 1;
}

struct PermuteIndices {
    __m512i gather[kPixelBytes];
    __m512i spread[kPixelBytes];
};

__attribute__((target(ZEVSEG_PERMUTE_TARGET))) PermuteIndices permuteIndices() {
    PermuteIndices indices{};
    for (int32_t i = 0; i < kPixelBytes; ++i) {
        indices.gather[i] = _mm512_loadu_si512(kPermuteTables.gather[i]);
        indices.spread[i] = _mm512_loadu_si512(kPermuteTables.spread[i]);
    }
    return indices;
}

__attribute__((target(ZEVSEG_PERMUTE_TARGET), always_inline)) inline void
splitStep(const uint8_t* pixels, uint8_t* const (&planes)[kPixelBytes], int32_t x, int32_t count,
          const PermuteIndices& indices) {
    const uint8_t* from = pixels + static_cast<intptr_t>(kPixelBytes) * x;
    __m512i vectors[kPixelBytes];
    for (int32_t v = 0; v < kPixelBytes; ++v) {
        vectors[v] = _mm512_maskz_loadu_epi8(firstBytes(kPixelBytes * count - v * kPermuteBytes),
                                             from + v * kPermuteBytes);
    }
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        const __m512i firstTwo = _mm512_permutex2var_epi8(vectors[0], indices.gather[c], vectors[1]);
        const __m512i values = _mm512_mask_permutexvar_epi8(firstTwo, kPermuteTables.fromThird[c],
                                                            indices.gather[c], vectors[2]);
        _mm512_mask_storeu_epi8(planes[c] + x, firstBytes(count), values);
    }
}

template <PixelStores kStores>
__attribute__((target(ZEVSEG_PERMUTE_TARGET), always_inline)) inline void
mergeStep(uint8_t* pixels, const uint8_t* const (&planes)[kPixelBytes], intptr_t x, int32_t count,
          const PermuteIndices& indices) {
    __m512i values[kPixelBytes];
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        values[c] = _mm512_maskz_loadu_epi8(firstBytes(count), planes[c] + x);
    }
    uint8_t* to = pixels + kPixelBytes * x;
    for (int32_t v = 0; v < kPixelBytes; ++v) {
        const __m512i firstTwo = _mm512_permutex2var_epi8(values[0], indices.spread[v], values[1]);
        const __m512i vector = _mm512_mask_permutexvar_epi8(firstTwo, kPermuteTables.ofThirdPlane[v],
                                                            indices.spread[v], values[2]);
        if constexpr (kStores == PixelStores::kStreamed) {
            _mm512_stream_si512(reinterpret_cast<__m512i*>(to + v * kPermuteBytes), vector);
        } else {
            _mm512_mask_storeu_epi8(to + v * kPermuteBytes,
                                    firstBytes(kPixelBytes * count - v * kPermuteBytes), vector);
        }
    }
}

// Pixels [0, count) of one run of pixels and its planes. Streamed, the
// run's first pixels go with cached stores up to the first pixel whose bytes
// start a cache line (3 being odd, one of any 64 pixels does), since
// streamed stores take aligned vectors, and the pixels from there in
// streamed steps.
template <PixelStores kStores>
__attribute__((target(ZEVSEG_PERMUTE_TARGET))) void mergeRun(uint8_t* pixels,
                                                             const uint8_t* const (&planesOfRun)[kPixelBytes],
                                                             intptr_t count, const PermuteIndices& indices) {
    // Held here, so that the stores do not make every step load them again.
    const uint8_t* const planes[] = {planesOfRun[0], planesOfRun[1], planesOfRun[2]};
    constexpr uintptr_t kInverseOfThree = 43; // 3 * 43 = 1 modulo 64
    const auto lineOffset = reinterpret_cast<uintptr_t>(pixels) % kPermuteBytes;
    const auto head =
        kStores == PixelStores::kStreamed
            ? static_cast<intptr_t>((kPermuteBytes - lineOffset) * kInverseOfThree % kPermuteBytes)
            : 0;
    intptr_t x = std::min(head, count);
    if (x > 0) {
        mergeStep<PixelStores::kCached>(pixels, planes, 0, static_cast<int32_t>(x), indices);
    }
    for (; x + kStepPixels <= count; x += kStepPixels) {
        mergeStep<kStores>(pixels, planes, x, kStepPixels, indices);
    }
    if (x < count) {
        mergeStep<PixelStores::kCached>(pixels, planes, x, static_cast<int32_t>(count - x), indices);
    }
    if constexpr (kStores == PixelStores::kStreamed) {
        _mm_sfence();
    }
}

__attribute__((target(ZEVSEG_PERMUTE_TARGET))) void splitPermuted(const BlockRows& at, int32_t width,
                                                                  int32_t rows) {
    const PermuteIndices indices = permuteIndices();
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* pixels = at.pixels + y * at.pixelRowBytes;
        uint8_t* const planes[] = {at.planes[0] + y * at.planeRowBytes, at.planes[1] + y * at.planeRowBytes,
                                   at.planes[2] + y * at.planeRowBytes};
        int32_t x = 0;
        for (; x + kStepPixels <= width; x += kStepPixels) {
            // A step's 64 pixels fill three lines.
            prefetchSplitPixels<kPixelBytes>(pixels + kPixelBytes * x);
            splitStep(pixels, planes, x, kStepPixels, indices);
        }
        if (x < width) {
            splitStep(pixels, planes, x, width - x, indices);
        }
    }
}

// Rows that follow each other without a gap, as a stripe's rows of the
// band and of its planes do, are merged as one run.
template <PixelStores kStores>
__attribute__((target(ZEVSEG_PERMUTE_TARGET))) void mergePermuted(const BlockRows& at, int32_t width,
                                                                  int32_t rows) {
    const PermuteIndices indices = permuteIndices();
    if (at.pixelRowBytes == intptr_t{kPixelBytes} * width && at.planeRowBytes == width) {
        const uint8_t* const planes[] = {at.planes[0], at.planes[1], at.planes[2]};
        mergeRun<kStores>(at.pixels, planes, intptr_t{width} * rows, indices);
        return;
    }
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* const planes[] = {at.planes[0] + y * at.planeRowBytes,
                                         at.planes[1] + y * at.planeRowBytes,
                                         at.planes[2] + y * at.planeRowBytes};
        mergeRun<kStores>(at.pixels + y * at.pixelRowBytes, planes, width, indices);
    }
}

bool permutesChosen(VectorUnits units) {
    return widestVectorsChosen(units) && __builtin_cpu_supports("avx512vbmi");
}
#endif

} // namespace

int32_t shufflePixelChannel(uint8_t* pixels, intptr_t pixelRowBytes, int32_t stored, uint8_t* plane,
                            intptr_t planeRowBytes, int32_t loaded, int32_t width, int32_t rows,
                            VectorUnits units) {
#ifdef ZEVSEG_WIDE_VECTORS
    if (wideVectorsChosen(units)) {
        return shuffleBlockPairs(pixels, pixelRowBytes, stored, plane, planeRowBytes, loaded, width, rows);
    }
#else
    static_cast<void>(units);
#endif
    return __builtin_cpu_supports("ssse3")
               ? shuffleBlocks(pixels, pixelRowBytes, stored, plane, planeRowBytes, loaded, width, rows)
               : 0;
}

int32_t movePixelChannels(PixelMove move, uint8_t* pixels, intptr_t pixelRowBytes,
                          uint8_t* const (&planes)[3], intptr_t planeRowBytes, int32_t width, int32_t rows,
                          VectorUnits units, PixelStores stores) {
    const BlockRows at{pixels, pixelRowBytes, planes, planeRowBytes};
    const int32_t blocks = width / kBlockPixels;
#ifdef ZEVSEG_WIDEST_VECTORS
    if (permutesChosen(units)) {
        if (move == PixelMove::kSplit) {
            splitPermuted(at, width, rows);
        } else {
            if (stores == PixelStores::kStreamed) {
                mergePermuted<PixelStores::kStreamed>(at, width, rows);
            } else {
                mergePermuted<PixelStores::kCached>(at, width, rows);
            }
        }
        return width;
    }
#else
    static_cast<void>(stores);
#endif
#ifdef ZEVSEG_WIDE_VECTORS
    if (wideVectorsChosen(units)) {
        if (move == PixelMove::kSplit) {
            splitBlockPairs(at, blocks, rows);
        } else {
            mergeBlockPairs(at, blocks, rows);
        }
        return blocks * kBlockPixels;
    }
#else
    static_cast<void>(units);
#endif
    if (!__builtin_cpu_supports("ssse3")) {
        return 0;
    }
    if (move == PixelMove::kSplit) {
        splitBlocks(at, blocks, rows);
    } else {
        mergeBlocks(at, blocks, rows);
    }
    return blocks * kBlockPixels;
}

int32_t splitPixelRow(const uint8_t* pixels, uint8_t* const (&planes)[3], int32_t width, VectorUnits units) {
    // The split only reads the pixels.
    return movePixelChannels(PixelMove::kSplit, const_cast<uint8_t*>(pixels), 0, planes, 0, width, 1, units);
}

#else

int32_t shufflePixelChannel(uint8_t*, intptr_t, int32_t, uint8_t*, intptr_t, int32_t, int32_t, int32_t,
                            VectorUnits) {
    return 0;
}

int32_t movePixelChannels(PixelMove, uint8_t*, intptr_t, uint8_t* const (&)[3], intptr_t, int32_t, int32_t,
                          VectorUnits, PixelStores) {
    return 0;
}

int32_t splitPixelRow(const uint8_t*, uint8_t* const (&)[3], int32_t, VectorUnits) { return 0; }

#endif

} // namespace zev
