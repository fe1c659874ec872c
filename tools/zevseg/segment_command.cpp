#include "segment_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <thread>

#include "output_file.h"
#include "page_dpi.h"
#include "page_outputs.h"
#include "page_preparation.h"
#include "page_ranges.h"
#include "page_segmenter.h"
#include "page_source.h"
#include "progress_line.h"

namespace zevseg_tool {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// What one job holds at its peak for an A4 page at 300 dpi: the decoded page,
// its RGB copy, the library's pool and the result (a whole process segmenting
// one such page peaks at 122 MB, four jobs at 466 MB).
constexpr uint64_t kJobBytes = 125ull << 20;
// The jobs together stay within this share of the machine's memory.
constexpr uint64_t kMemoryShareDivisor = 2;

// One page to run, or an error of a whole input: a file that could not be
// opened at all, or pages asked for that it does not have.
struct Task {
    const InputFile* input = nullptr;
    int page = 0;      // 0-based index inside the file
    std::string name;  // unique in this run: the file's stem and the page number
    std::string error; // set for an input's error
};

// The pages of one input that the run asked for.
struct Selection {
    std::vector<int> pages; // 0-based, in file order
    std::string missing;    // pages asked for beyond the file's end
};

struct Outcome {
    std::optional<Json> page; // set when the page reached the library
    std::vector<Message> messages;
    Json errors = Json::array();
};

std::string hexColour(const int* rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0] & 0xff, rgb[1] & 0xff, rgb[2] & 0xff);
    return text;
}

const char* channelName(int channel) {
    switch (channel) {
    case 0:
        return "blue";
    case 1:
        return "green";
    default:
        return "red";
    }
}

Json boxJson(const Area& area) {
    const int s = area.maskScale();
    return Json{{"left", area.left * s},
                {"top", area.top * s},
                {"width", area.width * s},
                {"height", area.height * s}};
}

const char* kindName(AreaKind kind) {
    switch (kind) {
    case AreaKind::TwoTone:
        return "two-tone";
    case AreaKind::ContinuousTone:
        return "continuous-tone";
    default:
        return "flat-tone";
    }
}

Json areaJson(const Area& area, const std::string& maskFile) {
    Json j;
    j["kind"] = kindName(area.kind);
    j["box"] = boxJson(area);
    j["maskScale"] = area.maskScale();
    if (area.kind == AreaKind::TwoTone) {
        j["foreground"] = hexColour(area.colour);
        j["background"] = hexColour(area.colour + 3);
        j["tone"] =
            Json{{"channel", channelName(area.toneChannel)}, {"low", area.toneLow}, {"high", area.toneHigh}};
    } else {
        j["colour"] = hexColour(area.colour);
    }
    j["maskPixels"] = area.maskPixels;
    if (!maskFile.empty()) {
        j["mask"] = maskFile;
    }
    return j;
}

// Feeds the library from a decoded page; the RGB copy (and the prepared copy
// made from it) only once the library has accepted the page's size, so an
// oversized page costs nothing.
class PixRows : public RowSource {
public:
    // `keepOriginal`: the page itself is still needed once the library has
    // it (for layers and overlays); otherwise it is prepared in place.
    PixRows(PIX* decoded, int dpi, PrepareMode mode, bool keepOriginal)
        : decoded_(decoded), dpi_(dpi), mode_(mode), keepOriginal_(keepOriginal) {}
    bool prepare() override {
        rgb_ = toRgb(decoded_);
        if (!rgb_) {
            return false;
        }
        if (mode_ == PrepareMode::None) {
            return true;
        }
        if (!keepOriginal_) {
            prepared_ = zevseg::mrc::preparePixInPlace(rgb_.get(), dpi_, &report_);
            return prepared_;
        }
        preparedCopy_.reset(zevseg::mrc::preparePix(rgb_.get(), dpi_, &report_));
        prepared_ = preparedCopy_ != nullptr;
        return prepared_;
    }
    const uint8_t* row(int y) override {
        rgbRow(fed(), y, line_);
        return line_.data();
    }
    // The page as the file holds it: what layers and overlays show (kept
    // only when asked for).
    PIX* rgb() const { return rgb_.get(); }
    // The page the library was fed: the areas' tone intervals refer to it.
    PIX* fed() const { return preparedCopy_ ? preparedCopy_.get() : rgb_.get(); }
    bool prepared() const { return prepared_; }
    const zevseg::mrc::PreparationReport& report() const { return report_; }

private:
    PIX* decoded_;
    int dpi_;
    PrepareMode mode_;
    bool keepOriginal_;
    PixPtr rgb_;
    PixPtr preparedCopy_;
    bool prepared_ = false;
    zevseg::mrc::PreparationReport report_;
    std::vector<uint8_t> line_;
};

