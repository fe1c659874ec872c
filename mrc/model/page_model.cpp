#include "model/page_model.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "page_preparation.h"

#include "model/background_fill.h"
#include "model/pixel_planes.h"
#include "model/psnr.h"
#include "model/text_strokes.h"

namespace zevseg::mrc {

namespace {

using Clock = std::chrono::steady_clock;

// Pixels this close to a two-tone area's mask may carry its text.
constexpr int kNearTextReach = 2;

// A picture is coded at a reduced resolution (down to 1 / kCoarsest...)
// when that alone keeps this PSNR, which leaves room for the JPEG coder's
// loss above the 30 dB the pictures must keep.
constexpr double kReducedPicturePsnr = 36.0;
constexpr int kCoarsestPictureReduction = 3;

// A picture is painted as its ink over the background's paper when each of
// its pixels painted in the mean colour of its tone keeps this PSNR and the
// two tones lie at least this far apart in luminance (closer tones are the
// noise of one shade, whose split would scatter specks over the stencil).
constexpr double kTwoTonePicturePsnr = 36.0;
constexpr int kTwoToneContrast = 64;

// A picture keeps the page's own pixels this far outside its clip: where a
// viewer draws the clip's edge a pixel wider, it shows the page there.
constexpr int kClipMargin = 2;

// What the page's picture cover marks: strokes are never taken from either,
// the background leaves out only what a picture's image paints.
constexpr uint8_t kCodedPictureCover = 1;
constexpr uint8_t kTwoTonePictureCover = 2;

// Light lines (text found only through its counters) may cover at most
// this share of their fill's box: a fill mostly taken by such lines is a
// photograph with light parts, not a box behind text.
constexpr double kMostLightLineShare = 0.5;

double linesShare(const std::vector<SegmentedArea>& lines, const SegmentedArea& fill) {
    double pixels = 0;
    for (const SegmentedArea& line : lines) {
        pixels += static_cast<double>(line.width) * line.height;
    }
    return pixels / std::max(1.0, static_cast<double>(fill.width) * fill.height);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How well one colour stands for the pixels under a flat area's mask,
// leaving out the pixels near text drawn on it.
struct FlatMeasure {
    Rgb mean;
    double meanDeviation = 0; // from the mean colour, per channel
    double shareWithin = 1;   // of the pixels within the tolerance of it
    double detail = 0;        // mean deviation from the mean of their background cell
};

// Calls visit(pixel, cell) for every page pixel under the area's plane that
// lies clear of text, row by row; `cell` numbers the cellSize × cellSize
// cell of the plane the pixel lies in, row-major.
template <typename Visit>
void forEachAreaPixel(const RgbImage& page, const AreaPlane& area, const Plane& nearText, int cellSize,
                      Visit&& visit) {
    const int cellsWide = (area.plane.width + cellSize - 1) / cellSize;
    // The cell column of each plane column, so that no pixel pays for a division.
    std::vector<size_t> cellColumn(static_cast<size_t>(area.plane.width));
    for (int x = 0; x < area.plane.width; ++x) {
        cellColumn[static_cast<size_t>(x)] = static_cast<size_t>(x / cellSize);
    }
    for (int y = 0; y < area.plane.height; ++y) {
        const int pageY = area.top + y;
        const uint8_t* inside = area.plane.row(y);
        const uint8_t* stroke = nearText.row(pageY) + area.left;
        const uint8_t* pixel = page.pixels.data() + (static_cast<size_t>(pageY) * page.width + area.left) * 3;
        const size_t cellRow = static_cast<size_t>(y / cellSize) * cellsWide;
        for (int x = 0; x < area.plane.width; ++x) {
            if (inside[x] != 0 && stroke[x] == 0) {
                visit(pixel + 3 * x, cellRow + cellColumn[static_cast<size_t>(x)]);
            }
        }
    }
}

// Measured in two passes over the area's pixels: the sums of the area and of
// each cellSize × cellSize cell of it, then the deviations from their means.
// `detail` is the mean absolute deviation of the pixels from the mean of
// their cell: what a background at 1 / cellSize of the resolution loses of
// the area.
FlatMeasure measureFlat(const RgbImage& page, const AreaPlane& area, const Plane& nearText,
                        const ModelOptions& options, int cellSize) {
    const int cellsWide = (area.plane.width + cellSize - 1) / cellSize;
    const int cellsHigh = (area.plane.height + cellSize - 1) / cellSize;
    std::vector<int32_t> cellSums(static_cast<size_t>(cellsWide) * cellsHigh * 3, 0);
    std::vector<int32_t> cellCounts(static_cast<size_t>(cellsWide) * cellsHigh, 0);
    int64_t sums[3] = {0, 0, 0};
    int64_t count = 0;
    forEachAreaPixel(page, area, nearText, cellSize, [&](const uint8_t* p, size_t cell) {
        sums[0] += p[0];
        sums[1] += p[1];
        sums[2] += p[2];
        ++count;
        cellSums[cell * 3] += p[0];
        cellSums[cell * 3 + 1] += p[1];
        cellSums[cell * 3 + 2] += p[2];
        ++cellCounts[cell];
    });
    FlatMeasure measure;
    if (count == 0) {
        return measure;
    }
    auto mean = [&](int c) { return static_cast<uint8_t>((sums[c] + count / 2) / count); };
    measure.mean = {mean(0), mean(1), mean(2)};
    const int m[3] = {measure.mean.red, measure.mean.green, measure.mean.blue};
    std::vector<int32_t> cellMeans(cellSums.size(), 0);
    for (size_t cell = 0; cell < cellCounts.size(); ++cell) {
        for (size_t c = 0; c < 3 && cellCounts[cell] > 0; ++c) {
            cellMeans[cell * 3 + c] = (cellSums[cell * 3 + c] + cellCounts[cell] / 2) / cellCounts[cell];
        }
    }
    int64_t deviation = 0;
    int64_t within = 0;
    int64_t cellDeviation = 0;
    forEachAreaPixel(page, area, nearText, cellSize, [&](const uint8_t* p, size_t cell) {
        const int d0 = std::abs(p[0] - m[0]);
        const int d1 = std::abs(p[1] - m[1]);
        const int d2 = std::abs(p[2] - m[2]);
        deviation += d0 + d1 + d2;
        within += std::max({d0, d1, d2}) <= options.flatTolerance ? 1 : 0;
        const int32_t* cellMean = cellMeans.data() + cell * 3;
        cellDeviation +=
            std::abs(p[0] - cellMean[0]) + std::abs(p[1] - cellMean[1]) + std::abs(p[2] - cellMean[2]);
    });
    const double samples = 3.0 * static_cast<double>(count);
    measure.meanDeviation = static_cast<double>(deviation) / samples;
    measure.shareWithin = static_cast<double>(within) / static_cast<double>(count);
    measure.detail = static_cast<double>(cellDeviation) / samples;
    return measure;
}

// The page inside the area's box, each picture pixel the mean of the
// scale × scale page pixels under it (fewer at the box's right and bottom).
RgbImage cutPicture(const RgbImage& page, int left, int top, int width, int height, int scale) {
    RgbImage image;
    if (scale == 1) {
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            std::copy_n(page.pixels.data() + (static_cast<size_t>(top + y) * page.width + left) * 3,
                        width * 3, image.pixels.data() + static_cast<size_t>(y) * width * 3);
        }
        return image;
    }
    image.width = (width + scale - 1) / scale;
    image.height = (height + scale - 1) / scale;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
    // The rows under one picture row are summed column by column in a loop
    // the compiler turns into vector code; each picture pixel then adds up
    // its columns.
    const size_t rowValues = static_cast<size_t>(width) * 3;
    std::vector<uint32_t> columnSums(rowValues);
    for (int y = 0; y < image.height; ++y) {
        const int y0 = top + y * scale;
        const int y1 = std::min(top + height, y0 + scale);
        std::fill(columnSums.begin(), columnSums.end(), 0);
        for (int py = y0; py < y1; ++py) {
            const uint8_t* __restrict p =
                page.pixels.data() + (static_cast<size_t>(py) * page.width + left) * 3;
            uint32_t* __restrict sum = columnSums.data();
            for (size_t i = 0; i < rowValues; ++i) {
                sum[i] += p[i];
            }
        }
        for (int x = 0; x < image.width; ++x) {
            const int x0 = x * scale;
            const int x1 = std::min(width, x0 + scale);
            uint32_t sums[3] = {0, 0, 0};
            for (int px = x0; px < x1; ++px) {
                for (size_t c = 0; c < 3; ++c) {
                    sums[c] += columnSums[3 * static_cast<size_t>(px) + c];
                }
            }
            const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
            uint8_t* out = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
            for (size_t c = 0; c < 3; ++c) {
                out[c] = static_cast<uint8_t>((sums[c] + n / 2) / n);
            }
        }
    }
    return image;
}

// Marks `value` (a bit) where the area's plane is set.
void markCovered(Plane& excluded, const AreaPlane& area, uint8_t value = 1) {
    for (int y = 0; y < area.plane.height; ++y) {
        const uint8_t* __restrict inside = area.plane.row(y);
        uint8_t* __restrict out = excluded.row(area.top + y) + area.left;
        for (int x = 0; x < area.plane.width; ++x) {
            out[x] |= static_cast<uint8_t>(inside[x] * value);
        }
    }
}

// The PSNR, over the area's pixels, of a picture at 1 / scale of the
// resolution drawn back at full resolution with bilinear interpolation, as a
// viewer draws it. Measured on the last pixel of each cell of every cell's
// last row: the pixels farthest from the reduced samples' centres, where the
// loss of detail shows.
double reducedPsnr(const RgbImage& page, const AreaPlane& plane, const RgbImage& half, int scale) {
    const float cell = static_cast<float>(scale);
    double error = 0;
    double samples = 0;
    for (int y = scale - 1; y < plane.plane.height; y += scale) {
        const float fy = std::clamp((static_cast<float>(y) + 0.5f) / cell - 0.5f, 0.0f,
                                    static_cast<float>(half.height - 1));
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, half.height - 1);
        const float ty = fy - static_cast<float>(y0);
        const uint8_t* inside = plane.plane.row(y);
        const uint8_t* pixel =
            page.pixels.data() + (static_cast<size_t>(plane.top + y) * page.width + plane.left) * 3;
        for (int x = scale - 1; x < plane.plane.width; x += scale) {
            if (inside[x] == 0) {
                continue;
            }
            const float fx = std::clamp((static_cast<float>(x) + 0.5f) / cell - 0.5f, 0.0f,
                                        static_cast<float>(half.width - 1));
            const int x0 = static_cast<int>(fx);
            const int x1 = std::min(x0 + 1, half.width - 1);
            const float tx = fx - static_cast<float>(x0);
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int px, int py) {
                    return static_cast<float>(
                        half.pixels[(static_cast<size_t>(py) * half.width + px) * 3 + c]);
                };
                const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
                const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
                const double d = static_cast<double>(top + (bottom - top) * ty) - pixel[3 * x + c];
                error += d * d;
            }
            samples += 3;
        }
    }
    return psnrOf(error, samples);
}

