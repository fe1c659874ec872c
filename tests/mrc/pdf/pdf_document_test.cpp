/*
 * Builds pages whose layers lie at known places, writes them as PDF and judges the result by what
 * Poppler and MuPDF draw and what QPDF reads. A page goes through codePage, addPage and
 * finishMemory in documentBytes, then to a scratch file, and comes back as pixels that are
 * compared with colours worked out without the PDF. Renderers that are not installed are passed
 * over, and tests that consist of renderings alone are skipped when neither is there. The last
 * tests cover equal bytes, linearised output and the refusal of pages whose layers do not fit.
 */
#include "pdf/pdf_document.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "model/page_preview.h"
#include "rendering.h"
#include "test_pages.h"

namespace zevseg::mrc {
namespace {

using namespace testing;

constexpr Rgb kPaper{235, 225, 205};
constexpr Rgb kPicture{30, 90, 200};
constexpr Rgb kClipped{250, 200, 0};
constexpr Rgb kFlat{200, 40, 40};
constexpr Rgb kInk{10, 30, 90};
constexpr Rgb kGreenInk{0, 128, 0};

struct Box {
    int left, top, width, height;
};
// The boxes do not overlap, so each pixel belongs to one layer or the paper. Left 37 and top 41
// are odd, which makes this box's edges cut through the 2 × 2 pixel samples of the background.
constexpr Box kPictureBox{37, 41, 50, 30};
constexpr Box kClippedBox{10, 10, 20, 20}; // left half shown
constexpr Box kFlatBox{120, 20, 60, 40};
constexpr Box kInkBox{10, 90, 90, 50};
constexpr Box kGreenBox{120, 90, 70, 50};

// A 200 × 150 page at 100 dpi with a picture, a clipped picture, a flat fill
// drawn from a half-resolution mask, a text layer in one colour and one
// through a colour image.
MrcPage layeredPage() {
    MrcPage page;
    page.width = 200;
    page.height = 150;
    page.dpi = 100;
    page.backgroundScale = 2;
    page.background = solidImage(100, 75, kPaper);
    page.pictures.push_back({kPictureBox.left,
                             kPictureBox.top,
                             kPictureBox.width,
                             kPictureBox.height,
                             solidImage(kPictureBox.width, kPictureBox.height, kPicture),
                             {}});
    Bitmap clip = emptyBitmap(kClippedBox.width, kClippedBox.height);
    // Sets mask columns 0 to 9 of 20, which are page columns 10 to 19; the paper must show through
    // in columns 20 to 29.
    fillRect(clip, 0, 0, kClippedBox.width / 2, kClippedBox.height);
    page.pictures.push_back({kClippedBox.left, kClippedBox.top, kClippedBox.width, kClippedBox.height,
                             solidImage(kClippedBox.width, kClippedBox.height, kClipped), clip});
    Bitmap flat = emptyBitmap(kFlatBox.width / 2, kFlatBox.height / 2);
    fillRect(flat, 0, 0, flat.width, flat.height);
    page.flats.push_back({kFlatBox.left, kFlatBox.top, kFlatBox.width, kFlatBox.height, flat, kFlat});
    TextLayer ink{emptyBitmap(page.width, page.height), kInk, {}, 0};
    drawStrokes(ink.mask, kInkBox.left, kInkBox.top, kInkBox.width, kInkBox.height);
    page.text.push_back(ink);
    // The layer's own colour stays at its default, so green can come from the image alone. At
    // scale 4 that image needs 200 / 4 = 50 by 150 / 4 = 37.5, rounded up to 38, samples.
    TextLayer green{emptyBitmap(page.width, page.height), {}, solidImage(50, 38, kGreenInk), 4};
    drawStrokes(green.mask, kGreenBox.left, kGreenBox.top, kGreenBox.width, kGreenBox.height);
    page.text.push_back(green);
    return page;
}

std::vector<uint8_t> documentBytes(const std::vector<MrcPage>& pages, MaskCodec codec,
                                   int pictureQuality = 0) {
    CodingSettings settings;
    settings.maskCodec = codec;
    settings.pictures.quality = pictureQuality;
    PdfDocument document;
    for (const MrcPage& page : pages) {
        auto coded = codePage(page, settings);
        EXPECT_TRUE(coded.has_value());
        // The test of coded comes first because an empty optional must not be dereferenced. A page
        // that fails is recorded as a failure and the loop goes on, so the returned bytes may then
        // lack it.
        EXPECT_TRUE(coded && document.addPage(*coded));
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(document.finishMemory(bytes));
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a renderer or reader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Rgb pixelAt(PIX* pix, int x, int y) {
    l_int32 r, g, b;
    pixGetRGBPixel(pix, x, y, &r, &g, &b);
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

bool near(Rgb got, Rgb want, int tolerance) {
    // Each channel is judged alone and the bound counts as near: with tolerance 6 a wanted 235
    // accepts 229 to 241. The bytes are promoted to int before subtracting, so a difference below
    // zero does not wrap.
    return std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
           std::abs(got.blue - want.blue) <= tolerance;
}

// What the page must show at (x, y), and how exactly: stencils paint their
// colour exactly, JPEG layers within a few levels.
struct Expected {
    Rgb colour;
    int tolerance;
};

// Asks the layers from the top down and returns at the first that covers the pixel, with the paper
// as what remains. It relies on the layout of layeredPage: text[0] is the plain ink, text[1] the
// one coloured by an image.
Expected expectedAt(const MrcPage& page, int x, int y) {
    const auto inside = [&](const Box& box) {
        return x >= box.left && x < box.left + box.width && y >= box.top && y < box.top + box.height;
    };
    constexpr int kJpeg = 6;
    constexpr int kStencil = 1;
    if (bitAt(page.text[0].mask, x, y)) {
        return {kInk, kStencil};
    }
    if (bitAt(page.text[1].mask, x, y)) {
        return {kGreenInk, kJpeg};
    }
    if (inside(kFlatBox)) {
        return {kFlat, kStencil};
    }
    if (inside(kPictureBox)) {
        return {kPicture, kJpeg};
    }
    // The shown half ends before column 10 + 20 / 2 = 20; pixels further right fall through to the
    // paper.
    if (inside(kClippedBox) && x < kClippedBox.left + kClippedBox.width / 2) {
        return {kClipped, kJpeg};
    }
    return {kPaper, kJpeg};
}

// The solid pictures are drawn as ink through a coverage when their quality
// is chosen, and as JPEG images at a fixed quality.
struct RenderingCase {
    // Becomes the last part of the test's name, so it must be unique and hold nothing but letters,
    // digits and underscores.
    const char* name;
    MaskCodec codec;
    // 0 leaves the choice of quality to the coder; another value fixes it.
    int pictureQuality;
};

class PdfRendering : public ::testing::TestWithParam<RenderingCase> {};

TEST_P(PdfRendering, EveryRendererShowsEachLayerOnExactlyItsPixels) {
    ScratchFolder scratch;
    const MrcPage page = layeredPage();
    const std::string pdf = scratch.path("page.pdf");
    writeFile(pdf, documentBytes({page}, GetParam().codec, GetParam().pictureQuality));
    // The qpdf program is optional: without it this check is left out and the pixel comparison
    // still runs.
    if (runQuietly("command -v qpdf") == 0) {
        EXPECT_EQ(runQuietly("qpdf --check '" + pdf + "'"), 0);
    }
    std::vector<Pix> renderings;
    for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
        if (!rendererPresent(renderer)) {
            continue;
        }
        // Drawn at the page's own resolution, so one rendered pixel stands for one page pixel; the
        // size checks that follow make the coordinates below comparable.
        Pix pix = render(renderer, pdf, 1, page.dpi);
        ASSERT_TRUE(pix) << rendererName(renderer);
        ASSERT_EQ(pixGetWidth(pix.get()), page.width) << rendererName(renderer);
        ASSERT_EQ(pixGetHeight(pix.get()), page.height) << rendererName(renderer);
        int wrong = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                const Expected want = expectedAt(page, x, y);
                const Rgb got = pixelAt(pix.get(), x, y);
                // The counter moves for mismatched pixels alone, as && stops at a near one. The
                // first five are reported with their place and colours, and the rest are just
                // counted for the check after the loops.
                if (!near(got, want.colour, want.tolerance) && ++wrong <= 5) {
                    ADD_FAILURE() << rendererName(renderer) << " at (" << x << ", " << y
                                  << "): " << int(got.red) << " " << int(got.green) << " " << int(got.blue)
                                  << ", want " << int(want.colour.red) << " " << int(want.colour.green) << " "
                                  << int(want.colour.blue);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << rendererName(renderer);
        renderings.push_back(std::move(pix));
    }
    if (renderings.empty()) {
        // Without any rendering nothing was compared, so the test reports a skip instead of a
        // pass.
        GTEST_SKIP() << "neither pdftoppm nor mutool is installed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfRendering,
                         ::testing::Values(RenderingCase{"G4", MaskCodec::G4, 0},
                                           RenderingCase{"Jbig2", MaskCodec::Jbig2, 0},
                                           RenderingCase{"Jbig2JpegPictures", MaskCodec::Jbig2, 75}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stencils coarser than their boxes (a disc and a diagonal bar), with box
// sizes that are not whole multiples of them.
MrcPage coarseStencilPage() {
    MrcPage page;
    page.width = 120;
    page.height = 90;
    page.dpi = 100;
    page.background = solidImage(page.width, page.height, kPaper);
    const auto shape = [](int width, int height) {
        Bitmap stencil = emptyBitmap(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Twice the distance from the centre, which keeps odd sizes in whole numbers.
                const int dx = 2 * x - width;
                const int dy = 2 * y - height;
                // The disc's radius is half the root of width × height: for 31 × 24 that is √744 /
                // 2, about 13.6 cells, more than half the height, so it is cut off at top and
                // bottom. The bar takes up to three cells a row, from x = y - 1 to y + 1.
                if (dx * dx + dy * dy < width * height || std::abs(x - y) < 2) {
                    setBit(stencil, x, y);
                }
            }
        }
        return stencil;
    };
    // 61 pixels over 31 cells and 47 over 24 give a little under 2 pixels a cell, so cells cannot
    // all cover equally many pixels, and a renderer that rounds differently shows up at the edges.
    // The flat's 37 × 29 box has 13 × 10 cells. The two boxes share columns 70 to 73 and rows 40
    // to 63.
    page.pictures.push_back({13, 17, 61, 47, solidImage(61, 47, kPicture), shape(31, 24)});
    page.flats.push_back({70, 40, 37, 29, shape(13, 10), kFlat});
    return page;
}

TEST(PdfDocument, CoarseStencilsCoverTheSamePixelsInEveryRenderer) {
    ScratchFolder scratch;
    const MrcPage page = coarseStencilPage();
    // The wanted picture comes from composePage, so this also holds the preview and the PDF to the
    // same rule for scaling stencils.
    const RgbImage want = composePage(page);
    const std::string pdf = scratch.path("coarse.pdf");
    writeFile(pdf, documentBytes({page}, MaskCodec::Jbig2));
    constexpr int kJpegLevels = 6;
    bool rendered = false;
    for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
        if (!rendererPresent(renderer)) {
            continue;
        }
        Pix pix = render(renderer, pdf, 1, page.dpi);
        ASSERT_TRUE(pix) << rendererName(renderer);
        int wrong = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                // Pixels are stored row by row with three bytes each; the cast makes the offset a
                // size_t before it is multiplied.
                const uint8_t* p = want.pixels.data() + (static_cast<size_t>(y) * want.width + x) * 3;
                wrong += near(pixelAt(pix.get(), x, y), Rgb{p[0], p[1], p[2]}, kJpegLevels) ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << rendererName(renderer);
        rendered = true;
    }
    if (!rendered) {
        GTEST_SKIP() << "neither pdftoppm nor mutool is installed";
    }
}

// The two files differ in the mask codec alone, so any differing pixel means that one codec
// changed a mask. No tolerance is given, unlike in the comparisons with wanted colours.
TEST(PdfDocument, Jbig2AndG4MasksRenderPixelIdentically) {
    ScratchFolder scratch;
    const MrcPage page = layeredPage();
    const std::string g4 = scratch.path("g4.pdf");
    const std::string jbig2 = scratch.path("jbig2.pdf");
    writeFile(g4, documentBytes({page}, MaskCodec::G4));
    writeFile(jbig2, documentBytes({page}, MaskCodec::Jbig2));
    bool rendered = false;
    for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
        if (!rendererPresent(renderer)) {
            continue;
        }
        Pix fromG4 = render(renderer, g4, 1, page.dpi);
        Pix fromJbig2 = render(renderer, jbig2, 1, page.dpi);
        ASSERT_TRUE(fromG4 && fromJbig2) << rendererName(renderer);
        l_int32 same = 0;
        pixEqual(fromG4.get(), fromJbig2.get(), &same);
        EXPECT_TRUE(same) << rendererName(renderer);
        rendered = true;
    }
    if (!rendered) {
        GTEST_SKIP() << "neither pdftoppm nor mutool is installed";
    }
}

TEST(PdfDocument, PagesGetTheSizeTheirPixelsAndResolutionGive) {
    // Resolutions whose point sizes are not whole numbers; in the last two
    // the size in points rounded to the nearest last digit lies above the
    // exact one, which renders a row or column too many.
    const struct {
        int width, height, dpi;
    } sizes[] = {{157, 211, 189}, {100, 60, 72}, {333, 120, 144},
                 {85, 110, 300},  {37, 39, 350}, {108, 94, 400}};
    // The PDF keeps the order of this list, and both the boxes and the renderings below are
    // matched to it by index.
    std::vector<MrcPage> pages;
    for (const auto& size : sizes) {
        MrcPage page;
        page.width = size.width;
        page.height = size.height;
        page.dpi = size.dpi;
        page.backgroundScale = 3;
        // Adding 2 before dividing by 3 rounds up, so the samples reach the last column: 157
        // pixels need 53 samples, which span 159, where 52 would span 156.
        page.background = solidImage((size.width + 2) / 3, (size.height + 2) / 3, kPaper);
        pages.push_back(page);
    }
    ScratchFolder scratch;
    const std::string pdf = scratch.path("pages.pdf");
    writeFile(pdf, documentBytes(pages, MaskCodec::G4));
    QPDF reader;
    reader.processFile(pdf.c_str());
    const auto read = QPDFPageDocumentHelper(reader).getAllPages();
    ASSERT_EQ(read.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle page = read[i].getObjectHandle();
        QPDFObjectHandle box = page.getKey("/MediaBox");
        // Entries 2 and 3 of a MediaBox are its right and top edges, in points of 1/72 inch. For
        // the first page 72 × 157 / 189 gives 59.8095 points.
        EXPECT_NEAR(box.getArrayItem(2).getNumericValue(), 72.0 * pages[i].width / pages[i].dpi, 1e-4);
        EXPECT_NEAR(box.getArrayItem(3).getNumericValue(), 72.0 * pages[i].height / pages[i].dpi, 1e-4);
        for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
            // No skip is needed without renderers, as the box sizes have been checked by then.
            if (!rendererPresent(renderer)) {
                continue;
            }
            Pix pix = render(renderer, pdf, static_cast<int>(i) + 1, pages[i].dpi);
            ASSERT_TRUE(pix);
            EXPECT_EQ(pixGetWidth(pix.get()), pages[i].width) << rendererName(renderer) << " page " << i + 1;
            EXPECT_EQ(pixGetHeight(pix.get()), pages[i].height)
                << rendererName(renderer) << " page " << i + 1;
            // The background reaches the last row and column.
            EXPECT_TRUE(near(pixelAt(pix.get(), pages[i].width - 1, pages[i].height - 1), kPaper, 6));
        }
    }
}

// Equal input must give equal bytes, so a time stamp or a random identifier in the output would
// fail here. The document written by finishFile is built with the same codec and the same two
// pages, so it can be held against the bytes made in memory.
TEST(PdfDocument, EqualPagesGiveEqualBytesInMemoryAndInAFile) {
    const std::vector<uint8_t> first = documentBytes({layeredPage(), layeredPage()}, MaskCodec::G4);
    EXPECT_EQ(documentBytes({layeredPage(), layeredPage()}, MaskCodec::G4), first);
    ScratchFolder scratch;
    PdfDocument document;
    CodingSettings g4;
    g4.maskCodec = MaskCodec::G4;
    for (int i = 0; i < 2; ++i) {
        auto coded = codePage(layeredPage(), g4);
        ASSERT_TRUE(coded && document.addPage(*coded));
    }
    const std::string pdf = scratch.path("file.pdf");
    ASSERT_TRUE(document.finishFile(pdf));
    std::ifstream in(pdf, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), first);
    // The page itself is a good one, so the refusal can come from the finished state alone.
    EXPECT_FALSE(document.addPage(*codePage(layeredPage(), {}))) << "a finished document takes no page";
}

TEST(PdfDocument, ALinearisedDocumentIsCheckedAsLinearised) {
    ScratchFolder scratch;
    PdfDocument document(PdfSettings{true});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(document.addPage(*codePage(layeredPage(), {})));
    }
    const std::string pdf = scratch.path("linear.pdf");
    ASSERT_TRUE(document.finishFile(pdf));
    QPDF reader;
    reader.processFile(pdf.c_str());
    EXPECT_TRUE(reader.isLinearized());
    // isLinearized only recognises the form of the file, while this call goes through its
    // linearisation data and compares it with the objects.
    EXPECT_TRUE(reader.checkLinearization());
    EXPECT_EQ(QPDFPageDocumentHelper(reader).getAllPages().size(), 2u);
}

TEST(PdfDocument, RefusesAPageWhoseLayersDoNotFit) {
    MrcPage page = layeredPage();
    // The picture is 50 wide, so from column 190 it would end at 240 on a page of 200.
    page.pictures[0].left = page.width - 10;
    EXPECT_FALSE(codePage(page, {}).has_value());
    page = layeredPage();
    page.text[0].mask = emptyBitmap(page.width - 1, page.height);
    EXPECT_FALSE(codePage(page, {}).has_value());
    // Coded while still in order and spoiled afterwards, because codePage would stop a bad layer
    // before addPage could be asked.
    CodedPage coded = *codePage(layeredPage(), {});
    // Row 150 is the first below the page, which puts the whole flat outside it.
    coded.flats[0].top = coded.height;
    PdfDocument document;
    EXPECT_FALSE(document.addPage(coded));
    // A refused page must not be counted.
    EXPECT_EQ(document.pageCount(), 0);
}

} // namespace
} // namespace zevseg::mrc
