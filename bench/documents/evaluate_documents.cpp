// The document evaluation: compresses each page given on the command line,
// renders it back at the page's dpi and prints, per page, the bytes, their
// ratio to a whole-page JPEG at quality 75, the rendered PSNR, the bytes a
// whole-page JPEG needs for that PSNR, the PSNR inside the pictures and how
// many text strokes were kept or wrongly added. With --check it exits 1
// when a page misses one of the goals.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "codec/ink_coverage.h"
#include "djvu/djvu_document.h"
#include "model/page_model.h"
#include "model/page_preview.h"
#include "model/pixel_planes.h"
#include "page_images.h"
#include "page_measures.h"
#include "pdf/pdf_document.h"

namespace {

using namespace zevseg;

struct Goals {
    double maxJpegRatio = 0.20;       // any page
    double maxMedianJpegRatio = 0.10; // over the pages
    // A whole-page JPEG as faithful as our rendering must be at least this many times larger:
    // 300000 bytes against our 100000 just passes.
    double minJpegBytesFactor = 3.0;
    double minStrokesKept = 0.97;
    double maxFalseDark = 0.01;
    double minPicturePsnr = 30.0;
    // Compares the two PDF renderers with each other, not with the original page.
    double minRenderersPsnr = 40.0;
};

struct CodingOptions {
    int backgroundQuality = 30;
    int pictureQuality = 0; // 0: chosen per picture, as the document writer does
    bool preview = false;   // paint the coded layers instead of writing and rendering a PDF
    bool djvu = false;      // also write the page as DjVu and render it
    mrc::DjvuOptions djvuOptions;
    std::string workDir; // where the PDFs and their renderings go
};

// One picture of a page: where it is, how it was coded and how faithful its
// rendering is.
struct PictureRow {
    int left = 0, top = 0, width = 0, height = 0;
    int reduction = 1; // page pixels per picture pixel
    int quality = 0;
    bool fullChroma = false; // colour planes at full resolution
    double stencilShare = 1; // of the box that the clip lets through
    int inkBits = 0;         // drawn as one ink through a coverage of this many bits a sample; 0: an image
    size_t bytes = 0;        // image and clip, or coverage
    double psnr = 99;
};

struct PageRow {
    std::string name;
    bool read = false;
    std::string error;
    int width = 0, height = 0, dpi = 0, analysisScale = 1;
    int twoTone = 0, pictures = 0, flats = 0, textColours = 0;
    size_t bytes = 0, backgroundBytes = 0, pictureBytes = 0, maskBytes = 0, jpeg75Bytes = 0,
           jpegAtPsnrBytes = 0;
    double psnr = 0, picturePsnr = 99, modelMs = 0, renderersPsnr = 99;
    size_t djvuBytes = 0; // 0: not written
    double djvuPsnr = 0;
    double djvuMs = 0;
    mrc::DjvuLayerBytes djvuLayers;
    // The fewest DjVu bytes that reach the PDF's PSNR (0: none does), the
    // background scale and quality they take, and the best PSNR seen.
    size_t djvuEqualBytes = 0;
    int djvuEqualScale = 0;
    int djvuEqualSlices = 0;
    double djvuBestPsnr = 0;
    bool qpdfClean = true;
    evaluate::StrokeMeasure strokes;
    std::vector<PictureRow> pictureRows;
};

// The settings the document writer codes the picture with.
mrc::JpegSettings chosenSettings(const mrc::PictureLayer& picture, const CodingOptions& coding) {
    return coding.pictureQuality > 0 ? mrc::JpegSettings{coding.pictureQuality, mrc::ChromaSampling::Half}
                                     : mrc::chooseJpegSettings(picture.image, mrc::kChosenPicturePsnr,
                                                               picture.reductionMse, &picture.clip);
}

// Returns 0 only when the shell could start the command and it succeeded. The tools' output is
// dropped so that it does not mix with the printed table.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A rendering cut or padded (white) to the page's size: a renderer rounds
// the page size in points back to pixels.
mrc::RgbImage fitTo(const mrc::RgbImage& image, int width, int height) {
    // Starts from an all-white page and copies the top left part that both sizes share. A
    // rendering 2481 pixels wide loses its last column on a 2480 page; one of 2479 leaves the last
    // column white.
    mrc::RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height * 3, 255);
    for (int y = 0; y < std::min(height, image.height); ++y) {
        std::copy_n(image.pixels.data() + static_cast<size_t>(y) * image.width * 3,
                    std::min(width, image.width) * 3, out.pixels.data() + static_cast<size_t>(y) * width * 3);
    }
    return out;
}

