/*
 * Turns page images into one MRC document and, when asked, a JSON report on it. The command line
 * is bound to a CompressOptions, from which the run builds an ordered list of tasks: a page to
 * code, or an input's error. Worker threads take tasks from a shared counter and code them
 * independently, while the main thread adds the results to the document in task order, so the
 * output does not depend on which page finishes first. The output file is opened before any page
 * is coded but filled and committed only after the last page is in, and the report follows the
 * committed document.
 */
#include "compress_command.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "output_file.h"
#include "page_dpi.h"
#include "page_ranges.h"
#include "page_source.h"
#include "progress_line.h"
#include "segment_command.h"
#include "zev_mrc.h"

namespace zevseg_tool {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Upper limit shared by --bg-scale and --picture-scale.
constexpr int kMaxScale = 16;

// One page to code, or an error of a whole input: a file that could not be
// opened at all, or pages asked for that it does not have.
struct Task {
    // Not owned: points into the inputs vector of runCompress, whose elements must stay where they
    // are while tasks exist.
    const InputFile* input = nullptr;
    int page = 0;      // 0-based
    std::string error; // set for an input's error
};

// What a worker made of one page: its blob, or why there is none.
struct Coded {
    std::vector<uint8_t> blob;
    std::string error; // set when there is no blob
    // May be filled even when error is set, since a resolution warning is recorded before the
    // resolution error is looked at.
    std::vector<Message> warnings;
    std::string dpiSource;
    // Time spent in the encoder alone, without reading the file or converting it to RGB.
    double elapsedMs = 0;
};

// The format asked for, else the one the output's name ends in, else PDF.
std::string documentFormat(const CompressOptions& options) {
    if (!options.format.empty()) {
        return options.format;
    }
    // Lower-cased before the comparison, so "Book.DJVU" gives djvu. Standard output, "-", has no
    // extension and gives pdf.
    std::string extension = std::filesystem::path(options.output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".djvu" || extension == ".djv" ? "djvu" : "pdf";
}

// Whether an executable of that name is in one of PATH's folders.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    // The bound is <= so that an empty last entry is still visited. With PATH "/bin:" the first
    // round tests /bin and sets start to 5, which equals the size; the second finds end == start
    // and tests the current folder. An unset or empty PATH likewise gives one round on ".".
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(end > start ? folders.substr(start, end - start) : ".") / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Starts from the library's defaults and overrides them with the command's choices. A mask codec
// left empty becomes ZEV_MRC_MASK_DEFAULT, which leaves the choice to the library, and any prepare
// value but "none" turns preparation on.
ZEV_MRC_Options documentOptions(const CompressOptions& options) {
    ZEV_MRC_Options out;
    ZEV_MRC_DefaultOptions(&out);
    out.format = documentFormat(options) == "djvu" ? ZEV_MRC_FORMAT_DJVU : ZEV_MRC_FORMAT_PDF;
    out.maskCodec = options.maskCodec == "jbig2" ? ZEV_MRC_MASK_JBIG2
                    : options.maskCodec == "g4"  ? ZEV_MRC_MASK_G4
                                                 : ZEV_MRC_MASK_DEFAULT;
    out.backgroundScale = options.backgroundScale;
    out.backgroundQuality = options.backgroundQuality;
    out.pictureScale = options.pictureScale;
    out.pictureQuality = options.pictureQuality;
    out.prepare = options.prepare == "none" ? 0 : 1;
    return out;
}

// Names a page for messages, counted from 1: page 0 of a.tif reads "a.tif: page 1". Not for tasks
// that carry an input's error, whose page number means nothing.
std::string where(const Task& task) { return task.input->path + ": page " + std::to_string(task.page + 1); }

// Runs on the worker threads, several at once, so it reads the shared options, settings and limits
// without changing them and prints nothing. Failures and warnings travel back in the Coded for the
// main thread to report in page order.
Coded codePage(const Task& task, const CompressOptions& options, const ZEV_MRC_Options& documentSettings,
               const ReadLimits& limits) {
    Coded out;
    // An input's error passes through the workers like a page, which keeps its place among the
    // results.
    if (!task.error.empty()) {
        out.error = task.error;
        return out;
    }
    DecodedPage decoded = readPage(*task.input, task.page, limits);
    if (!decoded.pix) {
        out.error = decoded.error;
        return out;
    }
    const PageDpi chosen = choosePageDpi(task.input->path, decoded.storedDpi, options.dpi);
    if (!chosen.warning.empty()) {
        out.warnings.push_back({false, chosen.warning});
    }
    if (!chosen.error.empty()) {
        out.error = chosen.error;
        return out;
    }
    out.dpiSource = chosen.source;
    PixPtr rgb = toRgb(decoded.pix.get());
    // Each form of the page is let go once the next one exists, here the decoded image and below
    // the RGB one, so that the encoder runs with just the packed pixels held by this function.
    decoded.pix.reset();
    if (!rgb) {
        out.error = "cannot convert the page to RGB";
        return out;
    }
    const int width = static_cast<int>(pixGetWidth(rgb.get()));
    const int height = static_cast<int>(pixGetHeight(rgb.get()));
    std::vector<uint8_t> pixels;
    // The cast comes first so that the product is computed in size_t: 30000 × 30000 × 3 is 2.7
    // billion, more than a 32-bit int holds.
    pixels.reserve(static_cast<size_t>(width) * height * 3);
    std::vector<uint8_t> row;
    for (int y = 0; y < height; ++y) {
        rgbRow(rgb.get(), y, row);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    rgb.reset();
    const Clock::time_point start = Clock::now();
    uint8_t* blob = nullptr;
    size_t size = 0;
    // Rows are packed without padding, so the stride is width * 3: 30 bytes for a page 10 pixels
    // wide.
    const int status = ZEV_MRC_EncodePage(&documentSettings, pixels.data(), width, height, width * 3,
                                          chosen.dpi, &blob, &size);
    out.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != ZEV_MRC_OK) {
        out.error = std::string("cannot compress the page: ") + ZEV_MRC_StatusText(status);
        return out;
    }
    // The encoder's buffer belongs to the library, so it is copied into the vector and given back
    // through ZEV_MRC_FreeBytes, not free or delete.
    out.blob.assign(blob, blob + size);
    ZEV_MRC_FreeBytes(blob);
    return out;
}

// Combines two sources: the report that the document gives for a page once it has been added, and
// the resolution source and time that only the Coded knows. Keys appear in the order they are set
// here, because Json is the ordered variant.
Json pageJson(const Task& task, const Coded& coded, const ZEV_MRC_PageReport& report) {
    Json page;
    page["file"] = task.input->path;
    page["page"] = task.page + 1;
    page["width"] = report.width;
    page["height"] = report.height;
    page["dpi"] = report.dpi;
    page["dpiSource"] = coded.dpiSource;
    page["analysisScale"] = report.analysisScale;
    page["prepare"] = report.prepared != 0 ? "auto" : "none";
    page["areas"] = Json{{"twoTone", report.twoToneAreas},
                         {"continuousTone", report.continuousToneAreas},
                         {"flatTone", report.flatToneAreas}};
    page["layers"] =
        Json{{"pictures", report.pictures}, {"flats", report.flats}, {"text", report.textLayers}};
    page["bytes"] = Json{{"background", report.backgroundBytes},
                         {"pictures", report.pictureBytes},
                         {"flats", report.flatBytes},
                         {"textMasks", report.textMaskBytes},
                         {"textColours", report.textColourBytes}};
    // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    page["elapsedMs"] = std::round(coded.elapsedMs * 10.0) / 10.0;
    return page;
}

// The document, closed whatever way the run ends.
struct DocumentHandle {
    ZEV_MRC_Document* handle = nullptr;
    ~DocumentHandle() { ZEV_MRC_Close(handle); }
};

} // namespace

// The options are bound by reference, so the struct must outlive the parsing of app, and its
// fields hold the user's values only after that. Defaults shown through capture_default_str are
// the values the struct has at this call, so they are changed there and not here.
CLI::App* addCompressCommand(CLI::App& app, CompressOptions& options) {
    CLI::App* cmd = app.add_subcommand("compress", "Compress image files into one small MRC document");
    cmd->add_option("INPUT", options.inputs,
                    "Image files: PNG, JPEG, TIFF (every page), PNM, BMP, WebP, JPEG 2000, scanned PDF "
                    "(every page that is one image); - reads one from standard input; FILE[3-7,9] takes only "
                    "those pages of FILE")
        ->required();
    cmd->add_option("-o,--output", options.output, "The document to write (- for standard output)")
        ->required()
        ->type_name("FILE");
    // Left without a captured default because the fallback depends on the output's name; an empty
    // value is what sends documentFormat to the extension.
    cmd->add_option("--format", options.format,
                    "Document format (default: djvu for an output named *.djvu or *.djv, else pdf); "
                    "DjVu needs DjVuLibre's csepdjvu and djvm")
        ->check(CLI::IsMember({"pdf", "djvu"}));
    cmd->add_option("--mask-codec", options.maskCodec, "Coder of the text and fill stencils (default: jbig2)")
        ->check(CLI::IsMember({"jbig2", "g4"}));
    cmd->add_option("--bg-scale", options.backgroundScale, "Page pixels per background pixel")
        ->check(CLI::Range(1, kMaxScale))
        ->capture_default_str();
    cmd->add_option("--bg-quality", options.backgroundQuality, "JPEG quality of the background")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    cmd->add_option("--picture-scale", options.pictureScale,
                    "Page pixels per picture pixel; 0: for each picture the largest of 1, 2 and 3 whose "
                    "reduction renders faithfully")
        ->check(CLI::Range(0, kMaxScale))
        ->capture_default_str();
    cmd->add_option("--picture-quality", options.pictureQuality,
                    "JPEG quality of pictures; 0: for each picture the lowest that keeps it faithful, "
                    "or in a PDF one ink through a coverage over the background where that keeps it "
                    "in fewer bytes")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    cmd->add_option(
           "--prepare", options.prepare,
           "auto: segment a prepared copy of each page (paper levelled, dark borders filled) and code "
           "the original; none: segment the pages as they are")
        ->check(CLI::IsMember({"auto", "none"}))
        ->capture_default_str();
    cmd->add_option("--pages", options.pages,
                    "Only these pages of every input, counted from 1: 3-7,9 or 12- (default: every page)")
        ->type_name("RANGES");
    cmd->add_option("--dpi", options.dpi, "Resolution of every page, overriding the files' own")
        ->check(CLI::Range(kMinDpi, kMaxDpi));
    // Zero is refused here, which leaves it free to mean "not given" in runCompress.
    cmd->add_option("--max-pixels", options.maxPixels,
                    "Refuse pages above this many pixels before decoding them (default 150000000)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--report", options.reportPath,
                    "Write a JSON report with the bytes of each page's layers")
        ->type_name("FILE");
    cmd->add_option("-j,--jobs", options.jobs,
                    "Pages coded in parallel (default: one per core, within half the memory)")
        ->check(CLI::Range(1, kMaxJobs));
    cmd->add_flag("--skip-bad", options.skipBad, "Leave out pages that cannot be read, and report them");
    cmd->add_flag("-q,--quiet", options.quiet, "No progress line");
    return cmd;
}

// Returns kExitUsage when the page selection is bad or an output clashes with an input or the
// other output, and kExitInputFailed when a page, a needed program or a write fails. With
// --skip-bad the result is still kExitOk if at least one page made it into the document.
int runCompress(const CompressOptions& options) {
    // Silences Leptonica's own messages for the whole process, before any image is read.
    setMsgSeverity(L_SEVERITY_NONE);

    std::string error;
    const std::optional<std::vector<InputChoice>> chosen = chooseInputs(options.inputs, options.pages, error);
    if (!chosen) {
        std::cerr << "zevseg: " << error << '\n';
        return kExitUsage;
    }

    std::vector<InputFile> inputs;
    // Needed for correctness, not just speed: tasks keep pointers to these elements, and a
    // reallocation during emplace_back would leave them dangling. One element is added per choice,
    // so this capacity is never exceeded.
    inputs.reserve(chosen->size());
    std::vector<std::string> inputPaths;
    std::vector<Task> tasks;
    for (const InputChoice& choice : *chosen) {
        inputPaths.push_back(choice.input.path);
        const InputFile& file = inputs.emplace_back(probeInput(choice.input.path));
        // An input that cannot be read is one task: its error keeps its place.
        if (file.pageCount == 0) {
            tasks.push_back({&file, 0, file.error});
            continue;
        }
        std::string missing;
        for (const int page : selectPages(choice.pages, file.pageCount, missing)) {
            tasks.push_back({&file, page, ""});
        }
        // Pages asked for but absent make one further task after the file's existing pages, so
        // they fail the run or are listed as skipped like any other error.
        if (!missing.empty()) {
            tasks.push_back({&file, 0, missing});
        }
    }

    // The check below is given only the output's path, so the inputs have to be handed over first.
    // Both come before any output is opened.
    protectInputs(inputPaths);
    for (const std::string* path : {&options.output, &options.reportPath}) {
        if (path->empty()) {
            continue;
        }
        if (const std::string input = outputNamesAnInput(*path); !input.empty()) {
            std::cerr << "zevseg: error: the output " << *path << " is the input " << input
                      << "; nothing was written\n";
            return kExitUsage;
        }
    }
    // Also refuses "-" for both, which would mix the document and the report on standard output.
    if (options.output == options.reportPath) {
        std::cerr << "zevseg: error: the report and the document are both " << options.output << '\n';
        return kExitUsage;
    }

    const std::string format = documentFormat(options);
    // Tested before the output is opened and before any page is coded, so a missing program costs
    // no work.
    if (format == "djvu" && (!onPath("csepdjvu") || !onPath("djvm"))) {
        std::cerr << "zevseg: error: DjVu output needs DjVuLibre's csepdjvu and djvm (package djvulibre-bin) "
                     "on the PATH; nothing was written\n";
        return kExitInputFailed;
    }
    const ZEV_MRC_Options settings = documentOptions(options);
    DocumentHandle document;
    if (const int status = ZEV_MRC_Open(&settings, &document.handle); status != ZEV_MRC_OK) {
        std::cerr << "zevseg: error: cannot start the document: " << ZEV_MRC_StatusText(status) << '\n';
        return kExitInputFailed;
    }
    // Opened ahead of the coding so that an output that cannot be created is reported at once and
    // not after the last page. From here on, each failure before the commit abandons it.
    OutputFile documentFile(options.output);
    if (!documentFile.isOpen()) {
        std::cerr << "zevseg: error: " << documentFile.error() << '\n';
        return kExitInputFailed;
    }

    ReadLimits limits;
    // Without --max-pixels the limit that ReadLimits starts with stays in force.
    if (options.maxPixels > 0) {
        limits.maxPixels = options.maxPixels;
    }
    // Sized up front, one slot per task, and never resized while the workers run. The mutex guards
    // both results and done.
    std::vector<Coded> results(tasks.size());
    std::vector<char> done(tasks.size(), 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic increment gives each index to one worker. Coding happens outside the lock, so
        // pages really run in parallel; only the hand-over of the result is serialised.
        for (size_t i = next++; i < tasks.size(); i = next++) {
            Coded coded = codePage(tasks[i], options, settings, limits);
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(coded);
            done[i] = 1;
            // One notification is enough because the main thread is the only waiter. It may be
            // waiting for another page: if task 2 ends before task 0, it wakes, finds done[0]
            // still 0 and sleeps again.
            finished.notify_one();
        }
    };
    const size_t jobs = static_cast<size_t>(options.jobs > 0 ? options.jobs : defaultJobs());
    std::vector<std::thread> pool;
    // No more threads than tasks: 8 jobs and 3 tasks start 3 threads.
    for (size_t t = 0; t < std::min(jobs, tasks.size()); ++t) {
        pool.emplace_back(work);
    }

    // Pages join the document in input order as they are done; each blob is
    // dropped once its page is in.
    Progress progress(tasks.size(), progressWanted(options.quiet));
    Json pages = Json::array();
    Json skipped = Json::array();
    bool failed = false;
    for (size_t added = 0; added < tasks.size() && !failed; ++added) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[added] != 0; });
        // Moved out under the lock, which is then released so that adding the page to the document
        // does not hold up workers that want to store theirs.
        Coded coded = std::move(results[added]);
        lock.unlock();
        const Task& task = tasks[added];
        for (const Message& warning : coded.warnings) {
            progress.print(warning);
        }
        // Collects a coding error or, below, a failure to add the page, so that both take the same
        // path through --skip-bad.
        std::string error = coded.error;
        if (error.empty()) {
            const int status = ZEV_MRC_AddEncodedPage(document.handle, coded.blob.data(), coded.blob.size());
            if (status == ZEV_MRC_OK) {
                ZEV_MRC_PageReport report;
                // The page just added is the last one, hence count - 1. This holds because pages
                // are added from this thread alone.
                ZEV_MRC_GetPageReport(document.handle, ZEV_MRC_PageCount(document.handle) - 1, &report);
                pages.push_back(pageJson(task, coded, report));
            } else {
                error = std::string("cannot add the page: ") + ZEV_MRC_StatusText(status);
            }
        }
        if (!error.empty()) {
            // For an input's error the task's page is just a placeholder 0, and where() would
            // wrongly blame page 1, so the path stands alone. The report entry below leaves out
            // "page" for the same reason.
            const std::string place = !task.error.empty() ? task.input->path : where(task);
            if (options.skipBad) {
                progress.print({false, place + ": " + error + " (left out)"});
                Json entry{{"file", task.input->path}, {"message", error}};
                if (task.error.empty()) {
                    entry["page"] = task.page + 1;
                }
                skipped.push_back(entry);
            } else {
                progress.print({true, place + ": " + error});
                failed = true;
            }
        }
        // Counts pages dealt with, including those left out, so the line reaches the total even
        // when some are skipped.
        progress.update(added + 1);
    }
    if (failed) {
        // No more pages are started; those running finish and are dropped.
        next = tasks.size();
    }
    // Needed on success and failure alike: the workers use this function's locals by reference,
    // and destroying a thread that is still joinable ends the program.
    for (std::thread& thread : pool) {
        thread.join();
    }
    progress.finish();
    if (failed) {
        documentFile.abandon();
        std::cerr << "zevseg: no document was written\n";
        return kExitInputFailed;
    }
    // Reached when --skip-bad has left out every task; a document without pages is not written.
    if (ZEV_MRC_PageCount(document.handle) == 0) {
        documentFile.abandon();
        std::cerr << "zevseg: error: no page could be read; no document was written\n";
        return kExitInputFailed;
    }

    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (const int status = ZEV_MRC_FinishMemory(document.handle, &bytes, &size); status != ZEV_MRC_OK) {
        documentFile.abandon();
        std::cerr << "zevseg: error: cannot write the document: " << ZEV_MRC_StatusText(status) << '\n';
        return kExitInputFailed;
    }
    // The bytes are freed right after the write, before its outcome is examined, so both outcomes
    // release them. The size is kept for the report.
    const bool written = documentFile.write(std::string_view(reinterpret_cast<const char*>(bytes), size));
    ZEV_MRC_FreeBytes(bytes);
    // The commit is tried only after a complete write, and error() then tells which of the two
    // failed.
    if (!written || !documentFile.commit()) {
        std::cerr << "zevseg: error: " << documentFile.error() << '\n';
        return kExitInputFailed;
    }

    // Written last, so a failing report gives a failing exit code but leaves the committed
    // document in place.
    if (!options.reportPath.empty()) {
        Json report;
        report["tool"] = "zevseg";
        report["version"] = ZEVSEG_VERSION;
        report["document"] = options.output;
        report["format"] = format;
        report["documentBytes"] = size;
        report["pages"] = std::move(pages);
        report["skipped"] = std::move(skipped);
        OutputFile reportFile(options.reportPath);
        // The steps stop at the first that fails, and one message covers opening, writing and
        // committing.
        if (!reportFile.isOpen() || !reportFile.write(report.dump(2) + "\n") || !reportFile.commit()) {
            std::cerr << "zevseg: error: " << reportFile.error() << '\n';
            return kExitInputFailed;
        }
    }
    return kExitOk;
}

} // namespace zevseg_tool
