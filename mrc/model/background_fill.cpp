#include "model/background_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zevseg::mrc {

namespace {

// A reduced grid with a colour and a weight (0 … 1) per pixel: how much of
// the pixel is known rather than filled.
struct WeightedGrid {
    int width = 0;
    int height = 0;
    std::vector<float> colour; // 3 per pixel
    std::vector<float> weight;

    // Zeros matter here: coarser() adds into a new grid, and a cell without visible pixels keeps
    // weight 0.
    WeightedGrid(int w, int h)
        : width(w), height(h), colour(static_cast<size_t>(w) * h * 3, 0.0f),
          weight(static_cast<size_t>(w) * h, 0.0f) {}
    size_t at(int x, int y) const { return static_cast<size_t>(y) * width + x; }
};

constexpr float kWhite = 255.0f;

// Bytes of a plane tested at once for a covered pixel.
constexpr int kWordPixels = 8;

enum class WordCover { None, Some, All };

// How many of the kWordPixels plane bytes from `values` on are covered.
WordCover coverOf(const uint8_t* values) {
    constexpr uint64_t kLowBits = 0x0101010101010101u;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    uint64_t word = 0;
    std::memcpy(&word, values, sizeof word);
    if (word == 0) {
        return WordCover::None;
    }
    // No byte of the word is 0 when no borrow reaches a high bit.
    const bool anyZero = ((word - kLowBits) & ~word & kHighBits) != 0;
    return anyZero ? WordCover::Some : WordCover::All;
}

// Adds the pixels from..to - 1 of a row that are not covered to the column sums.
void addUncovered(const uint8_t* pixel, const uint8_t* covered, int from, int to, uint32_t* sum,
                  uint32_t* count) {
    for (int x = from; x < to; ++x) {
        const uint32_t keep = covered[x] == 0 ? 1 : 0;
        sum[3 * x] += keep * pixel[3 * x];
        sum[3 * x + 1] += keep * pixel[3 * x + 1];
        sum[3 * x + 2] += keep * pixel[3 * x + 2];
        count[x] += keep;
    }
}

// At the page's own resolution each cell is one pixel: its colour when it
// is not excluded, with the full weight, else nothing.
WeightedGrid measurePixels(const RgbImage& page, const Plane& excluded) {
    WeightedGrid grid(page.width, page.height);
    const size_t count = grid.weight.size();
    const uint8_t* __restrict pixel = page.pixels.data();
    const uint8_t* __restrict covered = excluded.values.data();
    float* __restrict colour = grid.colour.data();
    float* __restrict weight = grid.weight.data();
    for (size_t i = 0; i < count; ++i) {
        const bool kept = covered[i] == 0;
        for (size_t c = 0; c < 3; ++c) {
            colour[3 * i + c] = kept ? static_cast<float>(pixel[3 * i + c]) : 0.0f;
        }
        weight[i] = kept ? 1.0f : 0.0f;
    }
    return grid;
}

WeightedGrid measureCells(const RgbImage& page, const Plane& excluded, int scale) {
    if (scale == 1) {
        return measurePixels(page, excluded);
    }
    WeightedGrid grid((page.width + scale - 1) / scale, (page.height + scale - 1) / scale);
    std::vector<uint32_t> sums(grid.colour.size(), 0);
    std::vector<uint32_t> counts(grid.weight.size(), 0);
    // The rows of one row of cells are summed column by column first, eight
    // pixels at a time where none of them is covered (in a loop the
    // compiler turns into vector code), passed where all are, one by one
    // elsewhere. The cells then add up their columns once.
    const size_t rowValues = static_cast<size_t>(page.width) * 3;
    std::vector<uint32_t> columnSums(rowValues);
    std::vector<uint32_t> columnCounts(static_cast<size_t>(page.width));
    for (int cellY = 0; cellY < grid.height; ++cellY) {
        std::fill(columnSums.begin(), columnSums.end(), 0);
        std::fill(columnCounts.begin(), columnCounts.end(), 0);
        const int y1 = std::min(page.height, (cellY + 1) * scale);
        for (int y = cellY * scale; y < y1; ++y) {
            const uint8_t* __restrict pixel = page.pixels.data() + static_cast<size_t>(y) * rowValues;
            const uint8_t* __restrict covered = excluded.row(y);
            uint32_t* __restrict sum = columnSums.data();
            uint32_t* __restrict count = columnCounts.data();
            int x = 0;
            for (; x + kWordPixels <= page.width; x += kWordPixels) {
                const WordCover cover = coverOf(covered + x);
                if (cover == WordCover::None) {
                    for (size_t i = 0; i < 3 * kWordPixels; ++i) {
                        sum[3 * static_cast<size_t>(x) + i] += pixel[3 * static_cast<size_t>(x) + i];
                    }
                    for (int i = 0; i < kWordPixels; ++i) {
                        count[x + i] += 1;
                    }
                } else if (cover == WordCover::Some) {
                    addUncovered(pixel, covered, x, x + kWordPixels, sum, count);
                }
            }
            addUncovered(pixel, covered, x, page.width, sum, count);
        }
        uint32_t* sum = sums.data() + static_cast<size_t>(cellY) * grid.width * 3;
        uint32_t* count = counts.data() + static_cast<size_t>(cellY) * grid.width;
        for (int cellX = 0; cellX < grid.width; ++cellX, sum += 3, ++count) {
            const int x1 = std::min(page.width, (cellX + 1) * scale);
            for (int x = cellX * scale; x < x1; ++x) {
                sum[0] += columnSums[3 * static_cast<size_t>(x)];
                sum[1] += columnSums[3 * static_cast<size_t>(x) + 1];
                sum[2] += columnSums[3 * static_cast<size_t>(x) + 2];
                *count += columnCounts[static_cast<size_t>(x)];
            }
        }
    }
    for (int y = 0; y < grid.height; ++y) {
        const int rows = std::min(scale, page.height - y * scale);
        for (int x = 0; x < grid.width; ++x) {
            const int columns = std::min(scale, page.width - x * scale);
            const size_t cell = grid.at(x, y);
            if (counts[cell] == 0) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                grid.colour[cell * 3 + c] =
                    static_cast<float>(sums[cell * 3 + c]) / static_cast<float>(counts[cell]);
            }
            // A cell that is mostly covered keeps little of its own colour:
            // its few visible pixels lie next to the removed content.
            grid.weight[cell] = static_cast<float>(counts[cell]) / static_cast<float>(rows * columns);
        }
    }
    return grid;
}