// The library measured its colours on the prepared page; the report gives
// them as they are on the page itself.
void restoreColours(std::vector<Area>& areas, const zevseg::mrc::PaperMap& map) {
    for (Area& area : areas) {
        const int s = area.maskScale();
        const int colours = area.kind == AreaKind::TwoTone ? 2 : 1;
        for (int k = 0; k < colours; ++k) {
            zevseg::mrc::unlevelColour(map, area.left * s, area.top * s, area.width * s, area.height * s,
                                       area.colour + 3 * k);
        }
    }
}

Json preparationJson(const PixRows& rows) {
    if (!rows.prepared()) {
        return Json{{"mode", "none"}};
    }
    const zevseg::mrc::PreparationReport& r = rows.report();
    const int paper[3] = {r.paper[0], r.paper[1], r.paper[2]};
    return Json{{"mode", "auto"},   {"paper", hexColour(paper)},  {"borderPixels", r.borderPixels},
                {"tiles", r.tiles}, {"paperTiles", r.paperTiles}, {"protectedTiles", r.protectedTiles}};
}

// The files of a page's layers folder, in the order of Layers.
const char* const kLayerLeaves[] = {"text.png", "pictures.png", "flat.png", "text-fine.png"};

std::string overlayPath(const std::string& pattern, const std::string& name) {
    std::string path = pattern;
    const std::string key = "{page}";
    for (size_t at = path.find(key); at != std::string::npos; at = path.find(key, at + name.size())) {
        path.replace(at, key.size(), name);
    }
    return path;
}

class PageRunner {
public:
    explicit PageRunner(const SegmentOptions& options) : options_(options) {
        if (options.maxPixels > 0) {
            limits_.maxPixels = options.maxPixels;
        }
    }

