#include "page_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zevseg_tool {

namespace {

bool isTiff(int format) { return L_FORMAT_IS_TIFF(format); }

// Formats this tool hands to Leptonica; PostScript and PDF are formats it can
// only write, and the tool's own serialised form is no page image.
bool isReadablePageFormat(int format) {
    switch (format) {
    case IFF_BMP:
    case IFF_JFIF_JPEG:
    case IFF_PNG:
    case IFF_PNM:
    case IFF_GIF:
    case IFF_JP2:
    case IFF_WEBP:
        return true;
    default:
        return isTiff(format);
    }
}

} // namespace

InputFile probeInput(const std::string& path) {
    InputFile input;
    input.path = path;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        input.error = "is a directory";
        return input;
    }
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        input.error = std::string("cannot open: ") + std::strerror(errno);
        return input;
    }
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormatStream(fp, &format) != 0 || !isReadablePageFormat(format)) {
        std::fclose(fp);
        input.error = "not an image in a supported format";
        return input;
    }
    input.format = format;
    if (isTiff(format)) {
        l_int32 count = 0;
        if (tiffGetCount(fp, &count) != 0 || count < 1) {
            std::fclose(fp);
            input.error = "cannot read the TIFF directory (corrupt file)";
            return input;
        }
        input.pageCount = count;
    } else {
        input.pageCount = 1;
    }
    std::fclose(fp);
    return input;
}

DecodedPage readPage(const InputFile& input, int index) {
    DecodedPage page;
    PIX* pix = isTiff(input.format) ? pixReadTiff(input.path.c_str(), index) : pixRead(input.path.c_str());
    if (pix == nullptr) {
        page.error = "cannot decode the image (corrupt or unsupported variant)";
        return page;
    }
    page.pix.reset(pix);
    page.width = pixGetWidth(pix);
    page.height = pixGetHeight(pix);
    page.storedDpi = pixGetXRes(pix);
    return page;
}

PixPtr toRgb(PIX* pix) {
    if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
        // Transparent parts of a page are paper: white shows through.
        return PixPtr(pixAlphaBlendUniform(pix, 0xffffff00));
    }
    PixPtr rgb(pixConvertTo32(pix));
    if (rgb) {
        pixSetSpp(rgb.get(), 3);
    }
    return rgb;
}

void rgbRow(PIX* rgb, int y, std::vector<uint8_t>& out) {
    const int width = pixGetWidth(rgb);
    out.resize(static_cast<size_t>(width) * 3);
    const l_uint32* line = pixGetData(rgb) + static_cast<size_t>(y) * pixGetWpl(rgb);
    for (int x = 0; x < width; ++x) {
        const l_uint32 word = line[x];
        out[3 * x] = static_cast<uint8_t>(word >> L_RED_SHIFT);
        out[3 * x + 1] = static_cast<uint8_t>(word >> L_GREEN_SHIFT);
        out[3 * x + 2] = static_cast<uint8_t>(word >> L_BLUE_SHIFT);
    }
}

} // namespace zevseg_tool