// The next coarser grid: each pixel the weighted mean of its 2 × 2 children.
WeightedGrid coarser(const WeightedGrid& fine) {
    // Rounding up keeps an odd last row or column, which then has fewer children, and lets
    // repeated halving end at 1 × 1.
    WeightedGrid grid((fine.width + 1) / 2, (fine.height + 1) / 2);
    for (int y = 0; y < fine.height; ++y) {
        for (int x = 0; x < fine.width; ++x) {
            const size_t child = fine.at(x, y);
            const size_t parent = grid.at(x / 2, y / 2);
            const float w = fine.weight[child];
            grid.weight[parent] += w;
            for (int c = 0; c < 3; ++c) {
                grid.colour[parent * 3 + c] += w * fine.colour[child * 3 + c];
            }
        }
    }
    for (size_t i = 0; i < grid.weight.size(); ++i) {
        const float w = grid.weight[i];
        if (w > 0.0f) {
            for (int c = 0; c < 3; ++c) {
                grid.colour[i * 3 + c] /= w;
            }
        }
        // Capped only after the division, which needs the true sum: weights 1 and 0.5 with colours
        // 200 and 80 give 240 / 1.5 = 160, then weight 1.
        grid.weight[i] = std::min(1.0f, w);
    }
    return grid;
}

