#include "dark_border.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace zevseg::mrc {

namespace {

// A border sample is darker than this share of the paper's brightness.
constexpr int kDarkShare = 55; // percent
// A border runs along at least this share of one side of the page; text or
// a picture that merely touches the edge does not.
constexpr int kSideShare = 25; // percent
// Gaps in a border up to this size are closed, and the border is grown by
// this much so that its fringe of half-dark pixels goes with it (inches).
constexpr double kCloseInches = 0.03;
constexpr double kGrowInches = 0.03;

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Closes gaps of up to `close` samples and grows the border by `grow`, with
// Leptonica's word-parallel binary morphology. The page's edge is no gap:
// the closing treats the outside as border, so a border that reaches the
// edge keeps reaching it.
bool closeAndGrow(std::vector<uint8_t>& mask, int width, int height, int close, int grow) {
    PixPtr pix(pixCreate(width, height, 1));
    if (!pix) {
        return false;
    }
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
        l_uint32* line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
        const uint8_t* in = mask.data() + y * w;
        for (int x = 0; x < width; ++x) {
            if (in[x] != 0) {
                SET_DATA_BIT(line, x);
            }
        }
    }
    const int closeSize = 2 * close + 1;
    const int growSize = 2 * grow + 1;
    PixPtr closed(pixCloseBrick(nullptr, pix.get(), closeSize, closeSize));
    PixPtr grown(closed ? pixDilateBrick(nullptr, closed.get(), growSize, growSize) : nullptr);
    if (!grown) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const l_uint32* line = pixGetData(grown.get()) + static_cast<size_t>(y) * pixGetWpl(grown.get());
        uint8_t* out = mask.data() + y * w;
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<uint8_t>(GET_DATA_BIT(line, x));
        }
    }
    return true;
}

} // namespace

std::vector<uint8_t> findDarkBorder(const ReducedPage& page, const Paper& paper) {
    const int w = page.width;
    const int h = page.height;
    std::vector<uint8_t> border(page.luma.size(), 0);
    if (w == 0 || h == 0) {
        return border;
    }
    const int darkBelow = paper.luma * kDarkShare / 100;
    auto dark = [&](size_t i) { return page.luma[i] < darkBelow; };

    // Labels the dark regions that reach the edge, one flood from each.
    std::vector<int> label(page.luma.size(), -1);
    std::vector<size_t> stack;
    std::vector<size_t> members;
    auto flood = [&](int x0, int y0) {
        const size_t start = page.index(x0, y0);
        if (!dark(start) || label[start] >= 0) {
            return;
        }
        label[start] = 1;
        stack.assign(1, start);
        members.clear();
        std::array<int, 4> contact{}; // samples on the left, right, top, bottom edge
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            members.push_back(i);
            const int x = static_cast<int>(i % static_cast<size_t>(w));
            const int y = static_cast<int>(i / static_cast<size_t>(w));
            contact[0] += x == 0;
            contact[1] += x == w - 1;
            contact[2] += y == 0;
            contact[3] += y == h - 1;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                        continue;
                    }
                    const size_t n = page.index(nx, ny);
                    if (label[n] < 0 && dark(n)) {
                        label[n] = 1;
                        stack.push_back(n);
                    }
                }
            }
        }
        const bool alongSide = std::max(contact[0], contact[1]) * 100 >= h * kSideShare ||
                               std::max(contact[2], contact[3]) * 100 >= w * kSideShare;
        if (alongSide) {
            for (size_t i : members) {
                border[i] = 1;
            }
        }
    };
    for (int x = 0; x < w; ++x) {
        flood(x, 0);
        flood(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        flood(0, y);
        flood(w - 1, y);
    }

    const int close = static_cast<int>(kCloseInches * page.dpi + 0.5);
    const int grow = static_cast<int>(kGrowInches * page.dpi + 0.5);
    if (std::find(border.begin(), border.end(), 1) == border.end()) {
        return border;
    }
    if (!closeAndGrow(border, w, h, close, grow)) {
        throw std::bad_alloc();
    }
    return border;
}

} // namespace zevseg::mrc
