#include "page_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pdf_pages.h"
#include "tiff_pages.h"

namespace zevseg_tool {

namespace {

// Leptonica's format sniffing looks at this many leading bytes.
constexpr size_t kSniffBytes = 12;
constexpr size_t kGifScreenEnd = 10; // "GIF89a", width and height as 16-bit little-endian

class MappedBytes : public InputBytes {
public:
    MappedBytes(void* data, size_t size) : data_(data), size_(size) {}
    ~MappedBytes() override { munmap(data_, size_); }
    const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
    size_t size() const override { return size_; }

private:
    void* data_;
    size_t size_;
};

class HeldBytes : public InputBytes {
public:
    explicit HeldBytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
    const uint8_t* data() const override { return data_.data(); }
    size_t size() const override { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::shared_ptr<const InputBytes> mapFile(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open");
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = systemError("cannot open");
        close(fd);
        return nullptr;
    }
    if (info.st_size == 0) {
        close(fd);
        return bytesOf({});
    }
    void* data = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (data == MAP_FAILED) {
        error = systemError("cannot read");
        return nullptr;
    }
    return std::make_shared<MappedBytes>(data, static_cast<size_t>(info.st_size));
}

std::shared_ptr<const InputBytes> readStdin(std::string& error) {
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            data.insert(data.end(), chunk, chunk + n);
        } else if (n == 0) {
            return bytesOf(std::move(data));
        } else if (errno != EINTR) {
            error = systemError("cannot read standard input");
            return nullptr;
        }
    }
}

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

int sniffFormat(const uint8_t* data, size_t size) {
    if (size == 0) {
        return IFF_UNKNOWN; // an empty file or pipe; its data pointer may be null
    }
    // The sniffer reads a fixed number of bytes whatever the buffer's size:
    // a shorter file is looked at padded with zeros.
    uint8_t head[kSniffBytes] = {};
    std::memcpy(head, data, std::min(size, kSniffBytes));
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormatBuffer(head, &format) != 0) {
        return IFF_UNKNOWN;
    }
    return format;
}

// The size of a single-image file from its header alone. Leptonica decodes
// a GIF in full to tell its size, so the screen size is read here instead.
bool readHeader(const uint8_t* data, size_t size, int format, PageEntry& entry) {
    if (format == IFF_GIF) {
        if (size < kGifScreenEnd) {
            return false;
        }
        entry.width = data[6] | (data[7] << 8);
        entry.height = data[8] | (data[9] << 8);
        return entry.width > 0 && entry.height > 0;
    }
    l_int32 found = 0;
    l_int32 width = 0;
    l_int32 height = 0;
    if (pixReadHeaderMem(data, size, &found, &width, &height, nullptr, nullptr, nullptr) != 0 || width <= 0 ||
        height <= 0) {
        return false;
    }
    entry.width = width;
    entry.height = height;
    return true;
}

PIX* decodeSingle(const uint8_t* data, size_t size, int format, std::string& error) {
    if (format == IFF_JFIF_JPEG) {
        // libjpeg only warns about data that ends early and pads the rest
        // of the page; any warning refuses the page.
        l_int32 warnings = 0;
        PIX* pix = pixReadMemJpeg(data, size, 0, 1, &warnings, 0);
        if (pix != nullptr && warnings > 0) {
            pixDestroy(&pix);
            error = "the image data is damaged or cut short (the JPEG decoder warned)";
        }
        return pix;
    }
    return pixReadMem(data, size);
}

std::string pixelCount(int64_t pixels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(pixels) / 1e6);
    return text;
}

// Why a page of that size is refused, or nothing.
std::string aboveLimit(int64_t width, int64_t height, const ReadLimits& limits) {
    const int64_t pixels = width * height;
    if (pixels <= limits.maxPixels) {
        return {};
    }
    return "the page is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
           pixelCount(pixels) + " megapixels), above the limit of " + pixelCount(limits.maxPixels) +
           " megapixels (raise it with --max-pixels)";
}

} // namespace

std::shared_ptr<const InputBytes> bytesOf(std::vector<uint8_t> data) {
    return std::make_shared<HeldBytes>(std::move(data));
}

InputFile probeInput(const std::string& path) {
    std::string error;
    std::shared_ptr<const InputBytes> bytes;
    if (path == kStdinPath) {
        bytes = readStdin(error);
    } else {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            error = "is a directory";
        } else {
            bytes = mapFile(path, error);
        }
    }
    if (!bytes) {
        InputFile input;
        input.path = path;
        input.error = error;
        return input;
    }
    return probeBytes(path, std::move(bytes));
}

InputFile probeBytes(const std::string& path, std::shared_ptr<const InputBytes> bytes) {
    InputFile input;
    input.path = path;
    const int format =
        looksLikePdf(bytes->data(), bytes->size()) ? IFF_LPDF : sniffFormat(bytes->data(), bytes->size());
    if (format == IFF_LPDF) {
        input.format = format;
        input.pdf = openPdf(bytes, input.pages, input.error);
        input.pageCount = static_cast<int>(input.pages.size());
        input.bytes = std::move(bytes);
        return input;
    }
    if (!isReadablePageFormat(format)) {
        input.error = "not an image in a supported format";
        return input;
    }
    input.format = format;
    if (isTiff(format)) {
        input.tiff = openTiff(bytes, input.pages, input.error);
    } else {
        PageEntry entry;
        if (!readHeader(bytes->data(), bytes->size(), format, entry)) {
            entry.error = "cannot decode the image (its header cannot be read)";
        }
        input.pages.push_back(entry);
    }
    input.pageCount = static_cast<int>(input.pages.size());
    input.bytes = std::move(bytes);
    return input;
}

DecodedPage readPage(const InputFile& input, int index, const ReadLimits& limits) {
    DecodedPage page;
    const PageEntry& entry = input.pages.at(static_cast<size_t>(index));
    if (!entry.error.empty()) {
        page.error = entry.error;
        return page;
    }
    page.error = aboveLimit(entry.width, entry.height, limits);
    if (!page.error.empty()) {
        return page;
    }
    const uint8_t* data = input.bytes->data();
    const size_t size = input.bytes->size();
    std::string error;
    PIX* pix = nullptr;
    if (input.pdf) {
        pix = readPdfPage(*input.pdf, index, error).release();
        if (pix != nullptr) {
            // The resolution is the page's, not whatever the image's own
            // header may say.
            pixSetResolution(pix, entry.storedDpi, entry.storedDpi);
        }
    } else if (input.tiff) {
        pix = readTiffPage(*input.tiff, entry, error).release();
    } else {
        pix = decodeSingle(data, size, input.format, error);
    }
    if (pix == nullptr) {
        page.error = error.empty() ? "cannot decode the image (corrupt or unsupported variant)" : error;
        return page;
    }
    page.pix.reset(pix);
    // A PDF's image can decode to another size than its dictionary gives.
    page.error = aboveLimit(pixGetWidth(pix), pixGetHeight(pix), limits);
    if (!page.error.empty()) {
        page.pix.reset();
        return page;
    }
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
    if (pixGetDepth(pix) == 32) {
        // Already what the library takes: share it rather than copy a page.
        return PixPtr(pixClone(pix));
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
