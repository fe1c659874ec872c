// DjVu pages for the C face: one page from RGB rows through the page model
// into a single-page DjVu file, with its report, and the blob that carries
// both from the thread, process or machine that coded it to the document.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "document_settings.h"
#include "zev_mrc.h"

namespace zevseg::mrc {

struct DjvuCodedPage {
    ZEV_MRC_PageReport report{};
    std::vector<uint8_t> djvu; // a single-page DjVu file
};

// Segments, models and codes one page; a ZEV_MRC_* status
// (ZEV_MRC_ERR_CODING when the DjVu encoder fails or is not installed).
int codeDjvuRgbPage(const DocumentSettings& settings, const uint8_t* rgb, int width, int height, int stride,
                    int dpi, DjvuCodedPage& coded);

// A fixed, little-endian, versioned form; reading checks every length.
std::vector<uint8_t> djvuPageToBlob(const DjvuCodedPage& page);
std::optional<DjvuCodedPage> djvuPageFromBlob(const uint8_t* bytes, size_t size);

} // namespace zevseg::mrc
