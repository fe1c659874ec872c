#include "background_map.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zevseg::mrc {

namespace {

constexpr double kTileInches = 0.1;
// A tile's background is the mean of its lightest samples: between strokes
// of text these are paper.
constexpr int kLightestShare = 25; // percent
// A paper tile has at least this share of samples within kPaperSpread levels
// of its background; pictures and dense dark areas have fewer.
constexpr int kMinPaperShare = 50; // percent
constexpr int kPaperSpread = 32;
// Seeds of the paper: tiles within this many levels of the page's paper in
// every channel.
constexpr int kSeedTolerance = 16;
// Neighbouring paper tiles differ by at most this many levels in a channel:
// lighting changes slowly, the edge of a box or picture does not.
constexpr int kStepTolerance = 8;
// Paper under uneven light keeps its hue: after scaling the page's paper to
// a tile's brightness, no channel is further off than this.
constexpr int kHueTolerance = 16;
// Paper is never darker than this share of the page's paper.
constexpr int kMinPaperBrightness = 45; // percent
// Tiles with fewer samples outside a border than this share are border.
constexpr int kMinOpenShare = 50; // percent

// Brightness histograms of a tile have bins of 4 levels.
constexpr int kBinShift = 2;
constexpr int kBins = 256 >> kBinShift;

struct TileStats {
    std::array<float, 3> background{};
    int luma = 0;
    int paperShare = 0; // percent
    bool border = false;
};

TileStats measureTile(const ReducedPage& page, const std::vector<uint8_t>& border, int x0, int y0, int size) {
    TileStats stats;
    const int x1 = std::min(page.width, x0 + size);
    const int y1 = std::min(page.height, y0 + size);
    std::array<int, kBins> histogram{};
    int open = 0;
    for (int y = y0; y < y1; ++y) {
        const size_t row = page.index(0, y);
        for (int x = x0; x < x1; ++x) {
            if (border[row + x] == 0) {
                ++histogram[page.luma[row + x] >> kBinShift];
                ++open;
            }
        }
    }
    const int all = (x1 - x0) * (y1 - y0);
    if (open * 100 < all * kMinOpenShare) {
        stats.border = true;
        return stats;
    }
    // The bin from which the lightest kLightestShare of the samples start.
    int from = kBins - 1;
    for (int taken = histogram[from]; from > 0 && taken * 100 < open * kLightestShare;) {
        taken += histogram[--from];
    }
    const int fromLevel = from << kBinShift;
    std::array<int, 3> sum{};
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        const size_t row = page.index(0, y);
        for (int x = x0; x < x1; ++x) {
            const size_t i = row + x;
            if (border[i] == 0 && page.luma[i] >= fromLevel) {
                sum[0] += page.red[i];
                sum[1] += page.green[i];
                sum[2] += page.blue[i];
                ++n;
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        stats.background[c] = static_cast<float>(sum[c]) / static_cast<float>(n);
    }
    stats.luma = luma(static_cast<int>(stats.background[0]), static_cast<int>(stats.background[1]),
                      static_cast<int>(stats.background[2]));
    int near = 0;
    for (int bin = std::max(0, (stats.luma - kPaperSpread) >> kBinShift); bin < kBins; ++bin) {
        near += histogram[bin];
    }
    stats.paperShare = near * 100 / open;
    return stats;
}

bool paperLike(const TileStats& t, const Paper& paper) {
    if (t.border || t.paperShare < kMinPaperShare || t.luma * 100 < paper.luma * kMinPaperBrightness) {
        return false;
    }
    const float scale = static_cast<float>(t.luma) / static_cast<float>(std::max(1, paper.luma));
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(t.background[c] - scale * static_cast<float>(paper.rgb[c])) > kHueTolerance) {
            return false;
        }
    }
    return true;
}

bool isSeed(const TileStats& t, const Paper& paper) {
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(t.background[c] - static_cast<float>(paper.rgb[c])) > kSeedTolerance) {
            return false;
        }
    }
    return true;
}

bool smallStep(const TileStats& a, const TileStats& b) {
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(a.background[c] - b.background[c]) > kStepTolerance) {
            return false;
        }
    }
    return true;
}

