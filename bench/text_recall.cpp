// Text recall of the page preparation on real pages, which have no ground
// truth: the ink of a page is what a local adaptive binarisation (Sauvola,
// a window of 1/6 inch) finds on the original, less the dark borders the
// preparation painted and less the picture areas the library finds on the
// page as it is. The program prints, for each page, the share of that ink
// under the two-tone, flat-tone and continuous-tone masks when the library
// is fed the page as it is and when it is fed the prepared copy, and how
// much of the unprepared picture and flat areas keep their kind.
//
//   zevseg_text_recall [--check-two-tone PERCENT] [--skip-missing] PAGE.png...
//
// With --check-two-tone the exit status is 1 when a page's prepared ink in
// two-tone is below PERCENT; with --skip-missing it is 77 (a skipped test)
// when a page does not exist.
#include <leptonica/allheaders.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "page_preparation.h"
#include "zev_if.h"

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

constexpr int kDefaultDpi = 300;
constexpr int kSkipped = 77;
constexpr double kWindowInches = 1.0 / 6.0;
constexpr float kSauvolaFactor = 0.34f;

void* hostAlloc(void*, uint32_t size) { return std::malloc(size); }
void* hostRealloc(void*, void* block, uint32_t size) { return std::realloc(block, size); }
void hostFree(void*, void* block) { std::free(block); }

constexpr double kPaperSizedShare = 0.5;

// One byte per page pixel for each kind of area: 1 under an area's mask.
struct KindMasks {
    std::vector<uint8_t> twoTone, continuousTone, flatTone;
    std::vector<uint8_t> pictures; // continuous-tone areas smaller than the paper
    bool ok = false;
};

// Paints the masks of the areas whose boxes cover less than `maxShare` of the page.
void paintMasks(std::vector<uint8_t>& out, int pageWidth, int pageHeight, const ZEV_IF_Area* areas,
                int32_t count, int scale, double maxShare = 2.0) {
    for (int32_t a = 0; a < count; ++a) {
        const ZEV_IF_Area& area = areas[a];
        const double boxShare = static_cast<double>(area.width) * area.height * scale * scale /
                                (static_cast<double>(pageWidth) * pageHeight);
        if (boxShare >= maxShare) {
            continue;
        }
        const int rowBytes = (area.width + 7) / 8;
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                if ((area.mask[y * rowBytes + x / 8] & (0x80 >> (x % 8))) == 0) {
                    continue;
                }
                for (int dy = 0; dy < scale; ++dy) {
                    const int py = (area.top + y) * scale + dy;
                    for (int dx = 0; dx < scale && py < pageHeight; ++dx) {
                        const int px = (area.left + x) * scale + dx;
                        if (px < pageWidth) {
                            out[static_cast<size_t>(py) * pageWidth + px] = 1;
                        }
                    }
                }
            }
        }
    }
}

KindMasks segment(PIX* rgb, int dpi) {
    const int w = pixGetWidth(rgb);
    const int h = pixGetHeight(rgb);
    KindMasks masks;
    ZEV_IF_MemHooks hooks = {nullptr, hostAlloc, hostRealloc, hostFree};
    ZEV_IF_Param param = {&hooks, w, h, 0, 3, 0, dpi};
    void* job = nullptr;
    if (ZEV_IF_Open(&param, &job) != ZEV_IF_OK) {
        return masks;
    }
    std::vector<uint8_t> line(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        const l_uint32* src = pixGetData(rgb) + static_cast<size_t>(y) * pixGetWpl(rgb);
        for (int x = 0; x < w; ++x) {
            line[3 * x] = static_cast<uint8_t>(src[x] >> L_RED_SHIFT);
            line[3 * x + 1] = static_cast<uint8_t>(src[x] >> L_GREEN_SHIFT);
            line[3 * x + 2] = static_cast<uint8_t>(src[x] >> L_BLUE_SHIFT);
        }
        if (ZEV_IF_InImg(line.data(), &job) != ZEV_IF_OK) {
            ZEV_IF_Close(nullptr, &job);
            return masks;
        }
    }
    ZEV_IF_Result result;
    std::memset(&result, 0, sizeof result);
    if (ZEV_IF_OutData(&result, &job) != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return masks;
    }
    const size_t n = static_cast<size_t>(w) * h;
    masks.twoTone.assign(n, 0);
    masks.continuousTone.assign(n, 0);
    masks.flatTone.assign(n, 0);
    masks.pictures.assign(n, 0);
    paintMasks(masks.twoTone, w, h, result.areas12, result.count12, 1);
    paintMasks(masks.continuousTone, w, h, result.areas1, result.count1, 2);
    paintMasks(masks.flatTone, w, h, result.areas2, result.count2, 2);
    paintMasks(masks.pictures, w, h, result.areas1, result.count1, 2, kPaperSizedShare);
    ZEV_IF_Close(&result, &job);
    masks.ok = true;
    return masks;
}

