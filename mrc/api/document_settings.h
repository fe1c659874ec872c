// The C face's options as the layers below take them, and one page from RGB
// rows to its coded layers: the step a document, a worker thread or another
// machine runs for each page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/page_model.h"
#include "pdf/coded_page.h"
#include "pdf/pdf_document.h"
#include "zev_mrc.h"

namespace zevseg::mrc {

struct DocumentSettings {
    ModelOptions model;
    CodingSettings coding;
    PdfSettings pdf;
    int32_t format = ZEV_MRC_FORMAT_PDF;
};

// The options ZEV_MRC_DefaultOptions gives.
ZEV_MRC_Options defaultOptions();

// ZEV_MRC_OK and the settings, or ZEV_MRC_ERR_ARGUMENT for options out of
// range; null options are the defaults.
int settingsFromOptions(const ZEV_MRC_Options* options, DocumentSettings& settings);

// Segments and models one page (its layers, not yet coded); a ZEV_MRC_* status.
int modelRgbPage(const DocumentSettings& settings, const uint8_t* rgb, int width, int height, int stride,
                 int dpi, ModelResult& model);

// Segments, models and codes one page; a ZEV_MRC_* status.
int codeRgbPage(const DocumentSettings& settings, const uint8_t* rgb, int width, int height, int stride,
                int dpi, CodedPage& coded);

} // namespace zevseg::mrc