    Outcome run(const Task& task) const {
        Outcome out;
        const std::string where = task.input->path + ": page " + std::to_string(task.page + 1);
        auto fail = [&](const std::string& text) {
            out.messages.push_back({true, where + ": " + text});
            out.errors.push_back(
                Json{{"file", task.input->path}, {"page", task.page + 1}, {"message", text}});
        };

        DecodedPage decoded = readPage(*task.input, task.page, limits_);
        if (!decoded.pix) {
            fail(decoded.error);
            return out;
        }
        const PageDpi chosen = choosePageDpi(task.input->path, decoded.storedDpi, options_.dpi);
        if (!chosen.warning.empty()) {
            out.messages.push_back({false, chosen.warning});
        }
        if (!chosen.error.empty()) {
            fail(chosen.error);
            return out;
        }
        const int dpi = chosen.dpi;
        const char* dpiSource = chosen.source;

        if (!options_.preparedPattern.empty()) {
            writePrepared(task, decoded.pix.get(), dpi, fail);
            return out;
        }
        const bool pictures = !options_.layersDir.empty() || !options_.overlayPattern.empty();
        PixRows rows(decoded.pix.get(), dpi, options_.prepare, pictures);
        Segmentation seg = segmentPage(decoded.width, decoded.height, dpi, rows);
        if (!seg.hostError.empty()) {
            fail(seg.hostError);
            return out;
        }

        Json page;
        page["file"] = task.input->path;
        page["page"] = task.page + 1;
        page["name"] = task.name;
        page["width"] = decoded.width;
        page["height"] = decoded.height;
        page["dpi"] = dpi;
        page["dpiSource"] = dpiSource;
        page["status"] = Json{{"code", seg.status}, {"text", statusText(seg.status)}};
        page["elapsedMs"] = std::round(seg.elapsedMs * 10.0) / 10.0;
        page["peakPoolBytes"] = seg.peakPoolBytes;
        page["preparation"] = preparationJson(rows);
        if (rows.prepared()) {
            for (std::vector<Area>* areas : {&seg.twoTone, &seg.continuousTone, &seg.flatTone}) {
                restoreColours(*areas, rows.report().paperMap);
            }
        }
        if (seg.status != ZEV_IF_OK) {
            fail("the library refused the page in " + seg.failedCall + ": status " +
                 std::to_string(seg.status) + " (" + statusText(seg.status) + ")");
        }

        bool maskFiles = !options_.masksDir.empty() && seg.status == ZEV_IF_OK;
        const fs::path maskDir = fs::path(options_.masksDir) / task.name;
        if (maskFiles) {
            std::error_code ec;
            fs::create_directories(maskDir, ec);
        }
        auto listJson = [&](const std::vector<Area>& areas, const char* prefix) {
            Json list = Json::array();
            for (size_t i = 0; i < areas.size(); ++i) {
                std::string file;
                if (maskFiles) {
                    const bool pbm = options_.maskFormat == MaskFormat::Pbm;
                    char leaf[64];
                    std::snprintf(leaf, sizeof leaf, "%s-%03zu.%s", prefix, i, pbm ? "pbm" : "png");
                    file = (maskDir / leaf).string();
                    PixPtr mask = maskImage(areas[i]);
                    std::string error = "cannot make the mask " + file;
                    if (!mask || !writeImage(file, mask.get(), dpi / areas[i].maskScale(),
                                             pbm ? IFF_PNM : IFF_PNG, error)) {
                        // What stops one mask stops the page's others: one
                        // message for the page, and its areas name no mask.
                        fail(error);
                        maskFiles = false;
                        file.clear();
                    }
                }
                list.push_back(areaJson(areas[i], file));
            }
            return list;
        };
        page["twoTone"] = listJson(seg.twoTone, "text");
        page["continuousTone"] = listJson(seg.continuousTone, "picture");
        page["flatTone"] = listJson(seg.flatTone, "flat");

        if (seg.status == ZEV_IF_OK && (!options_.layersDir.empty() || !options_.overlayPattern.empty())) {
            writePictures(task, seg, rows, dpi, page, fail);
        }
        out.page = std::move(page);
        return out;
    }

private:
    template <typename Fail> void writePrepared(const Task& task, PIX* decoded, int dpi, Fail& fail) const {
        PixPtr prepared = toRgb(decoded);
        const bool ok = prepared && zevseg::mrc::preparePixInPlace(prepared.get(), dpi, nullptr);
        const std::string file = overlayPath(options_.preparedPattern, task.name);
        std::string error = "cannot make the prepared page " + file;
        if (!ok || !writeImage(file, prepared.get(), dpi, IFF_PNG, error)) {
            fail(error);
        }
    }

