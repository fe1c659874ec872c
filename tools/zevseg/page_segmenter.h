// Runs one page through the library's public interface with the tool's own
// allocator hooks, and copies the three area lists out of the result so that
// the job can be closed before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zev_if.h"

namespace zevseg_tool {

enum class AreaKind { TwoTone, ContinuousTone, FlatTone };

// One area as the library reported it. Two-tone areas are in page pixels;
// the other two kinds keep the half-resolution box of their mask here, and
// the report converts them.
struct Area {
    AreaKind kind = AreaKind::TwoTone;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int colour[6] = {0, 0, 0, 0, 0, 0}; // foreground RGB, then background RGB for two-tone areas
    int toneLow = 0;
    int toneHigh = 0;
    int toneChannel = 0;       // 0 blue, 1 green, 2 red, as in zev_if.h
    std::vector<uint8_t> mask; // rows of (width + 7) / 8 bytes, MSB first
    int64_t maskPixels = 0;

    // Page pixels covered by one mask bit along each axis.
    int maskScale() const { return kind == AreaKind::TwoTone ? 1 : 2; }
    int rowBytes() const { return (width + 7) / 8; }
};

struct Segmentation {
    int32_t status = ZEV_IF_OK;
    std::string failedCall; // which interface call returned the status
    std::string hostError;  // set when the tool itself could not feed the page
    double elapsedMs = 0;
    uint64_t peakPoolBytes = 0;
    std::vector<Area> twoTone;
    std::vector<Area> continuousTone;
    std::vector<Area> flatTone;
};

// Supplies the page's rows as red, green, blue bytes, top to bottom.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Called once, after the job was opened and before the first row: lets a
    // source defer expensive conversion until the library accepted the page.
    virtual bool prepare() = 0;
    virtual const uint8_t* row(int y) = 0;
};

// Runs the page; a page the library opens but whose predicted need is
// beyond its budget is not fed (hostError says so).
Segmentation segmentPage(int width, int height, int dpi, RowSource& rows);

// The least the library's pool needs for a page of this size: its band
// buffer (three bytes a pixel, the page's rows and the 31 rows around them
// at the least) and the per-column records of the region steps, which the
// library holds together. Both are counted from what the library obtains,
// not measured, so a page above ZEV_IF_MEMORY_BUDGET by this count cannot
// succeed; a page below it may still be refused by the library, whose
// status stays the final word. Recount when the library's pool use changes.
uint64_t leastPoolBytes(int width, int height);

// A short text for a library status.
std::string statusText(int32_t status);

} // namespace zevseg_tool
