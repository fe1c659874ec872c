#include "model/text_strokes.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace zevseg::mrc {

namespace {

int toneOf(const Rgb& colour, int rgbIndex) {
    return rgbIndex == 0 ? colour.red : (rgbIndex == 1 ? colour.green : colour.blue);
}

int colourDistance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// Pixels whose tone lies in [low, high] may be strokes; those outside
// [sureLow, sureHigh] only when they look unlike the paper.
struct ToneRange {
    int low = 0;
    int high = 255;
    int sureLow = 0;
    int sureHigh = 255;
};

// The library's interval lies between a quarter and three quarters of the
// way from the stroke level to the paper level, led by the mean level of the
// mask, which the anti-aliased edges pull towards the paper: on thin text it
// ends close to the stroke level and loses edge pixels that are nearer the
// ink than the paper, on text with thick strokes it takes in pixels that are
// nearer the paper. The strokes are therefore the pixels up to a fixed share
// of the way from the ink to the paper, a little past halfway. On grey
// paper (a photographed form) a blurred edge can lie past that share and
// still look dark; such pixels are strokes up to a larger share, beyond
// which only noise of the paper looks dark.
constexpr int kStrokeShareNumerator = 9;
constexpr int kDarkEdgeShareNumerator = 12;
constexpr int kStrokeShareDenominator = 16;

ToneRange strokeTones(const SegmentedArea& area) {
    const int ink = toneOf(area.colour, area.toneRgbIndex);
    const int paper = toneOf(area.background, area.toneRgbIndex);
    const int sure = ink + (paper - ink) * kStrokeShareNumerator / kStrokeShareDenominator;
    const int edge = ink + (paper - ink) * kDarkEdgeShareNumerator / kStrokeShareDenominator;
    if (area.toneLow == 0) {
        return ink < paper ? ToneRange{0, edge, 0, sure} : ToneRange{0, area.toneHigh, 0, area.toneHigh};
    }
    return ink > paper ? ToneRange{edge, 255, sure, 255} : ToneRange{area.toneLow, 255, area.toneLow, 255};
}

// How dark a pixel looks: its luminance against mid-grey, as a reader
// tells ink from paper.
constexpr int kLuminanceRed = 299;
constexpr int kLuminanceGreen = 587;
constexpr int kLuminanceBlue = 114;
constexpr int kLuminanceScale = 1000;
constexpr int kMidGrey = 128;

bool looksDark(int red, int green, int blue) {
    const int weighted = kLuminanceRed * red + kLuminanceGreen * green + kLuminanceBlue * blue;
    return weighted + kLuminanceScale / 2 < kMidGrey * kLuminanceScale;
}

bool looksDark(const uint8_t* pixel) { return looksDark(pixel[0], pixel[1], pixel[2]); }
bool looksDark(const Rgb& colour) { return looksDark(colour.red, colour.green, colour.blue); }

// Marks a stroke pixel that looks light in the colour plane until the
// group's parts are settled; group labels stay below it.
constexpr uint8_t kLightPartBit = 0x80;
constexpr int kMostTextColours = kLightPartBit - 1;
static_assert(kLeftToPaper > kMostTextColours, "no settled group label reaches it");

// The sum of a set of page pixels, for their mean colour.
struct Part {
    int64_t sums[3] = {0, 0, 0};
    int64_t pixels = 0;

    void add(const uint8_t* pixel) {
        sums[0] += pixel[0];
        sums[1] += pixel[1];
        sums[2] += pixel[2];
        ++pixels;
    }
    void merge(const Part& other) {
        for (int c = 0; c < 3; ++c) {
            sums[c] += other.sums[c];
        }
        pixels += other.pixels;
    }
    Rgb mean() const {
        const int64_t n = std::max<int64_t>(1, pixels);
        auto channel = [&](int c) { return static_cast<uint8_t>((sums[c] + n / 2) / n); };
        return {channel(0), channel(1), channel(2)};
    }
};

// Per text colour, whether the paper of its largest area looks dark.
std::vector<bool> groupPaperLooksDark(const std::vector<SegmentedArea>& twoTone,
                                      const std::vector<int>& group, int groups) {
    std::vector<bool> dark(static_cast<size_t>(groups), false);
    std::vector<int64_t> largest(static_cast<size_t>(groups), -1);
    for (size_t i = 0; i < twoTone.size(); ++i) {
        const size_t g = static_cast<size_t>(group[i]);
        const int64_t box = static_cast<int64_t>(twoTone[i].width) * twoTone[i].height;
        if (box > largest[g]) {
            largest[g] = box;
            dark[g] = looksDark(twoTone[i].background);
        }
    }
    return dark;
}

// Replaces every label of the plane by its settled one. Most of a page is
// no stroke: runs of eight unmarked pixels are passed over as one word.
void settleLabels(Plane& plane, const std::array<uint8_t, 256>& settled) {
    uint8_t* values = plane.values.data();
    const size_t count = plane.values.size();
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, values + i, sizeof word);
        if (word == 0) {
            continue;
        }
        for (size_t k = i; k < i + sizeof(uint64_t); ++k) {
            values[k] = settled[values[k]];
        }
    }
    for (; i < count; ++i) {
        values[i] = settled[values[i]];
    }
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
        const bool roomForAnother =
            static_cast<int>(seeds.size()) < std::clamp(rules.maxColours, 1, kMostTextColours);
        if (nearest < 0 || (nearestDistance > rules.colourDistance && roomForAnother)) {
            nearest = static_cast<int>(seeds.size());
            seeds.push_back(colour);
        }
        group[i] = nearest;
    }
    return group;
}

