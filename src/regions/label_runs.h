// Runs of equal values along a row of a strip's grids: the region steps
// visit a grid run by run, since a run changes boxes, parents and labels
// only at its ends.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zev {

// Labels of a run are written four eight-byte words at a time.
constexpr int32_t kRunFillWords = 4;
constexpr int32_t kRunFillBytes = kRunFillWords * static_cast<int32_t>(sizeof(uint64_t));

template <typename Label> constexpr int32_t runFillValues() {
    return kRunFillBytes / static_cast<int32_t>(sizeof(Label));
}

// Writes label over columns x0 ... x1 of a row of u labels, in whole blocks
// of kRunFillBytes from x0 where the last stays inside the row: a block may
// reach past x1 into the columns of the runs after it, which write over them
// in turn. Most runs take one block, so, unlike a fill of their exact
// length, they seldom cost a mispredicted branch.
template <typename Label> void fillRun(Label* rowLabels, int32_t x0, int32_t x1, int32_t u, Label label) {
    constexpr int32_t block = runFillValues<Label>();
    if (x1 + block > u) {
        std::fill(rowLabels + x0, rowLabels + x1 + 1, label);
        return;
    }
    using Unsigned = std::make_unsigned_t<Label>;
    // label in every lane of a word
    const uint64_t lanes = ~uint64_t{0} / std::numeric_limits<Unsigned>::max() * static_cast<Unsigned>(label);
    for (int32_t x = x0; x <= x1; x += block) {
        auto* bytes = reinterpret_cast<uint8_t*>(rowLabels + x);
        for (int32_t word = 0; word < kRunFillWords; ++word) {
            std::memcpy(bytes + word * sizeof lanes, &lanes, sizeof lanes);
        }
    }
}

// Columns whose run ends are found at a time.
constexpr int32_t kRunEndWord = 64;

// Bit i set where flags[i], one of eight bytes of 0 or 1, is 1: a multiply
// gathers the bytes' low bits into its top byte, the first byte being the
// word's lowest on little-endian processors, its highest on big-endian ones.
inline uint32_t gatherFlags(const uint8_t* flags) {
    constexpr uint64_t kGatherLowBits =
        std::endian::native == std::endian::little ? 0x0102040810204080 : 0x8040201008040201;
    constexpr int32_t kGatheredShift = 56;
    uint64_t word = 0;
    std::memcpy(&word, flags, sizeof word);
    return static_cast<uint32_t>((word * kGatherLowBits) >> kGatheredShift);
}

template <typename Value> constexpr int32_t runWordBytes() {
    return kRunEndWord * static_cast<int32_t>(sizeof(Value));
}
constexpr uintptr_t kRunAheadBytes = 2048;
// Bytes asked for ahead at a time: a cache line.
constexpr int32_t kAheadLineBytes = 64;

inline void prefetchValues(uintptr_t address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(reinterpret_cast<const void*>(address));
#else
    static_cast<void>(address);
#endif
}

#ifdef __SSE2__
// Bit i set where values[i + 1] differs from values[i], for kRunEndWord
// values: the compares' lanes are narrowed to bytes and their top bits
// taken sixteen at a time.
template <typename Value> inline uint64_t changesWord(const Value* values) {
    constexpr int32_t kVectorBytes = 16;
    constexpr int32_t kLanes = kVectorBytes / static_cast<int32_t>(sizeof(Value));
    const auto equalAt = [values](int32_t at) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + at + 1));
        if constexpr (sizeof(Value) == 1) {
            return _mm_cmpeq_epi8(here, next);
        } else if constexpr (sizeof(Value) == 2) {
            return _mm_cmpeq_epi16(here, next);
        } else {
            return _mm_cmpeq_epi32(here, next);
        }
    };
    uint64_t equal = 0;
    for (int32_t at = 0; at < kRunEndWord; at += kVectorBytes) {
        __m128i bytes;
        if constexpr (sizeof(Value) == 1) {
            bytes = equalAt(at);
        } else if constexpr (sizeof(Value) == 2) {
            bytes = _mm_packs_epi16(equalAt(at), equalAt(at + kLanes));
        } else {
            bytes = _mm_packs_epi16(_mm_packs_epi32(equalAt(at), equalAt(at + kLanes)),
                                    _mm_packs_epi32(equalAt(at + 2 * kLanes), equalAt(at + 3 * kLanes)));
        }
        equal |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << at;
    }
    return ~equal;
}
#else
// Bit i set where values[i + 1] differs from values[i], for kRunEndWord
// values: the compares fill bytes, which vectorise, and gatherFlags packs
// them.
template <typename Value> inline uint64_t changesWord(const Value* values) {
    uint8_t differ[kRunEndWord];
    for (int32_t i = 0; i < kRunEndWord; ++i) {
        differ[i] = values[i + 1] != values[i] ? 1 : 0;
    }
    uint64_t changes = 0;
    for (int32_t at = 0; at < kRunEndWord; at += static_cast<int32_t>(sizeof(uint64_t))) {
        changes |= static_cast<uint64_t>(gatherFlags(differ + at)) << at;
    }
    return changes;
}
#endif

