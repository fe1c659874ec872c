#include "jbig2_generic.h"

#include "generic_region.h"

#include <stdexcept>

namespace zevseg::mrc {

namespace {

constexpr uint8_t kPageInformation = 48;
constexpr uint8_t kImmediateGenericRegion = 38;
constexpr uint8_t kPage = 1; // an embedded stream holds page 1 only
constexpr uint32_t kPageInformationBytes = 19;
constexpr uint32_t kRegionHeaderBytes = 17 + 1 + 8; // region information, flags, adaptive pixels
constexpr uint8_t kPageEventuallyLossless = 0x01;
constexpr uint8_t kTemplate0Arithmetic = 0x00; // no MMR, template 0, no typical prediction
constexpr uint8_t kCombineOr = 0x00;

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A segment header that refers to no other segment and belongs to page 1.
void putSegmentHeader(std::vector<uint8_t>& out, uint32_t number, uint8_t type, uint32_t dataBytes) {
    put32(out, number);
    out.push_back(type);
    out.push_back(0); // no referred-to segments, nothing retained
    out.push_back(kPage);
    put32(out, dataBytes);
}

} // namespace

std::vector<uint8_t> encodeJbig2Generic(const Bitmap& mask) {
    if (mask.width <= 0 || mask.height <= 0) {
        throw std::invalid_argument("JBIG2 bitmap has no pixels");
    }
    if (mask.bits.size() < static_cast<size_t>(mask.rowBytes()) * static_cast<size_t>(mask.height)) {
        throw std::invalid_argument("JBIG2 bitmap is shorter than its rows");
    }
    const auto width = static_cast<uint32_t>(mask.width);
    const auto height = static_cast<uint32_t>(mask.height);

    std::vector<uint8_t> coded;
    appendGenericRegionData(mask, coded);

    std::vector<uint8_t> out;
    out.reserve(2 * 11 + kPageInformationBytes + kRegionHeaderBytes + coded.size());
    putSegmentHeader(out, 0, kPageInformation, kPageInformationBytes);
    put32(out, width);
    put32(out, height);
    put32(out, 0); // resolution unknown: the PDF page places the image
    put32(out, 0);
    out.push_back(kPageEventuallyLossless); // default pixel white, combined by OR
    out.push_back(0);                       // not striped
    out.push_back(0);

    putSegmentHeader(out, 1, kImmediateGenericRegion,
                     kRegionHeaderBytes + static_cast<uint32_t>(coded.size()));
    put32(out, width);
    put32(out, height);
    put32(out, 0); // at the page's top left
    put32(out, 0);
    out.push_back(kCombineOr);
    out.push_back(kTemplate0Arithmetic);
    for (const auto& offset : kTemplate0AdaptivePixels) {
        out.push_back(static_cast<uint8_t>(offset[0]));
        out.push_back(static_cast<uint8_t>(offset[1]));
    }
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

} // namespace zevseg::mrc
