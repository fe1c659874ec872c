// Region mask rows walked a mask word at a time over the samples they
// select.
#pragma once

#include <bit>
#include <cstdint>

#include "core/image_view.h"
#include "core/mask_words.h"
#include "core/region.h"

namespace zev {

// Rows firstRow ... firstRow + rows - 1 of the mask of a box `width` pixels
// wide.
struct MaskRows {
    const uint8_t* mask;
    int32_t width;
    int32_t firstRow;
    int32_t rows;
};

constexpr intptr_t kCacheLineBytes = 64;

// The up to 64 pixels of a mask row from byte b as a word, the first pixel
// most significant; pixels at and beyond `width` read as clear.
inline uint64_t maskWordAt(const uint8_t* row, int32_t b, int32_t width) {
    const int32_t pixels = width - b * kMaskBitsPerByte;
    if (pixels >= kMaskWordPixels) {
        return loadMaskWord(row + b);
    }
    uint64_t word = 0;
    const int32_t bytes = (pixels + kMaskBitsPerByte - 1) / kMaskBitsPerByte;
    for (int32_t k = 0; k < bytes; ++k) {
        word = (word << kMaskBitsPerByte) | row[b + k];
    }
    word <<= (kMaskWordBytes - bytes) * kMaskBitsPerByte;
    return word & ~(~uint64_t{0} >> pixels);
}

// Set bits of a word by summing neighbouring counts of ever wider fields:
// without a population-count instruction in the default build,
// std::popcount is a library call per word.
inline uint32_t setBitsOf(uint64_t word) {
    constexpr uint64_t kEveryOtherBit = 0x5555555555555555u;
    constexpr uint64_t kEveryOtherPair = 0x3333333333333333u;
    constexpr uint64_t kEveryOtherNibble = 0x0F0F0F0F0F0F0F0Fu;
    constexpr uint64_t kByteSumMultiplier = 0x0101010101010101u;
    constexpr int32_t kTopByteShift = 56;
    word -= (word >> 1) & kEveryOtherBit;
    word = (word & kEveryOtherPair) + ((word >> 2) & kEveryOtherPair);
    word = (word + (word >> 4)) & kEveryOtherNibble;
    return static_cast<uint32_t>((word * kByteSumMultiplier) >> kTopByteShift);
}

// Asks for the cache line of `samples` ahead of its reading.
inline void prefetchSamples(const uint8_t* samples) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(samples);
#else
    static_cast<void>(samples);
#endif
}

// Calls visitWord(word, y, b, samples) for every mask word of the rows that
// holds a set pixel: word holds the up to 64 pixels of row y (counted from
// the first of the rows) from mask byte b, the first most significant, and
// samples points at the strip element of its first pixel, the others
// following elementBytes apart. Whole words are looked at, so clear
// stretches cost little.
template <typename VisitWord>
void forEachMaskWord(const MaskRows& rows, const ImageView& strip, int32_t x0, int32_t y0,
                     VisitWord&& visitWord) {
    const int32_t rowBytes = maskRowBytes(rows.width);
    const intptr_t step = strip.elementBytes;
    const intptr_t sampleRowBytes = static_cast<intptr_t>(strip.rowStride) * step;
    const intptr_t wordSampleBytes = kMaskWordPixels * step;
    for (int32_t y = 0; y < rows.rows; ++y) {
        const uint8_t* maskRow = rows.mask + (static_cast<intptr_t>(rows.firstRow) + y) * rowBytes;
        const uint8_t* rowSamples = viewElement(strip, x0, y0 + y);
        const bool rowBelow = y + 1 < rows.rows;
        for (int32_t b = 0; b < rowBytes; b += kMaskWordBytes) {
            const uint64_t word = maskWordAt(maskRow, b, rows.width);
            if (word == 0) {
                continue;
            }
            const uint8_t* samples = rowSamples + static_cast<intptr_t>(b) * kMaskBitsPerByte * step;
            // The samples below are read next, on a large page mostly from
            // memory beyond the caches: they are asked for a row ahead.
            if (rowBelow) {
                for (intptr_t line = 0; line < wordSampleBytes; line += kCacheLineBytes) {
                    prefetchSamples(samples + sampleRowBytes + line);
                }
            }
            visitWord(word, y, b, samples);
        }
    }
}

// Calls visit(samples + k * step) for every set pixel k of a mask word (the
// first pixel most significant), lowest bit first, each step clearing one
// bit, which keeps the steps from waiting on each other's bit search.
template <typename Visit>
void forEachSetPixel(uint64_t word, const uint8_t* samples, intptr_t step, Visit&& visit) {
    while (word != 0) {
        visit(samples + (kMaskWordPixels - 1 - std::countr_zero(word)) * step);
        word &= word - 1;
    }
}

// Calls visit(sample) once for every set pixel (x, y) of the rows, with
// sample pointing at element (x0 + x, y0 + y) of the strip, in no given
// order, except that the 64 pixels of a word whose pixels are all set go to
// visitWord(samples, step) at once: samples points at the first one's
// element, the others following step bytes apart.
template <typename Visit, typename VisitWord>
void forEachMaskedWord(const MaskRows& rows, const ImageView& strip, int32_t x0, int32_t y0, Visit&& visit,
                       VisitWord&& visitWord) {
    const intptr_t step = strip.elementBytes;
    forEachMaskWord(rows, strip, x0, y0, [&](uint64_t word, int32_t, int32_t, const uint8_t* samples) {
        if (word == ~uint64_t{0}) {
            visitWord(samples, step);
        } else {
            forEachSetPixel(word, samples, step, visit);
        }
    });
}

// forEachMaskedWord with every pixel of a full word visited on its own.
template <typename Visit>
void forEachMaskedSample(const MaskRows& rows, const ImageView& strip, int32_t x0, int32_t y0,
                         Visit&& visit) {
    forEachMaskedWord(rows, strip, x0, y0, visit, [&](const uint8_t* samples, intptr_t step) {
        for (int32_t k = 0; k < kMaskWordPixels; ++k) {
            visit(samples + k * step);
        }
    });
}

} // namespace zev
