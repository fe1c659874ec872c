#include "page_outputs.h"

#include <algorithm>
#include <array>
#include <string>

#include "output_file.h"

namespace zevseg_tool {

namespace {

struct Tint {
    l_uint8 r, g, b;
    l_uint32 pixel() const {
        l_uint32 value = 0;
        composeRGBPixel(r, g, b, &value);
        return value;
    }
};

constexpr Tint kTextTint = {220, 20, 60};
constexpr Tint kPictureTint = {30, 100, 230};
constexpr Tint kFlatTint = {20, 170, 70};

PixPtr blankLayer(PIX* rgb) {
    PixPtr layer(pixCreate(pixGetWidth(rgb), pixGetHeight(rgb), 1));
    return layer;
}

// ORs an area's mask into a full-page layer at page resolution. The box may
// reach past the page's right or bottom edge; the raster operation clips it.
void paintArea(PIX* layer, const Area& area) {
    PixPtr mask = maskImage(area);
    if (!mask) {
        return;
    }
    const int scale = area.maskScale();
    if (scale != 1) {
        mask.reset(pixExpandBinaryReplicate(mask.get(), scale, scale));
    }
    pixRasterop(layer, area.left * scale, area.top * scale, pixGetWidth(mask.get()), pixGetHeight(mask.get()),
                PIX_PAINT, mask.get(), 0, 0);
}

int leptonicaChannel(int toneChannel) {
    switch (toneChannel) {
    case 0:
        return COLOR_BLUE;
    case 1:
        return COLOR_GREEN;
    default:
        return COLOR_RED;
    }
}

// The page pixels of one two-tone area that carry its strokes: inside the
// doubled mask grown by 2 pixels and inside the box, with a tone-channel value
// inside the area's interval.
void paintFineStrokes(PIX* fine, PIX* rgb, const Area& area) {
    PixPtr mask = maskImage(area);
    if (!mask) {
        return;
    }
    // A 5 × 5 brick grows the mask by 2 pixels on every side; the image is
    // the box, so the growth stops at the box's edges.
    PixPtr grown(pixDilateBrick(nullptr, mask.get(), 5, 5));
    BoxPtr box(boxCreate(area.left, area.top, area.width, area.height));
    PixPtr region(pixClipRectangle(rgb, box.get(), nullptr));
    if (!grown || !region) {
        return;
    }
    PixPtr channel(pixGetRGBComponent(region.get(), leptonicaChannel(area.toneChannel)));
    if (!channel) {
        return;
    }
    PixPtr strokes(pixGenerateMaskByBand(channel.get(), area.toneLow, area.toneHigh, 1, 0));
    if (!strokes) {
        return;
    }
    pixAnd(strokes.get(), strokes.get(), grown.get());
    pixRasterop(fine, area.left, area.top, pixGetWidth(strokes.get()), pixGetHeight(strokes.get()), PIX_PAINT,
                strokes.get(), 0, 0);
}

PixPtr tintThrough(PIX* page, PIX* layer, Tint tint) {
    PixPtr alpha(pixConvert1To8(nullptr, layer, 0, 110));
    PixPtr solid(pixCreate(pixGetWidth(page), pixGetHeight(page), 32));
    pixSetAllArbitrary(solid.get(), tint.pixel());
    return PixPtr(pixBlendWithGrayMask(page, solid.get(), alpha.get(), 0, 0));
}

void outlineBoxes(PIX* page, const std::vector<Area>& areas, Tint tint, int lineWidth) {
    for (const Area& area : areas) {
        const int s = area.maskScale();
        BoxPtr box(boxCreate(area.left * s, area.top * s, area.width * s, area.height * s));
        pixRenderBoxArb(page, box.get(), lineWidth, tint.r, tint.g, tint.b);
    }
}

PixPtr drawLegend(const Segmentation& seg) {
    L_BMF* font = bmfCreate(nullptr, 10);
    if (font == nullptr) {
        return nullptr;
    }
    struct Entry {
        Tint tint;
        std::string text;
    };
    const std::array<Entry, 3> entries = {{
        {kTextTint, "two-tone (text): " + std::to_string(seg.twoTone.size())},
        {kPictureTint, "continuous-tone (pictures): " + std::to_string(seg.continuousTone.size())},
        {kFlatTint, "flat-tone (fills): " + std::to_string(seg.flatTone.size())},
    }};
    const int lineHeight = font->lineheight;
    const int pad = lineHeight / 2;
    const int swatch = lineHeight;
    int textWidth = 0;
    for (const Entry& entry : entries) {
        l_int32 w = 0;
        bmfGetStringWidth(font, entry.text.c_str(), &w);
        textWidth = std::max(textWidth, static_cast<int>(w));
    }
    const int rowHeight = lineHeight + pad;
    PixPtr legend(pixCreate(pad + swatch + pad + textWidth + pad,
                            pad + rowHeight * static_cast<int>(entries.size()), 32));
    pixSetAllArbitrary(legend.get(), 0xffffff00);
    for (size_t i = 0; i < entries.size(); ++i) {
        const int y = pad + static_cast<int>(i) * rowHeight;
        BoxPtr square(boxCreate(pad, y, swatch, swatch));
        pixSetInRectArbitrary(legend.get(), square.get(), entries[i].tint.pixel());
        l_int32 width = 0;
        l_int32 overflow = 0;
        // The text's baseline sits where the swatch ends, less the font's
        // descent, so both read as one line.
        pixSetTextline(legend.get(), font, entries[i].text.c_str(), 0x00000000, pad + swatch + pad,
                       y + font->baseline1, &width, &overflow);
    }
    BoxPtr frame(boxCreate(0, 0, pixGetWidth(legend.get()), pixGetHeight(legend.get())));
    pixRenderBoxArb(legend.get(), frame.get(), 1, 0, 0, 0);
    bmfDestroy(&font);
    return legend;
}

} // namespace

PixPtr maskImage(const Area& area) {
    if (area.width <= 0 || area.height <= 0) {
        return nullptr;
    }
    PixPtr pix(pixCreate(area.width, area.height, 1));
    if (!pix || area.mask.empty()) {
        return pix;
    }
    // Leptonica packs 1-bit rows MSB first in 32-bit words; its byte
    // accessor hides the word order, so the library's rows copy byte by byte.
    const int rowBytes = area.rowBytes();
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < area.height; ++y) {
        l_uint32* line = data + static_cast<size_t>(y) * wpl;
        const uint8_t* src = area.mask.data() + static_cast<size_t>(y) * rowBytes;
        for (int j = 0; j < rowBytes; ++j) {
            SET_DATA_BYTE(line, j, src[j]);
        }
    }
    return pix;
}

