#include "classify/colour_statistics.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cells/strip_sampling.h"
#include "classify/mask_erosion.h"
#include "classify/mask_rows.h"
#include "classify/tone_histograms.h"
#include "core/page_job.h"
#include "core/pool_block.h"
#include "zev_if.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef ZEVSEG_WIDEST_VECTORS
#include <immintrin.h>
#endif

namespace zev {
namespace {

constexpr int32_t kSampleChannels = 3;
constexpr uint32_t kMaxSample = 255;
// Full words of samples of three or six bytes are summed in periods of this
// many bytes: whole samples, whole words and whole vectors.
constexpr int32_t kSumPeriodBytes = 48;
constexpr uint32_t kPlaceSumLimit = 0xFFFF;
// Samples of the band, two pixels of three bytes each, make one mask byte's
// pixels a period; kPlacePixelBits gives each place its pixel's bit.
static_assert(kSumPeriodBytes == kMaskBitsPerByte * kInPlaceSampleBytes,
              "a mask byte's samples fill a period");
constexpr std::array<uint8_t, kSumPeriodBytes> kPlacePixelBits = [] {
    std::array<uint8_t, kSumPeriodBytes> bits{};
    for (int32_t place = 0; place < kSumPeriodBytes; ++place) {
        bits[place] = static_cast<uint8_t>(0x80u >> (place / kInPlaceSampleBytes));
    }
    return bits;
}();
// Below this many set pixels a word's samples are read one by one.
constexpr uint32_t kMaskedWordMinPixels = 16;

// Adds the bytes of a mask word's band samples whose pixels are set in the
// word to the place sums, a mask byte's pixels a period.
#ifdef __SSE2__
void addMaskedWord(const uint8_t* samples, uint64_t word, uint16_t* placeSums) {
    constexpr int32_t kVectorBytes = 16;
    constexpr int32_t kVectors = kSumPeriodBytes / kVectorBytes;
    __m128i pixelBits[kVectors];
    __m128i sums[2 * kVectors];
    for (int32_t v = 0; v < kVectors; ++v) {
        pixelBits[v] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPlacePixelBits.data() + v * kVectorBytes));
        sums[2 * v] = _mm_setzero_si128();
        sums[2 * v + 1] = _mm_setzero_si128();
    }
    const __m128i zero = _mm_setzero_si128();
    for (int32_t p = 0; p < kMaskWordBytes; ++p) {
        const auto pixels = static_cast<char>(word >> (kMaskWordPixels - kMaskBitsPerByte * (p + 1)));
        const __m128i broadcast = _mm_set1_epi8(pixels);
        for (int32_t v = 0; v < kVectors; ++v) {
            const __m128i kept = _mm_cmpeq_epi8(_mm_and_si128(broadcast, pixelBits[v]), pixelBits[v]);
            const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                    samples + p * kSumPeriodBytes + v * kVectorBytes)),
                                                kept);
            sums[2 * v] = _mm_add_epi16(sums[2 * v], _mm_unpacklo_epi8(bytes, zero));
            sums[2 * v + 1] = _mm_add_epi16(sums[2 * v + 1], _mm_unpackhi_epi8(bytes, zero));
        }
    }
    constexpr int32_t kSumLanes = kVectorBytes / static_cast<int32_t>(sizeof(uint16_t));
    for (int32_t k = 0; k < 2 * kVectors; ++k) {
        __m128i* at = reinterpret_cast<__m128i*>(placeSums + k * kSumLanes);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), sums[k]));
    }
}
#else
void addMaskedWord(const uint8_t* samples, uint64_t word, uint16_t* placeSums) {
    for (int32_t p = 0; p < kMaskWordBytes; ++p) {
        const auto pixels = static_cast<uint8_t>(word >> (kMaskWordPixels - kMaskBitsPerByte * (p + 1)));
        for (int32_t place = 0; place < kSumPeriodBytes; ++place) {
            const uint32_t sample = samples[p * kSumPeriodBytes + place];
            placeSums[place] = static_cast<uint16_t>(placeSums[place] +
                                                     ((pixels & kPlacePixelBits[place]) != 0 ? sample : 0));
        }
    }
}
#endif

