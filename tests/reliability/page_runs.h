// Running whole pages through the public interface and capturing what the
// result says, so that runs can be compared with each other.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "zev_if.h"

namespace zevtest {

// One reported area with its mask bytes.
struct AreaSummary {
    int32_t kind;
    int32_t box[4];
    int32_t colour[6];
    uint8_t tone[3];
    std::vector<uint8_t> mask;

    bool operator==(const AreaSummary&) const = default;
};

struct RunSummary {
    int32_t status = 0;
    std::vector<AreaSummary> areas;

    bool operator==(const RunSummary&) const = default;
};

inline void appendAreas(RunSummary& summary, int32_t kind, const ZEV_IF_Area* areas, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area& area = areas[i];
        AreaSummary a{kind, {area.left, area.top, area.width, area.height}, {}, {}, {}};
        const int colours = kind == 12 ? 6 : 3;
        for (int c = 0; c < colours; ++c) {
            a.colour[c] = area.colour[c];
        }
        if (kind == 12) {
            a.tone[0] = area.toneLow;
            a.tone[1] = area.toneHigh;
            a.tone[2] = area.toneChannel;
        }
        const size_t bytes = static_cast<size_t>((area.width + 7) / 8) * static_cast<size_t>(area.height);
        const uint8_t* mask = area.mask;
        a.mask.assign(mask, mask + bytes);
        summary.areas.push_back(std::move(a));
    }
}

// Opens, feeds, asks for the result and closes, the way a careful host does
// (closing without a result after any failure). lineOrder 1 feeds the page's
// pixels as blue, green, red.
inline RunSummary runPage(CountingHost& host, const TestPage& page, int32_t resolution,
                          int32_t bgrOrder = 0) {
    RunSummary summary;
    const ZEV_IF_Param param = makeParam(host, page.width, page.height, resolution, bgrOrder);
    void* job = nullptr;
    summary.status = ZEV_IF_Open(&param, &job);
    if (summary.status != ZEV_IF_OK) {
        return summary;
    }
    std::vector<uint8_t> line(static_cast<size_t>(page.width) * 3);
    for (int32_t y = 0; y < page.height; ++y) {
        std::memcpy(line.data(), page.line(y), line.size());
        if (bgrOrder != 0) {
            for (size_t x = 0; x < line.size(); x += 3) {
                std::swap(line[x], line[x + 2]);
            }
        }
        summary.status = ZEV_IF_InImg(line.data(), &job);
        if (summary.status != ZEV_IF_OK) {
            ZEV_IF_Close(nullptr, &job);
            return summary;
        }
    }
    ZEV_IF_Result result{};
    summary.status = ZEV_IF_OutData(&result, &job);
    if (summary.status != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return summary;
    }
    appendAreas(summary, 12, result.areas12, result.count12);
    appendAreas(summary, 1, result.areas1, result.count1);
    appendAreas(summary, 2, result.areas2, result.count2);
    ZEV_IF_Close(&result, &job);
    return summary;
}

} // namespace zevtest