// The page inside the area's box at 1 / scale of its resolution. The box's
// pixels outside the area are never drawn (the picture's clip hides them):
// filled smoothly from the area's own pixels, they cost the picture's coder
// next to nothing and leave no edge at the clip for a viewer to blur in.
RgbImage cutArea(const RgbImage& page, const AreaPlane& plane, const RgbImage& box, const Plane& outside,
                 bool anyOutside, int scale) {
    if (!anyOutside) {
        return scale == 1
                   ? box
                   : cutPicture(page, plane.left, plane.top, plane.plane.width, plane.plane.height, scale);
    }
    return fillAndReduce(box, outside, scale);
}

// `scale` 0 chooses: half resolution when it draws back faithfully enough
// (smooth photographs), full resolution for detail (halftone screens, line
// engravings, text in pictures).
PictureLayer pictureOf(const RgbImage& page, const SegmentedArea& area, const AreaPlane& plane, int scale) {
    PictureLayer picture;
    picture.left = plane.left;
    picture.top = plane.top;
    picture.width = plane.plane.width;
    picture.height = plane.plane.height;
    const RgbImage box = cutPicture(page, picture.left, picture.top, picture.width, picture.height, 1);
    Plane outside = plane.plane;
    growPlane(outside, kClipMargin);
    bool anyOutside = false;
    for (uint8_t& value : outside.values) {
        value = value == 0 ? 1 : 0;
        anyOutside = anyOutside || value != 0;
    }
    if (scale == 0) {
        // Coarser and coarser while the reduction alone keeps the PSNR. Only
        // the chosen resolution is filled: the full resolution, whose fill
        // costs the most, only when not even the first reduction keeps it.
        int chosen = 1;
        bool chosenFilled = false;
        for (int reduction = 2; reduction <= kCoarsestPictureReduction; ++reduction) {
            // A PSNR sample draws on the reduced pixels within `reduction`
            // page pixels of it. Up to the clip margin those cover no
            // filled pixel, so the plain reduction measures the same.
            const bool filled = anyOutside && reduction > kClipMargin;
            RgbImage image = filled ? cutArea(page, plane, box, outside, anyOutside, reduction)
                                    : cutPicture(page, plane.left, plane.top, plane.plane.width,
                                                 plane.plane.height, reduction);
            const double psnr = reducedPsnr(page, plane, image, reduction);
            if (psnr < kReducedPicturePsnr) {
                break;
            }
            picture.image = std::move(image);
            picture.reductionMse = 255.0 * 255.0 / std::pow(10.0, psnr / 10.0);
            chosen = reduction;
            chosenFilled = filled || !anyOutside;
        }
        if (!chosenFilled) {
            picture.image = cutArea(page, plane, box, outside, anyOutside, chosen);
        }
    } else {
        picture.image = cutArea(page, plane, box, outside, anyOutside, scale);
    }
    picture.clip = area.mask;
    return picture;
}

