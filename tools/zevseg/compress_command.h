// `zevseg compress`: every page of every input, segmented and coded in
// parallel, into one compressed document written in input order.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevseg_tool {

struct CompressOptions {
    std::vector<std::string> inputs;
    std::string output;    // the document; "-" for standard output
    std::string format;    // "pdf" or "djvu"; empty: from the output's name
    std::string maskCodec; // empty: the document library's default
    int backgroundScale = 3;
    int backgroundQuality = 30;
    int pictureScale = 0;         // 0: chosen per picture
    int pictureQuality = 0;       // 0: chosen per picture
    std::string prepare = "auto"; // "none": segment the pages as they are
    std::string pages;            // page ranges for every input, "3-7,9"; empty: all
    std::optional<int> dpi;       // overrides the files' own resolution
    int64_t maxPixels = 0;        // 0: the tool's default
    std::string reportPath;       // JSON with the bytes of each page's layers
    int jobs = 0;                 // 0: defaultJobs()
    bool skipBad = false;
    bool quiet = false;
};

// Declares the subcommand and its options on `app`.
CLI::App* addCompressCommand(CLI::App& app, CompressOptions& options);

int runCompress(const CompressOptions& options);

} // namespace zevseg_tool