// Completes `fine` in place from the completed coarser grid: a pixel keeps
// its own colour by its weight and takes the rest from the coarser grid,
// interpolated bilinearly between the coarser pixels' centres.
void pullFrom(WeightedGrid& fine, const WeightedGrid& filled) {
    // Where each fine column lies between the coarser pixels' centres: the
    // same for every row, so worked out once.
    std::vector<int> left(static_cast<size_t>(fine.width));
    std::vector<int> right(static_cast<size_t>(fine.width));
    std::vector<float> across(static_cast<size_t>(fine.width));
    for (int x = 0; x < fine.width; ++x) {
        const float fx = std::clamp((static_cast<float>(x) + 0.5f) / 2.0f - 0.5f, 0.0f,
                                    static_cast<float>(filled.width - 1));
        left[static_cast<size_t>(x)] = static_cast<int>(fx);
        right[static_cast<size_t>(x)] = std::min(left[static_cast<size_t>(x)] + 1, filled.width - 1);
        across[static_cast<size_t>(x)] = fx - static_cast<float>(left[static_cast<size_t>(x)]);
    }
    for (int y = 0; y < fine.height; ++y) {
        const float fy = std::clamp((static_cast<float>(y) + 0.5f) / 2.0f - 0.5f, 0.0f,
                                    static_cast<float>(filled.height - 1));
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, filled.height - 1);
        const float ty = fy - static_cast<float>(y0);
        const float* upper = filled.colour.data() + filled.at(0, y0) * 3;
        const float* lower = filled.colour.data() + filled.at(0, y1) * 3;
        float* colour = fine.colour.data() + fine.at(0, y) * 3;
        float* weight = fine.weight.data() + fine.at(0, y);
        for (int x = 0; x < fine.width; ++x) {
            const float w = weight[x];
            if (w >= 1.0f) {
                continue;
            }
            const size_t x0 = static_cast<size_t>(left[static_cast<size_t>(x)]) * 3;
            const size_t x1 = static_cast<size_t>(right[static_cast<size_t>(x)]) * 3;
            const float tx = across[static_cast<size_t>(x)];
            for (size_t c = 0; c < 3; ++c) {
                const float top = upper[x0 + c] + (upper[x1 + c] - upper[x0 + c]) * tx;
                const float bottom = lower[x0 + c] + (lower[x1 + c] - lower[x0 + c]) * tx;
                const float around = top + (bottom - top) * ty;
                colour[3 * static_cast<size_t>(x) + c] =
                    w * colour[3 * static_cast<size_t>(x) + c] + (1.0f - w) * around;
            }
            weight[x] = 1.0f;
        }
    }
}

} // namespace

RgbImage fillAndReduce(const RgbImage& page, const Plane& excluded, int scale) {
    std::vector<WeightedGrid> levels;
    levels.push_back(measureCells(page, excluded, scale));
    while (levels.back().width > 1 || levels.back().height > 1) {
        levels.push_back(coarser(levels.back()));
    }
    // A page that is covered everywhere has no paper to fill from: white.
    WeightedGrid& top = levels.back();
    if (top.weight[0] <= 0.0f) {
        std::fill(top.colour.begin(), top.colour.end(), kWhite);
    }
    top.weight[0] = 1.0f;
    for (size_t level = levels.size() - 1; level > 0; --level) {
        pullFrom(levels[level - 1], levels[level]);
    }
    const WeightedGrid& base = levels.front();
    RgbImage out;
    out.width = base.width;
    out.height = base.height;
    out.pixels.resize(base.colour.size());
    // Through plain pointers and a count in a local: stores to the bytes of
    // the image could otherwise change the grid's size, which keeps the loop
    // from becoming vector code.
    const float* __restrict colour = base.colour.data();
    uint8_t* __restrict pixels = out.pixels.data();
    const size_t values = base.colour.size();
    for (size_t i = 0; i < values; ++i) {
        // Rounded through a whole number, which vector code converts to.
        pixels[i] = static_cast<uint8_t>(static_cast<int32_t>(std::clamp(colour[i], 0.0f, 255.0f) + 0.5f));
    }
    return out;
}

} // namespace zevseg::mrc