#ifdef ZEVSEG_WIDEST_VECTORS
// A mask word's band samples fill this many vectors; vector c's byte j
// belongs to pixel (64 c + j) / 6, and to a channel by its place in the
// sample (the pixel beside it for places 3 ... 5).
constexpr int32_t kVectorBytes = 64;
constexpr int32_t kWordVectors = kMaskWordPixels * kInPlaceSampleBytes / kVectorBytes;

struct WordByteMasks {
    // Of each vector's bytes, the byte of the mask word (as stored, lowest
    // first) that holds its pixel, and the pixel's bit in it.
    alignas(kVectorBytes) uint8_t wordByte[kWordVectors][kVectorBytes];
    alignas(kVectorBytes) uint8_t pixelBit[kWordVectors][kVectorBytes];
    // Of each vector, the bytes of each channel.
    uint64_t channelBytes[kWordVectors][kSampleChannels];
};

constexpr WordByteMasks kWordByteMasks = [] {
    WordByteMasks masks{};
    for (int32_t c = 0; c < kWordVectors; ++c) {
        for (int32_t j = 0; j < kVectorBytes; ++j) {
            const int32_t place = c * kVectorBytes + j;
            const int32_t pixel = place / kInPlaceSampleBytes;
            masks.wordByte[c][j] = static_cast<uint8_t>(kMaskWordBytes - 1 - pixel / kMaskBitsPerByte);
            masks.pixelBit[c][j] = static_cast<uint8_t>(0x80u >> (pixel % kMaskBitsPerByte));
            const int32_t channel = place % kInPlaceSampleBytes;
            if (channel < kSampleChannels) {
                masks.channelBytes[c][channel] |= uint64_t{1} << j;
            }
        }
    }
    return masks;
}();

// Words with fewer set pixels have their samples read one by one.
constexpr uint32_t kMaskedVectorsMinPixels = 8;

// Adds the samples of a mask word's set pixels to the channel sums: the
// word's band samples are read as vectors whose bytes are kept by their
// pixel's bit and channel, and summed in groups of eight bytes. The loads
// leave out the bytes they do not keep, so a word at the row's end needs
// no care.
__attribute__((target(ZEVSEG_WIDEST_TARGET))) void addMaskedVectors(const uint8_t* samples, uint64_t word,
                                                                    __m512i (&channelSums)[kSampleChannels]) {
    const __m512i pixels = _mm512_set1_epi64(static_cast<long long>(word));
    for (int32_t c = 0; c < kWordVectors; ++c) {
        const __m512i wordByte = _mm512_load_si512(kWordByteMasks.wordByte[c]);
        const __m512i pixelBit = _mm512_load_si512(kWordByteMasks.pixelBit[c]);
        const __mmask64 kept = _mm512_test_epi8_mask(_mm512_shuffle_epi8(pixels, wordByte), pixelBit);
        for (int32_t channel = 0; channel < kSampleChannels; ++channel) {
            const __m512i bytes = _mm512_maskz_loadu_epi8(kept & kWordByteMasks.channelBytes[c][channel],
                                                          samples + c * kVectorBytes);
            channelSums[channel] =
                _mm512_add_epi64(channelSums[channel], _mm512_sad_epu8(bytes, _mm512_setzero_si512()));
        }
    }
}

__attribute__((target(ZEVSEG_WIDEST_TARGET))) uint64_t sumOfLanes(const __m512i& sums) {
    constexpr int32_t kLanes = kVectorBytes / static_cast<int32_t>(sizeof(uint64_t));
    alignas(kVectorBytes) uint64_t lanes[kLanes];
    _mm512_store_si512(lanes, sums);
    uint64_t sum = 0;
    for (const uint64_t lane : lanes) {
        sum += lane;
    }
    return sum;
}

