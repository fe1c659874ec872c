// The C face of documents: handles, statuses and copies at the boundary;
// the work is in the page model, the coders and the PDF and DjVu writers.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "djvu/djvu_document.h"
#include "djvu_pages.h"
#include "document_settings.h"
#include "pdf/page_blob.h"
#include "process/temporary_files.h"
#include "zev_mrc.h"

using namespace zevseg::mrc;

// Exactly one of the two writers is in use, and `djvu` being null or set is what tells them apart
// everywhere below. `reports` holds one entry for each page the writer took, in the same order, so
// its size serves as the page count. `finished` only ever goes from false to true.
struct ZEV_MRC_Document {
    DocumentSettings settings;
    PdfDocument pdf;
    std::unique_ptr<DjvuDocument> djvu; // set for a DjVu document, which takes its pages instead
    std::vector<ZEV_MRC_PageReport> reports;
    bool finished = false;

    // The PDF writer is constructed for a DjVu document too, so `pdf` existing says nothing about
    // the format; code must test `djvu`.
    explicit ZEV_MRC_Document(const DocumentSettings& s) : settings(s), pdf(s.pdf) {
        if (s.format == ZEV_MRC_FORMAT_DJVU) {
            djvu = std::make_unique<DjvuDocument>();
        }
    }

    // The overload for DjVu pages turns away a PDF document, just as the one for `CodedPage` turns
    // away a DjVu one.
    int add(const DjvuCodedPage& page) {
        if (finished || !djvu) {
            return ZEV_MRC_ERR_ARGUMENT;
        }
        // Room for the report is made before the writer takes the page. Allocating afterwards
        // could throw with the page already in the document, and from then on pages and reports
        // would no longer match.
        reports.reserve(reports.size() + 1);
        // An empty result from the DjVu writer means success; anything else is a failure, and no
        // report is added.
        if (!djvu->addEncodedPage(page.djvu).empty()) {
            return ZEV_MRC_ERR_WRITE;
        }
        reports.push_back(page.report);
        return ZEV_MRC_OK;
    }

    // The two writers signal success in opposite ways: the DjVu one by an empty result, the PDF
    // one by true. Both are brought to true for success here.
    bool finishFile(const char* path) { return djvu ? djvu->finishFile(path).empty() : pdf.finishFile(path); }
    bool finishMemory(std::vector<uint8_t>& data) {
        return djvu ? djvu->finishMemory(data).empty() : pdf.finishMemory(data);
    }

    int add(const CodedPage& page) {
        if (finished || djvu) {
            return ZEV_MRC_ERR_ARGUMENT;
        }
        // As for DjVu pages, the allocation comes first so that the push after addPage cannot
        // fail.
        reports.reserve(reports.size() + 1);
        if (!pdf.addPage(page)) {
            return ZEV_MRC_ERR_ARGUMENT;
        }
        // The report is put together here from the coded page alone, so a page coded in this
        // process and one read back from a blob go through the same code. A DjVu page brings its
        // report ready-made instead.
        const LayerBytes bytes = layerBytes(page);
        ZEV_MRC_PageReport report{};
        report.width = page.width;
        report.height = page.height;
        report.dpi = page.dpi;
        report.analysisScale = page.analysis.analysisScale;
        report.prepared = page.analysis.prepared ? 1 : 0;
        report.twoToneAreas = page.analysis.twoToneAreas;
        report.continuousToneAreas = page.analysis.continuousToneAreas;
        report.flatToneAreas = page.analysis.flatToneAreas;
        report.pictures = static_cast<int32_t>(page.pictures.size());
        report.flats = static_cast<int32_t>(page.flats.size());
        report.textLayers = static_cast<int32_t>(page.text.size());
        report.backgroundBytes = bytes.background;
        report.pictureBytes = bytes.pictures;
        report.flatBytes = bytes.flats;
        report.textMaskBytes = bytes.textMasks;
        report.textColourBytes = bytes.textColours;
        reports.push_back(report);
        return ZEV_MRC_OK;
    }
};

namespace {

// Runs `work`, turning an allocation failure anywhere below into a status.
template <typename Work> int guarded(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return ZEV_MRC_ERR_MEMORY;
    } catch (...) {
        // Nothing may be thrown past the extern "C" functions, whose callers may be C, so any
        // other exception becomes a status as well.
        return ZEV_MRC_ERR_CODING;
    }
}

// A copy in a block the caller releases with ZEV_MRC_FreeBytes.
int handOut(const std::vector<uint8_t>& data, uint8_t** bytes, size_t* size) {
    // malloc(0) may return null, which would look like running out of memory, so empty data still
    // gets a block of one byte. The size handed out remains 0.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
    if (block == nullptr) {
        return ZEV_MRC_ERR_MEMORY;
    }
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!data.empty()) {
        std::memcpy(block, data.data(), data.size());
    }
    *bytes = block;
    *size = data.size();
    return ZEV_MRC_OK;
}

} // namespace