// The page coded as the document writer codes it, with the row's bytes
// and picture lines filled in; nothing (and the row's error) when it fails.
std::optional<mrc::CodedPage> codedPage(const mrc::MrcPage& page, const CodingOptions& coding, PageRow& row) {
    mrc::CodingSettings settings;
    settings.maskCodec = mrc::defaultMaskCodec();
    settings.background.quality = coding.backgroundQuality;
    settings.pictures.quality = coding.pictureQuality;
    std::optional<mrc::CodedPage> coded = mrc::codePage(page, settings);
    if (!coded) {
        row.error = "the page could not be coded";
        return std::nullopt;
    }
    const mrc::LayerBytes layers = mrc::layerBytes(*coded);
    row.backgroundBytes = layers.background;
    row.pictureBytes = layers.pictures;
    row.maskBytes = layers.flats + layers.textMasks + layers.textColours;
    row.bytes = row.backgroundBytes + row.pictureBytes + row.maskBytes;
    for (const mrc::CodedPicture& picture : coded->pictures) {
        row.pictureRows.push_back({});
        row.pictureRows.back().bytes =
            picture.image.bytes.size() + picture.clip.bytes.size() + picture.coverage.bytes.size();
        row.pictureRows.back().inkBits = picture.coverage.bytes.empty() ? 0 : picture.coverage.bits;
    }
    return coded;
}

// The layers coded as the document writer codes them, decoded and painted
// back; a stand-in for a viewer's rendering of the document. An ink picture
// is its ink through its coverage, which holds the clip, over the whole box
// of the background as the coder takes a viewer to draw it (interpolated);
// where it overlaps an earlier picture, a viewer blends the ink over that
// picture instead.
mrc::RgbImage codeAndRender(mrc::MrcPage page, const CodingOptions& coding, PageRow& row) {
    const std::optional<mrc::CodedPage> coded = codedPage(page, coding, row);
    if (!coded) {
        return {};
    }
    if (!coded->background.bytes.empty()) {
        page.background = evaluate::decodeJpeg(coded->background.bytes);
    }
    for (size_t i = 0; i < page.pictures.size() && i < coded->pictures.size(); ++i) {
        const mrc::CodedPicture& picture = coded->pictures[i];
        mrc::PictureLayer& layer = page.pictures[i];
        if (picture.coverage.bytes.empty()) {
            layer.image = evaluate::decodeJpeg(picture.image.bytes);
        } else {
            const mrc::InkSamples under = mrc::inkSamplesOf(layer.image, layer.left, layer.top, {},
                                                            page.background, page.backgroundScale);
            layer.image = evaluate::inkOver(picture, under.paper);
            layer.clip = {};
        }
        if (layer.image.pixels.empty()) {
            row.error = "a picture could not be decoded";
            return {};
        }
    }
    return mrc::composePage(page);
}

// Writes the page as a one-page PDF with the document writer and renders it
// with poppler and mupdf; returns poppler's rendering (empty on failure).
mrc::RgbImage writeAndRender(const mrc::MrcPage& page, const CodingOptions& coding, PageRow& row) {
    const std::optional<mrc::CodedPage> coded = codedPage(page, coding, row);
    if (!coded) {
        return {};
    }
    const std::string base = coding.workDir + "/" + row.name;
    mrc::PdfDocument document;
    if (!document.addPage(*coded) || !document.finishFile(base + ".pdf")) {
        row.error = "the document could not be written";
        return {};
    }
    row.bytes = std::filesystem::file_size(base + ".pdf");
    row.qpdfClean = run("qpdf --check '" + base + ".pdf'") == 0;
    const std::string dpi = std::to_string(page.dpi);
    evaluate::PageFile poppler;
    evaluate::PageFile mupdf;
    if (run("pdftoppm -r " + dpi + " -png -singlefile '" + base + ".pdf' '" + base + "-poppler'") != 0 ||
        run("mutool draw -q -r " + dpi + " -o '" + base + "-mupdf.png' '" + base + ".pdf'") != 0 ||
        !evaluate::readPage(base + "-poppler.png", poppler) ||
        !evaluate::readPage(base + "-mupdf.png", mupdf)) {
        row.error = "the document could not be rendered";
        return {};
    }
    const mrc::RgbImage popplerPage = fitTo(poppler.image, page.width, page.height);
    row.renderersPsnr = evaluate::psnr(popplerPage, fitTo(mupdf.image, page.width, page.height));
    return popplerPage;
}

