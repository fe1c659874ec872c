/*
 * Draws an A4 page that looks like a scanned colour report. renderSamplePage loads the fonts, lays
 * out text, picture, halftone and table on a Canvas, mostly from the top down with each block
 * placed below the last, and copies the result into a Leptonica image. All random choices come
 * from one Random object, so the order of the drawing calls is part of the result: adding or
 * moving a draw changes everything random after it. Lengths are given in millimetres and turned
 * into pixels, so the layout scales with the resolution.
 */
#include "sample_page.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zevseg_tool {

namespace {

// Ints rather than bytes, so that sums such as a base colour plus grain may leave 0 ... 255 until
// Canvas::set clamps them.
struct Rgb {
    int r, g, b;
};

// A page being drawn: 8-bit RGB, row after row.
class Canvas {
public:
    // The pixels start as zeros, which is black, with three bytes each and no padding between
    // rows.
    Canvas(int width, int height)
        : width_(width), height_(height), px_(static_cast<size_t>(width) * height * 3) {}

    int width() const { return width_; }
    int height() const { return height_; }

    // Points off the page are dropped, so shapes may run over an edge.
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) {
            return;
        }
        uint8_t* p = at(x, y);
        p[0] = clamp(c.r);
        p[1] = clamp(c.g);
        p[2] = clamp(c.b);
    }

    // Mixes colour c over the pixel with coverage a (0 ... 255).
    void blend(int x, int y, Rgb c, int a) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || a <= 0) {
            return;
        }
        uint8_t* p = at(x, y);
        // The difference is taken in int, so a channel can fall as well as rise: paper 250 under
        // ink 25 at coverage 128 gives 250 - 225 * 128 / 255 = 250 - 112 = 138. Coverage 255 gives
        // c exactly. Nothing is clamped here, so the parts of c must lie in 0 ... 255.
        p[0] = static_cast<uint8_t>(p[0] + (c.r - p[0]) * a / 255);
        p[1] = static_cast<uint8_t>(p[1] + (c.g - p[1]) * a / 255);
        p[2] = static_cast<uint8_t>(p[2] + (c.b - p[2]) * a / 255);
    }

    // A width or height of zero or less draws nothing.
    void fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                set(x, y, c);
            }
        }
    }

    // Null when Leptonica cannot allocate the image; the canvas is left unchanged either way.
    PixPtr toPix(int dpi) const {
        PixPtr pix(pixCreate(width_, height_, 32));
        if (!pix) {
            return pix;
        }
        l_uint32* data = pixGetData(pix.get());
        const int wpl = pixGetWpl(pix.get());
        for (int y = 0; y < height_; ++y) {
            // The words per line come from Leptonica, which counts a row in 32-bit words, the same
            // unit this pointer moves in.
            l_uint32* line = data + static_cast<size_t>(y) * wpl;
            for (int x = 0; x < width_; ++x) {
                const uint8_t* p = px_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
                composeRGBPixel(p[0], p[1], p[2], &line[x]);
            }
        }
        pixSetResolution(pix.get(), dpi, dpi);
        return pix;
    }

private:
    // Makes no bounds test, so set and blend check the point first. The cast makes the whole
    // product size_t, which keeps large pages from overflowing int.
    uint8_t* at(int x, int y) { return px_.data() + (static_cast<size_t>(y) * width_ + x) * 3; }
    static uint8_t clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

    int width_;
    int height_;
    std::vector<uint8_t> px_;
};

// The standard library's engines give the same sequence everywhere, its
// distributions do not: every random number here is derived from raw draws.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(engine_()) / 4294967296.0; }
    // Both ends are included: range(0, 9) scales by 10, so 0.999 gives 9, and since unit() stays
    // below 1 a 10 cannot come out. Each call uses one draw of the engine.
    int range(int lo, int hi) { return lo + static_cast<int>(unit() * (hi - lo + 1)); }
    // Roughly bell-shaped noise in [-amplitude, amplitude].
    int noise(int amplitude) { return static_cast<int>(std::lround((unit() + unit() - 1.0) * amplitude)); }

