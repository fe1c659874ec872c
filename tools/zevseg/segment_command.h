// `zevseg segment`: every page of every input through the library, one page
// job per page, with the report and the pictures it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevseg_tool {

enum class MaskFormat { Png, Pbm };

// What the library is fed: the prepared copy of each page (paper levelled to
// white, dark borders painted over) or the page as it is.
enum class PrepareMode { Auto, None };

struct SegmentOptions {
    std::vector<std::string> inputs;
    std::optional<int> dpi; // overrides the files' own resolution
    std::string output;     // JSON file; empty: standard output
    std::string masksDir;   // one image per area
    MaskFormat maskFormat = MaskFormat::Png;
    std::string layersDir;      // per page: text.png, pictures.png, flat.png, text-fine.png
    std::string overlayPattern; // "{page}" becomes the page's name
    std::string pages;          // page ranges for every input, "3-7,9"; empty: all
    int64_t maxPixels = 0;      // 0: the tool's default
    PrepareMode prepare = PrepareMode::Auto;
    // `zevseg prepare`: only the prepared pages are written, as PNG, and no
    // report; "{page}" becomes the page's name.
    std::string preparedPattern;
    int jobs = 0; // 0: defaultJobs()
    bool quiet = false;
    bool jsonLines = false; // one JSON line per page as it is done instead of one report
};

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitInputFailed = 1;
constexpr int kExitUsage = 2;

inline constexpr int kMaxJobs = 256;

// One job per core, as many as fit in half of the machine's memory at the
// size of an A4 page at 300 dpi.
int defaultJobs();

int runSegment(const SegmentOptions& options);

} // namespace zevseg_tool
