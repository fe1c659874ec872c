// `zevseg segment`: every page of every input through the library, one page
// job per page, with the report and the pictures it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevseg_tool {

struct SegmentOptions {
    std::vector<std::string> inputs;
    std::optional<int> dpi;     // overrides the files' own resolution
    std::string output;         // JSON file; empty: standard output
    std::string masksDir;       // one PNG per area
    std::string layersDir;      // per page: text.png, pictures.png, flat.png, text-fine.png
    std::string overlayPattern; // "{page}" becomes the page's name
    int64_t maxPixels = 0;      // 0: the tool's default
    int jobs = 1;
    bool quiet = false;
};

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitInputFailed = 1;
constexpr int kExitUsage = 2;

int runSegment(const SegmentOptions& options);

} // namespace zevseg_tool
