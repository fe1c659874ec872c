/*
 * Writes a page in the separated form csepdjvu reads: a run-length coded foreground with a
 * palette, followed by the background as a colour pixmap. Fills and text go into the foreground,
 * fills first so that text replaces them where they meet; pictures are painted into the reduced
 * background. Both halves clip boxes and pick source columns through the same Paint type, which
 * points into the page's layers and must not outlive them. appendSeparatedPage ties the halves
 * together and appends nothing until both are made.
 */
#include "separated_page.h"

#include <algorithm>
#include <array>
#include <string>

#include "model/page_preview.h"
#include "model/pixel_planes.h"

namespace zevseg::mrc {

namespace {

// All twelve bits of a run's index set: the pixel shows the background.
constexpr uint16_t kTransparent = 0xFFF;
constexpr size_t kMaxPaletteEntries = 0xFF0; // indices above are reserved
// A run word has 32 bits, the upper 12 for the palette index and the lower 20 for the length, so
// this is the longest run one word can hold.
constexpr uint32_t kMaxRunLength = 0xFFFFF;
constexpr int kRunIndexShift = 20;
// Colours of a layer's colour image are gathered in bins of 4 bits a channel.
constexpr int kBinShift = 4;
// Three channels of 4 bits each make 12 bits, or 4096 bins.
constexpr int kBins = 1 << (3 * (8 - kBinShift));

void putText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Entry 3 over 5 pixels becomes 0x00300005, written as the bytes 00 30 00 05 with the highest
// first. A longer run than one word can hold is split into several words of the same index, and a
// length of 0 writes nothing.
void putRun(std::vector<uint8_t>& out, uint32_t index, uint32_t length) {
    while (length > 0) {
        const uint32_t part = std::min(length, kMaxRunLength);
        const uint32_t word = (index << kRunIndexShift) | part;
        out.push_back(static_cast<uint8_t>(word >> 24));
        out.push_back(static_cast<uint8_t>(word >> 16));
        out.push_back(static_cast<uint8_t>(word >> 8));
        out.push_back(static_cast<uint8_t>(word));
        length -= part;
    }
}

// How one text layer's set pixels map to palette entries: one entry, or
// the entry chosen for each pixel of its colour image.
struct LayerColours {
    std::vector<Rgb> palette;
    std::vector<uint16_t> cellEntry; // per colour-image pixel, into `palette`
    int cellsWide = 0;
    int cellsHigh = 0;
    int scale = 1;