int luminanceOf(const uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8; }

// The luminance that splits a histogram into the two classes with the
// largest variance between them.
int twoClassThreshold(const std::array<int64_t, 256>& histogram) {
    int64_t total = 0;
    double sum = 0;
    for (int level = 0; level < 256; ++level) {
        total += histogram[level];
        sum += static_cast<double>(level) * static_cast<double>(histogram[level]);
    }
    int best = 0;
    double bestSpread = -1;
    int64_t below = 0;
    double sumBelow = 0;
    for (int level = 0; level < 255; ++level) {
        below += histogram[level];
        sumBelow += static_cast<double>(level) * static_cast<double>(histogram[level]);
        const int64_t above = total - below;
        if (below == 0 || above == 0) {
            continue;
        }
        const double meanBelow = sumBelow / static_cast<double>(below);
        const double meanAbove = (sum - sumBelow) / static_cast<double>(above);
        const double spread = static_cast<double>(below) * static_cast<double>(above) *
                              (meanAbove - meanBelow) * (meanAbove - meanBelow);
        if (spread > bestSpread) {
            bestSpread = spread;
            best = level;
        }
    }
    return best;
}

// A picture whose pixels take two tones, as on a bilevel scan: the ink over
// the box (1 where the area's pixel is of the dark tone) and its colour.
struct TwoTonePicture {
    Plane ink;
    Rgb colour;
};