private:
    // Gives 32-bit values, which is why unit divides by 4294967296, two to the power of 32.
    std::mt19937 engine_;
};

// One typeface at one size. The object owns its FreeType face, and ok() must be true before
// measuring or drawing, because those methods use the face without a test.
class Font {
public:
    Font(FT_Library library, const std::string& path, double points, int dpi) {
        if (FT_New_Face(library, path.c_str(), 0, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        // FreeType takes sizes in 1/64 point, so 10 points is passed as 640; at 300 dpi that is
        // about 42 pixels to the em. The width of 0 means the same as the height.
        FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(points * 64), static_cast<FT_UInt>(dpi),
                         static_cast<FT_UInt>(dpi));
    }
    ~Font() {
        if (face_ != nullptr) {
            FT_Done_Face(face_);
        }
    }
    // A copy would release the same face twice.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    bool ok() const { return face_ != nullptr; }
    // Font metrics are in 1/64 pixel; the shift by 6 turns them into whole pixels.
    int lineHeight() const { return static_cast<int>(face_->size->metrics.height >> 6); }
    int ascender() const { return static_cast<int>(face_->size->metrics.ascender >> 6); }

    // Advance of a string in pixels.
    int measure(const std::string& text) const {
        // The pen stays in 1/64 pixel through the whole string and is cut to pixels once, at the
        // end, so fractions are not lost at each letter.
        FT_Pos pen = 0;
        FT_UInt previous = 0;
        // Each byte is taken as one character code, so the text must not hold multi-byte UTF-8.
        // The unsigned type keeps codes above 127 from turning negative.
        for (unsigned char ch : text) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, ch);
            pen += kerning(previous, glyph);
            if (FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT) == 0) {
                pen += face_->glyph->advance.x;
            }
            previous = glyph;
        }
        return static_cast<int>(pen >> 6);
    }

    // Draws text with its baseline at y; returns the pen position after it.
    int draw(Canvas& canvas, int x, int y, const std::string& text, Rgb colour) const {
        // Walks the string much as measure does, but starts at x and renders each glyph.
        FT_Pos pen = static_cast<FT_Pos>(x) << 6;
        FT_UInt previous = 0;
        for (unsigned char ch : text) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, ch);
            pen += kerning(previous, glyph);
            if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER) != 0) {
                continue;
            }
            // The face has one glyph slot, which the next load overwrites, so the bitmap is drawn
            // before the loop moves on.
            const FT_GlyphSlot slot = face_->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            const int gx = static_cast<int>(pen >> 6) + slot->bitmap_left;
            // bitmap_top counts upwards from the baseline while canvas rows count downwards, hence
            // the subtraction: a baseline at 100 and a top of 30 start the bitmap at row 70.
            const int gy = y - slot->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                // The pitch is the distance in bytes between rows, which may differ from the width
                // because of padding.
                const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    // A rendered glyph has one byte a pixel, 0 ... 255, which is just the coverage
                    // blend expects.
                    canvas.blend(gx + static_cast<int>(col), gy + static_cast<int>(row), colour, src[col]);
                }
            }
            pen += slot->advance.x;
            previous = glyph;
        }
        return static_cast<int>(pen >> 6);
    }

private:
    FT_Pos kerning(FT_UInt left, FT_UInt right) const {
        // Glyph 0 stands both for the start of the string and for a character the font lacks;
        // neither is kerned.
        if (left == 0 || !FT_HAS_KERNING(face_)) {
            return 0;
        }
        FT_Vector delta{};
        FT_Get_Kerning(face_, left, right, FT_KERNING_DEFAULT, &delta);
        return delta.x;
    }

    FT_Face face_ = nullptr;
};