    // An empty cell table marks a layer of one colour. entryAt must not be called then, as there
    // is no cell to look up.
    bool single() const { return cellEntry.empty(); }
    uint16_t entryAt(int x, int y) const {
        // Page pixels beyond the last cell take that cell: with 10 cells of scale 4, x = 41 gives
        // 10 and is held at 9. layerColours weighs the cells by the same rule, so each pixel is
        // looked up in the cell it was counted for.
        const int cx = std::min(cellsWide - 1, x / scale);
        const int cy = std::min(cellsHigh - 1, y / scale);
        return cellEntry[static_cast<size_t>(cy) * cellsWide + cx];
    }
};

int squaredDistance(const Rgb& a, const uint8_t* b) {
    const int dr = a.red - b[0];
    const int dg = a.green - b[1];
    const int db = a.blue - b[2];
    return dr * dr + dg * dg + db * db;
}

// Calls visit(x) for each set pixel of row y of `mask` left of `columns`.
template <typename Visit> void forEachSetPixelOfRow(const Bitmap& mask, int y, int columns, Visit visit) {
    const uint8_t* row = mask.bits.data() + static_cast<size_t>(y) * mask.rowBytes();
    // Bits beyond the mask's width, which pad the last byte of a row, are not visited.
    columns = std::min(columns, mask.width);
    for (int b = 0; b * 8 < columns; ++b) {
        // Most of a text mask is blank, so eight clear pixels are passed over with one test.
        if (row[b] == 0) {
            continue;
        }
        for (int x = b * 8; x < std::min(columns, b * 8 + 8); ++x) {
            // The highest bit is the leftmost pixel: x = 10 lies in byte 1 and is read by shifting
            // right by 5.
            if ((row[b] >> (7 - (x & 7))) & 1) {
                visit(x);
            }
        }
    }
}

// The colours a layer's strokes take from its colour image, bounded to the
// most used ones: each colour-image pixel is weighed by the stroke pixels
// it colours, gathered in coarse bins whose mean colours become the
// palette, and then mapped to the closest entry.
LayerColours layerColours(const TextLayer& layer, int width, int height) {
    LayerColours colours;
    // Without a usable colour image the layer keeps its one colour, and the cell table stays empty
    // so that single() holds.
    if (layer.colours.pixels.empty() || layer.colourScale <= 0) {
        colours.palette.push_back(layer.colour);
        return colours;
    }
    const RgbImage& image = layer.colours;
    colours.cellsWide = image.width;
    colours.cellsHigh = image.height;
    colours.scale = layer.colourScale;
    // Cells without stroke pixels keep entry 0. It is not looked up, because foregroundRuns asks
    // for set pixels within the same page bounds that are counted here.
    colours.cellEntry.assign(static_cast<size_t>(image.width) * image.height, 0);
    std::vector<uint32_t> strokes(colours.cellEntry.size(), 0);
    for (int y = 0; y < std::min(height, layer.mask.height); ++y) {
        const int cy = std::min(image.height - 1, y / layer.colourScale);
        forEachSetPixelOfRow(layer.mask, y, width, [&](int x) {
            const int cx = std::min(image.width - 1, x / layer.colourScale);
            ++strokes[static_cast<size_t>(cy) * image.width + cx];
        });
    }

    struct Bin {
        uint64_t weight = 0;
        std::array<uint64_t, 3> sums{};
    };
    std::vector<Bin> bins(kBins);
    const auto binOf = [](const uint8_t* p) {
        // Red takes the upper 4 bits of the bin number, green the middle and blue the lower ones:
        // (255, 128, 16) gives 15 × 256 + 8 × 16 + 1 = 3969.
        return ((p[0] >> kBinShift) << (2 * (8 - kBinShift))) | ((p[1] >> kBinShift) << (8 - kBinShift)) |
               (p[2] >> kBinShift);
    };
    for (size_t cell = 0; cell < strokes.size(); ++cell) {
        if (strokes[cell] == 0) {
            continue;
        }
        const uint8_t* p = image.pixels.data() + cell * 3;
        Bin& bin = bins[static_cast<size_t>(binOf(p))];
        // Weighted by stroke pixels, so that a cell touched by a single one hardly shifts the mean
        // of its bin.
        bin.weight += strokes[cell];
        for (int c = 0; c < 3; ++c) {
            bin.sums[static_cast<size_t>(c)] += static_cast<uint64_t>(p[c]) * strokes[cell];
        }
    }
    std::vector<int> used;
    for (int b = 0; b < kBins; ++b) {
        if (bins[static_cast<size_t>(b)].weight > 0) {
            used.push_back(b);
        }
    }
    // Heaviest first; equal weights by bin, so the palette is deterministic.
    std::sort(used.begin(), used.end(), [&](int a, int b) {
        const uint64_t wa = bins[static_cast<size_t>(a)].weight;
        const uint64_t wb = bins[static_cast<size_t>(b)].weight;
        return wa != wb ? wa > wb : a < b;
    });
    // Cutting after the sort drops the lightest bins. Their cells are not lost: the last loop maps
    // them to the closest colour that remains.
    used.resize(std::min(used.size(), static_cast<size_t>(kMaxColoursPerTextLayer)));
    for (int b : used) {
        const Bin& bin = bins[static_cast<size_t>(b)];
        const auto mean = [&](int c) {
            // Adding half the weight rounds to the nearest value: two pixels of 100 and 101 give
            // (201 + 1) / 2 = 101. The weight is above 0 for each bin in `used`.
            return static_cast<uint8_t>((bin.sums[static_cast<size_t>(c)] + bin.weight / 2) / bin.weight);
        };
        colours.palette.push_back(Rgb{mean(0), mean(1), mean(2)});
    }
    // No set pixel fell on the page. One entry is added all the same, so that the palette is not
    // empty, as for a layer of one colour.
    if (colours.palette.empty()) {
        colours.palette.push_back(layer.colour);
    }
    for (size_t cell = 0; cell < strokes.size(); ++cell) {
        if (strokes[cell] == 0) {
            continue;
        }
        const uint8_t* p = image.pixels.data() + cell * 3;
        uint16_t best = 0;
        for (size_t entry = 1; entry < colours.palette.size(); ++entry) {
            // The comparison is strict, so between equally close colours the earlier entry, from
            // the heavier bin, wins. A cell may end at the mean of a neighbouring bin if that is
            // closer than its own.
            if (squaredDistance(colours.palette[entry], p) < squaredDistance(colours.palette[best], p)) {
                best = static_cast<uint16_t>(entry);
            }
        }
        colours.cellEntry[cell] = best;
    }
    return colours;
}

// The mean of each scale × scale block of `image` (partial blocks at the
// right and bottom edges averaged over their own pixels).
RgbImage reduced(const RgbImage& image, int scale) {
    RgbImage out;
    // Rounded up, so that a partial block gets a pixel of its own: 10 columns at scale 4 make 3
    // blocks, the last one 2 columns wide.
    out.width = (image.width + scale - 1) / scale;
    out.height = (image.height + scale - 1) / scale;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    // One row of blocks is summed at a time, and the image is read row by row in memory order.
    std::vector<uint32_t> sums(static_cast<size_t>(out.width) * 3);
    for (int by = 0; by < out.height; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = by * scale;
        const int y1 = std::min(image.height, y0 + scale);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width * 3;
            for (int x = 0; x < image.width; ++x) {
                const size_t cell = static_cast<size_t>(x / scale) * 3;
                sums[cell] += row[3 * x];
                sums[cell + 1] += row[3 * x + 1];
                sums[cell + 2] += row[3 * x + 2];
            }
        }
        uint8_t* to = out.pixels.data() + static_cast<size_t>(by) * out.width * 3;
        for (int bx = 0; bx < out.width; ++bx) {
            // The pixels really in the block. For the third block of 10 columns at scale 4 that is
            // min(10, 12) - 8 = 2 columns, and 8 pixels over 4 rows; dividing by 16 would darken
            // the edge.
            const uint32_t count =
                static_cast<uint32_t>((y1 - y0) * (std::min(image.width, (bx + 1) * scale) - bx * scale));
            for (int c = 0; c < 3; ++c) {
                to[3 * bx + c] =
                    static_cast<uint8_t>((sums[static_cast<size_t>(3 * bx + c)] + count / 2) / count);
            }
        }
    }
    return out;
}

// A picture or a fill as the background strips paint it: its box on the
// page, and for each column of the box the column of its image and of its
// stencil (the same sampling as a viewer's).
struct Paint {
    int left = 0; // the box
    int top = 0;
    int width = 0;
    int height = 0;
    // Points into the page's layer, as `stencil` does; the page has to stay in place while the
    // Paint is used.
    const RgbImage* image = nullptr; // none: the colour
    std::array<uint8_t, 3> colour{};
    const Bitmap* stencil = nullptr; // none: the whole box
    int x0 = 0;                      // the part of the box on the page
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
    std::vector<int> imageColumn; // for page columns x0 .. x1 - 1
    std::vector<int> stencilColumn;