// Calls visit(pixel, x, y) for every page pixel under the area's plane (x, y
// relative to the plane), row by row.
template <typename Visit>
void forEachPixelInside(const RgbImage& page, const AreaPlane& area, Visit&& visit) {
    for (int y = 0; y < area.plane.height; ++y) {
        const uint8_t* inside = area.plane.row(y);
        const uint8_t* pixel =
            page.pixels.data() + (static_cast<size_t>(area.top + y) * page.width + area.left) * 3;
        for (int x = 0; x < area.plane.width; ++x) {
            if (inside[x] != 0) {
                visit(pixel + 3 * x, x, y);
            }
        }
    }
}

std::optional<TwoTonePicture> twoTonesOf(const RgbImage& page, const AreaPlane& plane) {
    std::array<int64_t, 256> histogram{};
    forEachPixelInside(page, plane, [&](const uint8_t* p, int, int) { ++histogram[luminanceOf(p)]; });
    const int threshold = twoClassThreshold(histogram);
    // Per tone: pixels, and per channel the sum and the sum of squares.
    struct Tone {
        int64_t count = 0;
        int64_t sums[3] = {0, 0, 0};
        int64_t squares[3] = {0, 0, 0};
    } tones[2];
    forEachPixelInside(page, plane, [&](const uint8_t* p, int, int) {
        Tone& tone = tones[luminanceOf(p) <= threshold ? 0 : 1];
        ++tone.count;
        for (int c = 0; c < 3; ++c) {
            tone.sums[c] += p[c];
            tone.squares[c] += p[c] * p[c];
        }
    });
    if (tones[0].count == 0 || tones[1].count == 0) {
        return std::nullopt;
    }
    double error = 0;
    uint8_t means[2][3];
    for (int t = 0; t < 2; ++t) {
        const double n = static_cast<double>(tones[t].count);
        for (int c = 0; c < 3; ++c) {
            const double mean = static_cast<double>(tones[t].sums[c]) / n;
            error += static_cast<double>(tones[t].squares[c]) - n * mean * mean;
            means[t][c] = static_cast<uint8_t>(std::lround(mean));
        }
    }
    const double samples = 3.0 * static_cast<double>(tones[0].count + tones[1].count);
    const double psnr = psnrOf(error, samples);
    if (psnr < kTwoTonePicturePsnr || luminanceOf(means[1]) - luminanceOf(means[0]) < kTwoToneContrast) {
        return std::nullopt;
    }
    TwoTonePicture picture{Plane(plane.plane.width, plane.plane.height),
                           {means[0][0], means[0][1], means[0][2]}};
    forEachPixelInside(page, plane, [&](const uint8_t* p, int x, int y) {
        picture.ink.row(y)[x] = luminanceOf(p) <= threshold ? 1 : 0;
    });
    return picture;
}

