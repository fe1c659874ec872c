#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "regions/label_runs.h"

namespace {

// The run's end, one value at a time.
template <typename Value> int32_t plainRunEnd(const Value* row, int32_t x0, int32_t width) {
    int32_t x1 = x0;
    while (x1 + 1 < width && row[x1 + 1] == row[x0]) {
        ++x1;
    }
    return x1;
}

// Rows of runs of every length about the block and word sizes, of the
// extreme values and of values that differ from their neighbours in one byte
// only, at widths about the word size, odd widths and every offset; every
// column is a run's start for the kept run ends, the run cursor walks each
// row and the runs are filled in.
template <typename Value> void expectRunEndsOfEveryColumn() {
    constexpr Value kMax = std::numeric_limits<Value>::max();
    const Value values[] = {0,
                            1,
                            kMax,
                            static_cast<Value>(kMax - 1),
                            std::numeric_limits<Value>::min(),
                            static_cast<Value>(kMax ^ 1)};
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> pick(0, static_cast<int32_t>(std::size(values)) - 1);
    constexpr int32_t kBlock = zev::runFillValues<Value>();
    std::uniform_int_distribution<int32_t> shortLength(1, 3 * kBlock + 2);
    std::uniform_int_distribution<int32_t> longLength(1, 40 * kBlock);
    const int32_t edgeWidths[] = {1, 2, 63, 64, 65, 66, 127, 128, 129};
    for (int32_t round = 0; round < 60; ++round) {
        const int32_t width =
            round < static_cast<int32_t>(std::size(edgeWidths)) ? edgeWidths[round] : 1 + round * 37 % 1301;
        // Room before the row, so that it starts at every alignment, and
        // after it, holding its last value, which a run must not take in.
        std::vector<Value> stored(static_cast<size_t>(width) + 2 * kBlock + 8);
        Value* row = stored.data() + round % 8;
        for (int32_t x = 0; x < width;) {
            const int32_t length = round % 3 == 0 ? longLength(random) : shortLength(random);
            const Value value = values[pick(random)];
            for (int32_t end = std::min(width, x + length); x < end; ++x) {
                row[x] = value;
            }
        }
        std::fill(row + width, stored.data() + stored.size(), row[width - 1]);
        std::vector<uint32_t> kept(static_cast<size_t>(zev::keptRunEndEntries(width)));
        zev::keepRunEnds(row, width, width, kept.data());
        for (int32_t x0 = 0; x0 < width; ++x0) {
            ASSERT_EQ(zev::runEndAt(kept.data(), x0), plainRunEnd(row, x0, width))
                << "width " << width << " column " << x0;
        }
        zev::RunEnds<Value> runs(row, width, width);
        for (int32_t x0 = 0; x0 < width;) {
            const int32_t x1 = plainRunEnd(row, x0, width);
            ASSERT_EQ(runs.next(), x1) << "width " << width << " run from " << x0;
            x0 = x1 + 1;
        }
        // Filled run after run from the left over other values, the row
        // comes back as it was, and what follows it stays untouched.
        std::vector<Value> filled = stored;
        Value* filledRow = filled.data() + round % 8;
        for (int32_t x = 0; x < width; ++x) {
            filledRow[x] = static_cast<Value>(row[x] ^ 1);
        }
        for (int32_t x0 = 0; x0 < width;) {
            const int32_t x1 = plainRunEnd(row, x0, width);
            zev::fillRun(filledRow, x0, x1, width, row[x0]);
            x0 = x1 + 1;
        }
        ASSERT_EQ(filled, stored) << "width " << width;
    }
}

TEST(LabelRuns, RunEndsAndFillsAsValueByValue) {
    expectRunEndsOfEveryColumn<uint8_t>();
    expectRunEndsOfEveryColumn<uint16_t>();
    expectRunEndsOfEveryColumn<int32_t>();
}

} // namespace