    static Paint ofPicture(const PictureLayer& picture) {
        Paint paint;
        paint.place(picture.left, picture.top, picture.width, picture.height);
        paint.image = &picture.image;
        paint.stencil = picture.clip.bits.empty() ? nullptr : &picture.clip;
        return paint;
    }
    static Paint ofFlat(const FlatLayer& flat) {
        Paint paint;
        paint.place(flat.left, flat.top, flat.width, flat.height);
        paint.colour = {flat.colour.red, flat.colour.green, flat.colour.blue};
        paint.stencil = flat.mask.bits.empty() ? nullptr : &flat.mask;
        return paint;
    }
    // Sets the box alone. The visible part and the column tables come from addPaint, which needs
    // the image and stencil to be set by then.
    void place(int boxLeft, int boxTop, int boxWidth, int boxHeight) {
        left = boxLeft;
        top = boxTop;
        width = boxWidth;
        height = boxHeight;
    }
    // Scales an offset in the box down or up to a row or column of the source: in a box of 100
    // over 30 columns, offset 50 gives 15 and offset 99 gives 29. The product is formed in 64
    // bits, as two large sizes could overflow an int.
    static int sampled(int offset, int size, int boxSize) {
        return std::min(size - 1, static_cast<int>(static_cast<int64_t>(offset) * size / boxSize));
    }
};

// Clips the box to the page and works out its columns once, so that the row loops just index them.
// A box wholly off the page adds nothing, which foregroundRuns detects by the unchanged size.
void addPaint(std::vector<Paint>& paints, Paint paint, const MrcPage& page) {
    paint.x0 = std::max(0, paint.left);
    paint.y0 = std::max(0, paint.top);
    paint.x1 = std::min(page.width, paint.left + paint.width);
    paint.y1 = std::min(page.height, paint.top + paint.height);
    if (paint.x0 >= paint.x1 || paint.y0 >= paint.y1) {
        return;
    }
    for (int x = paint.x0; x < paint.x1; ++x) {
        if (paint.image != nullptr) {
            // The tables start at the clipped edge, but the offset counts from the box's own: with
            // `left` at -10, entry 0 belongs to offset 10.
            paint.imageColumn.push_back(Paint::sampled(x - paint.left, paint.image->width, paint.width));
        }
        if (paint.stencil != nullptr) {
            paint.stencilColumn.push_back(Paint::sampled(x - paint.left, paint.stencil->width, paint.width));
        }
    }
    paints.push_back(std::move(paint));
}

// Paints the layers over `out` (the background at `scale`) one strip of
// `scale` page rows at a time, at page resolution where they lie, and
// reduces the strip back: a reduced pixel a layer covers in part takes its
// share of each.
void paintInto(RgbImage& out, int scale, const std::vector<Paint>& paints, int pageWidth, int pageHeight) {
    // One buffer of full page rows serves all strips, so it still holds pixels of earlier strips
    // wherever the current one has not been filled.
    std::vector<uint8_t> strip(static_cast<size_t>(scale) * pageWidth * 3);
    for (int by = 0; by < out.height; ++by) {
        const int y0 = by * scale;
        const int y1 = std::min(pageHeight, y0 + scale);
        // The span of columns touched by a layer in this strip. It starts out reversed, so that a
        // strip no layer reaches is recognised as empty and its background stays as it is.
        int x0 = pageWidth;
        int x1 = 0;
        for (const Paint& paint : paints) {
            if (paint.y0 < y1 && paint.y1 > y0) {
                x0 = std::min(x0, paint.x0);
                x1 = std::max(x1, paint.x1);
            }
        }
        if (x0 >= x1) {
            continue;
        }
        // The span is widened to whole background pixels, since the averaging below reads whole
        // blocks: at scale 3, columns 4 to 7 touch cells 1 and 2 and become columns 3 to 8.
        // Without this, stale strip pixels would enter the averages.
        const int firstCell = x0 / scale;
        const int endCell = (x1 + scale - 1) / scale;
        x0 = firstCell * scale;
        x1 = std::min(pageWidth, endCell * scale);
        uint8_t* background = out.pixels.data() + static_cast<size_t>(by) * out.width * 3;
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = strip.data() + static_cast<size_t>(y - y0) * pageWidth * 3;
            for (int x = x0; x < x1; ++x) {
                // Each background pixel is spread over its block, so a block that no layer paints
                // averages back to exactly its old value.
                std::copy_n(background + static_cast<size_t>(x / scale) * 3, 3,
                            row + static_cast<size_t>(x) * 3);
            }
        }
        // Painted in list order, so a later layer covers an earlier one where they overlap.
        for (const Paint& paint : paints) {
            for (int y = std::max(y0, paint.y0); y < std::min(y1, paint.y1); ++y) {
                uint8_t* row = strip.data() + static_cast<size_t>(y - y0) * pageWidth * 3;
                const uint8_t* source = paint.image == nullptr
                                            ? nullptr
                                            : paint.image->pixels.data() +
                                                  static_cast<size_t>(Paint::sampled(
                                                      y - paint.top, paint.image->height, paint.height)) *
                                                      paint.image->width * 3;
                const int stencilRow =
                    paint.stencil == nullptr
                        ? 0
                        : Paint::sampled(y - paint.top, paint.stencil->height, paint.height);
                for (int x = paint.x0; x < paint.x1; ++x) {
                    const size_t i = static_cast<size_t>(x - paint.x0);
                    if (paint.stencil != nullptr &&
                        !bitAt(*paint.stencil, paint.stencilColumn[i], stencilRow)) {
                        continue;
                    }
                    const uint8_t* colour = source == nullptr
                                                ? paint.colour.data()
                                                : source + static_cast<size_t>(paint.imageColumn[i]) * 3;
                    std::copy_n(colour, 3, row + static_cast<size_t>(x) * 3);
                }
            }
        }
        // At scale 2, a cell of value 200 with one of its four pixels painted black becomes (600 +
        // 2) / 4 = 150. The result replaces the background pixel in place, which was already
        // copied into the strip.
        for (int cell = firstCell; cell < endCell; ++cell) {
            const int cx0 = cell * scale;
            const int cx1 = std::min(pageWidth, cx0 + scale);
            uint32_t sums[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = strip.data() + static_cast<size_t>(y - y0) * pageWidth * 3;
                for (int x = cx0; x < cx1; ++x) {
                    sums[0] += row[3 * x];
                    sums[1] += row[3 * x + 1];
                    sums[2] += row[3 * x + 2];
                }
            }
            const auto count = static_cast<uint32_t>((y1 - y0) * (cx1 - cx0));
            for (int c = 0; c < 3; ++c) {
                background[cell * 3 + c] = static_cast<uint8_t>((sums[c] + count / 2) / count);
            }
        }
    }
}

} // namespace