    template <typename Fail>
    void writePictures(const Task& task, const Segmentation& seg, const PixRows& rows, int dpi, Json& page,
                       Fail& fail) const {
        const Layers layers = buildLayers(rows.fed(), seg);
        if (!options_.layersDir.empty()) {
            const fs::path dir = fs::path(options_.layersDir) / task.name;
            std::error_code ec;
            fs::create_directories(dir, ec);
            Json files;
            const std::pair<const char*, PIX*> named[] = {{"text", layers.text.get()},
                                                          {"pictures", layers.pictures.get()},
                                                          {"flat", layers.flat.get()},
                                                          {"textFine", layers.textFine.get()}};
            for (size_t i = 0; i < std::size(named); ++i) {
                const std::string file = (dir / kLayerLeaves[i]).string();
                std::string error = "cannot make the layer " + file;
                if (named[i].second == nullptr || !writeImage(file, named[i].second, dpi, IFF_PNG, error)) {
                    fail(error);
                    continue;
                }
                files[named[i].first] = file;
            }
            page["layers"] = files;
        }
        if (!options_.overlayPattern.empty()) {
            const std::string file = overlayPath(options_.overlayPattern, task.name);
            PixPtr overlay = drawOverlay(rows.rgb(), layers, seg, dpi);
            std::string error = "cannot make the overlay " + file;
            if (!overlay || !writeImage(file, overlay.get(), dpi, IFF_PNG, error)) {
                fail(error);
            } else {
                page["overlay"] = file;
            }
        }
    }

    const SegmentOptions& options_;
    ReadLimits limits_;
};

// Names pages by their file's stem and page number; a stem seen before in
// this run gets a suffix, and a name still taken after that (`a-2.png` beside
// two `a.png`) gets another, so that no two pages share output files.
std::vector<Task> planTasks(const std::vector<InputFile>& inputs, const std::vector<Selection>& selections) {
    std::vector<Task> tasks;
    std::map<std::string, int> stems;
    std::set<std::string> names;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputFile& input = inputs[i];
        std::string stem = input.path == kStdinPath ? "stdin" : fs::path(input.path).stem().string();
        const int seen = stems[stem]++;
        if (seen > 0) {
            stem.append("-").append(std::to_string(seen + 1));
        }
        // An input that cannot be read is still one task: its error keeps
        // its place in the input order.
        if (input.pageCount == 0) {
            tasks.push_back({&input, 0, "", input.error});
            continue;
        }
        for (const int p : selections[i].pages) {
            const std::string base = stem + "-" + std::to_string(p + 1);
            std::string name = base;
            for (int extra = 2; !names.insert(name).second; ++extra) {
                name = base + "-" + std::to_string(extra);
            }
            tasks.push_back({&input, p, std::move(name), ""});
        }
        if (!selections[i].missing.empty()) {
            tasks.push_back({&input, 0, "", selections[i].missing});
        }
    }
    return tasks;
}

// A mask file's name: "text-", "picture-" or "flat-", three or more digits,
// ".png" or ".pbm". (No std::regex: GCC 12 misreports it as uninitialised
// in sanitizer builds.)
bool isMaskLeaf(const std::string& leaf) {
    for (const std::string_view kind : {"text-", "picture-", "flat-"}) {
        if (!leaf.starts_with(kind)) {
            continue;
        }
        const std::string_view rest = std::string_view(leaf).substr(kind.size());
        const size_t digits = rest.find_first_not_of("0123456789");
        if (digits == std::string_view::npos || digits < 3) {
            return false;
        }
        const std::string_view ending = rest.substr(digits);
        return ending == ".png" || ending == ".pbm";
    }
    return false;
}

fs::path resolvedPath(const fs::path& path) {
    std::error_code ec;
    const fs::path result = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : result;
}