// sumMaskedColours over the band's samples, exact in 64 bits.
__attribute__((target(ZEVSEG_WIDEST_TARGET), flatten)) uint32_t
sumBandColours(const ImageView& strip, const MaskRows& maskRows, ColourSums* sums, int32_t x0, int32_t y0) {
    __m512i channelSums[kSampleChannels];
    for (__m512i& sum : channelSums) {
        sum = _mm512_setzero_si512();
    }
    uint64_t scalarSums[kSampleChannels] = {};
    uint32_t added = 0;
    forEachMaskWord(maskRows, strip, x0, y0, [&](uint64_t word, int32_t, int32_t, const uint8_t* samples) {
        const uint32_t setPixels = setBitsOf(word);
        added += setPixels;
        if (setPixels >= kMaskedVectorsMinPixels) {
            addMaskedVectors(samples, word, channelSums);
            return;
        }
        forEachSetPixel(word, samples, kInPlaceSampleBytes, [&](const uint8_t* sample) {
            for (int32_t channel = 0; channel < kSampleChannels; ++channel) {
                scalarSums[channel] += sample[channel];
            }
        });
    });
    sums->blue += scalarSums[0] + sumOfLanes(channelSums[0]);
    sums->green += scalarSums[1] + sumOfLanes(channelSums[1]);
    sums->red += scalarSums[2] + sumOfLanes(channelSums[2]);
    return added;
}
#endif

// Two erosions leave nothing of a box narrower or lower than this.
constexpr int32_t kTwiceErodedMinEdge = 5;

uint64_t maskBytes(const Region& region) {
    return static_cast<uint64_t>(maskRowBytes(region.width)) * static_cast<uint64_t>(region.height);
}

// Counted eight bytes at a time.
uint32_t countSetBits(const Region& region) {
    uint32_t count = 0;
    const uint64_t bytes = maskBytes(region);
    uint64_t i = 0;
    for (; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, region.mask + i, sizeof word);
        count += setBitsOf(word);
    }
    for (; i < bytes; ++i) {
        count += setBitsOf(region.mask[i]);
    }
    return count;
}

// 256 for every 16 x 16 tile of the mask that holds a set bit. Within a row,
// bytes pair up into tiles of 16 columns; a row's odd last byte is a tile
// of its own.
int32_t countOccupiedTiles(const Region& region, MemPool* pool, uint32_t* tileArea) {
    const int32_t rowBytes = maskRowBytes(region.width);
    PoolArray<uint8_t> groupBits(pool, static_cast<uint64_t>(rowBytes));
    if (!groupBits) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    uint32_t tiles = 0;
    for (int32_t groupTop = 0; groupTop < region.height; groupTop += kCoverageTileEdge) {
        // The bytes collect the OR of up to 16 rows; without clearing, a tile would inherit bits
        // from the group above it.
        std::memset(groupBits.data(), 0, groupBits.size());
        const int32_t groupEnd = std::min(groupTop + kCoverageTileEdge, region.height);
        for (int32_t y = groupTop; y < groupEnd; ++y) {
            const uint8_t* row = region.mask + static_cast<intptr_t>(y) * rowBytes;
            for (int32_t b = 0; b < rowBytes; ++b) {
                groupBits[b] |= row[b];
            }
        }
        // A row of 5 bytes gives three tiles: bytes 0 and 1, bytes 2 and 3, and byte 4 alone.
        // Partial tiles count in full, so a 20 x 20 box can reach 4 x 256 = 1024, more than its
        // own 400 pixels.
        for (int32_t b = 0; b < rowBytes; b += 2) {
            const uint8_t pair = b + 1 < rowBytes ? groupBits[b] | groupBits[b + 1] : groupBits[b];
            tiles += pair != 0 ? 1 : 0;
        }
    }
    *tileArea = tiles * kCoverageTileArea;
    return ZEV_IF_OK;
}

// Where a region's rows meet the strip starting at half-resolution row s.
struct StripPlacement {
    int32_t firstStripRow;
    int32_t rows;
    int32_t firstMaskRow;
};

// Expects a region that meetsStrip accepted; otherwise rows can be zero or negative. For s = 32, a
// region with top 10 and height 30 enters at strip row 0 with mask row 22 and has 8 rows left,
// while one with top 40 starts at strip row 8 with mask row 0.
StripPlacement placeInStrip(const Region& region, int32_t s) {
    if (region.top < s) {
        return {0, std::min(region.top + region.height - s, kStatisticsStripRows), s - region.top};
    }
    return {region.top - s, std::min(kStatisticsStripRows - (region.top - s), region.height), 0};
}

