// Reads PNG files into test pages, for the tests that run real scans.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/page_feeder.h"

namespace zevtest {

struct LoadedPage {
    TestPage page;
    int32_t dpi; // from the file's pHYs chunk, 0 when it has none
};

// Any PNG, converted to 8-bit RGB. Empty when the file cannot be read.
std::optional<LoadedPage> loadPngPage(const std::string& path);

// The folder of real test pages, or empty when it is not there.
std::string testPagesFolder();

// File names of the PNG pages in that folder, sorted.
std::vector<std::string> listTestPages();

} // namespace zevtest
