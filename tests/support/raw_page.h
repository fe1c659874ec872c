// Pages saved as raw RGB, for builds that cannot read PNG files: another
// build reads the real test pages and saves them in this form.
#pragma once

#include <filesystem>
#include <optional>

#include "support/png_page.h"

namespace zevtest {

// The suffix a raw copy adds to the page's file name.
inline constexpr const char* kRawPageSuffix = ".rgb";

// "ZRGB", then width, height and dpi as little-endian 32-bit integers, then
// the pixels, red, green, blue, row after row. False when it cannot be written.
bool saveRawPage(const std::filesystem::path& path, const LoadedPage& loaded);

// Empty when the file is missing or not a raw page.
std::optional<LoadedPage> loadRawPage(const std::filesystem::path& path);

} // namespace zevtest