bool meetsStrip(const Region& region, int32_t s) {
    // The sums are made in 64 bits so that they cannot wrap. A region with top 10 and height 22
    // ends just before row 32 and does not meet the strip that starts there.
    const int64_t top = region.top;
    return top < int64_t{s} + kStatisticsStripRows && top + region.height > s;
}

// Luminance over the mask rows of the strip, colour differences over the
// same rows of the twice-eroded mask.
int32_t enterCandidateStrip(const Region& region, const ImageView* strip, const StripPlacement& place,
                            MemPool* pool, CandidateTones* tones) {
    const MaskRows maskRows{region.mask, region.width, place.firstMaskRow, place.rows};
    if (region.width < kTwiceErodedMinEdge || region.height < kTwiceErodedMinEdge) {
        addLumaSamples(&maskRows, strip, region.left, place.firstStripRow, &tones->luma);
        return ZEV_IF_OK;
    }
    PoolArray<uint8_t> erodedOnce(pool, maskBytes(region));
    if (!erodedOnce) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> erodedTwice(pool, maskBytes(region));
    if (!erodedTwice) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // Only the strip's rows of the twice-eroded mask are read, and they
    // depend on one further row either side of the once-eroded one, so the
    // work follows the strip rather than the whole mask.
    const int32_t onceFirst = place.firstMaskRow - 1;
    const int32_t onceRows = place.rows + 2;
    erodeMaskRows(region.width, region.height, region.mask, onceFirst, onceRows, erodedOnce.data());
    erodeMaskRows(region.width, region.height, erodedOnce.data(), place.firstMaskRow, place.rows,
                  erodedTwice.data());
    addCandidateSamples(&maskRows, erodedTwice.data(), strip, region.left, place.firstStripRow, tones);
    erodedOnce.reset();
    erodedTwice.reset();
    return ZEV_IF_OK;
}

// A region is measured in the strips from its first one as long as it meets
// them; once it misses one, it meets no later one either.
int32_t firstStripOf(const Region& region) {
    return region.top / kStatisticsStripRows * kStatisticsStripRows;
}

// The region's samples in the strip from half-resolution row s: a
// candidate's to tones, another region's to sums.
int32_t measureRegionStrip(PageJob* job, const Region& region, int32_t s, ColourSums* sums,
                           CandidateTones* tones) {
    const ImageView strip = bandSamples(*job, s, kStatisticsStripRows);
    const StripPlacement place = placeInStrip(region, s);
    if (region.subkind == kSubkindCandidate) {
        return enterCandidateStrip(region, &strip, place, job->pool, tones);
    }
    const MaskRows maskRows{region.mask, region.width, place.firstMaskRow, place.rows};
    sumMaskedColours(&strip, &maskRows, sums, region.left, place.firstStripRow);
    return ZEV_IF_OK;
}

constexpr RgbColour kWhiteColour = {kWhite, kWhite, kWhite};

} // namespace

int32_t countMaskPixels(PageJob* job) {
    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        if (region.kind == kKindFree) {
            continue;
        }
        region.pixelCount = countSetBits(region);
        const uint64_t boxArea = static_cast<uint64_t>(region.width) * static_cast<uint64_t>(region.height);
        // The order of the tests matters: a box of 15 x 17 = 255 pixels gets its own area as
        // coverage even if it is a background, while one of 16 x 16 goes on to the cases below.
        if (boxArea < kCoverageTileArea) {
            region.coverage = static_cast<uint32_t>(boxArea);
        } else if (region.subkind == kSubkindBackground) {
            region.coverage = region.pixelCount;
        } else {
            const int32_t status = countOccupiedTiles(region, job->pool, &region.coverage);
            if (status != ZEV_IF_OK) {
                return status;
            }
        }
    }
    return ZEV_IF_OK;
}

RgbColour meanColourOf(const ColourSums& sums, uint32_t pixelCount) {
    if (pixelCount == 0) {
        return {0, 0, 0};
    }
    return {static_cast<uint8_t>(sums.red / pixelCount), static_cast<uint8_t>(sums.green / pixelCount),
            static_cast<uint8_t>(sums.blue / pixelCount)};
}