// Gathers one palette for all layers, then composes each page row as palette indices and writes it
// as runs. The result is empty when the palette outgrows the format; otherwise it holds at least a
// header and one colour.
std::vector<uint8_t> foregroundRuns(const MrcPage& page) {
    std::vector<LayerColours> layers;
    std::vector<Rgb> palette;
    std::vector<uint16_t> firstEntry;
    // Fills first, each in its colour, so that text paints over them as in
    // a viewer; their stencils span their boxes, sampled as the preview does.
    std::vector<Paint> fills;
    for (const FlatLayer& flat : page.flats) {
        const size_t before = fills.size();
        addPaint(fills, Paint::ofFlat(flat), page);
        // A fill off the page was dropped by addPaint and gets no colour either. This keeps the
        // two lists in step, so that fill f has palette entry f.
        if (fills.size() > before) {
            palette.push_back(flat.colour);
        }
    }
    for (const TextLayer& layer : page.text) {
        layers.push_back(layerColours(layer, page.width, page.height));
        // The layer's own entries count from 0, and this is where they begin in the shared
        // palette. The limit keeps the value within 16 bits; a palette that reaches beyond it is
        // refused below, before the value is used.
        firstEntry.push_back(static_cast<uint16_t>(std::min(palette.size(), kMaxPaletteEntries)));
        palette.insert(palette.end(), layers.back().palette.begin(), layers.back().palette.end());
    }
    if (palette.size() > kMaxPaletteEntries) {
        return {};
    }
    // The format needs at least one colour, even on a page without text.
    if (palette.empty()) {
        palette.push_back(Rgb{});
    }

    std::vector<uint8_t> out;
    putText(out, "R6\n" + std::to_string(page.width) + " " + std::to_string(page.height) + " " +
                     std::to_string(palette.size()) + "\n");
    for (const Rgb& colour : palette) {
        out.push_back(colour.red);
        out.push_back(colour.green);
        out.push_back(colour.blue);
    }
    std::vector<uint16_t> row(static_cast<size_t>(page.width));
    for (int y = 0; y < page.height; ++y) {
        std::fill(row.begin(), row.end(), kTransparent);
        for (size_t f = 0; f < fills.size(); ++f) {
            const Paint& fill = fills[f];
            if (y < fill.y0 || y >= fill.y1) {
                continue;
            }
            const int stencilRow =
                fill.stencil == nullptr ? 0 : Paint::sampled(y - fill.top, fill.stencil->height, fill.height);
            for (int x = fill.x0; x < fill.x1; ++x) {
                if (fill.stencil == nullptr ||
                    bitAt(*fill.stencil, fill.stencilColumn[static_cast<size_t>(x - fill.x0)], stencilRow)) {
                    row[static_cast<size_t>(x)] = static_cast<uint16_t>(f);
                }
            }
        }
        // Text comes after the fills and overwrites their indices; among text layers the later one
        // wins.
        for (size_t l = 0; l < layers.size(); ++l) {
            const Bitmap& mask = page.text[l].mask;
            // Text masks start at the page's top left corner, without a box of their own, and may
            // end above the page's last row.
            if (y >= mask.height) {
                continue;
            }
            const LayerColours& colours = layers[l];
            forEachSetPixelOfRow(mask, y, page.width, [&](int x) {
                // With the layer's first entry at 2, a pixel whose cell chose entry 3 gets index
                // 5; a layer of one colour uses its first entry throughout.
                row[static_cast<size_t>(x)] =
                    static_cast<uint16_t>(firstEntry[l] + (colours.single() ? 0 : colours.entryAt(x, y)));
            });
        }
        // Runs end with the row, so each row's lengths add up to the page width. Ten pixels with
        // entry 0 at 3 to 5 give a transparent run of 3, a run of 3 in entry 0 and a transparent
        // run of 4.
        size_t start = 0;
        while (start < row.size()) {
            size_t end = start + 1;
            while (end < row.size() && row[end] == row[start]) {
                ++end;
            }
            putRun(out, row[start], static_cast<uint32_t>(end - start));
            start = end;
        }
    }
    return out;
}

