// Moving the channels of rows of three-byte pixels to and from rows of one
// byte per pixel, sixteen pixels per step with byte shuffles on processors
// that have them (SSSE3, checked when called), for the pre-filter's passes
// between the band and its contiguous channel planes and the split of each
// arriving line into them.
#pragma once

#include <cstdint>

#include "core/vector_units.h"

namespace zev {

// No channel is written or read.
constexpr int32_t kNoChannel = -1;

// For the first pixels of each of `rows` rows of `width` three-byte pixels
// (rows pixelRowBytes apart, plane rows planeRowBytes apart): writes the
// plane byte of pixel x into its channel `stored`, then reads its channel
// `loaded` into the plane byte (either may be kNoChannel; when both name the
// same channel the plane reads what it wrote). Returns the number of pixels
// done in every row, a multiple of 16, or 0 on processors without byte
// shuffles; the caller moves the rest. With AVX2 two blocks go per step.
int32_t shufflePixelChannel(uint8_t* pixels, intptr_t pixelRowBytes, int32_t stored, uint8_t* plane,
                            intptr_t planeRowBytes, int32_t loaded, int32_t width, int32_t rows,
                            VectorUnits units = VectorUnits::kWidest);

// Between the three channels of three-byte pixels and three planes, each
// pixel's channel c being byte x of row y of planes[c].
enum class PixelMove { kSplit, kMerge };

// How the merge writes the pixels: through the cache, or streamed past it
// in whole cache lines that are not read first (in the AVX-512 build; the
// others write through the cache), for pixels no one reads again soon.
enum class PixelStores { kCached, kStreamed };

// kSplit writes channel c of the first pixels of each of `rows` rows into
// planes[c]; kMerge writes the planes' bytes into every channel of those
// pixels. Returns the number of pixels done in every row as
// shufflePixelChannel does, or all of them with AVX-512 byte permutes
// (VBMI, 64 pixels per step); the caller moves the rest.
int32_t movePixelChannels(PixelMove move, uint8_t* pixels, intptr_t pixelRowBytes,
                          uint8_t* const (&planes)[3], intptr_t planeRowBytes, int32_t width, int32_t rows,
                          VectorUnits units = VectorUnits::kWidest,
                          PixelStores stores = PixelStores::kCached);

// kSplit of one row whose pixels are only read, such as a host's line.
int32_t splitPixelRow(const uint8_t* pixels, uint8_t* const (&planes)[3], int32_t width,
                      VectorUnits units = VectorUnits::kWidest);

} // namespace zev