// Every output the run will write whose name is known before a page is read
// (masks by their folder and naming), checked against the inputs: the first
// that would replace an input, or two outputs of one name, as a message.
std::string outputConflict(const SegmentOptions& options, const std::vector<std::string>& inputPaths,
                           const std::vector<Task>& tasks) {
    std::map<fs::path, std::string> outputs; // resolved name -> what it is
    auto check = [&](const std::string& what, const std::string& path) -> std::string {
        const std::string input = outputNamesAnInput(path);
        if (!input.empty()) {
            return "the " + what + " " + path + " is the input " + input;
        }
        const auto [at, fresh] = outputs.emplace(resolvedPath(path), what + " " + path);
        return fresh ? std::string() : "the " + what + " " + path + " is also the " + at->second;
    };
    if (!options.output.empty()) {
        if (std::string conflict = check("report", options.output); !conflict.empty()) {
            return conflict;
        }
    }
    std::map<fs::path, std::vector<const std::string*>> inputsByFolder;
    for (const std::string& input : inputPaths) {
        inputsByFolder[resolvedPath(input).parent_path()].push_back(&input);
    }
    for (const Task& task : tasks) {
        if (!task.error.empty()) {
            continue; // an input that cannot be read writes nothing
        }
        const std::pair<const char*, const std::string*> patterns[] = {
            {"overlay", &options.overlayPattern}, {"prepared page", &options.preparedPattern}};
        for (const auto& [what, pattern] : patterns) {
            if (pattern->empty()) {
                continue;
            }
            if (std::string conflict = check(what, overlayPath(*pattern, task.name)); !conflict.empty()) {
                return conflict;
            }
        }
        if (!options.layersDir.empty()) {
            for (const char* leaf : kLayerLeaves) {
                const std::string file = (fs::path(options.layersDir) / task.name / leaf).string();
                if (std::string conflict = check("layer", file); !conflict.empty()) {
                    return conflict;
                }
            }
        }
        if (!options.masksDir.empty()) {
            const auto folder = inputsByFolder.find(resolvedPath(fs::path(options.masksDir) / task.name));
            if (folder == inputsByFolder.end()) {
                continue;
            }
            for (const std::string* input : folder->second) {
                if (isMaskLeaf(fs::path(*input).filename().string())) {
                    return "the mask " + *input + " is the input " + *input;
                }
            }
        }
    }
    return {};
}

// A page's line of --jsonl: its report entry (or, for an input that could
// not be read, its file) with the errors that concern it.
Json pageLine(const Outcome& outcome) {
    Json line = outcome.page ? *outcome.page : Json{{"file", outcome.errors.at(0).at("file")}};
    if (!outcome.errors.empty()) {
        line["errors"] = outcome.errors;
    }
    return line;
}

} // namespace

int defaultJobs() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize : 0;
    const uint64_t byMemory = memory / kMemoryShareDivisor / kJobBytes;
    const uint64_t byCores = cores > 0 ? static_cast<uint64_t>(cores) : 1;
    return static_cast<int>(std::clamp<uint64_t>(std::min(byCores, byMemory), 1, kMaxJobs));
}

