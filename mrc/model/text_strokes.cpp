#include "model/text_strokes.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace zevseg::mrc {

namespace {

int toneOf(const Rgb& colour, int rgbIndex) {
    return rgbIndex == 0 ? colour.red : (rgbIndex == 1 ? colour.green : colour.blue);
}

int colourDistance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

struct ToneRange {
    int low = 0;
    int high = 255;
};

// The library's interval lies between a quarter and three quarters of the
// way from the stroke level to the paper level, led by the mean level of the
// mask, which the anti-aliased edges pull towards the paper: on thin text it
// ends close to the stroke level and loses edge pixels that are nearer the
// ink than the paper, on text with thick strokes it takes in pixels that are
// nearer the paper. The strokes are therefore the pixels up to a fixed share
// of the way from the ink to the paper, a little past halfway so that the
// pixels that look dark on a page stay with the text.
constexpr int kStrokeShareNumerator = 9;
constexpr int kStrokeShareDenominator = 16;

ToneRange strokeTones(const SegmentedArea& area) {
    const int ink = toneOf(area.colour, area.toneRgbIndex);
    const int paper = toneOf(area.background, area.toneRgbIndex);
    const int bound = ink + (paper - ink) * kStrokeShareNumerator / kStrokeShareDenominator;
    if (area.toneLow == 0) {
        return {0, ink < paper ? bound : area.toneHigh};
    }
    return {ink > paper ? bound : area.toneLow, 255};
}

// The half-resolution box can miss a glyph's top row or left column.
constexpr int kBoxMargin = 2;

// The pixels an area's strokes may occupy: the mask grown by `reach` within
// the box grown by `reach`, or the whole box and a margin when reach is
// negative.
AreaPlane reachOf(const SegmentedArea& area, int reach, int pageWidth, int pageHeight) {
    const int margin = reach < 0 ? kBoxMargin : reach;
    AreaPlane plane = clearBox(area.left - margin, area.top - margin, area.width + 2 * margin,
                               area.height + 2 * margin, pageWidth, pageHeight);
    if (reach < 0) {
        std::fill(plane.plane.values.begin(), plane.plane.values.end(), 1);
        return plane;
    }
    const AreaPlane mask = unpackArea(area, pageWidth, pageHeight);
    for (int y = 0; y < mask.plane.height; ++y) {
        std::copy_n(mask.plane.row(y), mask.plane.width,
                    plane.plane.row(mask.top - plane.top + y) + (mask.left - plane.left));
    }
    growPlane(plane.plane, reach);
    return plane;
}

} // namespace

Plane textNeighbourhood(const std::vector<SegmentedArea>& twoTone, int reach, int pageWidth, int pageHeight) {
    Plane near(pageWidth, pageHeight);
    for (const SegmentedArea& area : twoTone) {
        const AreaPlane plane = reachOf(area, std::max(0, reach), pageWidth, pageHeight);
        for (int y = 0; y < plane.plane.height; ++y) {
            const uint8_t* in = plane.plane.row(y);
            uint8_t* out = near.row(plane.top + y) + plane.left;
            for (int x = 0; x < plane.plane.width; ++x) {
                out[x] |= in[x];
            }
        }
    }
    return near;
}

std::vector<int> groupTextColours(const std::vector<SegmentedArea>& twoTone, const StrokeRules& rules) {
    std::vector<size_t> order(twoTone.size());
    std::iota(order.begin(), order.end(), size_t{0});
    auto boxPixels = [&](size_t i) { return static_cast<int64_t>(twoTone[i].width) * twoTone[i].height; };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return boxPixels(a) > boxPixels(b); });
    std::vector<int> group(twoTone.size(), 0);
    std::vector<Rgb> seeds;
    for (size_t i : order) {
        const Rgb& colour = twoTone[i].colour;
        int nearest = -1;
        int nearestDistance = 0;
        for (size_t g = 0; g < seeds.size(); ++g) {
            const int d = colourDistance(colour, seeds[g]);
            if (nearest < 0 || d < nearestDistance) {
                nearest = static_cast<int>(g);
                nearestDistance = d;
            }
        }
        const bool roomForAnother = static_cast<int>(seeds.size()) < std::max(1, rules.maxColours);
        if (nearest < 0 || (nearestDistance > rules.colourDistance && roomForAnother)) {
            nearest = static_cast<int>(seeds.size());
            seeds.push_back(colour);
        }
        group[i] = nearest;
    }
    return group;
}

TextStrokes extractStrokes(const RgbImage& page, const RgbImage& analysed, const Plane& pictures,
                           const std::vector<SegmentedArea>& twoTone, const StrokeRules& rules) {
    TextStrokes strokes;
    strokes.colourOf = Plane(page.width, page.height);
    const std::vector<int> group = groupTextColours(twoTone, rules);
    const int groups = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1;
    std::vector<int64_t> sums(static_cast<size_t>(groups) * 3, 0);
    strokes.pixels.assign(static_cast<size_t>(groups), 0);
    for (size_t i = 0; i < twoTone.size(); ++i) {
        const SegmentedArea& area = twoTone[i];
        const ToneRange range = strokeTones(area);
        const uint8_t label = static_cast<uint8_t>(group[i] + 1);
        const size_t g = static_cast<size_t>(group[i]);
        const AreaPlane near = reachOf(area, rules.reach, page.width, page.height);
        for (int y = 0; y < near.plane.height; ++y) {
            const int pageY = near.top + y;
            const uint8_t* allowed = near.plane.row(y);
            const size_t first = (static_cast<size_t>(pageY) * page.width + near.left) * 3;
            const uint8_t* pixel = page.pixels.data() + first;
            const uint8_t* seen = analysed.pixels.data() + first;
            uint8_t* out = strokes.colourOf.row(pageY) + near.left;
            const uint8_t* picture = pictures.row(pageY) + near.left;
            for (int x = 0; x < near.plane.width; ++x, pixel += 3, seen += 3) {
                const int tone = seen[area.toneRgbIndex];
                // A pixel already claimed by another area keeps its colour.
                if (allowed[x] == 0 || out[x] != 0 || picture[x] != 0 || tone < range.low ||
                    tone > range.high) {
                    continue;
                }
                out[x] = label;
                sums[g * 3] += pixel[0];
                sums[g * 3 + 1] += pixel[1];
                sums[g * 3 + 2] += pixel[2];
                ++strokes.pixels[g];
            }
        }
    }
    for (size_t g = 0; g < static_cast<size_t>(groups); ++g) {
        const int64_t n = std::max<int64_t>(1, strokes.pixels[g]);
        auto mean = [&](int c) { return static_cast<uint8_t>((sums[g * 3 + c] + n / 2) / n); };
        strokes.colours.push_back({mean(0), mean(1), mean(2)});
    }
    return strokes;
}

} // namespace zevseg::mrc
