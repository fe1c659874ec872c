/*
 * Turns the C options into the settings the page model, the coders and the PDF writer take, and
 * runs one page through the first two. Options are checked as a whole before any setting is
 * written. A page is then copied into tightly packed rows, modelled and coded, with the model's
 * statistics carried over to the coded page for its later report. The functions share no mutable
 * state, and each reports failure as a status.
 */
#include "document_settings.h"

#include <cstring>

namespace zevseg::mrc {
namespace {

constexpr int kMaxScale = 16;
constexpr int kMaxQuality = 100;

// Both ends are included.
bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

} // namespace

ZEV_MRC_Options defaultOptions() {
    // The layers' own defaults, so that the C face and the C++ settings
    // cannot drift apart. Picture scale and quality 0: chosen per picture.
    const DocumentSettings defaults;
    // Value-initialised, so any field not set below is zero.
    ZEV_MRC_Options options{};
    options.format = ZEV_MRC_FORMAT_PDF;
    options.maskCodec = ZEV_MRC_MASK_DEFAULT;
    options.backgroundScale = defaults.model.backgroundScale;
    options.backgroundQuality = defaults.coding.background.quality;
    options.pictureScale = defaults.model.pictureScale;
    options.pictureQuality = defaults.coding.pictures.quality;
    options.linearize = 0;
    options.prepare = 1;
    return options;
}

int settingsFromOptions(const ZEV_MRC_Options* options, DocumentSettings& settings) {
    const ZEV_MRC_Options o = options != nullptr ? *options : defaultOptions();
    // Format and mask codec are checked as ranges, so their constants must stay contiguous and in
    // this order. The background's scale and quality start at 1, while the picture's start at 0,
    // the value that leaves the choice to each picture.
    if (!inRange(o.format, ZEV_MRC_FORMAT_PDF, ZEV_MRC_FORMAT_DJVU) ||
        !inRange(o.maskCodec, ZEV_MRC_MASK_DEFAULT, ZEV_MRC_MASK_G4) ||
        !inRange(o.backgroundScale, 1, kMaxScale) || !inRange(o.pictureScale, 0, kMaxScale) ||
        !inRange(o.backgroundQuality, 1, kMaxQuality) || !inRange(o.pictureQuality, 0, kMaxQuality) ||
        !inRange(o.linearize, 0, 1) || !inRange(o.prepare, 0, 1)) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    // Reached only when every option has passed, so a refused call leaves `settings` untouched.
    // Fields without an option keep what they held.
    settings.model.prepare = o.prepare != 0;
    settings.model.backgroundScale = o.backgroundScale;
    settings.model.pictureScale = o.pictureScale;
    // The default is resolved to a real codec here, so the coders never see ZEV_MRC_MASK_DEFAULT.
    settings.coding.maskCodec = o.maskCodec == ZEV_MRC_MASK_JBIG2 ? MaskCodec::Jbig2
                                : o.maskCodec == ZEV_MRC_MASK_G4  ? MaskCodec::G4
                                                                  : defaultMaskCodec();
    settings.coding.background.quality = o.backgroundQuality;
    settings.coding.pictures.quality = o.pictureQuality;
    settings.pdf.linearize = o.linearize != 0;
    settings.format = o.format;
    return ZEV_MRC_OK;
}

int modelRgbPage(const DocumentSettings& settings, const uint8_t* rgb, int width, int height, int stride,
                 int dpi, ModelResult& model) {
    // Dividing the stride avoids the overflow width * 3 could have. For a width of 100, a stride
    // of 300 passes, while 299 gives 99 and fails, as does any negative stride.
    if (rgb == nullptr || width <= 0 || height <= 0 || dpi <= 0 || stride / 3 < width) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    RgbImage page{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        // Only the pixels of each row are read, not its padding, so the caller's buffer may end
        // right after the last row's pixels.
        std::memcpy(page.pixels.data() + y * rowBytes, rgb + static_cast<size_t>(y) * stride, rowBytes);
    }
    model = buildMrcPage(page, dpi, settings.model);
    return model.ok() ? ZEV_MRC_OK : ZEV_MRC_ERR_SEGMENTATION;
}

int codeRgbPage(const DocumentSettings& settings, const uint8_t* rgb, int width, int height, int stride,
                int dpi, CodedPage& coded) {
    ModelResult model;
    // Any failure returns before `coded` is assigned, so the caller's page changes only on
    // success.
    if (const int status = modelRgbPage(settings, rgb, width, height, stride, dpi, model);
        status != ZEV_MRC_OK) {
        return status;
    }
    auto result = codePage(model.page, settings.coding);
    if (!result) {
        return ZEV_MRC_ERR_CODING;
    }
    coded = std::move(*result);
    // The statistics belong to the model result, not to what codePage returns. They must be copied
    // after the move above, which would overwrite them.
    coded.analysis.analysisScale = model.statistics.analysisScale;
    coded.analysis.prepared = model.statistics.prepared;
    coded.analysis.twoToneAreas = model.statistics.twoToneAreas;
    coded.analysis.continuousToneAreas = model.statistics.continuousToneAreas;
    coded.analysis.flatToneAreas = model.statistics.flatToneAreas;
    return ZEV_MRC_OK;
}

} // namespace zevseg::mrc
