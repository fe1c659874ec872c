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

#include "generated_page.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "support/png_page.h"
#include "zev_if.h"

namespace {

// Pages without a resolution of their own are taken as 300 dpi scans.
constexpr int32_t kDefaultDpi = 300;
// Jobs at once: each may hold its full budget, and a 32-bit process has
// only 4 GiB of address space.
constexpr unsigned kMaxJobsAtOnce = 4;

// A raw page: "ZRGB", then width, height and dpi as little-endian 32-bit
// integers, then the pixels, red, green, blue, row after row.
constexpr char kRawMagic[4] = {'Z', 'R', 'G', 'B'};
constexpr const char* kRawSuffix = ".rgb";

void putLe32(std::ofstream& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

int32_t getLe32(const unsigned char* bytes) {
    return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                (static_cast<uint32_t>(bytes[3]) << 24));
}

bool saveRaw(const std::filesystem::path& path, const zevtest::LoadedPage& loaded) {
    std::ofstream out(path, std::ios::binary);
    out.write(kRawMagic, 4);
    putLe32(out, loaded.page.width);
    putLe32(out, loaded.page.height);
    putLe32(out, loaded.dpi);
    out.write(reinterpret_cast<const char*>(loaded.page.pixels.data()),
              static_cast<std::streamsize>(loaded.page.pixels.size()));
    return static_cast<bool>(out);
}

std::optional<zevtest::LoadedPage> loadRaw(const std::filesystem::path& path) {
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
    zevtest::LoadedPage loaded{zevtest::TestPage(width, height), getLe32(header + 12)};
    if (!in.read(reinterpret_cast<char*>(loaded.page.pixels.data()),
                 static_cast<std::streamsize>(loaded.page.pixels.size()))) {
        return std::nullopt;
    }
    return loaded;
}

struct Options {
    std::filesystem::path saveRaw; // empty: write no raw pages
    std::filesystem::path raw;     // empty: read the PNG test pages
};

void digestList(PageDigest* d, int32_t kind, const ZEV_IF_Area* areas, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area& a = areas[i];
        AreaFields f = {a.left, a.top, a.width, a.height, {}, a.toneHigh, a.toneLow, a.toneChannel, a.mask};
        std::copy(a.colour, a.colour + 6, f.colour);
        digestArea(d, kind, &f);
    }
}

std::string digestPage(const Options& options, const std::string& file) {
    const auto loaded = options.raw.empty() ? zevtest::loadPngPage(zevtest::testPagesFolder() + "/" + file)
                                            : loadRaw(options.raw / (file + kRawSuffix));
    if (!loaded) {
        return file + ": unreadable";
    }
    if (!options.saveRaw.empty() && !saveRaw(options.saveRaw / (file + kRawSuffix), *loaded)) {
        return file + ": cannot be saved";
    }
    const zevtest::TestPage& page = loaded->page;
    zevtest::CountingHost host;
    const ZEV_IF_Param param =
        zevtest::makeParam(host, page.width, page.height, loaded->dpi > 0 ? loaded->dpi : kDefaultDpi);
    void* job = nullptr;
    int32_t status = ZEV_IF_Open(&param, &job);
    if (status != ZEV_IF_OK) {
        return file + ": ZEV_IF_Open status " + std::to_string(status);
    }
    status = zevtest::feedPage(&job, page);
    ZEV_IF_Result result{};
    if (status == ZEV_IF_OK) {
        status = ZEV_IF_OutData(&result, &job);
    }
    if (status != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return file + ": status " + std::to_string(status);
    }
    PageDigest d;
    digestStart(&d);
    digestList(&d, 12, result.areas12, result.count12);
    digestList(&d, 1, result.areas1, result.count1);
    digestList(&d, 2, result.areas2, result.count2);
    ZEV_IF_Close(&result, &job);
    char line[160];
    std::snprintf(line, sizeof line, ": digest %08x (two-tone %d, continuous-tone %d, flat-tone %d)%s",
                  static_cast<unsigned>(d.hash), result.count12, result.count1, result.count2,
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
        if (entry.path().extension() == kRawSuffix) {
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
