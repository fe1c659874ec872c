/*
 * Tests the document interface from outside: pages are added as pixels, or coded apart into blobs
 * and added later, and the document is finished to memory or to a file. The same three sample
 * pages and their resolutions serve throughout, so that documents built in different ways can be
 * compared byte for byte. The order of calls is Open, then pages, then one Finish, then Close; the
 * last test checks what is refused outside that order. Small owner types release handles and
 * buffers when a test leaves early.
 */
#include "zev_mrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/sample_pages.h"

namespace {

// Owns a buffer that the library hands out through &data and &size. One object owns one buffer, so
// pass it by reference; vector() makes an independent copy that outlives it.
struct Bytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~Bytes() { ZEV_MRC_FreeBytes(data); }
    std::vector<uint8_t> vector() const { return std::vector<uint8_t>(data, data + size); }
};

// Closes its handle at the end of the scope, also when an ASSERT returns early. Finishing a
// document does not use up the handle, so it still has to be closed afterwards.
struct Document {
    ZEV_MRC_Document* handle = nullptr;
    ~Document() { ZEV_MRC_Close(handle); }
};

// The pages are made once, at the first call, and stay for the rest of the run, so references to
// them remain valid. C++ guards the initialisation of a local static, which lets worker threads
// call this at the same time. The index must be from 0 to kPages - 1.
const zevtest::TestPage& samplePage(int index) {
    static const zevtest::TestPage pages[] = {zevtest::makeMixedPage(620, 877, 75, 1),
                                              zevtest::makeMixedPage(500, 400, 100, 2),
                                              zevtest::makeMixedPage(877, 620, 75, 3)};
    return pages[index];
}
constexpr int kPages = 3;
// Goes by the same index as samplePage and has to match the resolution each page was made with
// there.
const int kDpi[kPages] = {75, 100, 75};

// Builds the reference document by adding the pages in order. It uses EXPECT because ASSERT cannot
// be used in a function that returns a value; if finishing yields no bytes the result is empty,
// which the callers' size checks catch.
std::vector<uint8_t> documentFromPages(const ZEV_MRC_Options* options) {
    Document document;
    EXPECT_EQ(ZEV_MRC_Open(options, &document.handle), ZEV_MRC_OK);
    for (int i = 0; i < kPages; ++i) {
        const zevtest::TestPage& page = samplePage(i);
        EXPECT_EQ(ZEV_MRC_AddPage(document.handle, page.pixels.data(), page.width, page.height,
                                  page.width * 3, kDpi[i]),
                  ZEV_MRC_OK);
    }
    Bytes bytes;
    EXPECT_EQ(ZEV_MRC_FinishMemory(document.handle, &bytes.data, &bytes.size), ZEV_MRC_OK);
    return bytes.vector();
}

