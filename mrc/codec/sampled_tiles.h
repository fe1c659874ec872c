// The tiles the coders' choices are measured on, so that choosing costs a
// fraction of coding: every kSampledTileEvery-th whole tile of kSampleTile
// pixels square (one 4:2:0 block of the JPEG coder), spread over the image's
// rows and columns.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zevseg::mrc {

constexpr int kSampleTile = 16;
constexpr int kSampledTileEvery = 8;
// Tile (x, y) is in the sample when (x + kTileRowShift * y) is a multiple of
// kSampledTileEvery: successive tile rows start at other columns, so that a
// picture's columns are all sampled whatever its width.
constexpr int kTileRowShift = 3;
// An image with fewer whole tiles than this many samples' worth is
// measured whole: a few tiles would not stand for it.
constexpr size_t kFewestSampledTiles = 16;

// The sampled tiles of a width × height image (column, row), row by row;
// none when there are too few to stand for it.
inline std::vector<std::pair<int, int>> sampledTiles(int width, int height) {
    std::vector<std::pair<int, int>> tiles;
    for (int ty = 0; ty < height / kSampleTile; ++ty) {
        for (int tx = 0; tx < width / kSampleTile; ++tx) {
            if ((tx + kTileRowShift * ty) % kSampledTileEvery == 0) {
                tiles.emplace_back(tx, ty);
            }
        }
    }
    if (tiles.size() < kFewestSampledTiles) {
        tiles.clear();
    }
    return tiles;
}

} // namespace zevseg::mrc
