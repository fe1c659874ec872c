// Fuzzes a whole page job: the input decides the page's shape, size,
// resolution and channel order, paints it with rectangles, dot grids and raw
// pixels so that pages with many regions come up, not only noise, and may
// have the host refuse one request or every request from one on. Tall narrow
// pages at low resolution cross many strip seams for little work. Every run
// opens, feeds every line, asks for the result and closes on a counting
// host; a crash, a sanitizer report, a failure status that no refusal
// explains, or any block left behind ends the run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "zev_if.h"

namespace {

constexpr int32_t kMaxSide = 300;
constexpr int32_t kMinDpi = 38;
constexpr int32_t kMaxDpi = 1200;
// Tall narrow pages: at 38 dpi a strip is 450 page rows, so 6,000 rows cross
// thirteen seams.
constexpr int32_t kMaxTallWidth = 40;
constexpr int32_t kMaxTallHeight = 6000;
constexpr int32_t kMaxTallDpi = 150;
// A small page makes 50 to 150 requests.
constexpr uint32_t kRefusalReach = 256;
constexpr size_t kHeaderBytes = 12;

enum class Refusal { None, One, FromOn };

// Reads the input front to back; past its end every read is 0.
struct InputReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() { return static_cast<uint32_t>(byte()) << 8 | byte(); }
    bool done() const { return at >= size; }
};

zevtest::Rgb colourFrom(InputReader& in) { return {in.byte(), in.byte(), in.byte()}; }

void paint(zevtest::TestPage& page, InputReader& in) {
    while (!in.done()) {
        const uint8_t op = in.byte();
        const int32_t x = static_cast<int32_t>(in.byte()) * page.width / 256;
        const int32_t y = static_cast<int32_t>(in.byte()) * page.height / 256;
        const int32_t w = 1 + static_cast<int32_t>(in.byte()) * (page.width - x) / 256;
        const int32_t h = 1 + static_cast<int32_t>(in.byte()) * (page.height - y) / 256;
        const zevtest::Rgb colour = colourFrom(in);
        const int32_t right = std::min(page.width, x + w);
        const int32_t bottom = std::min(page.height, y + h);
        switch (op % 4) {
        case 0: // a solid box
            page.fillRect(x, y, right - x, bottom - y, colour);
            break;
        case 1: { // a grid of dots: glyph-like specks close together
            const int32_t pitch = 2 + op / 4 % 12;
            for (int32_t dy = y; dy < bottom; dy += pitch) {
                for (int32_t dx = x; dx < right; dx += pitch) {
                    page.set(dx, dy, colour);
                }
            }
            break;
        }
        case 2: // horizontal stripes
            for (int32_t row = y; row < bottom; row += 1 + op / 4 % 6) {
                page.fillRect(x, row, right - x, 1, colour);
            }
            break;
        default: // raw pixels from the input
            for (int32_t row = y; row < bottom && !in.done(); ++row) {
                for (int32_t col = x; col < right && !in.done(); ++col) {
                    page.set(col, row, colourFrom(in));
                }
            }
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    InputReader in{data, size};
    const bool tall = in.byte() % 4 == 0;
    const int32_t width = 1 + static_cast<int32_t>(in.word() % (tall ? kMaxTallWidth : kMaxSide));
    const int32_t height = 1 + static_cast<int32_t>(in.word() % (tall ? kMaxTallHeight : kMaxSide));
    const int32_t maxDpi = tall ? kMaxTallDpi : kMaxDpi;
    const int32_t resolution = kMinDpi + static_cast<int32_t>(in.word() % (maxDpi - kMinDpi + 1));
    const int32_t bgrOrder = in.byte() % 2;
    const uint8_t refusalByte = in.byte();
    const auto refusal = static_cast<Refusal>(refusalByte % 8 < 6 ? 0 : refusalByte % 8 - 5);
    const int64_t refusedRequest = 1 + static_cast<int64_t>(in.word() % kRefusalReach);
    const zevtest::Rgb paper = {static_cast<uint8_t>(255 - in.byte() % 64), 250, 245};
    zevtest::TestPage page(width, height, paper);
    paint(page, in);

    zevtest::CountingHost host;
    if (refusal == Refusal::One) {
        host.refuseRequest(refusedRequest);
    } else if (refusal == Refusal::FromOn) {
        host.refuseFromRequest(refusedRequest);
    }
    // Nothing on a page this small may exhaust the budget: a failure must
    // come from a refusal, with the status the failing call documents.
    const auto explained = [&host](int32_t status, std::initializer_list<int32_t> allowed) {
        return status == ZEV_IF_OK ||
               (host.refusals() > 0 && std::find(allowed.begin(), allowed.end(), status) != allowed.end());
    };
    const ZEV_IF_Param param = zevtest::makeParam(host, width, height, resolution, bgrOrder);
    void* job = nullptr;
    const int32_t opened = ZEV_IF_Open(&param, &job);
    if (!explained(opened, {ZEV_IF_ERR_MEMORY})) {
        std::abort();
    }
    if (opened != ZEV_IF_OK) {
        if (host.liveBlocks() != 0 || !host.faults().empty()) {
            std::abort();
        }
        return 0;
    }
    std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
    int32_t status = ZEV_IF_OK;
    for (int32_t y = 0; y < height && status == ZEV_IF_OK; ++y) {
        std::memcpy(line.data(), page.line(y), line.size());
        if (bgrOrder != 0) {
            for (size_t x = 0; x < line.size(); x += 3) {
                std::swap(line[x], line[x + 2]);
            }
        }
        status = ZEV_IF_InImg(line.data(), &job);
    }
    if (!explained(status, {ZEV_IF_ERR_STAGE_MEMORY, ZEV_IF_ERR_TABLE_GROWTH})) {
        std::abort();
    }
    ZEV_IF_Result result{};
    if (status == ZEV_IF_OK) {
        status = ZEV_IF_OutData(&result, &job);
        if (!explained(status, {ZEV_IF_ERR_STAGE_MEMORY, ZEV_IF_ERR_MEMORY})) {
            std::abort();
        }
    }
    if (status != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        if (host.liveBlocks() != 0 || !host.faults().empty() || host.unheaderedFrees() != 2) {
            std::abort();
        }
        return 0;
    }
    for (int32_t i = 0; i < result.count12; ++i) {
        const ZEV_IF_Area& area = result.areas12[i];
        if (area.left < 0 || area.top < 0 || area.width < 1 || area.height < 1 || area.mask == nullptr) {
            std::abort();
        }
    }
    ZEV_IF_Close(&result, &job);
    if (host.liveBlocks() != 0 || !host.faults().empty() || host.unheaderedFrees() != 2) {
        std::abort();
    }
    return 0;
}
