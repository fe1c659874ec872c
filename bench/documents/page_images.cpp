/*
 * Moves pixels between Leptonica images, JPEG streams and one shared form: 8-bit RGB triples in
 * rows without padding, so pixel x of row y starts at (y * width + x) * 3. Reading and writing
 * files go through 32-bit Leptonica images, while JPEG encoding hands the packed rows to libjpeg
 * in place. The ink blend inflates a zlib-packed coverage and mixes one colour over the given
 * paper. No state is kept between calls; reading and writing report failure as false, the blend as
 * an empty image.
 */
#include "page_images.h"

#include "codec/jpeg_coder.h"

#include <leptonica/allheaders.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <zlib.h>

namespace zevseg::evaluate {

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

} // namespace

// The page is filled only after both loading and conversion succeed, so a false return leaves it
// as it was.
bool readPage(const std::string& path, PageFile& page) {
    PixPtr pix(pixRead(path.c_str()));
    if (!pix) {
        return false;
    }
    PixPtr rgb(pixConvertTo32(pix.get()));
    if (!rgb) {
        return false;
    }
    // Only the horizontal resolution is kept.
    page.dpi = pixGetXRes(pix.get());
    const int w = pixGetWidth(rgb.get());
    const int h = pixGetHeight(rgb.get());
    page.image.width = w;
    page.image.height = h;
    page.image.pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // The stride counts 32-bit words, not bytes; at this depth each pixel is one word.
        const l_uint32* line = pixGetData(rgb.get()) + static_cast<size_t>(y) * pixGetWpl(rgb.get());
        uint8_t* out = page.image.pixels.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            l_int32 r = 0, g = 0, b = 0;
            extractRGBValues(line[x], &r, &g, &b);
            out[3 * x] = static_cast<uint8_t>(r);
            out[3 * x + 1] = static_cast<uint8_t>(g);
            out[3 * x + 2] = static_cast<uint8_t>(b);
        }
    }
    return true;
}

bool writePng(const std::string& path, const mrc::RgbImage& image, int dpi) {
    PixPtr pix(pixCreate(image.width, image.height, 32));
    if (!pix) {
        return false;
    }
    for (int y = 0; y < image.height; ++y) {
        l_uint32* line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
        const uint8_t* in = image.pixels.data() + static_cast<size_t>(y) * image.width * 3;
        for (int x = 0; x < image.width; ++x) {
            composeRGBPixel(in[3 * x], in[3 * x + 1], in[3 * x + 2], &line[x]);
        }
    }
    pixSetResolution(pix.get(), dpi, dpi);
    return pixWrite(path.c_str(), pix.get(), IFF_PNG) == 0;
}

std::vector<uint8_t> encodeJpeg(const mrc::RgbImage& image, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and stores its final address and size
    // when compression finishes. The copy must therefore follow jpeg_finish_compress, and the
    // buffer needs its own free, as jpeg_destroy_compress does not release it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space and overwrite the quality and coding settings, so this
    // call has to stand between the two.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() +
                                            static_cast<size_t>(cinfo.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

mrc::RgbImage decodeJpeg(const std::vector<uint8_t>& data) { return mrc::decodeJpeg(data); }

mrc::RgbImage inkOver(const mrc::CodedPicture& picture, const std::vector<std::array<float, 3>>& paper) {
    const mrc::CodedCoverage& coverage = picture.coverage;
    const int bits = coverage.bits;
    // At least one bit keeps the largest sample, the divisor below, above zero; the paper must
    // hold one colour for each coverage pixel.
    if (coverage.width <= 0 || coverage.height <= 0 || bits < 1 || bits > 8 ||
        paper.size() != static_cast<size_t>(coverage.width) * coverage.height) {
        return {};
    }
    // Each row starts on a new byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(coverage.width) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(coverage.height));
    uLongf size = static_cast<uLongf>(rows.size());
    // On entry size is the room available, on return the bytes written, so a stream that inflates
    // to fewer rows than the box needs is rejected too.
    if (uncompress(rows.data(), &size, coverage.bytes.data(), static_cast<uLong>(coverage.bytes.size())) !=
            Z_OK ||
        size != rows.size()) {
        return {};
    }
    const int top = (1 << bits) - 1;
    const float ink[3] = {static_cast<float>(picture.ink.red), static_cast<float>(picture.ink.green),
                          static_cast<float>(picture.ink.blue)};
    mrc::RgbImage out;
    out.width = coverage.width;
    out.height = coverage.height;
    out.pixels.resize(paper.size() * 3);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const int bit = x * bits;
            // Samples are packed from the high bit down. With 2 bits, pixel 5 starts at bit 10:
            // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            const int sample = (rows[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(bit / 8)] >>
                                (8 - bits - bit % 8)) &
                               top;
            const float share = static_cast<float>(sample) / static_cast<float>(top);
            const size_t at = static_cast<size_t>(y) * out.width + x;
            for (size_t c = 0; c < 3; ++c) {
                const float under = paper[at][c];
                // Share 0 leaves the paper and share 1 gives the full ink: paper 200 under ink 0
                // with sample 1 of 3 becomes 133.
                out.pixels[at * 3 + c] = static_cast<uint8_t>(std::lround(under + (ink[c] - under) * share));
            }
        }
    }
    return out;
}

} // namespace zevseg::evaluate
