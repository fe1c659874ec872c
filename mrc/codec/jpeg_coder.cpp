#include "jpeg_coder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace zevseg::mrc {
namespace {

// libjpeg reports errors through a callback that must not return; it jumps
// back to the coding function, which owns no C++ objects across the jump.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->back, 1);
}

void silence(j_common_ptr) {}

// Codes into a buffer libjpeg allocates; false when libjpeg failed. The
// caller frees *data with free() in either case.
bool compress(const RgbImage& image, const JpegSettings& settings, bool grey, const uint8_t* rows,
              unsigned char** data, unsigned long* size) {
    jpeg_compress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jumpBack;
    trap.manager.output_message = silence;
    if (setjmp(trap.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, data, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, settings.quality, TRUE);
    info.optimize_coding = TRUE;
    if (!grey) {
        const int factor = settings.chroma == ChromaSampling::Half ? 2 : 1;
        info.comp_info[0].h_samp_factor = factor;
        info.comp_info[0].v_samp_factor = factor;
        for (int c = 1; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(image.width) * (grey ? 1 : 3);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool isGrey(const RgbImage& image) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &image.pixels[3 * i];
        if (p[0] != p[1] || p[1] != p[2]) {
            return false;
        }
    }
    return true;
}

JpegStream encodeJpeg(const RgbImage& image, const JpegSettings& settings) {
    JpegStream stream;
    const size_t count = static_cast<size_t>(image.width) * image.height;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < 3 * count || settings.quality < 1 ||
        settings.quality > 100) {
        return stream;
    }
    const bool grey = isGrey(image);
    std::vector<uint8_t> greyRows;
    if (grey) {
        greyRows.resize(count);
        for (size_t i = 0; i < count; ++i) {
            greyRows[i] = image.pixels[3 * i];
        }
    }
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const bool coded =
        compress(image, settings, grey, grey ? greyRows.data() : image.pixels.data(), &data, &size);
    if (coded && data != nullptr) {
        stream.bytes.assign(data, data + size);
        stream.components = grey ? 1 : 3;
    }
    std::free(data);
    return stream;
}

} // namespace zevseg::mrc
