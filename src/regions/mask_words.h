// Mask rows hold their first pixel in the top bit of their first byte: read
// as a big-endian word, a row's bits are in order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zev {

// The bytes of a word in reverse order, in three steps of swapped halves.
inline uint64_t reverseBytes(uint64_t word) {
    word = ((word & 0x00FF00FF00FF00FFu) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFu);
    word = ((word & 0x0000FFFF0000FFFFu) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFu);
    return (word << 32) | (word >> 32);
}

inline uint64_t loadBigEndian(const uint8_t* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return std::endian::native == std::endian::little ? reverseBytes(word) : word;
}

inline void storeBigEndian(uint8_t* bytes, uint64_t word) {
    const uint64_t stored = std::endian::native == std::endian::little ? reverseBytes(word) : word;
    std::memcpy(bytes, &stored, sizeof stored);
}

} // namespace zev