// All strokes as one stencil painted through a colour image at 1/scale of
// the page resolution: each of its pixels the mean of the strokes under it,
// the pixels without strokes filled from around them.
TextLayer colouredText(const RgbImage& page, const TextStrokes& strokes, int scale) {
    Plane notStroke(page.width, page.height);
    Plane anyStroke(page.width, page.height);
    for (size_t i = 0; i < notStroke.values.size(); ++i) {
        const uint8_t label = strokes.colourOf.values[i];
        notStroke.values[i] = label == 0 ? 1 : 0;
        anyStroke.values[i] = label != 0 && label != kLeftToPaper ? 1 : 0;
    }
    TextLayer layer;
    layer.mask = bitmapWhere(anyStroke, 1);
    layer.colours = fillAndReduce(page, notStroke, scale);
    layer.colourScale = scale;
    if (!strokes.colours.empty()) {
        layer.colour = strokes.colours.front();
    }
    return layer;
}

} // namespace

MrcPage buildLayers(const RgbImage& original, int dpi, const PageSegmentation& segmentation,
                    const ModelOptions& options, ModelStatistics* statistics, const RgbImage* analysed) {
    ModelStatistics unused;
    ModelStatistics& stats = statistics != nullptr ? *statistics : unused;
    MrcPage page;
    page.width = original.width;
    page.height = original.height;
    page.dpi = dpi;
    page.backgroundScale = std::max(1, options.backgroundScale);
    const int pictureScale = std::max(0, options.pictureScale);

    // Pictures first: the continuous-tone areas and the flat-tone areas with
    // detail. A flat area is measured without the pixels near text drawn on
    // it, which the library's two-tone masks mark.
    Plane pictureCover(original.width, original.height);
    std::vector<AreaPlane> flatPlanes;
    std::vector<AreaPlane> inkPlanes;
    const Plane nearText =
        textNeighbourhood(segmentation.twoTone, kNearTextReach, original.width, original.height);
    auto addPicture = [&](const SegmentedArea& area, const AreaPlane& plane) {
        if (std::optional<TwoTonePicture> twoTones = twoTonesOf(original, plane)) {
            page.flats.push_back({plane.left, plane.top, plane.plane.width, plane.plane.height,
                                  bitmapWhere(twoTones->ink, 1), twoTones->colour, area.mask});
            inkPlanes.push_back({plane.left, plane.top, std::move(twoTones->ink)});
            markCovered(pictureCover, plane, kTwoTonePictureCover);
            ++stats.twoTonePictures;
            return;
        }
        page.pictures.push_back(pictureOf(original, area, plane, pictureScale));
        markCovered(pictureCover, plane, kCodedPictureCover);
    };
    for (const SegmentedArea& area : segmentation.continuousTone) {
        addPicture(area, unpackArea(area, original.width, original.height));
    }
    const StrokeRules rules{options.strokeReach, options.maxTextColours, options.textColourDistance};
    auto faithful = [&](const FlatMeasure& m) {
        return m.meanDeviation <= options.flatMeanDeviation && m.shareWithin >= options.flatShareWithin;
    };
    // Light text that the segmentation returned only as its letters'
    // counters lies in a flat area unmarked; a fill that is uniform once
    // those lines are left out is painted, and the lines become strokes.
    std::vector<SegmentedArea> lightLines;
    for (const SegmentedArea& area : segmentation.flatTone) {
        AreaPlane plane = unpackArea(area, original.width, original.height);
        FlatMeasure measure = measureFlat(original, plane, nearText, options, page.backgroundScale);
        std::vector<SegmentedArea> lines = lightTextAroundCounters(segmentation.twoTone, area, rules);
        if (!lines.empty() && !faithful(measure) && linesShare(lines, area) <= kMostLightLineShare) {
            Plane nearLines = nearText;
            for (const SegmentedArea& line : lines) {
                markCovered(nearLines, unpackArea(line, original.width, original.height));
            }
            const FlatMeasure withoutLines =
                measureFlat(original, plane, nearLines, options, page.backgroundScale);
            if (faithful(withoutLines)) {
                measure = withoutLines;
            }
        }
        if (faithful(measure)) {
            page.flats.push_back(
                {plane.left, plane.top, plane.plane.width, plane.plane.height, area.mask, measure.mean});
            flatPlanes.push_back(std::move(plane));
            std::move(lines.begin(), lines.end(), std::back_inserter(lightLines));
        } else if (measure.detail <= options.flatSmoothDetail) {
            // Shading without detail (uneven light on paper): the
            // background carries it at its own resolution.
            ++stats.flatsInBackground;
        } else {
            addPicture(area, plane);
            ++stats.flatsAsPictures;
        }
    }

    // The segmentation's areas are copied only when light lines join them.
    const bool withLightLines = !lightLines.empty();
    if (withLightLines) {
        lightLines.insert(lightLines.begin(), segmentation.twoTone.begin(), segmentation.twoTone.end());
    }
    TextStrokes strokes = extractStrokes(original, analysed != nullptr ? *analysed : original, pictureCover,
                                         withLightLines ? lightLines : segmentation.twoTone, rules);
    if (options.textColourScale > 0) {
        page.text.push_back(colouredText(original, strokes, options.textColourScale));
        for (int64_t pixels : strokes.pixels) {
            stats.strokePixels += pixels;
        }
    }
    for (size_t g = 0; g < strokes.colours.size() && options.textColourScale <= 0; ++g) {
        if (strokes.pixels[g] == 0) {
            continue;
        }
        TextLayer layer;
        layer.mask = bitmapWhere(strokes.colourOf, static_cast<uint8_t>(g + 1));
        layer.colour = strokes.colours[g];
        page.text.push_back(std::move(layer));
        stats.strokePixels += strokes.pixels[g];
    }

    // What the background need not show: the strokes with their edges (and
    // the faint pixels of their tone left to the paper), and everything the
    // pictures and flat fills paint over.
    // The ink of two-tone pictures is left out like strokes; their paper
    // stays in the background.
    Plane excluded = strokes.colourOf;
    for (const AreaPlane& plane : inkPlanes) {
        markCovered(excluded, plane);
    }
    growPlane(excluded, std::max(0, options.strokeGrowth));
    for (const AreaPlane& plane : flatPlanes) {
        markCovered(excluded, plane);
    }
    uint8_t* __restrict covered = excluded.values.data();
    const uint8_t* __restrict pictured = pictureCover.values.data();
    // The count in a local: the byte stores could otherwise change the
    // vector's size, which keeps the loop from becoming vector code.
    const size_t count = excluded.values.size();
    for (size_t i = 0; i < count; ++i) {
        covered[i] |= pictured[i] & kCodedPictureCover;
    }
    page.background = fillAndReduce(original, excluded, page.backgroundScale);

    stats.analysisScale = segmentation.analysisScale;
    stats.peakPoolBytes = segmentation.peakPoolBytes;
    stats.twoToneAreas = static_cast<int>(segmentation.twoTone.size());
    stats.continuousToneAreas = static_cast<int>(segmentation.continuousTone.size());
    stats.flatToneAreas = static_cast<int>(segmentation.flatTone.size());
    return page;
}

