// zevseg: segments scanned page images with the zevseg library and writes
// what it found as JSON, masks, layers and overlay pictures; also renders a
// synthetic test page.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include "output_file.h"
#include "page_outputs.h"
#include "process/temporary_files.h"
#ifdef ZEVSEG_TOOL_COMPRESS
#include "compress_command.h"
#include "zev_mrc.h"
#endif
#include "sample_page.h"
#include "segment_command.h"

namespace {

using namespace zevseg_tool;

// Help footer shared by the top level and the subcommands set up here. The numbers have to stay in
// step with the kExit constants that main returns and with the signal watcher, which ends the
// process with 128 plus the signal: 128 + 2 = 130 and 128 + 15 = 143.
constexpr const char* kExitCodes = R"(Exit codes:
  0    every page segmented and every file written
  1    some input or output failed (one message each); the others still ran
  2    usage error, or an output that names an input (nothing written)
  130  interrupted by SIGINT, 143 by SIGTERM (no partial file left behind))";

// Draws the page in memory first and opens the output only afterwards, so a failed rendering
// leaves an existing file of that name alone. Rendering and writing failures share one exit code;
// the message on standard error tells them apart.
int runSample(const std::string& output, int dpi, uint32_t seed) {
    // Silences Leptonica's own messages, so a failure prints the one error line below.
    setMsgSeverity(L_SEVERITY_NONE);
    std::string error;
    PixPtr page = renderSamplePage(dpi, seed, ZEVSEG_FONT_DIR, error);
    if (!page) {
        std::cerr << "zevseg: error: " << error << '\n';
        return kExitInputFailed;
    }
    // The name's extension chooses the format; PNG when it names none.
    l_int32 format = getImpliedFileFormat(output.c_str());
    // A name without a known extension lands here, and so does "-", which has none: the sample
    // goes to standard output as PNG.
    if (format == IFF_UNKNOWN) {
        format = IFF_PNG;
    } else if (format == IFF_TIFF) {
        // A .tif name implies plain, uncompressed TIFF; the ZIP variant is just as lossless and
        // smaller for a page.
        format = IFF_TIFF_ZIP;
    }
    if (!writeImage(output, page.get(), dpi, format, error)) {
        std::cerr << "zevseg: error: " << error << '\n';
        return kExitInputFailed;
    }
    return kExitOk;
}

} // namespace

