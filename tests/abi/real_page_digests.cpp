// Prints one line for every real test page: the digest of the job's result
// (every area's box, colours, tone interval and mask) and its counts. Builds
// for different targets must print the same lines.
#include <algorithm>
#include <cstdio>
#include <future>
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

void digestList(PageDigest* d, int32_t kind, const ZEV_IF_Area* areas, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area& a = areas[i];
        AreaFields f = {a.left, a.top, a.width, a.height, {}, a.toneHigh, a.toneLow, a.toneChannel, a.mask};
        std::copy(a.colour, a.colour + 6, f.colour);
        digestArea(d, kind, &f);
    }
}

std::string digestPage(const std::string& file) {
    const auto loaded = zevtest::loadPngPage(zevtest::testPagesFolder() + "/" + file);
    if (!loaded) {
        return file + ": unreadable";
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

} // namespace

int main() {
    const std::vector<std::string> files = zevtest::listTestPages();
    const unsigned jobsAtOnce = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobsAtOnce);
    std::vector<std::string> lines(files.size());
    for (size_t first = 0; first < files.size(); first += jobsAtOnce) {
        std::vector<std::future<std::string>> running;
        for (size_t i = first; i < std::min(files.size(), first + jobsAtOnce); ++i) {
            running.push_back(std::async(std::launch::async, digestPage, files[i]));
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
