/*
 * Writes a page as a 16-byte header followed by its pixels, and reads it back. The integers are
 * split and joined byte by byte, so a file saved on one machine loads on another whatever their
 * byte order.
 */
#include "support/raw_page.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace zevtest {
namespace {

constexpr char kRawMagic[4] = {'Z', 'R', 'G', 'B'};

void putLe32(std::ofstream& out, int32_t value) {
    // 300 is written as 2C 01 00 00; going through unsigned keeps the sign out of the shifts.
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

int32_t getLe32(const unsigned char* bytes) {
    return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                (static_cast<uint32_t>(bytes[3]) << 24));
}

} // namespace

bool saveRawPage(const std::filesystem::path& path, const LoadedPage& loaded) {
    std::ofstream out(path, std::ios::binary);
    out.write(kRawMagic, 4);
    putLe32(out, loaded.page.width);
    putLe32(out, loaded.page.height);
    putLe32(out, loaded.dpi);
    out.write(reinterpret_cast<const char*>(loaded.page.pixels.data()),
              static_cast<std::streamsize>(loaded.page.pixels.size()));
    // A stream that failed to open stays failed through the writes, so this one check covers it.
    return static_cast<bool>(out);
}

std::optional<LoadedPage> loadRawPage(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[16];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, kRawMagic, 4) != 0) {
        return std::nullopt;
    }
    const int32_t width = getLe32(header + 4);
    const int32_t height = getLe32(header + 8);
    if (width < 1 || height < 1) {
        return std::nullopt;
    }
    LoadedPage loaded{TestPage(width, height), getLe32(header + 12)};
    // The header's dimensions set how much is read: a 2 by 2 page needs 12 bytes, a shorter file
    // gives an empty result, and extra bytes are ignored.
    if (!in.read(reinterpret_cast<char*>(loaded.page.pixels.data()),
                 static_cast<std::streamsize>(loaded.page.pixels.size()))) {
        return std::nullopt;
    }
    return loaded;
}

} // namespace zevtest