uint32_t sumMaskedColours(const ImageView* strip, const MaskRows* maskRows, ColourSums* sums, int32_t x0,
                          int32_t y0, VectorUnits units) {
#ifdef ZEVSEG_WIDEST_VECTORS
    if (strip->elementBytes == kInPlaceSampleBytes && widestVectorsChosen(units)) {
        return sumBandColours(*strip, *maskRows, sums, x0, y0);
    }
#else
    static_cast<void>(units);
#endif
    uint64_t blue = 0;
    uint64_t green = 0;
    uint64_t red = 0;
    uint32_t added = 0;
    const auto visit = [&](const uint8_t* sample) {
        blue += sample[0];
        green += sample[1];
        red += sample[2];
        ++added;
    };
    const intptr_t step = strip->elementBytes;
    if (step % kSampleChannels != 0 || kSumPeriodBytes % step != 0) {
        forEachMaskedSample(*maskRows, *strip, x0, y0, visit);
    } else {
        // The bytes of full words are summed whole into 16-bit sums by their
        // place in a period of whole samples, and the places of each channel
        // are added up before a sum could wrap.
        uint16_t placeSums[kSumPeriodBytes] = {};
        int32_t wordsInPlaceSums = 0;
        const intptr_t periods = kMaskWordPixels * step / kSumPeriodBytes;
        const int32_t wordsBeforeWrap =
            static_cast<int32_t>(kPlaceSumLimit / (static_cast<uint32_t>(periods) * kMaxSample));
        const auto addPlaceSums = [&] {
            for (intptr_t sample = 0; sample < kSumPeriodBytes; sample += step) {
                blue += placeSums[sample];
                green += placeSums[sample + 1];
                red += placeSums[sample + 2];
            }
            std::memset(placeSums, 0, sizeof placeSums);
            wordsInPlaceSums = 0;
        };
        const auto enteredWord = [&] {
            if (++wordsInPlaceSums == wordsBeforeWrap) {
                addPlaceSums();
            }
        };
        // Words of band samples (a mask byte a period) that lie within the
        // rows and hold enough set pixels are summed whole too, each byte
        // kept or cleared by its pixel's bit.
        const bool bytePeriods = step == kInPlaceSampleBytes;
        forEachMaskWord(*maskRows, *strip, x0, y0,
                        [&](uint64_t word, int32_t, int32_t b, const uint8_t* samples) {
                            if (word == ~uint64_t{0}) {
                                for (intptr_t p = 0; p < periods; ++p) {
                                    for (int32_t place = 0; place < kSumPeriodBytes; ++place) {
                                        placeSums[place] = static_cast<uint16_t>(
                                            placeSums[place] + samples[p * kSumPeriodBytes + place]);
                                    }
                                }
                                added += kMaskWordPixels;
                                enteredWord();
                                return;
                            }
                            const uint32_t setPixels = setBitsOf(word);
                            if (bytePeriods && setPixels >= kMaskedWordMinPixels &&
                                b * kMaskBitsPerByte + kMaskWordPixels <= maskRows->width) {
                                addMaskedWord(samples, word, placeSums);
                                added += setPixels;
                                enteredWord();
                                return;
                            }
                            forEachSetPixel(word, samples, step, visit);
                        });
        addPlaceSums();
    }
    sums->blue += blue;
    sums->green += green;
    sums->red += red;
    return added;
}

int32_t measureRegionStrips(PageJob* job, const Region& region, ColourSums* sums, CandidateTones* tones) {
    const int32_t bandHalfRows = job->bandRows / 2;
    for (int32_t s = firstStripOf(region); s < bandHalfRows && meetsStrip(region, s);
         s += kStatisticsStripRows) {
        const int32_t status = measureRegionStrip(job, region, s, sums, tones);
        if (status != ZEV_IF_OK) {
            return status;
        }
    }
    return ZEV_IF_OK;
}

void releaseLumaHistograms(PageJob* job) {
    poolFree(job->pool, job->lumaHistograms);
    job->lumaHistograms = nullptr;
}

