// Helpers that open a job on a counting host and feed it generated pages.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/counting_host.h"
#include "zev_if.h"

namespace zevtest {

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// An RGB page held by the test, red, green, blue per pixel.
struct TestPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    TestPage(int32_t w, int32_t h, Rgb fill = {255, 255, 255});
    void set(int32_t x, int32_t y, Rgb colour);
    void fillRect(int32_t left, int32_t top, int32_t w, int32_t h, Rgb colour);
    const uint8_t* line(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width * 3; }
};

ZEV_IF_Param makeParam(CountingHost& host, int32_t width, int32_t height, int32_t resolution,
                       int32_t bgrOrder = 0);

// Feeds every line; returns the first status other than 1, or 1.
int32_t feedPage(void** job, const TestPage& page);

} // namespace zevtest