// Gives every tile without a value the mean of its valued neighbours, ring
// by ring from the paper inwards, then smooths the map over 3 × 3 tiles.
void fillAndSmooth(BackgroundMap& map, std::vector<uint8_t> known) {
    const int cols = map.columns;
    const int rows = map.rows;
    std::vector<float> next = map.rgb;
    std::vector<uint8_t> nextKnown = known;
    for (bool grew = true; grew;) {
        grew = false;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                const size_t i = static_cast<size_t>(y) * cols + x;
                if (known[i] != 0) {
                    continue;
                }
                std::array<float, 3> sum{};
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        const int ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) {
                            continue;
                        }
                        const size_t j = static_cast<size_t>(ny) * cols + nx;
                        if (known[j] != 0) {
                            for (int c = 0; c < 3; ++c) {
                                sum[c] += map.rgb[3 * j + c];
                            }
                            ++n;
                        }
                    }
                }
                if (n > 0) {
                    for (int c = 0; c < 3; ++c) {
                        next[3 * i + c] = sum[c] / static_cast<float>(n);
                    }
                    nextKnown[i] = 1;
                    grew = true;
                }
            }
        }
        map.rgb = next;
        known = nextKnown;
    }
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            std::array<float, 3> sum{};
            int n = 0;
            for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny) {
                for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) {
                    const size_t j = static_cast<size_t>(ny) * cols + nx;
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += map.rgb[3 * j + c];
                    }
                    ++n;
                }
            }
            const size_t i = static_cast<size_t>(y) * cols + x;
            for (int c = 0; c < 3; ++c) {
                next[3 * i + c] = sum[c] / static_cast<float>(n);
            }
        }
    }
    map.rgb = std::move(next);
}

} // namespace

BackgroundMap buildBackgroundMap(const ReducedPage& page, const std::vector<uint8_t>& border,
                                 const Paper& paper) {
    BackgroundMap map;
    map.tileSize = std::max(2, static_cast<int>(kTileInches * page.dpi + 0.5));
    map.columns = (page.width + map.tileSize - 1) / map.tileSize;
    map.rows = (page.height + map.tileSize - 1) / map.tileSize;
    const size_t count = static_cast<size_t>(map.columns) * static_cast<size_t>(map.rows);
    std::vector<TileStats> tiles(count);
    for (int ty = 0; ty < map.rows; ++ty) {
        for (int tx = 0; tx < map.columns; ++tx) {
            tiles[static_cast<size_t>(ty) * map.columns + tx] =
                measureTile(page, border, tx * map.tileSize, ty * map.tileSize, map.tileSize);
        }
    }

    // The paper spreads from its seeds through small steps between paper-like tiles.
    map.isPaper.assign(count, 0);
    std::vector<size_t> stack;
    for (size_t i = 0; i < count; ++i) {
        if (map.isPaper[i] == 0 && paperLike(tiles[i], paper) && isSeed(tiles[i], paper)) {
            map.isPaper[i] = 1;
            stack.push_back(i);
        }
    }
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const int x = static_cast<int>(i % static_cast<size_t>(map.columns));
        const int y = static_cast<int>(i / static_cast<size_t>(map.columns));
        const std::array<std::array<int, 2>, 4> steps = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
        for (const auto& step : steps) {
            const int nx = x + step[0];
            const int ny = y + step[1];
            if (nx < 0 || ny < 0 || nx >= map.columns || ny >= map.rows) {
                continue;
            }
            const size_t j = static_cast<size_t>(ny) * map.columns + nx;
            if (map.isPaper[j] == 0 && paperLike(tiles[j], paper) && smallStep(tiles[i], tiles[j])) {
                map.isPaper[j] = 1;
                stack.push_back(j);
            }
        }
    }

    map.rgb.assign(3 * count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        if (map.isPaper[i] != 0) {
            ++map.paperTiles;
            for (int c = 0; c < 3; ++c) {
                map.rgb[3 * i + c] = tiles[i].background[c];
            }
        } else if (!tiles[i].border) {
            ++map.protectedTiles;
        }
    }
    if (map.paperTiles == 0) {
        // No paper to level from: the page is left as it is.
        std::fill(map.rgb.begin(), map.rgb.end(), 255.0f);
        return map;
    }
    fillAndSmooth(map, map.isPaper);
    return map;
}

} // namespace zevseg::mrc