struct Shares {
    double twoTone = 0, flatTone = 0, continuousTone = 0; // percent of the ink
};

Shares inkShares(const std::vector<uint8_t>& ink, const KindMasks& masks) {
    int64_t total = 0, two = 0, flat = 0, cont = 0;
    for (size_t i = 0; i < ink.size(); ++i) {
        if (ink[i] == 0) {
            continue;
        }
        ++total;
        two += masks.twoTone[i];
        flat += masks.flatTone[i];
        cont += masks.continuousTone[i];
    }
    const double t = total > 0 ? 100.0 / static_cast<double>(total) : 0.0;
    return {static_cast<double>(two) * t, static_cast<double>(flat) * t, static_cast<double>(cont) * t};
}

// Percent of the pixels set in `before` that are also set in `after`; -1
// when `before` is empty.
double kept(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    int64_t total = 0, both = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        total += before[i];
        both += before[i] & after[i];
    }
    return total > 0 ? 100.0 * static_cast<double>(both) / static_cast<double>(total) : -1.0;
}

std::string percent(double value) {
    if (value < 0) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    setMsgSeverity(L_SEVERITY_NONE);
    double checkTwoTone = -1;
    bool skipMissing = false;
    std::vector<std::string> pages;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check-two-tone") == 0 && i + 1 < argc) {
            checkTwoTone = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--skip-missing") == 0) {
            skipMissing = true;
        } else {
            pages.emplace_back(argv[i]);
        }
    }
    if (pages.empty()) {
        std::fprintf(stderr, "usage: zevseg_text_recall [--check-two-tone PERCENT] PAGE.png...\n");
        return 2;
    }
    for (const std::string& path : pages) {
        if (skipMissing && !std::filesystem::exists(path)) {
            std::printf("%s is absent: skipped\n", path.c_str());
            return kSkipped;
        }
    }
    std::printf("%-28s %10s | %-17s | %-17s | %6s %6s | %7s\n", "page", "ink px", "unprepared 2/F/C %",
                "prepared 2/F/C %", "cont.", "flat", "prep ms");
    std::printf("%-28s %10s | %-17s | %-17s | %6s %6s | %7s\n", "", "", "", "", "kept %", "kept %", "");
    int status = 0;
    for (const std::string& path : pages) {
        PixPtr read(pixRead(path.c_str()));
        PixPtr rgb(read ? pixConvertTo32(read.get()) : nullptr);
        if (!rgb) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            status = 1;
            continue;
        }
        const int dpi = pixGetXRes(read.get()) > 0 ? pixGetXRes(read.get()) : kDefaultDpi;
        const int w = pixGetWidth(rgb.get());
        const int h = pixGetHeight(rgb.get());

        zevseg::mrc::PreparationReport report;
        const auto start = std::chrono::steady_clock::now();
        PixPtr prepared(zevseg::mrc::preparePix(rgb.get(), dpi, &report));
        const double prepMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const KindMasks before = segment(rgb.get(), dpi);
        const KindMasks after = prepared ? segment(prepared.get(), dpi) : KindMasks{};

        PixPtr grey(pixConvertRGBToLuminance(rgb.get()));
        PIX* binary = nullptr;
        const int half = std::max(2, static_cast<int>(kWindowInches * dpi / 2));
        if (!before.ok || !after.ok || !grey ||
            pixSauvolaBinarize(grey.get(), half, kSauvolaFactor, 1, nullptr, nullptr, nullptr, &binary) !=
                0) {
            std::fprintf(stderr, "%s: the page could not be measured\n", path.c_str());
            status = 1;
            continue;
        }
        PixPtr inkPix(binary);
        std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0);
        int64_t inkPixels = 0;
        for (int y = 0; y < h; ++y) {
            const l_uint32* row = pixGetData(inkPix.get()) + static_cast<size_t>(y) * pixGetWpl(inkPix.get());
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (GET_DATA_BIT(row, x) != 0 && !report.borderMask.at(x, y) && before.pictures[i] == 0) {
                    ink[i] = 1;
                    ++inkPixels;
                }
            }
        }
        const Shares raw = inkShares(ink, before);
        const Shares ready = inkShares(ink, after);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %10lld | %5s %5s %5s | %5s %5s %5s | %6s %6s | %7.1f\n", name.c_str(),
                    static_cast<long long>(inkPixels), percent(raw.twoTone).c_str(),
                    percent(raw.flatTone).c_str(), percent(raw.continuousTone).c_str(),
                    percent(ready.twoTone).c_str(), percent(ready.flatTone).c_str(),
                    percent(ready.continuousTone).c_str(),
                    percent(kept(before.continuousTone, after.continuousTone)).c_str(),
                    percent(kept(before.flatTone, after.flatTone)).c_str(), prepMs);
        if (checkTwoTone >= 0 && ready.twoTone < checkTwoTone) {
            status = 1;
        }
    }
    return status;
}
