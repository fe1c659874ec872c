/*
 * Decodes PNG files with libpng into tightly packed RGB pages and finds the folder that holds
 * them. A load follows the order libpng needs: header, requested conversions, updated header, then
 * the pixels, which are written straight into the page.
 */
#include "support/png_page.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace zevtest {
namespace {

constexpr double kMetresPerInch = 0.0254;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

} // namespace

std::optional<LoadedPage> loadPngPage(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    std::optional<LoadedPage> loaded;
    std::vector<png_bytep> rows;
    // libpng reports an error by jumping back here, so a damaged file gives an empty result.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // Palette, low-depth grey, 16-bit and alpha images all end up as three bytes per pixel, the
    // layout TestPage has. Alpha is dropped, not blended. png_read_update_info must follow for the
    // conversions to show in the header.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const auto width = static_cast<int32_t>(png_get_image_width(png, info));
    const auto height = static_cast<int32_t>(png_get_image_height(png, info));
    int32_t dpi = 0;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        // Rounded because PNG stores whole pixels per metre: 11811 * 0.0254 is 299.9994, which
        // truncation would turn into 299.
        dpi = static_cast<int32_t>(std::lround(xPerMetre * kMetresPerInch));
    }
    loaded.emplace(LoadedPage{TestPage(width, height), dpi});
    rows.resize(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        // The rows point into the page already stored in loaded, so its pixels must not be
        // reallocated before the read.
        rows[static_cast<size_t>(y)] = loaded->page.pixels.data() + static_cast<size_t>(y) * width * 3;
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return loaded;
}

std::string testPagesFolder() {
    const std::filesystem::path folder(ZEVSEG_TEST_PAGES);
    std::error_code error;
    return std::filesystem::is_directory(folder, error) ? folder.string() : std::string();
}

std::vector<std::string> listTestPages() {
    std::vector<std::string> names;
    const std::string folder = testPagesFolder();
    if (folder.empty()) {
        return names;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no specified order, so sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zevtest