// Sentences the paragraphs are made of; the seed chooses their order.
const char* const kSentences[] = {
    "The survey boats left the harbour at first light and sampled eleven stations along the outer shelf.",
    "Water temperature rose by almost two degrees over the month, most of it in the final week.",
    "Turbidity stayed low at the northern stations, where the river plume seldom reaches the surface.",
    "At the southern end of the transect the readings were noisier, and two samples had to be repeated.",
    "The crew noted a bloom of small jellyfish near the breakwater, which cleared after the storm.",
    "Salinity fell sharply after the heavy rain on the twelfth and recovered within four days.",
    "All instruments were calibrated against the reference probe before and after each trip.",
    "The new logger records every ten seconds, so short events no longer slip between readings.",
    "Volunteers from the sailing club helped to collect the shoreline samples on both weekends.",
    "Nutrient levels were close to the long-term average for the season at every station.",
    "A full table of the monthly means is printed below, together with the depth of each sample.",
    "The next report will compare this summer with the three before it and describe the new sites.",
    "Questions about the data, or offers of help with the winter programme, are always welcome.",
    "Most of the work was done from the small launch, which can reach the shallow stations at low tide.",
    "Readings taken in fog were marked, because the position fix is less certain in poor visibility.",
};

// Adds words to a line for as long as it fits. The whole candidate line is measured each time, so
// spaces and kerning count. A word wider than the column is not split: it gets a line of its own
// and runs over. Empty text gives no lines.
std::vector<std::string> wrap(const Font& font, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        const std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && font.measure(candidate) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        start = end + 1;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Draws a paragraph from the top edge y; returns the y below its last line.
int paragraph(Canvas& canvas, const Font& font, int x, int y, int width, const std::string& text,
              Rgb colour) {
    for (const std::string& line : wrap(font, text, width)) {
        // Text is placed by its baseline, so the ascender is added to the top edge of the line.
        font.draw(canvas, x, y + font.ascender(), line, colour);
        y += font.lineHeight();
    }
    return y;
}

// Deals sentences without repeating one until all have been used.
class SentenceDeck {
public:
    // Keeps a reference, so the Random must outlive the deck, and dealing advances the same
    // sequence as all other draws.
    explicit SentenceDeck(Random& random) : random_(random) {}

    std::string take(int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            // Refilled only when empty. The sample page takes 3 * 3 + 2 + 2 * 2 = 15 sentences,
            // exactly the length of the list, so none appears twice; asking for more would bring
            // repeats.
            if (order_.empty()) {
                shuffle();
            }
            if (!text.empty()) {
                text += ' ';
            }
            text += kSentences[order_.back()];
            order_.pop_back();
        }
        return text;
    }

private:
    void shuffle() {
        constexpr int total = static_cast<int>(std::size(kSentences));
        for (int i = 0; i < total; ++i) {
            order_.push_back(i);
        }
        // A Fisher-Yates shuffle: position i is swapped with one from 0 to i, itself included. It
        // is written out because std::shuffle does not promise the same order in every standard
        // library.
        for (int i = total - 1; i > 0; --i) {
            std::swap(order_[i], order_[random_.range(0, i)]);
        }
    }

    Random& random_;
    std::vector<int> order_;
};

