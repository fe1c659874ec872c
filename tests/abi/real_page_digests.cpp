// Prints one line for every real test page: the digest of the job's result
// (every area's box, colours, tone interval and mask) and its counts. Builds
// for different targets must print the same lines.
//
// Usage: zevseg_real_page_digests [--save-raw DIR | --raw DIR]
//   --save-raw DIR  also writes each page to DIR/NAME.rgb, for a build that
//                   cannot read PNG files
//   --raw DIR       reads the pages from DIR/*.rgb instead
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "support/png_page.h"
#include "support/raw_page.h"
#include "support/result_checksum.h"
#include "zev_if.h"

namespace {

// Pages without a resolution of their own are taken as 300 dpi scans.
constexpr int32_t kDefaultDpi = 300;
// Jobs at once: each may hold its full budget, and a 32-bit process has
// only 4 GiB of address space.
constexpr unsigned kMaxJobsAtOnce = 4;

struct Options {
    std::filesystem::path saveRaw; // empty: write no raw pages
    std::filesystem::path raw;     // empty: read the PNG test pages
};

std::string digestPage(const Options& options, const std::string& file) {
    const auto loaded = options.raw.empty()
                            ? zevtest::loadPngPage(zevtest::testPagesFolder() + "/" + file)
                            : zevtest::loadRawPage(options.raw / (file + zevtest::kRawPageSuffix));
    if (!loaded) {
        return file + ": unreadable";
    }
    if (!options.saveRaw.empty() &&
        !zevtest::saveRawPage(options.saveRaw / (file + zevtest::kRawPageSuffix), *loaded)) {
        return file + ": cannot be saved";
    }
    const zevtest::TestPage& page = loaded->page;
    zevtest::CountingHost host;
    const zevtest::ResultChecksum checksum =
        zevtest::checksumPage(host, page, loaded->dpi > 0 ? loaded->dpi : kDefaultDpi);
    if (checksum.status != ZEV_IF_OK) {
        return file + ": status " + std::to_string(checksum.status);
    }
    char line[160];
    std::snprintf(line, sizeof line, ": digest %08x (two-tone %d, continuous-tone %d, flat-tone %d)%s",
                  static_cast<unsigned>(checksum.digest), checksum.count12, checksum.count1, checksum.count2,
                  host.liveBlocks() != 0 || !host.faults().empty() ? ", blocks mishandled" : "");
    return file + line;
}

// Names of the pages, sorted: the PNG test pages, or the raw pages' names
// without their suffix.
std::vector<std::string> listPages(const Options& options) {
    if (options.raw.empty()) {
        return zevtest::listTestPages();
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(options.raw)) {
        if (entry.path().extension() == zevtest::kRawPageSuffix) {
            files.push_back(entry.path().stem().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 < argc && std::strcmp(argv[i], "--save-raw") == 0) {
            options.saveRaw = argv[i + 1];
            std::filesystem::create_directories(options.saveRaw);
        } else if (i + 1 < argc && std::strcmp(argv[i], "--raw") == 0) {
            options.raw = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--save-raw DIR | --raw DIR]\n", argv[0]);
            return 2;
        }
    }
    const std::vector<std::string> files = listPages(options);
    const unsigned jobsAtOnce = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobsAtOnce);
    std::vector<std::string> lines(files.size());
    for (size_t first = 0; first < files.size(); first += jobsAtOnce) {
        std::vector<std::future<std::string>> running;
        for (size_t i = first; i < std::min(files.size(), first + jobsAtOnce); ++i) {
            running.push_back(std::async(std::launch::async, digestPage, std::cref(options), files[i]));
        }
        for (size_t i = 0; i < running.size(); ++i) {
            lines[first + i] = running[i].get();
        }
    }
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