namespace {

bool insideBox(const SegmentedArea& inner, const SegmentedArea& outer) {
    return inner.left >= outer.left && inner.top >= outer.top &&
           inner.left + inner.width <= outer.left + outer.width &&
           inner.top + inner.height <= outer.top + outer.height;
}

// The rows a line of counters spans, bottom exclusive.
struct Rows {
    int top = 0;
    int bottom = 0;
};

// The light strokes of one line of counters: the line's rows grown by its
// height (ascenders, descenders), across the fill (the letters without
// counters); ink and paper swapped, the tone interval the complement of the
// counters' dark one.
SegmentedArea lightLine(const SegmentedArea& counter, const Rows& line, const SegmentedArea& fill) {
    const int grow = line.bottom - line.top;
    SegmentedArea area;
    area.kind = AreaKind::TwoTone;
    area.left = fill.left;
    area.top = std::max(fill.top, line.top - grow);
    area.width = fill.width;
    area.height = std::min(fill.top + fill.height, line.bottom + grow) - area.top;
    area.maskScale = 1;
    area.mask.width = area.width;
    area.mask.height = area.height;
    area.mask.bits.assign(static_cast<size_t>(area.mask.rowBytes()) * area.height, 0xff);
    area.colour = counter.background;
    area.background = counter.colour;
    area.toneRgbIndex = counter.toneRgbIndex;
    area.toneLow = std::min(255, counter.toneHigh + 1);
    area.toneHigh = 255;
    return area;
}

} // namespace

std::vector<SegmentedArea> lightTextAroundCounters(const std::vector<SegmentedArea>& twoTone,
                                                   const SegmentedArea& fill, const StrokeRules& rules) {
    // The counters in this fill, top to bottom; a counter whose rows overlap
    // the line's so far joins it.
    std::vector<const SegmentedArea*> counters;
    for (const SegmentedArea& area : twoTone) {
        if (insideBox(area, fill) && colourDistance(area.colour, fill.colour) <= rules.colourDistance &&
            looksDark(area.colour) && !looksDark(area.background)) {
            counters.push_back(&area);
        }
    }
    std::stable_sort(counters.begin(), counters.end(),
                     [](const SegmentedArea* a, const SegmentedArea* b) { return a->top < b->top; });
    std::vector<SegmentedArea> lines;
    const SegmentedArea* first = nullptr;
    Rows line;
    for (const SegmentedArea* counter : counters) {
        if (first != nullptr && counter->top < line.bottom) {
            line.bottom = std::max(line.bottom, counter->top + counter->height);
            continue;
        }
        if (first != nullptr) {
            lines.push_back(lightLine(*first, line, fill));
        }
        first = counter;
        line = {counter->top, counter->top + counter->height};
    }
    if (first != nullptr) {
        lines.push_back(lightLine(*first, line, fill));
    }
    return lines;
}

TextStrokes extractStrokes(const RgbImage& page, const RgbImage& analysed, const Plane& pictures,
                           const std::vector<SegmentedArea>& twoTone, const StrokeRules& rules) {
    TextStrokes strokes;
    strokes.colourOf = Plane(page.width, page.height);
    const std::vector<int> group = groupTextColours(twoTone, rules);
    const int groups = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1;
    // Each group's stroke pixels are first marked in two parts, those that
    // look dark and those that look light; which parts stay is decided once
    // the group's colour is known.
    std::vector<Part> parts(static_cast<size_t>(groups) * 2);
    for (size_t i = 0; i < twoTone.size(); ++i) {
        const SegmentedArea& area = twoTone[i];
        const ToneRange range = strokeTones(area);
        const int darkPart = group[i] * 2;
        const bool paperLight = !looksDark(area.background);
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
                const bool light = !looksDark(pixel);
                if ((tone < range.sureLow || tone > range.sureHigh) && light == paperLight) {
                    continue;
                }
                out[x] = static_cast<uint8_t>((group[i] + 1) | (light ? kLightPartBit : 0));
                parts[static_cast<size_t>(darkPart + (light ? 1 : 0))].add(pixel);
            }
        }
    }

    // A group whose colour looks unlike its paper keeps only the pixels that
    // look like that colour: painted in it, a pixel that looks like the
    // paper (the faint edge of a dark stroke, a faint stroke) would turn
    // from light to dark or back, so it shows the paper instead. A group
    // whose colour looks like its paper (pale ink on white) keeps all its
    // pixels.
    const std::vector<bool> paperDark = groupPaperLooksDark(twoTone, group, groups);
    std::array<uint8_t, 256> finalLabel{};
    for (int g = 0; g < groups; ++g) {
        const Part& dark = parts[static_cast<size_t>(g) * 2];
        const Part& light = parts[static_cast<size_t>(g) * 2 + 1];
        Part all = dark;
        all.merge(light);
        const bool inkDark = looksDark(all.mean());
        const bool keepDark = inkDark || inkDark == paperDark[static_cast<size_t>(g)];
        const bool keepLight = !inkDark || inkDark == paperDark[static_cast<size_t>(g)];
        const uint8_t label = static_cast<uint8_t>(g + 1);
        finalLabel[label] = keepDark ? label : kLeftToPaper;
        finalLabel[label | kLightPartBit] = keepLight ? label : kLeftToPaper;
        Part kept;
        if (keepDark) {
            kept.merge(dark);
        }
        if (keepLight) {
            kept.merge(light);
        }
        strokes.colours.push_back(kept.mean());
        strokes.pixels.push_back(kept.pixels);
    }
    settleLabels(strokes.colourOf, finalLabel);
    return strokes;
}

} // namespace zevseg::mrc