ModelResult buildMrcPage(const RgbImage& original, int dpi, const ModelOptions& options,
                         const RgbImage* analysed) {
    ModelResult result;
    RgbImage prepared;
    if (analysed == nullptr && options.prepare && original.width > 0 && original.height > 0 &&
        original.pixels.size() == static_cast<size_t>(original.width) * original.height * 3) {
        const auto start = Clock::now();
        prepared.width = original.width;
        prepared.height = original.height;
        prepared.pixels.resize(original.pixels.size());
        if (!preparePage(original.pixels.data(), original.width, original.height, original.width * 3, dpi,
                         prepared.pixels.data(), prepared.width * 3, nullptr)) {
            result.status = 3;
            result.error = "the page could not be prepared for the segmentation";
            return result;
        }
        analysed = &prepared;
        result.statistics.prepared = true;
        result.statistics.preparationMs = millisecondsSince(start);
    }
    const RgbImage& fed = analysed != nullptr ? *analysed : original;
    if (original.width <= 0 || original.height <= 0 ||
        original.pixels.size() != static_cast<size_t>(original.width) * original.height * 3 ||
        fed.width != original.width || fed.height != original.height ||
        fed.pixels.size() != original.pixels.size()) {
        result.status = 4;
        result.error = "the page and the page to analyse must be 8-bit RGB images of the same size";
        return result;
    }
    const auto start = Clock::now();
    result.segmentation = segmentPage(fed, dpi);
    result.statistics.segmentationMs = millisecondsSince(start);
    if (!result.segmentation.ok()) {
        result.status = result.segmentation.status;
        result.error = "the segmentation library refused the page (status " + std::to_string(result.status) +
                       " from " + result.segmentation.failedCall + ")";
        return result;
    }
    const auto modelStart = Clock::now();
    result.page = buildLayers(original, dpi, result.segmentation, options, &result.statistics, &fed);
    result.statistics.modelMs = millisecondsSince(modelStart);
    return result;
}

} // namespace zevseg::mrc
