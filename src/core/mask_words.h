// Mask rows hold their first pixel in the top bit of their first byte: eight
// mask bytes read as one word with the first byte most significant keep the
// pixels in order along the word.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zev {

constexpr int32_t kMaskBitsPerByte = 8;
constexpr int32_t kMaskWordBytes = 8;
constexpr int32_t kMaskWordPixels = kMaskWordBytes * kMaskBitsPerByte;

// The bytes of a word in the opposite order.
inline uint64_t byteReversed(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(word);
#else
    uint64_t reversed = 0;
    for (int32_t k = 0; k < kMaskWordBytes; ++k) {
        reversed = (reversed << kMaskBitsPerByte) | ((word >> (k * kMaskBitsPerByte)) & 0xFFu);
    }
    return reversed;
#endif
}

inline uint64_t loadMaskWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return std::endian::native == std::endian::little ? byteReversed(word) : word;
}

inline void storeMaskWord(uint8_t* bytes, uint64_t word) {
    const uint64_t stored = std::endian::native == std::endian::little ? byteReversed(word) : word;
    std::memcpy(bytes, &stored, sizeof stored);
}

} // namespace zev