extern "C" {

void ZEV_MRC_DefaultOptions(ZEV_MRC_Options* options) {
    if (options != nullptr) {
        *options = defaultOptions();
    }
}

int ZEV_MRC_Open(const ZEV_MRC_Options* options, ZEV_MRC_Document** document) {
    if (document == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    *document = nullptr;
    // The options are checked before anything is allocated, and the handle was nulled above, so a
    // failed open leaves the caller with null rather than a stale pointer.
    DocumentSettings settings;
    const int status = settingsFromOptions(options, settings);
    if (status != ZEV_MRC_OK) {
        return status;
    }
    return guarded([&] {
        *document = new ZEV_MRC_Document(settings);
        return ZEV_MRC_OK;
    });
}

// Codes the page on the calling thread and adds it at once. The page is built in a local first, so
// when coding fails the document keeps its earlier pages and can take more.
int ZEV_MRC_AddPage(ZEV_MRC_Document* document, const uint8_t* rgb, int width, int height, int stride,
                    int dpi) {
    // Checked here as well as in add(), so that a finished document is refused before the costly
    // segmentation and coding.
    if (document == nullptr || document->finished) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    return guarded([&] {
        if (document->djvu) {
            DjvuCodedPage page;
            const int status = codeDjvuRgbPage(document->settings, rgb, width, height, stride, dpi, page);
            return status == ZEV_MRC_OK ? document->add(page) : status;
        }
        CodedPage page;
        const int status = codeRgbPage(document->settings, rgb, width, height, stride, dpi, page);
        return status == ZEV_MRC_OK ? document->add(page) : status;
    });
}

// The half of AddPage that needs no document: it codes a page and returns it as a blob for
// ZEV_MRC_AddEncodedPage. The options must name the same format as the receiving document, since
// that document chooses the blob reader by its own format.
int ZEV_MRC_EncodePage(const ZEV_MRC_Options* options, const uint8_t* rgb, int width, int height, int stride,
                       int dpi, uint8_t** blob, size_t* size) {
    if (blob == nullptr || size == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    *blob = nullptr;
    *size = 0;
    DocumentSettings settings;
    const int status = settingsFromOptions(options, settings);
    if (status != ZEV_MRC_OK) {
        return status;
    }
    // Both outputs were cleared above and handOut sets them only once its copy is complete, so
    // after a failure they stay null and 0.
    return guarded([&] {
        if (settings.format == ZEV_MRC_FORMAT_DJVU) {
            DjvuCodedPage page;
            const int coded = codeDjvuRgbPage(settings, rgb, width, height, stride, dpi, page);
            return coded == ZEV_MRC_OK ? handOut(djvuPageToBlob(page), blob, size) : coded;
        }
        CodedPage page;
        const int coded = codeRgbPage(settings, rgb, width, height, stride, dpi, page);
        return coded == ZEV_MRC_OK ? handOut(pageToBlob(page), blob, size) : coded;
    });
}

// Pages take their place in the order of these calls, not the order in which they were coded, so a
// caller with several workers has to add the blobs in page order.
int ZEV_MRC_AddEncodedPage(ZEV_MRC_Document* document, const uint8_t* blob, size_t size) {
    if (document == nullptr || document->finished || blob == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    return guarded([&] {
        if (document->djvu) {
            auto page = djvuPageFromBlob(blob, size);
            // A blob the reader cannot take gives no page, which is reported as a bad argument and
            // leaves the document as it was.
            return page ? document->add(*page) : ZEV_MRC_ERR_ARGUMENT;
        }
        auto page = pageFromBlob(blob, size);
        return page ? document->add(*page) : ZEV_MRC_ERR_ARGUMENT;
    });
}

int ZEV_MRC_PageCount(const ZEV_MRC_Document* document) {
    return document == nullptr ? 0 : static_cast<int>(document->reports.size());
}

int ZEV_MRC_GetPageReport(const ZEV_MRC_Document* document, int page, ZEV_MRC_PageReport* report) {
    // Pages count from 0: with three pages, 0 to 2 are valid and 3 is refused. Reports can still
    // be read after the document is finished.
    if (document == nullptr || report == nullptr || page < 0 ||
        static_cast<size_t>(page) >= document->reports.size()) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    *report = document->reports[static_cast<size_t>(page)];
    return ZEV_MRC_OK;
}

int ZEV_MRC_FinishFile(ZEV_MRC_Document* document, const char* path) {
    if (document == nullptr || document->finished || path == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    // Set before writing, so a failed write ends the document too: no more pages and no second
    // attempt. Bad arguments are refused above and leave it open.
    document->finished = true;
    return guarded([&] { return document->finishFile(path) ? ZEV_MRC_OK : ZEV_MRC_ERR_WRITE; });
}

int ZEV_MRC_FinishMemory(ZEV_MRC_Document* document, uint8_t** bytes, size_t* size) {
    if (document == nullptr || document->finished || bytes == nullptr || size == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    *bytes = nullptr;
    *size = 0;
    // As in FinishFile, the document is closed to further calls even if building or copying the
    // data fails.
    document->finished = true;
    return guarded([&] {
        std::vector<uint8_t> data;
        if (!document->finishMemory(data)) {
            return ZEV_MRC_ERR_WRITE;
        }
        return handOut(data, bytes, size);
    });
}

// Must remain the counterpart of the malloc in handOut. Null is allowed, as free ignores it.
void ZEV_MRC_FreeBytes(uint8_t* bytes) { std::free(bytes); }

// Works on a finished or unfinished document and on null. Blocks from FinishMemory are separate
// copies and outlive the handle.
void ZEV_MRC_Close(ZEV_MRC_Document* document) { delete document; }

void ZEV_MRC_RemoveTemporaries(void) { removeTemporaries(); }

} // extern "C"