// Declares all subcommands first, each bound to local option variables that parse() fills in, then
// runs the one that was given. Those variables must stay alive until the run function returns,
// which is why they are declared at the top level of main.
int main(int argc, char** argv) {
    // Has to precede anything that may start a thread: a thread created earlier would keep SIGINT
    // and SIGTERM unblocked, and the default action could then end the process without removing
    // the temporaries.
    removeTemporariesOnSignal();
    // The scratch folders of helper programs: the JBIG2 decoder of scanned
    // PDFs here, the DjVu tools in the document library.
    alsoRemoveOnSignal(zevseg::mrc::removeTemporaries);
#ifdef ZEVSEG_TOOL_COMPRESS
    alsoRemoveOnSignal(ZEV_MRC_RemoveTemporaries);
#endif
    CLI::App app{
        "Segments scanned page images into two-tone, continuous-tone and flat-tone areas for MRC coding.",
        "zevseg"};
    app.set_version_flag("--version", "zevseg " ZEVSEG_VERSION);
    // A positive count means exactly that many, so a run without a subcommand is a parse error.
    // The dispatch at the end relies on this.
    app.require_subcommand(1);
    app.footer(kExitCodes);

    SegmentOptions segment;
    CLI::App* seg = app.add_subcommand("segment", "Segment image files and print a JSON report");
    seg->add_option("INPUT", segment.inputs,
                    "Image files: PNG, JPEG, TIFF (every page), PNM, BMP, WebP, JPEG 2000, scanned PDF "
                    "(every page that is one image); - reads one "
                    "from standard input; FILE[3-7,9] runs only those pages of FILE")
        ->required();
    seg->add_option("-o,--output", segment.output,
                    "Write the JSON report to FILE, - for standard output (default: -)")
        ->type_name("FILE");
    // The bounds are inclusive and checked during the parse: 38 passes, while 37 ends in
    // kExitUsage before any input is opened.
    seg->add_option("--dpi", segment.dpi,
                    "Resolution of every page, overriding the files' own (default: the file's, else 300)")
        ->check(CLI::Range(38, 6000));
    seg->add_option("--masks", segment.masksDir,
                    "Write every area's mask as a 1-bit image under DIR (default: none)")
        ->type_name("DIR");
    // The transformer turns the text into the enum value and refuses other words. The match is
    // exact, so "PNG" is not accepted, whereas --prepare ignores case. The empty description keeps
    // the transformer's listing of the map out of the help, since the option's text already names
    // both formats.
    seg->add_option("--mask-format", segment.maskFormat,
                    "Format of the masks: png, or pbm (a set bit, ink, is black) (default: png)")
        ->transform(CLI::CheckedTransformer(
                        std::map<std::string, MaskFormat>{{"png", MaskFormat::Png}, {"pbm", MaskFormat::Pbm}})
                        .description(""))
        ->type_name("FORMAT");
    seg->add_option(
           "--layers", segment.layersDir,
           "Write per page text.png, pictures.png, flat.png and text-fine.png under DIR (default: none)")
        ->type_name("DIR");
    seg->add_option("--overlay", segment.overlayPattern,
                    "Write the page with its areas drawn on it; {page} in FILE becomes the page's name "
                    "(default: none)")
        ->type_name("FILE");
    // The check refuses zero and negative limits. The default quoted in the help is only text
    // here; the value itself comes from SegmentOptions, so a change there needs one here and under
    // prepare too.
    seg->add_option("--max-pixels", segment.maxPixels,
                    "Refuse pages above this many pixels before decoding them (default: 150000000)")
        ->check(CLI::PositiveNumber);
    seg->add_option("--pages", segment.pages,
                    "Only these pages of every input, counted from 1: 3-7,9 or 12- (default: every page)")
        ->type_name("LIST");
    const std::map<std::string, PrepareMode> prepareModes = {{"auto", PrepareMode::Auto},
                                                             {"none", PrepareMode::None}};
    seg->add_option("--prepare", segment.prepare,
                    "auto: feed the library a prepared copy of each page, its paper levelled to white and "
                    "dark borders painted over; none: the page as it is (default: auto)")
        ->transform(CLI::CheckedTransformer(prepareModes, CLI::ignore_case));
    seg->add_option("-j,--jobs", segment.jobs,
                    "Pages segmented in parallel (default: one per core, fewer where memory is short: "
                    "about 125 MB a job, within half of the memory)")
        ->check(CLI::Range(1, kMaxJobs));
    seg->add_flag("-q,--quiet", segment.quiet, "No progress line (default: a progress line on a terminal)");
    seg->add_flag("--jsonl", segment.jsonLines,
                  "Instead of one report, one JSON line per page as soon as it is done, in input order "
                  "(default: one report)");
    seg->footer(kExitCodes);

#ifdef ZEVSEG_TOOL_COMPRESS
    // Filled through the reference during parse() and read by runCompress() afterwards, so it must
    // live as long as both.
    CompressOptions compress;
    CLI::App* compressCommand = addCompressCommand(app, compress);
#endif

    // The prepare command runs through runSegment() as well, and these options are all that tells
    // it which command was given. A separate object keeps the two commands' defaults and values
    // apart.
    SegmentOptions prep;
    CLI::App* prepare = app.add_subcommand(
        "prepare", "Write the prepared copy of every page, as `segment` feeds it to the library, as PNG");
    prepare->add_option("INPUT", prep.inputs, "Image files, as for segment; - reads one from standard input")
        ->required();
    // The same -o as in segment, but bound to preparedPattern, which the segment command never
    // sets; prep.output keeps its default. It is required because there is no fallback name for
    // the pictures.
    prepare
        ->add_option("-o,--output", prep.preparedPattern,
                     "PNG file to write; {page} in FILE becomes the page's name")
        ->required()
        ->type_name("FILE");
    prepare
        ->add_option("--dpi", prep.dpi,
                     "Resolution of every page, overriding the files' own (default: the file's, else 300)")
        ->check(CLI::Range(38, 6000));
    prepare
        ->add_option("--pages", prep.pages,
                     "Only these pages of every input, counted from 1: 3-7,9 or 12- (default: every page)")
        ->type_name("LIST");
    prepare
        ->add_option("--max-pixels", prep.maxPixels,
                     "Refuse pages above this many pixels before decoding them (default: 150000000)")
        ->check(CLI::PositiveNumber);
    prepare->add_option("-j,--jobs", prep.jobs, "Pages prepared in parallel (default: as for segment)")
        ->check(CLI::Range(1, kMaxJobs));
    prepare->add_flag("-q,--quiet", prep.quiet, "No progress line (default: a progress line on a terminal)");
    prepare->footer(kExitCodes);

    // The sample command needs no options struct; these three go straight to runSample(). The
    // defaults are repeated in the help texts below and have to be changed together with them.
    std::string sampleOutput;
    int sampleDpi = 300;
    uint32_t sampleSeed = 1;
    CLI::App* sample = app.add_subcommand("sample", "Render a synthetic A4 test page");
    sample
        ->add_option("-o,--output", sampleOutput,
                     "Image file to write; its extension chooses the format (PNG when it names none)")
        ->required()
        ->type_name("FILE");
    // The upper bound is lower than for segment. At 1200 dpi an A4 page is about 9921 by 14031
    // pixels, some 139 million, which still fits under the default limit of 150000000 that segment
    // states.
    sample->add_option("--dpi", sampleDpi, "Resolution of the page (default: 300)")
        ->check(CLI::Range(38, 1200));
    sample->add_option("--seed", sampleSeed, "Varies the text order, numbers and picture (default: 1)");
    sample->footer(kExitCodes);

    // CLI11 also reports --help and --version by throwing, as a ParseError with code 0. exit()
    // prints the text or the error and returns the code; its own error codes, such as 106 for a
    // missing required option, are folded into kExitUsage to match the footer.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (seg->parsed()) {
        return runSegment(segment);
    }
#ifdef ZEVSEG_TOOL_COMPRESS
    if (compressCommand->parsed()) {
        return runCompress(compress);
    }
#endif
    if (prepare->parsed()) {
        return runSegment(prep);
    }
    // Exactly one subcommand was parsed and the others have been ruled out, so this is sample. A
    // new subcommand needs its own test above, or it would end up here.
    return runSample(sampleOutput, sampleDpi, sampleSeed);
}
