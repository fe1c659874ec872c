// Scanned PDFs as input: every page that is one image comes out with the
// image's pixels at the resolution the page's size gives it; a page that is
// not one image is an error for that page alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "jbig2/jbig2_generic.h"
#include "tool_process.h"

namespace zevtool {
namespace {

using nlohmann::json;

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The page's report without what names its file.
std::string areasOf(json page) {
    for (const char* key : {"file", "page", "name", "elapsedMs", "peakPoolBytes"}) {
        page.erase(key);
    }
    return page.dump(2);
}

json segmentOne(const std::string& path) {
    const ToolRun run = runTool("segment " + quoted(path));
    EXPECT_EQ(run.exitCode, 0) << path << "\n" << run.err;
    return run.json().at("pages").at(0);
}

// Leptonica's PDF writer codes a 1-bit page as CCITT G4, a colour-mapped one
// with Flate and a grey or colour one as JPEG, each page at its own
// resolution.
TEST(PdfInput, ScannedPagesComeOutWithTheirPixelsAndResolution) {
    const Scratch scratch;
    Pix sample = readImage(makeSample(scratch, "sample.png", 100));
    ASSERT_TRUE(sample);
    Pix bilevel(pixConvertTo1(sample.get(), 160));
    pixSetResolution(bilevel.get(), 200, 200);
    Pix mapped(pixOctreeQuantNumColors(sample.get(), 64, 0));
    pixSetResolution(mapped.get(), 75, 75);
    Pix grey(pixConvertRGBToLuminance(sample.get()));
    pixSetResolution(grey.get(), 150, 150);
    ASSERT_TRUE(bilevel && mapped && grey);

    const struct {
        PIX* pix;
        int dpi;
        const char* leaf;
        int format;
    } pages[] = {
        {bilevel.get(), 200, "bilevel.png", IFF_PNG},
        {mapped.get(), 75, "mapped.png", IFF_PNG},
        {grey.get(), 150, "grey.jpg", IFF_JFIF_JPEG},
    };
    PIXA* pixa = pixaCreate(3);
    for (const auto& page : pages) {
        pixaAddPix(pixa, page.pix, L_COPY);
    }
    l_uint8* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixaConvertToPdfData(pixa, 0, 1.0, 0, 0, nullptr, &data, &size), 0);
    pixaDestroy(&pixa);
    const std::string pdf = scratch.path("scan.pdf");
    writeBytes(pdf, std::string(reinterpret_cast<const char*>(data), size));
    lept_free(data);

    const ToolRun run = runTool("segment " + quoted(pdf));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = run.json();
    ASSERT_EQ(report.at("pages").size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const json& page = report.at("pages")[i];
        EXPECT_EQ(page.at("page"), i + 1);
        EXPECT_EQ(page.at("dpi"), pages[i].dpi);
        EXPECT_EQ(page.at("dpiSource"), "file");
        EXPECT_EQ(page.at("width"), pixGetWidth(pages[i].pix));
        EXPECT_EQ(page.at("height"), pixGetHeight(pages[i].pix));
        // The same pixels as the image written on its own: losslessly, or
        // as the same JPEG coding the PDF writer uses.
        const std::string alone = scratch.path(pages[i].leaf);
        ASSERT_EQ(pixWrite(alone.c_str(), pages[i].pix, pages[i].format), 0);
        EXPECT_EQ(areasOf(page), areasOf(segmentOne(alone))) << pages[i].leaf;
    }
}

// The objects, numbered from 1, as a PDF file with its cross-reference table.
std::string pdfOf(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A PDF written by hand: one page of unfiltered grey samples drawn over two
// inches by one, one page of text only, one page of two images, one page of
// a JBIG2 image that is not one.
std::string handMadePdf(int width, int height, const std::string& samples) {
    const std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                              " /Height " + std::to_string(height) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                              std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream";
    const std::string draw = "q 144 0 0 72 0 0 cm /Im0 Do Q";
    const std::string text = "BT /F1 12 Tf 10 10 Td (words) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 11 0 R] /Count 4 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 9 0 R >>",
        image,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /Font << /F1 6 0 R >> >> "
        "/Contents 10 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /XObject << /Im0 4 0 R /Im1 8 0 R "
        ">> >> /Contents 9 0 R >>",
        image,
        "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /XObject << /Im0 12 0 R >> >> "
        "/Contents 9 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
        "/Filter /JBIG2Decode /Length 4 >>\nstream\nJB2?\nendstream",
    };
    return pdfOf(objects);
}

// A one-page PDF, two inches by one, drawing one image: its dictionary's
// entries and its stream.
std::string oneImagePdf(const std::string& entries, const std::string& stream) {
    const std::string draw = "q 144 0 0 72 0 0 cm /Im0 Do Q";
    return pdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image " + entries + " /Length " + std::to_string(stream.size()) +
            " >>\nstream\n" + stream + "\nendstream",
        "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
    });
}