RgbImage djvuBackground(const MrcPage& page, int backgroundScale) {
    const int scale = std::clamp(backgroundScale, 1, kMaxDjvuBackgroundScale);
    // The background must have exactly the rounded-up size for this scale: a page 2480 wide at
    // scale 3 needs 827 columns. paintInto relies on that size when it indexes cells.
    const bool fits = page.background.width == (page.width + scale - 1) / scale &&
                      page.background.height == (page.height + scale - 1) / scale &&
                      page.background.pixels.size() == static_cast<size_t>(page.background.width) *
                                                           static_cast<size_t>(page.background.height) * 3;
    RgbImage out;
    if (fits && scale == page.backgroundScale) {
        out = page.background;
    } else {
        // Another reduction (or a background of the wrong size): painted at
        // page resolution as a viewer would, then reduced.
        MrcPage backgroundOnly;
        // Text, fills and pictures are left out on purpose: the first two belong to the
        // foreground, and the pictures are painted below at page resolution before being reduced.
        backgroundOnly.width = page.width;
        backgroundOnly.height = page.height;
        backgroundOnly.background = page.background;
        backgroundOnly.backgroundScale = std::max(1, page.backgroundScale);
        out = reduced(composePage(backgroundOnly), scale);
    }
    std::vector<Paint> paints;
    for (const PictureLayer& picture : page.pictures) {
        // An image without rows or columns has nothing to sample: Paint::sampled would return -1
        // for it.
        if (picture.image.width > 0 && picture.image.height > 0) {
            addPaint(paints, Paint::ofPicture(picture), page);
        }
    }
    if (!paints.empty()) {
        paintInto(out, scale, paints, page.width, page.height);
    }
    return out;
}

std::string appendSeparatedPage(const MrcPage& page, int backgroundScale, std::vector<uint8_t>& out) {
    if (page.width <= 0 || page.height <= 0) {
        return "the page has no pixels";
    }
    std::vector<uint8_t> foreground = foregroundRuns(page);
    // With the page's size checked above, an empty result can mean just one thing here, a palette
    // over the limit.
    if (foreground.empty()) {
        return "the page has more fill and text colours than a DjVu foreground can hold";
    }
    if (page.backgroundScale < 1) {
        return "the page's background scale is below 1";
    }
    const RgbImage background = djvuBackground(page, backgroundScale);
    // The foreground has to come first, as the encoder reads the two images in this order. All
    // checks are behind us, so a refused page leaves `out` unchanged.
    out.insert(out.end(), foreground.begin(), foreground.end());
    putText(out,
            "P6\n" + std::to_string(background.width) + " " + std::to_string(background.height) + "\n255\n");
    out.insert(out.end(), background.pixels.begin(), background.pixels.end());
    return {};
}

} // namespace zevseg::mrc
