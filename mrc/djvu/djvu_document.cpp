/*
 * Turns page models into DjVu pages and joins them into one document. encodeDjvuPage settles the
 * background's scale and refinements, has appendSeparatedPage write the page in csepdjvu's input
 * form and pipes that through the encoder. DjvuDocument collects the coded pages in the order they
 * are added, and finishing hands out a single page as it is or lets djvm bundle several. Failures
 * travel upwards as texts, and the first one stops the work.
 */
#include "djvu_document.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "process/run_program.h"
#include "process/temporary_files.h"
#include "separated_page.h"

namespace zevseg::mrc {

namespace {

// One test at the end covers opening, writing and closing, because the stream keeps its failure
// state. Closing comes before the test so that an error in flushing the last buffered bytes is
// seen too.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

// An empty file reads as success with empty `bytes`; reaching the end sets no bad state, so only a
// failed opening or a real read error gives false.
bool readBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string sliceList(const std::vector<int>& slices) {
    std::string list;
    for (int slice : slices) {
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(slice);
    }
    return list;
}

// Component names inside the bundle, in page order.
std::string pageFileName(size_t index) {
    char name[32];
    // Index 0 gives "p0001.djvu". From 10000 pages on the number simply grows a digit, and the
    // buffer holds even a 20-digit index.
    std::snprintf(name, sizeof name, "p%04zu.djvu", index + 1);
    return name;
}

uint32_t bigEndian32(const uint8_t* p) {
    // The bytes are widened before the shift: promoted to a signed int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr size_t kPageChunksStart = 16; // "AT&T", "FORM", its length, "DJVU"

// Pictures smaller than this share of the page do not set its background's
// scale: a speck of a picture would make the whole background finer.
constexpr int64_t kPicturePageShare = 100;

} // namespace

bool isDjvuPage(const std::vector<uint8_t>& bytes) {
    // Bytes 8 to 11 hold the form's length, which is not compared. A bundled document has "DJVM"
    // at byte 12 and is refused.
    return bytes.size() >= kPageChunksStart && std::memcmp(bytes.data(), "AT&TFORM", 8) == 0 &&
           std::memcmp(bytes.data() + 12, "DJVU", 4) == 0;
}

DjvuLayerBytes djvuLayerBytes(const std::vector<uint8_t>& page) {
    DjvuLayerBytes bytes;
    if (!isDjvuPage(page)) {
        return bytes;
    }
    // Walks the chunk headers, four bytes of id and four of length, without looking into the
    // chunks; it ends when fewer than 8 bytes are left for a header.
    for (size_t at = kPageChunksStart; at + 8 <= page.size();) {
        const std::string id(reinterpret_cast<const char*>(page.data() + at), 4);
        // Kept in 64 bits so that adding the header and the padding to a length close to 4 GiB
        // does not wrap.
        const uint64_t length = bigEndian32(page.data() + at + 4);
        if (id == "BG44" || id == "BGjp" || id == "BG2k") {
            bytes.background += length;
        } else if (id == "Sjbz" || id == "Smmr") {
            bytes.textMask += length;
        } else if (id == "FGbz" || id == "FG44" || id == "FGjp" || id == "FG2k") {
            bytes.textColours += length;
        }
        at += 8 + length + (length & 1); // chunks start at even offsets
    }
    return bytes;
}

int djvuBackgroundScale(const MrcPage& page) {
    int scale = page.backgroundScale;
    const int64_t pagePixels = static_cast<int64_t>(page.width) * page.height;
    for (const PictureLayer& picture : page.pictures) {
        // A picture without image columns is skipped before the division below. On a page of 1000
        // × 1000 pixels a picture of 100 × 100 just counts, since 10000 × 100 reaches 1000000.
        if (picture.image.width <= 0 ||
            static_cast<int64_t>(picture.width) * picture.height * kPicturePageShare < pagePixels) {
            continue;
        }
        // Page pixels per image pixel, rounded to the nearest whole number: a box 1000 wide with
        // an image 334 wide gives 1167 / 334 = 3. An image finer than the page counts as 1.
        const int cut = std::max(1, (picture.width + picture.image.width / 2) / picture.image.width);
        scale = std::min(scale, cut);
    }
    return std::clamp(scale, 1, kMaxDjvuBackgroundScale);
}

std::vector<int> djvuBackgroundSlices(int backgroundScale) {
    // Measured against the PDF of the same page model: the fewest slices
    // whose rendering reaches the PDF's PSNR, over the real pages. The first
    // refinement stays the encoder's default first one, so that a viewer's
    // first, partial display of the page is as detailed as before.
    if (backgroundScale == 1) {
        return {72, 85};
    }
    if (backgroundScale == 2) {
        return {72, 83, 95};
    }
    return {};
}

std::string encodeDjvuPage(const MrcPage& page, const DjvuOptions& options, std::vector<uint8_t>& bytes) {
    if (page.dpi < kMinDjvuDpi || page.dpi > kMaxDjvuDpi) {
        return "a DjVu page needs a resolution of " + std::to_string(kMinDjvuDpi) + " to " +
               std::to_string(kMaxDjvuDpi) + " dpi, not " + std::to_string(page.dpi);
    }
    std::vector<uint8_t> separated;
    const int backgroundScale =
        options.backgroundScale > 0 ? options.backgroundScale : djvuBackgroundScale(page);
    // Chosen for the scale in use, so a scale set by the caller also gets the refinements that
    // belong to it.
    const std::vector<int> slices =
        options.backgroundSlices.empty() ? djvuBackgroundSlices(backgroundScale) : options.backgroundSlices;
    if (std::string failure = appendSeparatedPage(page, backgroundScale, separated); !failure.empty()) {
        return failure;
    }
    // The page goes in and comes out through the encoder's standard input
    // and output ("-"): no file of it exists at any time.
    std::vector<std::string> command = {"csepdjvu", "-d", std::to_string(page.dpi)};
    if (!slices.empty()) {
        command.insert(command.end(), {"-q", sliceList(slices)});
    }
    command.insert(command.end(), {"-", "-"});
    if (std::string failure = runProgram(command, separated, bytes); !failure.empty()) {
        return failure;
    }
    // A run that reports no failure is still checked for its output, so that later bundling gets
    // nothing but single pages.
    if (!isDjvuPage(bytes)) {
        return "csepdjvu wrote no page";
    }
    return {};
}

std::string DjvuDocument::addEncodedPage(const std::vector<uint8_t>& pageBytes) {
    if (finished_) {
        return "the DjVu document is already finished";
    }
    if (!isDjvuPage(pageBytes)) {
        return "not a single-page DjVu file";
    }
    // Reached after both refusals, so a refused page leaves the document as it was and further
    // pages can follow.
    pages_.push_back(pageBytes);
    return {};
}

std::string DjvuDocument::addPage(const MrcPage& page, const DjvuOptions& options) {
    // Tested here as well as in addEncodedPage, to spare running the encoder for a page that would
    // be refused.
    if (finished_) {
        return "the DjVu document is already finished";
    }
    std::vector<uint8_t> bytes;
    if (std::string failure = encodeDjvuPage(page, options, bytes); !failure.empty()) {
        return failure;
    }
    return addEncodedPage(bytes);
}

std::string DjvuDocument::finishMemory(std::vector<uint8_t>& bytes) {
    if (finished_) {
        return "the DjVu document is already finished";
    }
    // Set before anything can fail: a document whose finishing failed is ended too and cannot be
    // finished again.
    finished_ = true;
    if (pages_.empty()) {
        return "a DjVu document needs at least one page";
    }
    if (pages_.size() == 1) {
        bytes = std::move(pages_.front());
        return {};
    }
    try {
        const ScratchFolder scratch;
        const std::string document = scratch.file("document.djvu");
        // djvm takes the output name first and then the pages, whose order on the command line is
        // their order in the document.
        std::vector<std::string> command = {"djvm", "-c", document};
        for (size_t index = 0; index < pages_.size(); ++index) {
            command.push_back(scratch.file(pageFileName(index)));
            if (!writeBytes(command.back(), pages_[index])) {
                return "cannot write " + command.back();
            }
        }
        if (std::string failure = runProgram(command); !failure.empty()) {
            return failure;
        }
        // Read inside the block, while `scratch` and its files still exist.
        if (!readBytes(document, bytes)) {
            return "cannot read the bundled document";
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

std::string DjvuDocument::finishFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    // The whole document is made in memory first, so a failure in coding or bundling leaves
    // whatever is at `path` untouched.
    if (std::string failure = finishMemory(bytes); !failure.empty()) {
        return failure;
    }
    return replaceFile(path, [&](std::FILE* file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        return std::string();
    });
}

std::string writeDjvuDocument(const std::vector<MrcPage>& pages, const std::string& path,
                              const DjvuOptions& options) {
    try {
        DjvuDocument document;
        for (size_t index = 0; index < pages.size(); ++index) {
            if (std::string failure = document.addPage(pages[index], options); !failure.empty()) {
                return "page " + std::to_string(index + 1) + ": " + failure;
            }
        }
        // Reached when every page was coded; an empty `pages` gets its error text from here.
        return document.finishFile(path);
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace zevseg::mrc