int32_t measureRegionColours(PageJob* job) {
    releaseLumaHistograms(job);
    Region* regions = job->regions;
    const int32_t count = std::max(job->regionCount, 0);
    const auto isCandidate = [](const Region& region) {
        return region.kind != kKindFree && region.subkind == kSubkindCandidate;
    };
    const auto candidates = static_cast<uint64_t>(std::count_if(regions, regions + count, isCandidate));
    PoolArray<ToneHistogram> lumaHistograms(job->pool, candidates);
    if (!lumaHistograms) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<CandidateTones> tones(job->pool, candidates);
    if (!tones) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<ColourSums> sums(job->pool, static_cast<uint64_t>(count));
    if (!sums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    int32_t status = countMaskPixels(job);
    if (status != ZEV_IF_OK) {
        return status;
    }
    // The regions in the order of their first strips, and the regions with
    // rows in the strip at hand.
    PoolArray<int32_t> schedule(job->pool, 2 * static_cast<uint64_t>(count));
    if (!schedule) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    int32_t* const byFirstStrip = schedule.data();
    int32_t* const inStrip = schedule.data() + count;
    int32_t scheduled = 0;
    int32_t nextHistogram = 0;
    for (int32_t i = 0; i < count; ++i) {
        Region& region = regions[i];
        if (region.kind == kKindFree) {
            continue;
        }
        if (isCandidate(region)) {
            clearCandidateTones(&tones[static_cast<size_t>(nextHistogram)]);
            region.lumaHistogram = nextHistogram++;
        } else {
            sums[static_cast<size_t>(i)] = ColourSums{};
        }
        byFirstStrip[scheduled++] = i;
    }
    std::sort(byFirstStrip, byFirstStrip + scheduled, [regions](int32_t a, int32_t b) {
        return firstStripOf(regions[a]) < firstStripOf(regions[b]);
    });
    // Strip by strip, every region with rows in it: the regions that share a
    // strip's samples find them in the cache rather than in memory. A region
    // joins at its first strip and leaves at the first it does not meet.
    const int32_t bandHalfRows = job->bandRows / 2;
    int32_t joined = 0;
    int32_t stripRegions = 0;
    int32_t s = scheduled > 0 ? firstStripOf(regions[byFirstStrip[0]]) : bandHalfRows;
    while (s < bandHalfRows) {
        while (joined < scheduled && firstStripOf(regions[byFirstStrip[joined]]) == s) {
            inStrip[stripRegions++] = byFirstStrip[joined++];
        }
        int32_t staying = 0;
        for (int32_t k = 0; k < stripRegions; ++k) {
            const int32_t i = inStrip[k];
            const Region& region = regions[i];
            if (!meetsStrip(region, s)) {
                continue;
            }
            CandidateTones* regionTones =
                isCandidate(region) ? &tones[static_cast<size_t>(region.lumaHistogram)] : nullptr;
            status = measureRegionStrip(job, region, s, &sums[static_cast<size_t>(i)], regionTones);
            if (status != ZEV_IF_OK) {
                return status;
            }
            inStrip[staying++] = i;
        }
        stripRegions = staying;
        if (stripRegions == 0 && joined == scheduled) {
            break;
        }
        // Strips that no region meets are passed over.
        s = stripRegions > 0 ? s + kStatisticsStripRows : firstStripOf(regions[byFirstStrip[joined]]);
    }
    for (int32_t i = 0; i < count; ++i) {
        Region& region = regions[i];
        if (isCandidate(region)) {
            const CandidateTones& measured = tones[static_cast<size_t>(region.lumaHistogram)];
            measureColourSpreads(&region, measured);
            lumaHistograms[static_cast<size_t>(region.lumaHistogram)] = measured.luma;
        } else if (region.kind != kKindFree) {
            region.meanColour = meanColourOf(sums[static_cast<size_t>(i)], region.pixelCount);
        }
    }
    sums.reset();
    tones.reset();
    job->lumaHistograms = lumaHistograms.release();

    for (int32_t i = 0; i < count; ++i) {
        Region& region = regions[i];
        if (isCandidate(region)) {
            region.bgColour = region.parent >= 0 ? regions[region.parent].meanColour : kWhiteColour;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