int runSegment(const SegmentOptions& options) {
    // Leptonica reports its own failures on stderr; the tool says once, per
    // file and page, what went wrong instead.
    setMsgSeverity(L_SEVERITY_NONE);

    std::string error;
    const std::optional<std::vector<InputChoice>> chosen = chooseInputs(options.inputs, options.pages, error);
    if (!chosen) {
        std::cerr << "zevseg: " << error << '\n';
        return kExitUsage;
    }

    std::vector<InputFile> inputs;
    std::vector<Selection> selections;
    inputs.reserve(chosen->size());
    for (const InputChoice& choice : *chosen) {
        inputs.push_back(probeInput(choice.input.path));
        Selection selection;
        selection.pages = selectPages(choice.pages, inputs.back().pageCount, selection.missing);
        selections.push_back(std::move(selection));
    }
    const std::vector<Task> tasks = planTasks(inputs, selections);
    const size_t readablePages = static_cast<size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const Task& task) { return task.error.empty(); }));
    if (!options.overlayPattern.empty() && readablePages > 1 &&
        options.overlayPattern.find("{page}") == std::string::npos) {
        std::cerr << "zevseg: --overlay needs {page} in its file name when there are several pages\n";
        return kExitUsage;
    }
    if (!options.preparedPattern.empty() && readablePages > 1 &&
        options.preparedPattern.find("{page}") == std::string::npos) {
        std::cerr << "zevseg: -o needs {page} in its file name when there are several pages\n";
        return kExitUsage;
    }
    std::vector<std::string> inputPaths;
    for (const InputChoice& choice : *chosen) {
        inputPaths.push_back(choice.input.path);
    }
    protectInputs(inputPaths);
    if (const std::string conflict = outputConflict(options, inputPaths, tasks); !conflict.empty()) {
        std::cerr << "zevseg: error: " << conflict << "; nothing was written\n";
        return kExitUsage;
    }
    for (const std::string* dir : {&options.masksDir, &options.layersDir}) {
        std::error_code ec;
        if (!dir->empty() && !fs::create_directories(*dir, ec) && ec) {
            std::cerr << "zevseg: error: cannot create the folder " << *dir << ": " << ec.message() << '\n';
            return kExitInputFailed;
        }
    }

    // The report replaces the previous one only once it is complete.
    OutputFile reportFile(options.output.empty() ? std::string(kStandardOutput) : options.output);
    if (!reportFile.isOpen()) {
        std::cerr << "zevseg: error: " << reportFile.error() << '\n';
        return kExitInputFailed;
    }

    const PageRunner runner(options);
    std::vector<Outcome> outcomes(tasks.size());
    std::vector<char> done(tasks.size(), 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};

    auto work = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            Outcome outcome;
            const Task& task = tasks[i];
            if (!task.error.empty()) {
                outcome.messages.push_back({true, task.input->path + ": " + task.error});
                outcome.errors.push_back(Json{{"file", task.input->path}, {"message", task.error}});
            } else {
                outcome = runner.run(task);
            }
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[i] = std::move(outcome);
            done[i] = 1;
            finished.notify_one();
        }
    };
    const int jobs = options.jobs > 0 ? options.jobs : defaultJobs();
    const size_t threads = std::min<size_t>(static_cast<size_t>(jobs), tasks.size());
    // The workers take pages in input order; this thread reports them in that
    // order as they finish, so messages keep the order of the inputs whatever
    // the number of jobs.
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    Progress progress(tasks.size(), progressWanted(options.quiet));
    bool failed = false;
    std::set<std::string> warned;
    size_t completed = 0;
    std::string lines;
    for (size_t reported = 0; reported < tasks.size();) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[reported] != 0; });
        completed = static_cast<size_t>(std::count(done.begin(), done.end(), 1));
        lines.clear();
        while (reported < tasks.size() && done[reported] != 0) {
            if (options.jsonLines) {
                lines += pageLine(outcomes[reported]).dump() + "\n";
            }
            for (const Message& message : outcomes[reported].messages) {
                failed = failed || message.error;
                // A multi-page file without a resolution is one warning, not one per page.
                if (!message.error && !warned.insert(message.text).second) {
                    continue;
                }
                progress.print(message);
            }
            ++reported;
        }
        lock.unlock();
        // A reader at the other end of a pipe sees each page once it is done.
        if (!lines.empty() && (!reportFile.write(lines) || std::fflush(reportFile.stream()) != 0)) {
            std::cerr << "zevseg: error: " << reportFile.error() << '\n';
            return kExitInputFailed;
        }
        progress.update(completed);
    }
    for (std::thread& t : pool) {
        t.join();
    }
    progress.finish();

    if (!options.preparedPattern.empty()) {
        return failed ? kExitInputFailed : kExitOk;
    }
    if (options.jsonLines) {
        if (!reportFile.commit()) {
            std::cerr << "zevseg: error: " << reportFile.error() << '\n';
            return kExitInputFailed;
        }
        return failed ? kExitInputFailed : kExitOk;
    }
    Json report;
    report["tool"] = "zevseg";
    report["version"] = ZEVSEG_VERSION;
    report["pages"] = Json::array();
    report["errors"] = Json::array();
    for (Outcome& outcome : outcomes) {
        if (outcome.page) {
            report["pages"].push_back(std::move(*outcome.page));
        }
        for (Json& error : outcome.errors) {
            report["errors"].push_back(std::move(error));
        }
    }
    if (!reportFile.write(report.dump(2) + "\n") || !reportFile.commit()) {
        std::cerr << "zevseg: error: " << reportFile.error() << '\n';
        return kExitInputFailed;
    }
    return failed ? kExitInputFailed : kExitOk;
}

} // namespace zevseg_tool