Layers buildLayers(PIX* rgb, const Segmentation& seg) {
    Layers layers;
    layers.text = blankLayer(rgb);
    layers.pictures = blankLayer(rgb);
    layers.flat = blankLayer(rgb);
    layers.textFine = blankLayer(rgb);
    for (const Area& area : seg.twoTone) {
        paintArea(layers.text.get(), area);
        paintFineStrokes(layers.textFine.get(), rgb, area);
    }
    for (const Area& area : seg.continuousTone) {
        paintArea(layers.pictures.get(), area);
    }
    for (const Area& area : seg.flatTone) {
        paintArea(layers.flat.get(), area);
    }
    return layers;
}

PixPtr drawOverlay(PIX* rgb, const Layers& layers, const Segmentation& seg, int dpi) {
    PixPtr page(pixCopy(nullptr, rgb));
    page = tintThrough(page.get(), layers.flat.get(), kFlatTint);
    page = tintThrough(page.get(), layers.pictures.get(), kPictureTint);
    page = tintThrough(page.get(), layers.text.get(), kTextTint);
    if (!page) {
        return nullptr;
    }
    const int lineWidth = std::max(1, dpi / 150);
    outlineBoxes(page.get(), seg.flatTone, kFlatTint, lineWidth);
    outlineBoxes(page.get(), seg.continuousTone, kPictureTint, lineWidth);
    outlineBoxes(page.get(), seg.twoTone, kTextTint, lineWidth);

    PixPtr legend = drawLegend(seg);
    if (!legend) {
        return page;
    }
    // The legend's bitmap font has fixed pixel sizes: large pages get it
    // enlarged so that it stays readable in a scaled-down view.
    const int factor = std::max(1, pixGetWidth(page.get()) / 2000);
    if (factor > 1) {
        legend.reset(pixExpandReplicate(legend.get(), factor));
    }
    // The legend goes in a white margin below the page, so that it hides
    // nothing of the page.
    const int margin = 8 * factor;
    const int width = pixGetWidth(page.get());
    const int height = pixGetHeight(page.get());
    const int legendWidth = pixGetWidth(legend.get());
    const int legendHeight = pixGetHeight(legend.get());
    PixPtr framed(
        pixCreate(std::max(width, legendWidth + 2 * margin), height + legendHeight + 2 * margin, 32));
    if (!framed) {
        return nullptr;
    }
    pixSetAllArbitrary(framed.get(), 0xffffff00);
    pixRasterop(framed.get(), 0, 0, width, height, PIX_SRC, page.get(), 0, 0);
    pixRasterop(framed.get(), margin, height + margin, legendWidth, legendHeight, PIX_SRC, legend.get(), 0,
                0);
    return framed;
}

bool writeImage(const std::string& path, PIX* pix, int dpi, int format, std::string& error) {
    pixSetResolution(pix, dpi, dpi);
    OutputFile file(path);
    if (!file.isOpen()) {
        error = file.error();
        return false;
    }
    if (pixWriteStream(file.stream(), pix, format) != 0) {
        error = "cannot write " + path + ": the image could not be encoded";
        return false;
    }
    if (!file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

} // namespace zevseg_tool