TEST(PdfInput, PagesThatAreNotOneImageAreErrorsOfTheirOwn) {
    const Scratch scratch;
    constexpr int kWidth = 200; // over 2 inches: 100 dpi
    constexpr int kHeight = 100;
    Pix grey(pixCreate(kWidth, kHeight, 8));
    std::string samples;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int value = (x / 20 + y / 20) % 2 == 0 ? 30 : 225;
            samples.push_back(static_cast<char>(value));
            pixSetPixel(grey.get(), x, y, static_cast<l_uint32>(value));
        }
    }
    pixSetResolution(grey.get(), 100, 100);
    const std::string png = scratch.path("grey.png");
    ASSERT_EQ(pixWrite(png.c_str(), grey.get(), IFF_PNG), 0);
    const std::string pdf = scratch.path("mixed.pdf");
    writeBytes(pdf, handMadePdf(kWidth, kHeight, samples));

    const ToolRun run = runTool("segment " + quoted(pdf));
    EXPECT_EQ(run.exitCode, 1);
    const json report = run.json();
    ASSERT_EQ(report.at("pages").size(), 1u);
    EXPECT_EQ(report.at("pages")[0].at("dpi"), 100);
    EXPECT_EQ(areasOf(report.at("pages")[0]), areasOf(segmentOne(png)));
    const std::string expected[] = {
        pdf + ": page 2: the page is not a single image (it holds 0 images)",
        pdf + ": page 3: the page is not a single image (it holds 2 images)",
        pdf + ": page 4: cannot decode the page's JBIG2 image",
    };
    for (const std::string& message : expected) {
        EXPECT_NE(run.err.find("zevseg: error: " + message), std::string::npos) << run.err;
    }
    ASSERT_EQ(report.at("errors").size(), 3u);
    EXPECT_EQ(report.at("errors")[1].at("page"), 3);

    // A file that only starts like a PDF.
    const std::string broken = scratch.path("broken.pdf");
    writeBytes(broken, "%PDF-1.4\nnothing else\n");
    const ToolRun bad = runTool("segment " + quoted(broken));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("zevseg: error: " + broken + ": cannot read the PDF"), std::string::npos)
        << bad.err;
}

// The pixel limit holds for what a page's image decodes to, also where that
// is more than the image's dictionary gives.
TEST(PdfInput, AnImageLargerThanItsDictionarySaysIsHeldToThePixelLimit) {
    const Scratch scratch;
    Pix grey(pixCreate(400, 200, 8));
    pixSetAllArbitrary(grey.get(), 200);
    l_uint8* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixWriteMemJpeg(&data, &size, grey.get(), 75, 0), 0);
    const std::string jpeg(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    const std::string pdf = scratch.path("small-dictionary.pdf");
    writeBytes(
        pdf,
        oneImagePdf("/Width 100 /Height 50 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                    jpeg));

    const ToolRun run = runTool("segment --max-pixels 10000 " + quoted(pdf));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(pdf + ": page 1: the page is 400 x 200 pixels"), std::string::npos) << run.err;
}

// A bilevel scan as most scanners store it in a PDF: a JBIG2 generic region
// (coded here by the project's own coder) whose pixels come back exactly.
TEST(PdfInput, Jbig2PagesAreDecoded) {
    const Scratch scratch;
    Pix sample = readImage(makeSample(scratch, "sample.png", 100));
    ASSERT_TRUE(sample);
    Pix bilevel(pixConvertTo1(sample.get(), 160));
    ASSERT_TRUE(bilevel);
    pixSetResolution(bilevel.get(), 100, 100);
    zevseg::mrc::Bitmap mask;
    mask.width = pixGetWidth(bilevel.get());
    mask.height = pixGetHeight(bilevel.get());
    mask.bits.assign(static_cast<size_t>(mask.rowBytes()) * static_cast<size_t>(mask.height), 0);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            l_uint32 ink = 0;
            pixGetPixel(bilevel.get(), x, y, &ink);
            if (ink != 0) {
                mask.bits[static_cast<size_t>(y * mask.rowBytes() + x / 8)] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    const std::vector<uint8_t> coded = zevseg::mrc::encodeJbig2Generic(mask);
    const std::string points =
        std::to_string(mask.width * 72 / 100) + " " + std::to_string(mask.height * 72 / 100);
    const std::string draw = "q " + points.substr(0, points.find(' ')) + " 0 0 " +
                             points.substr(points.find(' ') + 1) + " 0 0 cm /Im0 Do Q";
    const std::string pdf = scratch.path("bilevel.pdf");
    writeBytes(pdf, pdfOf({
                        "<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + points +
                            "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
                        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(mask.width) +
                            " /Height " + std::to_string(mask.height) +
                            " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode /Length " +
                            std::to_string(coded.size()) + " >>\nstream\n" +
                            std::string(coded.begin(), coded.end()) + "\nendstream",
                        "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
                    }));

    const ToolRun run = runTool("segment " + quoted(pdf));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = run.json();
    ASSERT_EQ(report.at("pages").size(), 1u);
    EXPECT_EQ(report.at("pages")[0].at("dpi"), 100);
    const std::string alone = scratch.path("bilevel.png");
    ASSERT_EQ(pixWrite(alone.c_str(), bilevel.get(), IFF_PNG), 0);
    EXPECT_EQ(areasOf(report.at("pages")[0]), areasOf(segmentOne(alone)));
}

} // namespace
} // namespace zevtool