// A smooth landscape: sky gradient, a soft sun, rolling hills and a lake,
// with fine grain, so that it reads as a photograph rather than a drawing.
void picture(Canvas& canvas, Random& random, int x0, int y0, int w, int h) {
    // Positions are fractions of the picture, so its look does not depend on its size in pixels.
    // The sun's centre falls between 0.2 and 0.8 across and between 0.15 and 0.35 down.
    const double sunX = 0.2 + 0.6 * random.unit();
    const double sunY = 0.15 + 0.2 * random.unit();
    // The phases cover about one full turn of the sine, which shifts the hills sideways from seed
    // to seed.
    const double phase1 = random.unit() * 6.28;
    const double phase2 = random.unit() * 6.28;
    const double sunRadius = 0.09;
    for (int y = 0; y < h; ++y) {
        const double v = static_cast<double>(y) / h;
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w;
            // The sky runs from (70, 120, 210) at the top towards (220, 210, 150) at the bottom.
            double r = 70 + 150 * v;
            double g = 120 + 90 * v;
            double b = 210 - 60 * v;
            // Scaling the horizontal part by w / h measures both directions in picture heights, so
            // the sun comes out round in a picture that is not square.
            const double d = std::hypot((u - sunX) * w / h, v - sunY);
            if (d < sunRadius * 2.5) {
                // Full strength within the radius, then a straight fall to zero at 2.5 radii: at
                // 0.1575 the glow is 1 - 0.0675 / 0.135 = 0.5. The clamp holds the inside at 1.
                const double glow = std::clamp(1.0 - (d - sunRadius) / (sunRadius * 1.5), 0.0, 1.0);
                r += (255 - r) * glow;
                g += (235 - g) * glow;
                b += (150 - b) * glow;
            }
            // The hill line stays within 0.44 ... 0.66 of the height and the lake's edge within
            // 0.67 ... 0.77, so some hill shows above the water in every column. Both stay below
            // 1, which keeps the divisions for depth defined.
            const double hill1 =
                0.55 + 0.08 * std::sin(u * 7.0 + phase1) + 0.03 * std::sin(u * 19.0 + phase2);
            const double hill2 = 0.72 + 0.05 * std::sin(u * 4.0 + phase2);
            if (v > hill1) {
                const double depth = (v - hill1) / (1.0 - hill1);
                r = 60 + 50 * depth;
                g = 120 - 40 * depth;
                b = 50 + 10 * depth;
            }
            // Comes after the hills because each layer overwrites the one before it.
            if (v > hill2) {
                const double depth = (v - hill2) / (1.0 - hill2);
                // The sine over u and depth makes ripples in the red channel, which fade out
                // towards the bottom edge as 1 - depth falls to 0.
                r = 40 + 30 * std::sin(u * 40.0 + depth * 9.0) * (1 - depth);
                g = 90 + 60 * depth;
                b = 140 + 50 * depth;
            }
            // One value for all three channels changes the brightness and leaves the hue nearly
            // alone.
            const int grain = random.noise(10);
            canvas.set(
                x0 + x, y0 + y,
                {static_cast<int>(r) + grain, static_cast<int>(g) + grain, static_cast<int>(b) + grain});
        }
    }
}

// A grey patch printed as a dot screen whose coverage runs from 15 % on the
// left to 60 % on the right. The screen's period is a whole number of pixels
// so that it shows no moire against the pixel grid; its dots sit on a
// lattice turned by 45 degrees, as in print.
void halftonePatch(Canvas& canvas, int x0, int y0, int w, int h, int dpi) {
    // 300 dpi gives a period of 5 pixels and 600 dpi gives 10. 150 dpi rounds to 3 and is raised
    // to 4, so that a dot still has some pixels to grow in.
    const int period = std::max(4, static_cast<int>(std::lround(dpi / 60.0)));
    const double k = 2.0 * std::numbers::pi / period;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double coverage = 0.15 + 0.45 * x / w;
            // The spot function is high at the dot centres, so thresholding it
            // at a falling level grows round dots that join into a checkerboard.
            const double spot = (std::cos(x * k) + std::cos(y * k)) / 4.0 + 0.5;
            // The spot value lies in 0 ... 1. At the left edge only pixels above 0.85 are inked;
            // near the right edge, where coverage approaches 0.60, those above about 0.40.
            if (spot > 1.0 - coverage) {
                canvas.set(x0 + x, y0 + y, {35, 35, 40});
            }
        }
    }
}

} // namespace

