// A deterministic synthetic A4 page at 300 dpi with the kinds of content the
// segmentation meets on real scans, and the host side needed to run a job on
// it: malloc-based hooks, feeding through the public interface, or loading the
// band buffer directly so that one stage can be timed on its own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/page_job.h"
#include "prefilter/edge_smoothing.h"
#include "zev_if.h"

namespace zevbench {

constexpr int32_t kMixedPageWidth = 2480;
constexpr int32_t kMixedPageHeight = 3508;
constexpr int32_t kMixedPageResolution = 300;

struct MixedRgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// An RGB page, red, green, blue per pixel, rows without gaps.
struct MixedPage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t resolution = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* line(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width * 3; }
};

namespace detail {

// A small integer hash: the same pseudo-random value for the same inputs on
// every run and every platform.
inline uint32_t hashMix(uint32_t a, uint32_t b, uint32_t c = 0) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void setPixel(MixedPage& page, int32_t x, int32_t y, MixedRgb colour) {
    if (x < 0 || y < 0 || x >= page.width || y >= page.height) {
        return;
    }
    uint8_t* p = page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
    p[0] = colour.red;
    p[1] = colour.green;
    p[2] = colour.blue;
}

inline void fillRect(MixedPage& page, int32_t left, int32_t top, int32_t w, int32_t h, MixedRgb colour) {
    for (int32_t y = top; y < top + h; ++y) {
        for (int32_t x = left; x < left + w; ++x) {
            setPixel(page, x, y, colour);
        }
    }
}

// One letter-like glyph: an outlined bowl, a stem, a stem with a bowl, or an
// arch, with strokes a few pixels wide.
inline void drawGlyph(MixedPage& page, int32_t left, int32_t top, int32_t w, int32_t h, uint32_t shape,
                      MixedRgb ink) {
    constexpr int32_t kStroke = 4;
    switch (shape % 4) {
    case 0: // bowl
        fillRect(page, left, top, w, kStroke, ink);
        fillRect(page, left, top + h - kStroke, w, kStroke, ink);
        fillRect(page, left, top, kStroke, h, ink);
        fillRect(page, left + w - kStroke, top, kStroke, h, ink);
        break;
    case 1: // stem
        fillRect(page, left + w / 2 - kStroke / 2, top, kStroke, h, ink);
        break;
    case 2: // stem with bowl
        fillRect(page, left, top, kStroke, h, ink);
        fillRect(page, left, top + h / 2, w, kStroke, ink);
        fillRect(page, left, top + h - kStroke, w, kStroke, ink);
        fillRect(page, left + w - kStroke, top + h / 2, kStroke, h - h / 2, ink);
        break;
    default: // arch
        fillRect(page, left, top, w, kStroke, ink);
        fillRect(page, left, top, kStroke, h, ink);
        fillRect(page, left + w - kStroke, top, kStroke, h, ink);
        break;
    }
}

// Lines of words made of glyphs, left aligned, with ragged right ends.
inline void drawParagraph(MixedPage& page, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          MixedRgb ink, uint32_t seed) {
    constexpr int32_t kLinePitch = 50;
    constexpr int32_t kXHeight = 24;
    constexpr int32_t kAscender = 10;
    constexpr int32_t kGlyphGap = 4;
    constexpr int32_t kWordGap = 18;
    uint32_t lineIndex = 0;
    for (int32_t lineTop = top; lineTop + kLinePitch <= bottom; lineTop += kLinePitch, ++lineIndex) {
        const int32_t lineEnd = right - static_cast<int32_t>(hashMix(seed, lineIndex) % 200);
        int32_t x = left;
        uint32_t glyphIndex = 0;
        while (x < lineEnd) {
            const uint32_t letters = 2 + hashMix(seed, lineIndex, glyphIndex) % 8;
            for (uint32_t k = 0; k < letters && x < lineEnd; ++k, ++glyphIndex) {
                const uint32_t h = hashMix(seed + 1, lineIndex, glyphIndex);
                const int32_t w = 12 + static_cast<int32_t>(h % 11);
                const bool tall = (h >> 8) % 4 == 0;
                const int32_t glyphTop = lineTop + kAscender - (tall ? kAscender : 0);
                drawGlyph(page, x, glyphTop, w, kXHeight + (tall ? kAscender : 0), h >> 12, ink);
                x += w + kGlyphGap;
            }
            x += kWordGap;
        }
    }
}

// A photo-like area: smooth colour gradients with a soft blob and grain.
inline void drawPhoto(MixedPage& page, int32_t left, int32_t top, int32_t w, int32_t h) {
    const int32_t cx = left + w * 2 / 3;
    const int32_t cy = top + h / 3;
    const int32_t radius2 = (w / 3) * (w / 3);
    for (int32_t y = top; y < top + h; ++y) {
        for (int32_t x = left; x < left + w; ++x) {
            const int32_t u = (x - left) * 255 / w;
            const int32_t v = (y - top) * 255 / h;
            const int32_t dx = x - cx;
            const int32_t dy = y - cy;
            const int32_t d2 = dx * dx + dy * dy;
            const int32_t glow = d2 < radius2 ? 80 - 80 * d2 / radius2 : 0;
            const int32_t grain =
                static_cast<int32_t>(hashMix(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 25) - 12;
            setPixel(page, x, y,
                     {clampByte(40 + u * 3 / 4 + glow + grain), clampByte(70 + v / 2 + glow / 2 + grain),
                      clampByte(200 - u / 2 - v / 4 + grain)});
        }
    }
}

// A grey produced by a printing screen: round dark dots on a fixed pitch
// whose size sets the tone.
inline void drawDotScreen(MixedPage& page, int32_t left, int32_t top, int32_t w, int32_t h) {
    constexpr int32_t kPitch = 6;
    for (int32_t y = top; y < top + h; ++y) {
        for (int32_t x = left; x < left + w; ++x) {
            const int32_t dx = (x - left) % kPitch * 2 - (kPitch - 1);
            const int32_t dy = (y - top) % kPitch * 2 - (kPitch - 1);
            const bool ink = dx * dx + dy * dy <= 2 * 2 * 4;
            const uint8_t tone = ink ? 30 : 245;
            setPixel(page, x, y, {tone, tone, tone});
        }
    }
}

} // namespace detail

// The page: paragraphs of dark text on white, a photo, a flat colour box, a
// dot-screened grey patch and a dark box with light text. The same bytes on
// every call.
inline MixedPage makeMixedPage() {
    MixedPage page;
    page.width = kMixedPageWidth;
    page.height = kMixedPageHeight;
    page.resolution = kMixedPageResolution;
    page.pixels.assign(static_cast<size_t>(page.width) * page.height * 3, 255);

    constexpr MixedRgb kInk = {22, 20, 24};
    constexpr int32_t kLeft = 150;
    constexpr int32_t kRight = kMixedPageWidth - 150;
    detail::drawParagraph(page, kLeft, 200, kRight, 950, kInk, 1);
    detail::drawPhoto(page, kLeft, 1000, 1100, 900);
    detail::fillRect(page, 1350, 1000, kRight - 1350, 400, {246, 214, 118});
    detail::drawDotScreen(page, 1350, 1500, kRight - 1350, 400);
    detail::drawParagraph(page, kLeft, 2000, kRight, 2750, kInk, 2);
    detail::fillRect(page, kLeft, 2800, kRight - kLeft, 500, {28, 38, 92});
    detail::drawParagraph(page, kLeft + 60, 2850, kRight - 60, 3260, {236, 236, 228}, 3);
    return page;
}

namespace detail {

inline void* mallocAlloc(void*, uint32_t size) { return std::malloc(size); }
inline void* mallocRealloc(void*, void* block, uint32_t size) { return std::realloc(block, size); }
inline void mallocFree(void*, void* block) { std::free(block); }

} // namespace detail

// Hooks that take every block from the C heap; the record must outlive the job.
inline ZEV_IF_MemHooks mallocHooks() {
    return ZEV_IF_MemHooks{nullptr, detail::mallocAlloc, detail::mallocRealloc, detail::mallocFree};
}

// Opens a job for the page on the given hooks; returns the status of the open.
inline int32_t openMixedPageJob(const MixedPage& page, ZEV_IF_MemHooks* hooks, void** job) {
    ZEV_IF_Param param{};
    param.memHooks = hooks;
    param.width = page.width;
    param.height = page.height;
    param.pixelBytes = 3;
    param.bgrOrder = 0;
    param.resolution = page.resolution;
    return ZEV_IF_Open(&param, job);
}

// Feeds every line through the public interface, which runs all analysis
// stages on the last one; returns the first status other than 1, or 1.
inline int32_t feedMixedPage(const MixedPage& page, void** job) {
    for (int32_t y = 0; y < page.height; ++y) {
        const int32_t status = ZEV_IF_InImg(page.line(y), job);
        if (status != ZEV_IF_OK) {
            return status;
        }
    }
    return ZEV_IF_OK;
}

// Puts the page into an open job's band buffer as the line intake leaves it
// just before the analysis stages run (white around the page, pixels blue,
// green, red, every line counted), without running any stage. Calling it
// again restores the buffer after a stage has changed it.
inline void loadMixedPage(const MixedPage& page, zev::PageJob* job) {
    const size_t rowBytes = static_cast<size_t>(job->bufWidth) * job->bufPixelBytes;
    std::memset(job->bandBuffer, zev::kWhite, rowBytes * job->bufRows);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* in = page.line(y);
        uint8_t* out = job->bandOrigin + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < page.width; ++x, in += 3, out += job->bufPixelBytes) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    job->linesIn = page.height;
    job->nextRow = job->bufRows;
}

// Opens a job whose band holds the page as the pre-filter leaves it, for the
// stages after it. Returns the job, or null when a step fails (the handle
// may then still hold an open job for the caller to close).
inline zev::PageJob* openSmoothedJob(const MixedPage& page, ZEV_IF_MemHooks* hooks, void** handle) {
    if (openMixedPageJob(page, hooks, handle) != ZEV_IF_OK) {
        return nullptr;
    }
    auto* job = static_cast<zev::PageJob*>(*handle);
    loadMixedPage(page, job);
    return zev::smoothBand(job) == ZEV_IF_OK ? job : nullptr;
}

} // namespace zevbench