// Bit i set where column base + i of a row of `width` values ends a run:
// the next column holds another value, or the row ends there. The rows
// start rowStride values apart. Marked inline, as are the compares: the
// compiler called them once a word from the run walks otherwise.
template <typename Value>
inline uint64_t runEndsWord(const Value* row, int32_t base, int32_t width, int32_t rowStride) {
    const Value* values = row + base;
    uint64_t ends = 0;
    if (base + kRunEndWord < width) {
        // On a large page the rows come from memory beyond the caches: the
        // values this far along are asked for ahead, near the row's end
        // those as far into the next row (a request past the grid's end
        // reads nothing).
        const uintptr_t rowEnd = reinterpret_cast<uintptr_t>(row + width);
        const uintptr_t gap = static_cast<uintptr_t>(rowStride - width) * sizeof(Value);
        uintptr_t ahead = reinterpret_cast<uintptr_t>(values) + kRunAheadBytes;
        ahead += ahead >= rowEnd ? gap : 0;
        for (int32_t line = 0; line < runWordBytes<Value>(); line += kAheadLineBytes) {
            prefetchValues(ahead + static_cast<uintptr_t>(line));
        }
        return changesWord(values);
    }
    const int32_t last = width - 1 - base;
    for (int32_t i = 0; i < last; ++i) {
        ends |= static_cast<uint64_t>(values[i + 1] != values[i] ? 1 : 0) << i;
    }
    return ends | uint64_t{1} << last;
}

// A row's run ends kept for look-ups, in 32-bit halves of the words: pool
// blocks are only 4-byte aligned.
constexpr int32_t kKeptRunEndBits = 32;

// Entries of kept run ends a row of `width` values takes, with an empty one
// after the row's, which runEndAt may read.
inline int32_t keptRunEndEntries(int32_t width) { return (width / kRunEndWord + 1) * 2 + 1; }

// The run ends of a whole row, into keptRunEndEntries(width) entries.
template <typename Value>
void keepRunEnds(const Value* row, int32_t width, int32_t rowStride, uint32_t* ends) {
    int32_t base = 0;
    for (; base < width; base += kRunEndWord) {
        const uint64_t word = runEndsWord(row, base, width, rowStride);
        ends[base / kKeptRunEndBits] = static_cast<uint32_t>(word);
        ends[base / kKeptRunEndBits + 1] = static_cast<uint32_t>(word >> kKeptRunEndBits);
    }
    ends[base / kKeptRunEndBits] = 0;
}

// The last column of the run holding column x, from a row's kept run ends.
// The two entries from x's hold the ends of at least 33 columns from x, so
// that only a longer run goes on to look further: a run that crosses an
// entry's edge costs no mispredicted branch.
inline int32_t runEndAt(const uint32_t* ends, int32_t x) {
    const int32_t entry = x / kKeptRunEndBits;
    const uint64_t window =
        (ends[entry] | uint64_t{ends[entry + 1]} << kKeptRunEndBits) >> (x % kKeptRunEndBits);
    if (window != 0) {
        return x + std::countr_zero(window);
    }
    int32_t further = entry + 2;
    while (ends[further] == 0) {
        ++further;
    }
    return further * kKeptRunEndBits + std::countr_zero(ends[further]);
}

// The ends of a row's runs in order, from column 0, found a word at a time
// and taken bit by bit: a run costs no branch of its own, which would be
// mispredicted at each run's end.
template <typename Value> class RunEnds {
public:
    RunEnds(const Value* row, int32_t width, int32_t rowStride)
        : row_(row), width_(width), rowStride_(rowStride) {}

    // The last column of the run after the one returned before, the first
    // run at the first call; called only while runs remain.
    int32_t next() {
        while (pending_ == 0) {
            base_ += kRunEndWord;
            pending_ = runEndsWord(row_, base_, width_, rowStride_);
        }
        const int32_t end = base_ + std::countr_zero(pending_);
        pending_ &= pending_ - 1;
        return end;
    }

private:
    const Value* row_;
    int32_t width_;
    int32_t rowStride_;
    int32_t base_ = -kRunEndWord; // first column of the word in pending_
    uint64_t pending_ = 0;        // the word's run ends not yet returned
};

} // namespace zev