// One DjVu coding of a page: its bytes, the PSNR of its rendering and the
// time the writer took.
struct DjvuTrial {
    size_t bytes = 0; // 0: it failed
    double psnr = 0;
    double ms = 0;
    mrc::DjvuLayerBytes layers;
};

// The page through the DjVu writer with `options`, rendered back at its size.
DjvuTrial djvuTrial(const mrc::MrcPage& page, const mrc::RgbImage& original, const mrc::DjvuOptions& options,
                    const std::string& base) {
    DjvuTrial trial;
    std::vector<uint8_t> bytes;
    const auto start = std::chrono::steady_clock::now();
    if (!mrc::encodeDjvuPage(page, options, bytes).empty()) {
        return trial;
    }
    trial.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    {
        std::FILE* file = std::fopen((base + ".djvu").c_str(), "wb");
        if (file == nullptr) {
            return trial;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    const std::string size = std::to_string(page.width) + "x" + std::to_string(page.height);
    evaluate::PageFile rendered;
    if (run("ddjvu -format=ppm -size=" + size + " '" + base + ".djvu' '" + base + "-djvu.ppm'") != 0 ||
        !evaluate::readPage(base + "-djvu.ppm", rendered)) {
        return trial;
    }
    trial.bytes = bytes.size();
    trial.psnr = evaluate::psnr(original, fitTo(rendered.image, page.width, page.height));
    trial.layers = mrc::djvuLayerBytes(bytes);
    return trial;
}

// The background qualities (csepdjvu's one-slice quality) searched for the
// PSNR of the PDF, and the background scales they are tried at.
constexpr int kLowestSlices = 20;
constexpr int kHighestSlices = 160;
constexpr int kEqualisedScales[] = {1, 2, 3};

// The page as DjVu with the writer's options, and the fewest DjVu bytes that
// reach the PDF's PSNR: for each background scale, the lowest background
// quality that reaches it (a bisection: PSNR grows with the quality).
void measureDjvu(const mrc::MrcPage& page, const mrc::RgbImage& original, const CodingOptions& coding,
                 PageRow& row) {
    const std::string base = coding.workDir + "/" + row.name;
    const DjvuTrial written = djvuTrial(page, original, coding.djvuOptions, base);
    row.djvuBytes = written.bytes;
    row.djvuPsnr = written.psnr;
    row.djvuMs = written.ms;
    row.djvuLayers = written.layers;
    if (written.bytes == 0) {
        return;
    }
    for (const int scale : kEqualisedScales) {
        mrc::DjvuOptions options;
        options.backgroundScale = scale;
        int low = kLowestSlices;
        int high = kHighestSlices;
        while (low <= high) {
            const int slices = (low + high) / 2;
            options.backgroundSlices = {slices};
            const DjvuTrial trial = djvuTrial(page, original, options, base + "-equalised");
            row.djvuBestPsnr = std::max(row.djvuBestPsnr, trial.psnr);
            if (trial.bytes > 0 && trial.psnr >= row.psnr) {
                high = slices - 1;
                if (row.djvuEqualBytes == 0 || trial.bytes < row.djvuEqualBytes) {
                    row.djvuEqualBytes = trial.bytes;
                    row.djvuEqualScale = scale;
                    row.djvuEqualSlices = slices;
                }
            } else {
                low = slices + 1;
            }
        }
    }
}

PageRow evaluatePage(const std::string& path, int dpiOverride, const mrc::ModelOptions& options,
                     const CodingOptions& coding, const std::string& renderDir) {
    PageRow row;
    row.name = std::filesystem::path(path).stem().string();
    evaluate::PageFile file;
    if (!evaluate::readPage(path, file)) {
        row.error = "cannot read the page";
        return row;
    }
    row.read = true;
    row.width = file.image.width;
    row.height = file.image.height;
    row.dpi = dpiOverride > 0 ? dpiOverride : (file.dpi > 0 ? file.dpi : 300);
    const mrc::ModelResult model = mrc::buildMrcPage(file.image, row.dpi, options);
    if (!model.ok()) {
        row.error = model.error;
        return row;
    }
    row.analysisScale = model.statistics.analysisScale;
    row.twoTone = model.statistics.twoToneAreas;
    row.pictures = static_cast<int>(model.page.pictures.size());
    row.flats = static_cast<int>(model.page.flats.size());
    row.textColours = static_cast<int>(model.page.text.size());
    row.modelMs = model.statistics.modelMs;
    const mrc::RgbImage rendered =
        coding.preview ? codeAndRender(model.page, coding, row) : writeAndRender(model.page, coding, row);
    if (!row.error.empty()) {
        return row;
    }
    if (!renderDir.empty()) {
        evaluate::writePng(renderDir + "/" + row.name + ".png", rendered, row.dpi);
    }
    row.jpeg75Bytes = evaluate::encodeJpeg(file.image, 75).size();
    row.psnr = evaluate::psnr(file.image, rendered);
    row.jpegAtPsnrBytes = evaluate::jpegBytesForPsnr(file.image, row.psnr);
    if (!model.page.pictures.empty()) {
        row.picturePsnr = evaluate::psnrWhere(file.image, rendered, evaluate::pictureCover(model.page));
    }
    for (size_t i = 0; i < row.pictureRows.size() && i < model.page.pictures.size(); ++i) {
        const mrc::PictureLayer& picture = model.page.pictures[i];
        PictureRow& out = row.pictureRows[i];
        out.left = picture.left;
        out.top = picture.top;
        out.width = picture.width;
        out.height = picture.height;
        out.reduction = (picture.width + picture.image.width - 1) / std::max(1, picture.image.width);
        const mrc::JpegSettings settings = chosenSettings(picture, coding);
        out.quality = settings.quality;
        out.fullChroma = settings.chroma == mrc::ChromaSampling::Full;
        if (!picture.clip.bits.empty()) {
            int64_t inside = 0;
            for (int y = 0; y < picture.clip.height; ++y) {
                for (int x = 0; x < picture.clip.width; ++x) {
                    inside += mrc::bitAt(picture.clip, x, y) ? 1 : 0;
                }
            }
            out.stencilShare =
                static_cast<double>(inside) / (static_cast<double>(picture.clip.width) * picture.clip.height);
        }
        out.psnr = evaluate::psnrWhere(file.image, rendered, evaluate::pictureCover(model.page, picture));
    }
    row.strokes = evaluate::measureStrokes(file.image, rendered, model.segmentation.twoTone);
    if (coding.djvu && !coding.preview) {
        measureDjvu(model.page, file.image, coding, row);
    }
    return row;
}

// Gives 0 instead of dividing by zero. A page without DjVu thus prints 0.000 in the djvu/pdf
// column.
double ratio(size_t a, size_t b) { return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b); }

// The goals apply to the pages on which the library returns text as two-tone.
std::vector<std::string> missedGoals(const PageRow& row, const Goals& goals) {
    std::vector<std::string> missed;
    // With an error the measures are defaults or incomplete, so the error is the only entry.
    if (!row.error.empty()) {
        missed.push_back(row.error);
        return missed;
    }
    if (row.twoTone == 0) {
        return missed;
    }
    // For example, 95000 bytes against a JPEG of 400000 give 0.2375, which is over 0.20 and is
    // listed.
    if (ratio(row.bytes, row.jpeg75Bytes) > goals.maxJpegRatio) {
        missed.push_back("bytes over JPEG q75");
    }
    if (ratio(row.jpegAtPsnrBytes, row.bytes) < goals.minJpegBytesFactor) {
        missed.push_back("JPEG at our PSNR");
    }
    if (row.strokes.kept < goals.minStrokesKept) {
        missed.push_back("strokes kept");
    }
    if (row.strokes.falseDark > goals.maxFalseDark) {
        missed.push_back("false dark");
    }
    if (row.picturePsnr < goals.minPicturePsnr) {
        missed.push_back("picture PSNR");
    }
    if (!row.qpdfClean) {
        missed.push_back("qpdf --check");
    }
    if (row.renderersPsnr < goals.minRenderersPsnr) {
        missed.push_back("renderers disagree");
    }
    return missed;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Compresses pages, renders them back and measures size and fidelity"};
    std::vector<std::string> pages;
    int dpi = 0;
    int jobs = 4;
    bool check = false;
    bool listPictures = false;
    std::string renderDir;
    mrc::ModelOptions options;
    CodingOptions coding;
    app.add_option("PAGE", pages, "Page images")->required();
    app.add_option("--dpi", dpi, "Resolution of every page, overriding the files' own");
    app.add_option("-j,--jobs", jobs, "Pages evaluated in parallel")->check(CLI::Range(1, 64));
    app.add_flag("--check", check, "Exit 1 when a page misses a goal");
    bool skipMissing = false;
    app.add_flag("--skip-missing", skipMissing, "Exit 77 (skipped) when a page file is not there");
    app.add_flag("--pictures", listPictures, "Print a line for each picture under its page's line");
    app.add_option("--renders", renderDir, "Write each page's rendering as PNG into this folder");
    app.add_flag("--djvu", coding.djvu, "Also write each page as DjVu (csepdjvu) and render it (ddjvu)");
    app.add_option("--djvu-bg-scale", coding.djvuOptions.backgroundScale,
                   "Page pixels per DjVu background pixel; 0: the page model's")
        ->check(CLI::Range(0, 12));
    app.add_option("--djvu-slices", coding.djvuOptions.backgroundSlices,
                   "Quality of each refinement of the DjVu background (csepdjvu -q)")
        ->delimiter(',');
    app.add_flag("--preview", coding.preview,
                 "Paint the coded layers (ink pictures through their coverage) instead of writing and "
                 "rendering a PDF (no qpdf, no renderers)");
    app.add_option("--work-dir", coding.workDir,
                   "Folder for the PDFs and their renderings (default: a new one in /tmp)");
    app.add_option("--bg-scale", options.backgroundScale, "Page pixels per background pixel")
        ->check(CLI::Range(1, 16));
    app.add_option("--bg-quality", coding.backgroundQuality, "JPEG quality of the background")
        ->check(CLI::Range(1, 100));
    app.add_option("--picture-scale", options.pictureScale,
                   "Page pixels per picture pixel; 0 chooses per picture")
        ->check(CLI::Range(0, 8));
    app.add_option("--picture-quality", coding.pictureQuality,
                   "JPEG quality of the pictures; 0 chooses per picture")
        ->check(CLI::Range(0, 100));
    app.add_option("--stroke-reach", options.strokeReach,
                   "Pixels around the mask that may hold strokes; -1: the box");
    app.add_option("--stroke-growth", options.strokeGrowth,
                   "Pixels around strokes the background leaves out");
    app.add_option("--text-colours", options.maxTextColours, "Text colours at most")
        ->check(CLI::Range(1, 255));
    app.add_option("--text-colour-scale", options.textColourScale,
                   "0: one mask per text colour; else one mask over a colour image at 1/N")
        ->check(CLI::Range(0, 64));
    app.add_option("--colour-distance", options.textColourDistance, "Areas this close share a text colour");
    CLI11_PARSE(app, argc, argv);

    constexpr int kSkipped = 77;
    for (const std::string& page : pages) {
        if (skipMissing && !std::filesystem::exists(page)) {
            std::printf("%s is not there: skipped\n", page.c_str());
            return kSkipped;
        }
    }
    if (coding.workDir.empty() && !coding.preview) {
        char folder[] = "/tmp/zevseg-evaluate-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            std::fprintf(stderr, "cannot make a folder in /tmp\n");
            return 2;
        }
        coding.workDir = folder;
    }
    std::vector<PageRow> rows(pages.size());
    for (size_t first = 0; first < pages.size(); first += static_cast<size_t>(jobs)) {
        std::vector<std::future<PageRow>> running;
        for (size_t i = first; i < std::min(pages.size(), first + static_cast<size_t>(jobs)); ++i) {
            running.push_back(
                std::async(std::launch::async, evaluatePage, pages[i], dpi, options, coding, renderDir));
        }
        for (size_t i = 0; i < running.size(); ++i) {
            rows[first + i] = running[i].get();
        }
    }

    const Goals goals;
    std::printf("%-24s %5s %2s %4s %3s %3s %3s %9s %7s %7s %7s %9s %6s %6s %7s %7s %7s %7s %6s %8s %8s %s\n",
                "page", "dpi", "sc", "txt", "col", "pic", "flt", "bytes", "bg", "pics", "masks", "/jpeg75",
                "psnr", "jpegX", "picPSNR", "kept", "falseDk", "modelMs", "rend", "djvu/pdf", "djvuPSNR",
                "goals");
    std::vector<double> ratios;
    bool allMet = true;
    for (const PageRow& row : rows) {
        const std::vector<std::string> missed = missedGoals(row, goals);
        if (!row.error.empty()) {
            std::printf("%-24s %s\n", row.name.c_str(), row.error.c_str());
            allMet = false;
            continue;
        }
        std::string verdict = row.twoTone == 0 ? "no text" : (missed.empty() ? "met" : "");
        for (const std::string& m : missed) {
            verdict += (verdict.empty() ? "" : ", ") + m;
        }
        allMet = allMet && missed.empty();
        if (row.twoTone > 0) {
            ratios.push_back(ratio(row.bytes, row.jpeg75Bytes));
        }
        std::printf("%-24s %5d %2d %4d %3d %3d %3d %9zu %7zu %7zu %7zu %9.3f %6.2f %6.2f %7.2f %7.4f %7.4f "
                    "%7.1f %6.1f %8.3f %8.2f %s\n",
                    row.name.c_str(), row.dpi, row.analysisScale, row.twoTone, row.textColours, row.pictures,
                    row.flats, row.bytes, row.backgroundBytes, row.pictureBytes, row.maskBytes,
                    ratio(row.bytes, row.jpeg75Bytes), row.psnr, ratio(row.jpegAtPsnrBytes, row.bytes),
                    row.picturePsnr, row.strokes.kept, row.strokes.falseDark, row.modelMs, row.renderersPsnr,
                    ratio(row.djvuBytes, row.bytes), row.djvuPsnr, verdict.c_str());
        for (size_t i = 0; listPictures && i < row.pictureRows.size(); ++i) {
            const PictureRow& picture = row.pictureRows[i];
            char coding[32];
            if (picture.inkBits > 0) {
                std::snprintf(coding, sizeof coding, "ink, %d-bit cover", picture.inkBits);
            } else {
                std::snprintf(coding, sizeof coding, "at 1/%d q%-3d %s", picture.reduction, picture.quality,
                              picture.fullChroma ? "4:4:4" : "4:2:0");
            }
            std::printf("    picture %5d,%-5d %5d x %-5d stencil %3.0f%% %-17s %9zu bytes %6.2f dB\n",
                        picture.left, picture.top, picture.width, picture.height, 100 * picture.stencilShare,
                        coding, picture.bytes, picture.psnr);
        }
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        const bool medianMet = median <= goals.maxMedianJpegRatio;
        std::printf("median bytes / JPEG q75 over %zu pages with text: %.3f (goal <= %.2f: %s)\n", n, median,
                    goals.maxMedianJpegRatio, medianMet ? "met" : "missed");
        allMet = allMet && (medianMet || n == 1);
    }
    if (coding.djvu && !coding.preview) {
        std::printf(
            "\nDjVu beside the PDF (equal PSNR: the fewest DjVu bytes, over background scales 1-3 and "
            "qualities %d-%d, whose PSNR reaches the PDF's)\n",
            kLowestSlices, kHighestSlices);
        std::printf("%-24s %9s %6s %9s %8s %8s %6s %6s %8s %9s %5s %6s %9s %8s\n", "page", "pdf", "psnr",
                    "djvu", "bg", "mask", "fg", "psnr", "djvuMs", "equalPsnr", "scale", "slices", "equal/pdf",
                    "bestPsnr");
        for (const PageRow& row : rows) {
            if (!row.error.empty() || row.djvuBytes == 0) {
                continue;
            }
            std::printf("%-24s %9zu %6.2f %9zu %8llu %8llu %6llu %6.2f %8.1f %9zu %5d %6d %9.3f %8.2f\n",
                        row.name.c_str(), row.bytes, row.psnr, row.djvuBytes,
                        static_cast<unsigned long long>(row.djvuLayers.background),
                        static_cast<unsigned long long>(row.djvuLayers.textMask),
                        static_cast<unsigned long long>(row.djvuLayers.textColours), row.djvuPsnr, row.djvuMs,
                        row.djvuEqualBytes, row.djvuEqualScale, row.djvuEqualSlices,
                        ratio(row.djvuEqualBytes, row.bytes), row.djvuBestPsnr);
        }
    }
    return check && !allMet ? 1 : 0;
}
