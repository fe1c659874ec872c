/*
 * Turns RGB rows into a one-page DjVu file with a report, and packs that pair into a byte blob or
 * unpacks it again. Coding runs the page model first, then the DjVu encoder, and fills the report
 * last from what both produced. The blob is a magic, a version, the report's fields, a 64-bit
 * length and the DjVu bytes. Writer and reader walk the report through the same field list, so the
 * order cannot differ between them.
 */
#include "djvu_pages.h"

#include <cstring>

#include "djvu/djvu_document.h"

namespace zevseg::mrc {

namespace {

constexpr char kMagic[4] = {'Z', 'D', 'J', 'V'};
constexpr uint32_t kVersion = 1;

// Shifts the low byte out first, so the blob is the same on hosts of either byte order: 300
// becomes 2C 01 00 00.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void put64(std::vector<uint8_t>& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// A cursor over borrowed bytes, which must outlive it. The position advances only after a length
// check, so it never passes the end and the subtraction of unsigned sizes cannot wrap.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool read32(uint32_t& value) {
        if (size_ - at_ < 4) {
            return false;
        }
        value = 0;
        // Goes from the highest byte down, undoing put32: 2C 01 00 00 gives 0x12C, which is 300.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | bytes_[at_ + static_cast<size_t>(i)];
        }
        at_ += 4;
        return true;
    }
    bool readInt(int32_t& value) {
        uint32_t raw = 0;
        const bool ok = read32(raw);
        value = static_cast<int32_t>(raw);
        return ok;
    }
    bool read64(uint64_t& value) {
        uint32_t low = 0;
        uint32_t high = 0;
        if (!read32(low) || !read32(high)) {
            return false;
        }
        value = (static_cast<uint64_t>(high) << 32) | low;
        return true;
    }
    size_t left() const { return size_ - at_; }
    const uint8_t* here() const { return bytes_ + at_; }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

// The report's counts and byte figures in the order the blob holds them.
template <typename Visit> void reportFields(ZEV_MRC_PageReport& r, Visit&& visit) {
    // This order is the blob format: 11 fields of 4 bytes, then 5 of 8, 84 bytes in all.
    // Reordering or adding one breaks existing blobs unless kVersion changes.
    for (int32_t* field : {&r.width, &r.height, &r.dpi, &r.analysisScale, &r.prepared, &r.twoToneAreas,
                           &r.continuousToneAreas, &r.flatToneAreas, &r.pictures, &r.flats, &r.textLayers}) {
        visit(*field);
    }
    for (uint64_t* field :
         {&r.backgroundBytes, &r.pictureBytes, &r.flatBytes, &r.textMaskBytes, &r.textColourBytes}) {
        visit(*field);
    }
}

} // namespace

int codeDjvuRgbPage(const DocumentSettings& settings, const uint8_t* rgb, int width, int height, int stride,
                    int dpi, DjvuCodedPage& coded) {
    ModelResult model;
    if (const int status = modelRgbPage(settings, rgb, width, height, stride, dpi, model);
        status != ZEV_MRC_OK) {
        return status;
    }
    // An empty return from the encoder means success. The report is still untouched here, so it is
    // meaningful only after ZEV_MRC_OK.
    if (!encodeDjvuPage(model.page, DjvuOptions{}, coded.djvu).empty()) {
        return ZEV_MRC_ERR_CODING;
    }
    const MrcPage& page = model.page;
    const ModelStatistics& statistics = model.statistics;
    ZEV_MRC_PageReport& report = coded.report;
    // Clears whatever a reused page held. The picture and flat byte figures are not set below and
    // so stay 0.
    report = ZEV_MRC_PageReport{};
    report.width = page.width;
    report.height = page.height;
    report.dpi = page.dpi;
    report.analysisScale = statistics.analysisScale;
    report.prepared = statistics.prepared ? 1 : 0;
    report.twoToneAreas = statistics.twoToneAreas;
    report.continuousToneAreas = statistics.continuousToneAreas;
    report.flatToneAreas = statistics.flatToneAreas;
    report.pictures = static_cast<int32_t>(page.pictures.size());
    report.flats = static_cast<int32_t>(page.flats.size());
    report.textLayers = static_cast<int32_t>(page.text.size());
    // DjVu has one background: the pictures and fills are coded in it.
    const DjvuLayerBytes bytes = djvuLayerBytes(coded.djvu);
    report.backgroundBytes = bytes.background;
    report.textMaskBytes = bytes.textMask;
    report.textColourBytes = bytes.textColours;
    return ZEV_MRC_OK;
}

std::vector<uint8_t> djvuPageToBlob(const DjvuCodedPage& page) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put32(out, kVersion);
    // The visitor takes fields by mutable reference because reading shares it, so a const page
    // needs a copy.
    ZEV_MRC_PageReport report = page.report;
    reportFields(report, [&](auto& field) {
        if constexpr (sizeof(field) == 8) {
            put64(out, field);
        } else {
            put32(out, static_cast<uint32_t>(field));
        }
    });
    put64(out, page.djvu.size());
    out.insert(out.end(), page.djvu.begin(), page.djvu.end());
    return out;
}

std::optional<DjvuCodedPage> djvuPageFromBlob(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    Reader reader(bytes + sizeof kMagic, size - sizeof kMagic);
    uint32_t version = 0;
    if (!reader.read32(version) || version != kVersion) {
        return std::nullopt;
    }
    DjvuCodedPage page;
    bool ok = true;
    reportFields(page.report, [&](auto& field) {
        if constexpr (sizeof(field) == 8) {
            // The first short read stops all later ones, and the one check after the walk covers
            // every field.
            ok = ok && reader.read64(field);
        } else {
            ok = ok && reader.readInt(field);
        }
    });
    uint64_t length = 0;
    // The length must match the remaining bytes exactly, so both a truncated blob and one with
    // trailing bytes are refused before the copy below relies on it.
    if (!ok || !reader.read64(length) || length != reader.left()) {
        return std::nullopt;
    }
    page.djvu.assign(reader.here(), reader.here() + length);
    if (!isDjvuPage(page.djvu)) {
        return std::nullopt;
    }
    return page;
}

} // namespace zevseg::mrc
