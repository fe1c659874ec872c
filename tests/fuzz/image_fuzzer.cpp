// libFuzzer target for the tool's page reading: the input is a file's bytes,
// probed as the tool probes an input (format, every page's size from its
// header or directory, PDF pages and their images), then every page up to a
// few is decoded under a small pixel limit and converted to the library's
// RGB rows. A crash, a sanitizer report or a leak aborts the run; refusals
// and decoder errors are ordinary outcomes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "page_source.h"

namespace {

// Enough for every page of the seeds, small enough that a header which
// claims a huge page is refused before anything is allocated for it.
constexpr int64_t kFuzzMaxPixels = 4'000'000;
constexpr int kPagesRead = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)quiet;
    using namespace zevseg_tool;
    const InputFile input = probeBytes("fuzz", bytesOf(std::vector<uint8_t>(data, data + size)));
    ReadLimits limits;
    limits.maxPixels = kFuzzMaxPixels;
    std::vector<uint8_t> row;
    for (int p = 0; p < input.pageCount && p < kPagesRead; ++p) {
        const DecodedPage page = readPage(input, p, limits);
        if (!page.pix) {
            continue;
        }
        const PixPtr rgb = toRgb(page.pix.get());
        if (!rgb) {
            continue;
        }
        for (int y = 0; y < pixGetHeight(rgb.get()); ++y) {
            rgbRow(rgb.get(), y, row);
        }
    }
    return 0;
}