// Returns null with the error set when FreeType, one of the fonts or the final image cannot be
// had.
PixPtr renderSamplePage(int dpi, uint32_t seed, const std::string& fontDir, std::string& error) {
    const auto mm = [dpi](double millimetres) {
        // An inch is 25.4 mm, so at 300 dpi the page's 210 x 297 mm become 2480 x 3508 pixels.
        return static_cast<int>(std::lround(millimetres * dpi / 25.4));
    };
    const int width = mm(210);
    const int height = mm(297);

    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        error = "cannot start FreeType";
        return nullptr;
    }
    // Declared before the fonts so that it is destroyed after them: each face has to be released
    // while its library still exists.
    struct LibraryGuard {
        FT_Library lib;
        ~LibraryGuard() { FT_Done_FreeType(lib); }
    } guard{library};

    const Font heading(library, fontDir + "/DejaVuSans-Bold.ttf", 24, dpi);
    const Font subtitle(library, fontDir + "/DejaVuSerif-Italic.ttf", 11, dpi);
    const Font body(library, fontDir + "/DejaVuSerif.ttf", 10, dpi);
    const Font bold(library, fontDir + "/DejaVuSans-Bold.ttf", 10, dpi);
    const Font small(library, fontDir + "/DejaVuSans.ttf", 9, dpi);
    const Font caption(library, fontDir + "/DejaVuSans-Oblique.ttf", 8, dpi);
    if (!heading.ok() || !subtitle.ok() || !body.ok() || !bold.ok() || !small.ok() || !caption.ok()) {
        error = "cannot load the DejaVu fonts from " + fontDir + " (Debian package fonts-dejavu-core)";
        return nullptr;
    }

    Random random(seed);
    SentenceDeck deck(random);
    Canvas canvas(width, height);
    // Slightly warm paper with a little grain, as a scanner sees it.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int grain = random.noise(2);
            // The grain lies in -2 ... 2, so the brightest channel peaks at 252 and the paper
            // keeps its tint without clamping.
            canvas.set(x, y, {250 + grain, 248 + grain, 243 + grain});
        }
    }

    const Rgb ink = {25, 25, 30};
    const int left = mm(18);
    const int right = width - mm(18);
    const int textWidth = right - left;

    // Heading, subtitle and the opening paragraphs across the full width.
    heading.draw(canvas, left, mm(24), "Coastal Water Quality Report", {25, 75, 160});
    subtitle.draw(canvas, left, mm(32),
                  "Monthly summary of the station network, issue " + std::to_string(random.range(10, 99)),
                  {90, 90, 90});
    int y = mm(38);
    for (int p = 0; p < 3; ++p) {
        // Each paragraph starts where the one above ended, plus a gap, so the band below moves
        // down when the text wraps to more lines.
        y = paragraph(canvas, body, left, y, textWidth, deck.take(3), ink) + mm(2.5);
    }

    // Middle band: the picture with its caption on the left; the dark box
    // with white text and the halftone patch on the right.
    const int bandTop = std::max(y + mm(4), mm(100));
    const int pictureWidth = mm(92);
    const int pictureHeight = mm(64);
    picture(canvas, random, left, bandTop, pictureWidth, pictureHeight);
    paragraph(canvas, caption, left, bandTop + pictureHeight + mm(2), pictureWidth,
              "Figure 1. The outer shelf seen from station 4 on the evening of the survey.", {60, 60, 60});

    const int boxLeft = left + pictureWidth + mm(8);
    // The box takes what the picture and the gutter leave of the text width: 174 - 92 - 8 = 74 mm.
    const int boxWidth = right - boxLeft;
    const int boxHeight = mm(34);
    canvas.fill(boxLeft, bandTop, boxWidth, boxHeight, {28, 38, 72});
    const Rgb white = {250, 250, 250};
    bold.draw(canvas, boxLeft + mm(4), bandTop + mm(4) + bold.ascender(), "Key findings", white);
    paragraph(canvas, small, boxLeft + mm(4), bandTop + mm(11), boxWidth - mm(8), deck.take(2), white);

    const int patchTop = bandTop + boxHeight + mm(6);
    // The patch fills the rest of the picture's height, 64 - 34 - 6 = 24 mm, so both columns end
    // at the same row.
    halftonePatch(canvas, boxLeft, patchTop, boxWidth, pictureHeight - boxHeight - mm(6), dpi);

    // The table: a tinted header row, alternate rows tinted, thin rules.
    const int tableTop = bandTop + pictureHeight + mm(14);
    const int rowHeight = mm(7.5);
    const char* const headers[] = {"Station", "Depth (m)", "Temperature (C)", "Salinity (psu)",
                                   "Turbidity (NTU)"};
    const int columns = static_cast<int>(std::size(headers));
    const int rows = 7;
    // The division can leave up to 4 pixels over, so tints and rules span columnWidth * columns
    // rather than textWidth and end with the last column.
    const int columnWidth = textWidth / columns;
    for (int r = 0; r < rows; ++r) {
        const int rowTop = tableTop + r * rowHeight;
        if (r == 0) {
            canvas.fill(left, rowTop, columnWidth * columns, rowHeight, {196, 216, 238});
        } else if (r % 2 == 0) {
            canvas.fill(left, rowTop, columnWidth * columns, rowHeight, {236, 241, 248});
        }
        for (int c = 0; c < columns; ++c) {
            std::string cell;
            if (r == 0) {
                cell = headers[c];
            } else if (c == 0) {
                // Each row picks from three numbers of its own, so the stations rise without
                // repeating: row 1 gives S-3 to S-5, row 2 gives S-6 to S-8.
                cell = "S-" + std::to_string(r * 3 + random.range(0, 2));
            } else {
                // The whole part and the tenth are drawn in separate statements, which fixes their
                // order. Within one expression C++ may leave the order open, and the same seed
                // could then give other figures.
                const int whole = c == 1   ? random.range(2, 40)
                                  : c == 2 ? random.range(11, 19)
                                  : c == 3 ? random.range(30, 35)
                                           : random.range(0, 9);
                cell = std::to_string(whole) + "." + std::to_string(random.range(0, 9));
            }
            const Font& font = r == 0 ? bold : small;
            font.draw(canvas, left + c * columnWidth + mm(2), rowTop + rowHeight - mm(2.2), cell, ink);
        }
        // The minimum of 1 keeps the rule visible at low resolution: at 50 dpi, 0.25 mm is 0.49
        // pixels and rounds to 0.
        canvas.fill(left, rowTop + rowHeight - 1, columnWidth * columns, std::max(1, mm(0.25)), {70, 70, 80});
    }
    // Drawn after the rows, because the header's tint would otherwise cover it.
    canvas.fill(left, tableTop, columnWidth * columns, std::max(1, mm(0.4)), {70, 70, 80});

    // Closing paragraphs on the left, a flat colour block on the right.
    const int lowerTop = tableTop + rows * rowHeight + mm(10);
    const int blockWidth = mm(58);
    int lowerY = lowerTop;
    for (int p = 0; p < 2; ++p) {
        // The text column is 174 - 58 - 8 = 108 mm wide, which leaves 8 mm clear beside the colour
        // block.
        lowerY = paragraph(canvas, body, left, lowerY, textWidth - blockWidth - mm(8), deck.take(2), ink) +
                 mm(2.5);
    }
    canvas.fill(right - blockWidth, lowerTop, blockWidth, mm(40), {238, 150, 42});

    const std::string folio = "- " + std::to_string(random.range(2, 48)) + " -";
    // The folio's measured width is needed to centre it, since its number has one or two digits.
    small.draw(canvas, (width - small.measure(folio)) / 2, height - mm(12), folio, ink);

    PixPtr pix = canvas.toPix(dpi);
    if (!pix) {
        error = "out of memory for a page of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels";
    }
    return pix;
}

} // namespace zevseg_tool
