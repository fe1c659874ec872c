// Scanned PDFs read with qpdf: a page whose resources hold one image is that
// image, at the resolution its pixels have over the page's width. JPEG and
// JPEG 2000 streams go to Leptonica, CCITT fax streams to libtiff, Flate and
// the other general filters through qpdf itself; JBIG2 streams are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "page_source.h"

namespace zevseg_tool {

// An open PDF whose pages are read by several jobs at once.
struct PdfDocument;

// Opens the PDF and describes every page from its image's dictionary: a
// page that is not a single image gets its error here. Null with `error`
// set when the file cannot be read as a PDF at all.
std::shared_ptr<PdfDocument> openPdf(std::shared_ptr<const InputBytes> bytes, std::vector<PageEntry>& pages,
                                     std::string& error);

// Decodes page `index` (0-based) of the document.
PixPtr readPdfPage(PdfDocument& document, int index, std::string& error);

// Whether the bytes start like a PDF file.
bool looksLikePdf(const uint8_t* data, size_t size);

} // namespace zevseg_tool