TEST(MrcDocument, PagesCodedInThreadsAssembleIntoTheSameBytes) {
    ZEV_MRC_Options options;
    ZEV_MRC_DefaultOptions(&options);
    options.maskCodec = ZEV_MRC_MASK_G4;
    const std::vector<uint8_t> direct = documentFromPages(&options);
    ASSERT_GT(direct.size(), 1000u);
    EXPECT_EQ(std::memcmp(direct.data(), "%PDF-", 5), 0);

    // Sized before the threads start: each worker writes its own element, so no lock is needed and
    // nothing is reallocated under them.
    std::vector<std::vector<uint8_t>> blobs(kPages);
    std::vector<std::thread> workers;
    // Starting with the last page makes it likely that pages are finished out of order; the blobs
    // are still added in page order below.
    for (int i = kPages - 1; i >= 0; --i) {
        // The page number is captured by value because the loop goes on changing i. The rest is
        // captured by reference and lives until the joins.
        workers.emplace_back([&, i] {
            const zevtest::TestPage& page = samplePage(i);
            Bytes blob;
            // A failed page leaves its slot empty, and the assembled document then cannot equal
            // the direct one.
            if (ZEV_MRC_EncodePage(&options, page.pixels.data(), page.width, page.height, page.width * 3,
                                   kDpi[i], &blob.data, &blob.size) == ZEV_MRC_OK) {
                blobs[i] = blob.vector();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Document document;
    ASSERT_EQ(ZEV_MRC_Open(&options, &document.handle), ZEV_MRC_OK);
    for (const std::vector<uint8_t>& blob : blobs) {
        ASSERT_EQ(ZEV_MRC_AddEncodedPage(document.handle, blob.data(), blob.size()), ZEV_MRC_OK);
    }
    Bytes assembled;
    ASSERT_EQ(ZEV_MRC_FinishMemory(document.handle, &assembled.data, &assembled.size), ZEV_MRC_OK);
    // Equality requires output that depends on pages, options and order alone; a random identifier
    // in the file would break it.
    EXPECT_EQ(assembled.vector(), direct);
}

// DjVu pages too are coded apart and assembled in order into the bytes of
// the document built page by page; each format refuses the other's blobs.
TEST(MrcDocument, DjvuPagesCodedApartAssembleIntoTheSameDocument) {
    // DjVu output depends on the external csepdjvu program, so without it there is nothing to
    // compare.
    if (std::string(ZEVSEG_CSEPDJVU).empty()) {
        GTEST_SKIP() << "csepdjvu is not installed";
    }
    ZEV_MRC_Options options;
    ZEV_MRC_DefaultOptions(&options);
    options.format = ZEV_MRC_FORMAT_DJVU;
    const std::vector<uint8_t> direct = documentFromPages(&options);
    ASSERT_GT(direct.size(), 1000u);
    EXPECT_EQ(std::memcmp(direct.data(), "AT&TFORM", 8), 0);
    // A DjVu file starts with AT&TFORM, 8 bytes, then a 4-byte length, which puts the form type at
    // offset 12. DJVM marks a document of several pages.
    EXPECT_EQ(std::memcmp(direct.data() + 12, "DJVM", 4), 0);

    ZEV_MRC_Options pdf;
    ZEV_MRC_DefaultOptions(&pdf);
    Document document;
    ASSERT_EQ(ZEV_MRC_Open(&options, &document.handle), ZEV_MRC_OK);
    for (int i = 0; i < kPages; ++i) {
        const zevtest::TestPage& page = samplePage(i);
        Bytes blob;
        ASSERT_EQ(ZEV_MRC_EncodePage(&options, page.pixels.data(), page.width, page.height, page.width * 3,
                                     kDpi[i], &blob.data, &blob.size),
                  ZEV_MRC_OK);
        Bytes pdfBlob;
        ASSERT_EQ(ZEV_MRC_EncodePage(&pdf, page.pixels.data(), page.width, page.height, page.width * 3,
                                     kDpi[i], &pdfBlob.data, &pdfBlob.size),
                  ZEV_MRC_OK);
        // The refused blob is offered before the right one on each pass, so the byte comparison at
        // the end also shows that a refusal leaves no trace in the document.
        EXPECT_EQ(ZEV_MRC_AddEncodedPage(document.handle, pdfBlob.data, pdfBlob.size), ZEV_MRC_ERR_ARGUMENT);
        Document pdfDocument;
        ASSERT_EQ(ZEV_MRC_Open(&pdf, &pdfDocument.handle), ZEV_MRC_OK);
        EXPECT_EQ(ZEV_MRC_AddEncodedPage(pdfDocument.handle, blob.data, blob.size), ZEV_MRC_ERR_ARGUMENT);
        ASSERT_EQ(ZEV_MRC_AddEncodedPage(document.handle, blob.data, blob.size), ZEV_MRC_OK);
    }
    ZEV_MRC_PageReport report;
    // Index 1 is the second page, the one whose size and resolution differ from its neighbours
    // (500 wide, 100 dpi). This document never saw the pixels, so the figures must have travelled
    // inside the blob.
    ASSERT_EQ(ZEV_MRC_GetPageReport(document.handle, 1, &report), ZEV_MRC_OK);
    EXPECT_EQ(report.width, samplePage(1).width);
    EXPECT_EQ(report.dpi, kDpi[1]);
    EXPECT_GT(report.textLayers, 0);
    EXPECT_GT(report.textMaskBytes, 0u);
    EXPECT_GT(report.backgroundBytes, 0u);
    EXPECT_EQ(report.pictureBytes, 0u); // in the background
    Bytes assembled;
    ASSERT_EQ(ZEV_MRC_FinishMemory(document.handle, &assembled.data, &assembled.size), ZEV_MRC_OK);
    EXPECT_EQ(assembled.vector(), direct);
}

// A document written to a file is there whole or not at all: a write that
// fails (here: the disk full after a few kilobytes) leaves the previous file
// as it was and no temporary beside it.
TEST(MrcDocument, AFileIsReplacedOnlyByAWholeDocument) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        int format;
    } formats[] = {{"PDF", ZEV_MRC_FORMAT_PDF}, {"DjVu", ZEV_MRC_FORMAT_DJVU}};
    // The process id keeps test runs side by side out of each other's folder. Nothing but the
    // document may be in it, because the entries are counted below.
    const fs::path folder = fs::temp_directory_path() / ("zevseg-finish-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / "book";
    const auto slurp = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        if (format.format == ZEV_MRC_FORMAT_DJVU && std::string(ZEVSEG_CSEPDJVU).empty()) {
            continue;
        }
        ZEV_MRC_Options options;
        ZEV_MRC_DefaultOptions(&options);
        options.format = format.format;
        const std::vector<uint8_t> whole = documentFromPages(&options);
        for (const bool diskFull : {true, false}) {
            // The unnamed stream closes at the end of this statement, so the old content is in the
            // file before the document is finished over it.
            std::ofstream(path, std::ios::binary) << "previous";
            Document document;
            ASSERT_EQ(ZEV_MRC_Open(&options, &document.handle), ZEV_MRC_OK);
            for (int i = 0; i < kPages; ++i) {
                const zevtest::TestPage& page = samplePage(i);
                ASSERT_EQ(ZEV_MRC_AddPage(document.handle, page.pixels.data(), page.width, page.height,
                                          page.width * 3, kDpi[i]),
                          ZEV_MRC_OK);
            }
            // Declared outside the block so that it outlives the limit: the limit ends at the
            // closing brace, before the checks and the next pass write or read files.
            int status = ZEV_MRC_OK;
            {
                // Has to stay well below the size of either finished document, or the write would
                // succeed and the case would test nothing.
                constexpr rlim_t kSpaceLeft = 4096;
                std::optional<zevtest::FileSizeLimit> limit;
                if (diskFull) {
                    limit.emplace(kSpaceLeft);
                }
                status = ZEV_MRC_FinishFile(document.handle, path.c_str());
            }
            if (diskFull) {
                EXPECT_EQ(status, ZEV_MRC_ERR_WRITE);
                const std::vector<uint8_t> kept = slurp();
                EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
            } else {
                EXPECT_EQ(status, ZEV_MRC_OK);
                // Compared inside EXPECT_TRUE so that a mismatch prints the message and not the
                // contents of two documents.
                EXPECT_TRUE(slurp() == whole) << "the file holds another document than memory";
            }
            // The one entry is the document itself, whether it was replaced or kept.
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
                << "a temporary is left beside the document";
        }
    }
    fs::remove_all(folder);
}

TEST(MrcDocument, ReportsEachPagesLayersAndHonoursTheBackgroundOptions) {
    ZEV_MRC_Options options;
    ZEV_MRC_DefaultOptions(&options);
    Document document;
    ASSERT_EQ(ZEV_MRC_Open(&options, &document.handle), ZEV_MRC_OK);
    const zevtest::TestPage& page = samplePage(0);
    ASSERT_EQ(
        ZEV_MRC_AddPage(document.handle, page.pixels.data(), page.width, page.height, page.width * 3, 75),
        ZEV_MRC_OK);
    EXPECT_EQ(ZEV_MRC_PageCount(document.handle), 1);
    ZEV_MRC_PageReport report;
    ASSERT_EQ(ZEV_MRC_GetPageReport(document.handle, 0, &report), ZEV_MRC_OK);
    EXPECT_EQ(report.width, page.width);
    EXPECT_EQ(report.height, page.height);
    EXPECT_EQ(report.dpi, 75);
    EXPECT_EQ(report.analysisScale, 1);
    EXPECT_GT(report.twoToneAreas, 0);
    EXPECT_GT(report.textLayers, 0);
    EXPECT_GT(report.textMaskBytes, 0u);
    EXPECT_GT(report.backgroundBytes, 0u);
    // Page indices start at 0, so with one page index 1 is already out of range. The same report
    // is read again at the end, and that comparison means something only if the refused call
    // leaves its figures alone.
    EXPECT_EQ(ZEV_MRC_GetPageReport(document.handle, 1, &report), ZEV_MRC_ERR_ARGUMENT);

    // A finer, better background costs more bytes.
    ZEV_MRC_Options finer = options;
    finer.backgroundScale = 1;
    finer.backgroundQuality = 90;
    Document other;
    ASSERT_EQ(ZEV_MRC_Open(&finer, &other.handle), ZEV_MRC_OK);
    ASSERT_EQ(ZEV_MRC_AddPage(other.handle, page.pixels.data(), page.width, page.height, page.width * 3, 75),
              ZEV_MRC_OK);
    ZEV_MRC_PageReport finerReport;
    ASSERT_EQ(ZEV_MRC_GetPageReport(other.handle, 0, &finerReport), ZEV_MRC_OK);
    EXPECT_GT(finerReport.backgroundBytes, report.backgroundBytes);
}

TEST(MrcDocument, RefusesBadArgumentsAndCallsOutOfSequence) {
    ZEV_MRC_Document* handle = nullptr;
    ZEV_MRC_Options options;
    const struct {
        const char* what;
        void (*spoil)(ZEV_MRC_Options&);
    } spoilt[] = {
        {"format", [](ZEV_MRC_Options& o) { o.format = 7; }},
        {"mask codec", [](ZEV_MRC_Options& o) { o.maskCodec = 3; }},
        {"background scale", [](ZEV_MRC_Options& o) { o.backgroundScale = 0; }},
        {"picture scale", [](ZEV_MRC_Options& o) { o.pictureScale = 17; }},
        {"background quality", [](ZEV_MRC_Options& o) { o.backgroundQuality = 101; }},
        {"picture quality", [](ZEV_MRC_Options& o) { o.pictureQuality = -1; }},
    };
    for (const auto& s : spoilt) {
        // Starting from the defaults on every pass leaves one bad field at a time, so that each
        // refusal belongs to the field named in the message.
        ZEV_MRC_DefaultOptions(&options);
        s.spoil(options);
        EXPECT_EQ(ZEV_MRC_Open(&options, &handle), ZEV_MRC_ERR_ARGUMENT) << s.what;
        // The handle starts as null and is shared by all passes; a refused Open must not put
        // anything into it.
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(ZEV_MRC_Open(nullptr, nullptr), ZEV_MRC_ERR_ARGUMENT);

    Document document;
    // Null options are accepted here, unlike the null handle slot above.
    ASSERT_EQ(ZEV_MRC_Open(nullptr, &document.handle), ZEV_MRC_OK);
    const zevtest::TestPage& page = samplePage(1);
    const uint8_t* rgb = page.pixels.data();
    EXPECT_EQ(ZEV_MRC_AddPage(document.handle, nullptr, 10, 10, 30, 100), ZEV_MRC_ERR_ARGUMENT);
    // The row step is one byte short: a row of 500 pixels takes 1500 bytes and 1499 are given.
    EXPECT_EQ(ZEV_MRC_AddPage(document.handle, rgb, page.width, page.height, page.width * 3 - 1, 100),
              ZEV_MRC_ERR_ARGUMENT);
    // 0 dpi is refused as a bad argument, while 10 dpi below passes that check and fails later
    // with the segmentation status.
    EXPECT_EQ(ZEV_MRC_AddPage(document.handle, rgb, page.width, page.height, page.width * 3, 0),
              ZEV_MRC_ERR_ARGUMENT);
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(ZEV_MRC_AddEncodedPage(document.handle, junk, sizeof junk), ZEV_MRC_ERR_ARGUMENT);
    // None of the refused calls may count as a page.
    EXPECT_EQ(ZEV_MRC_PageCount(document.handle), 0);

    // A page the library refuses (below its lowest resolution) leaves the
    // document able to take the next one.
    EXPECT_EQ(ZEV_MRC_AddPage(document.handle, rgb, page.width, page.height, page.width * 3, 10),
              ZEV_MRC_ERR_SEGMENTATION);
    EXPECT_EQ(ZEV_MRC_AddPage(document.handle, rgb, page.width, page.height, page.width * 3, 100),
              ZEV_MRC_OK);
    Bytes bytes;
    ASSERT_EQ(ZEV_MRC_FinishMemory(document.handle, &bytes.data, &bytes.size), ZEV_MRC_OK);
    // Finishing closes the document to further pages and to a second finish, but its page count
    // can still be read.
    EXPECT_EQ(ZEV_MRC_AddPage(document.handle, rgb, page.width, page.height, page.width * 3, 100),
              ZEV_MRC_ERR_ARGUMENT);
    EXPECT_EQ(ZEV_MRC_FinishFile(document.handle, "never.pdf"), ZEV_MRC_ERR_ARGUMENT);
    EXPECT_EQ(ZEV_MRC_PageCount(document.handle), 1);

    // The first document is finished already, so the write failure needs a new one; otherwise the
    // call would be refused for its order, not for the path.
    Document unwritable;
    ASSERT_EQ(ZEV_MRC_Open(nullptr, &unwritable.handle), ZEV_MRC_OK);
    ASSERT_EQ(ZEV_MRC_AddPage(unwritable.handle, rgb, page.width, page.height, page.width * 3, 100),
              ZEV_MRC_OK);
    EXPECT_EQ(ZEV_MRC_FinishFile(unwritable.handle, "/nonexistent-folder/out.pdf"), ZEV_MRC_ERR_WRITE);
    ZEV_MRC_Close(nullptr);
}

} // namespace
