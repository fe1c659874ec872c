#include "tiff_pages.h"

#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace zevseg_tool {

namespace {

constexpr double kCentimetresPerInch = 2.54;

// The file's bytes as libtiff's client I/O; the map procedure hands libtiff
// the bytes themselves, so strips are decoded without copies.
struct MemoryFile {
    const uint8_t* data;
    size_t size;
    uint64_t position = 0;
};

tsize_t readBytes(thandle_t handle, tdata_t buffer, tsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0 || file->position >= file->size) {
        return 0;
    }
    const uint64_t available = file->size - file->position;
    const uint64_t n = std::min<uint64_t>(available, static_cast<uint64_t>(count));
    std::memcpy(buffer, file->data + file->position, n);
    file->position += n;
    return static_cast<tsize_t>(n);
}

tsize_t writeNothing(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seekBytes(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->position;
    } else if (whence == SEEK_END) {
        base = file->size;
    }
    file->position = base + offset;
    return file->position;
}

int closeNothing(thandle_t) { return 0; }

toff_t sizeOf(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

int mapBytes(thandle_t handle, tdata_t* base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<uint8_t*>(file->data);
    *size = file->size;
    return 1;
}

void unmapNothing(thandle_t, tdata_t, toff_t) {}

// libtiff's messages for one open file. Errors and warnings alike are kept
// rather than printed; while pixels are decoded, either one means the page
// is damaged (a truncated strip is only a warning for some codecs).
struct Diagnostics {
    std::string first;
    int count = 0;
    void clear() {
        first.clear();
        count = 0;
    }
};

int recordMessage(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* diagnostics = static_cast<Diagnostics*>(userData);
    if (diagnostics->count++ == 0) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        diagnostics->first = text;
        if (module != nullptr && *module != '\0') {
            diagnostics->first = std::string(module) + ": " + diagnostics->first;
        }
    }
    return 1; // handled: libtiff prints nothing
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// One open TIFF over memory with its diagnostics.
class OpenTiff {
public:
    OpenTiff(const uint8_t* data, size_t size) : file_{data, size} {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, recordMessage, &diagnostics_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, recordMessage, &diagnostics_);
        tif_.reset(TIFFClientOpenExt("page", "r", &file_, readBytes, writeNothing, seekBytes, closeNothing,
                                     sizeOf, mapBytes, unmapNothing, options));
        TIFFOpenOptionsFree(options);
    }
    TIFF* get() const { return tif_.get(); }
    Diagnostics& diagnostics() { return diagnostics_; }

private:
    MemoryFile file_;
    Diagnostics diagnostics_;
    std::unique_ptr<TIFF, TiffCloser> tif_;
};

int storedResolution(TIFF* tif) {
    float xres = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 1 || !(xres > 0) || xres > 1e6f) {
        return 0;
    }
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double perInch = unit == RESUNIT_CENTIMETER ? xres * kCentimetresPerInch : xres;
    return static_cast<int>(std::lround(perInch));
}

PageEntry describeDirectory(TIFF* tif) {
    PageEntry entry;
    entry.offset = TIFFCurrentDirOffset(tif);
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        entry.error = "the TIFF directory gives no usable image size";
    }
    entry.width = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
    entry.height = static_cast<int>(std::min<uint32_t>(height, INT32_MAX));
    entry.storedDpi = storedResolution(tif);
    return entry;
}

bool hasAlpha(TIFF* tif) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count > 0 && kinds != nullptr &&
           (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
}

std::string damaged(const Diagnostics& diagnostics) {
    return "the image data is damaged or cut short (" + diagnostics.first + ")";
}

} // namespace

struct TiffDocument {
    explicit TiffDocument(std::shared_ptr<const InputBytes> held)
        : bytes(std::move(held)), tif(bytes->data(), bytes->size()) {}

    std::shared_ptr<const InputBytes> bytes; // libtiff reads from them for as long as it lives
    // One handle for the whole file: it has seen every directory, so moving
    // to a page's directory finds its offset at once, where a fresh handle
    // would walk the chain from the first page.
    OpenTiff tif;
    std::mutex mutex; // a libtiff handle serves one thread at a time
};

std::shared_ptr<TiffDocument> openTiff(std::shared_ptr<const InputBytes> bytes, std::vector<PageEntry>& pages,
                                       std::string& error) {
    auto document = std::make_shared<TiffDocument>(std::move(bytes));
    TIFF* tif = document->tif.get();
    if (tif == nullptr) {
        error = "cannot read the TIFF directory (corrupt file)";
        return nullptr;
    }
    do {
        pages.push_back(describeDirectory(tif));
    } while (TIFFReadDirectory(tif) == 1);
    return document;
}

PixPtr readTiffPage(TiffDocument& document, const PageEntry& entry, std::string& error) {
    // Made before the handle is taken: other jobs wait only for the decoding.
    PixPtr pix(pixCreate(entry.width, entry.height, 32));
    if (!pix) {
        error = "not enough memory for the page";
        return nullptr;
    }
    auto* raster = reinterpret_cast<uint32_t*>(pixGetData(pix.get()));
    bool alpha = false;
    {
        const std::lock_guard<std::mutex> lock(document.mutex);
        OpenTiff& tif = document.tif;
        if (TIFFSetSubDirectory(tif.get(), entry.offset) != 1) {
            error = "cannot read the TIFF directory (corrupt file)";
            return nullptr;
        }
        char reason[1024] = "";
        if (TIFFRGBAImageOK(tif.get(), reason) != 1) {
            error = std::string("cannot decode the image (") + reason + ")";
            return nullptr;
        }
        // Only what the pixels' decoding says counts; the directory's notes
        // (unknown tags and the like) do not make a page damaged.
        tif.diagnostics().clear();
        const int ok = TIFFReadRGBAImageOriented(tif.get(), static_cast<uint32_t>(entry.width),
                                                 static_cast<uint32_t>(entry.height), raster,
                                                 ORIENTATION_TOPLEFT, /*stop on error*/ 1);
        if (ok != 1 || tif.diagnostics().count > 0) {
            error = tif.diagnostics().count > 0 ? damaged(tif.diagnostics())
                                                : "cannot decode the image (corrupt or unsupported variant)";
            return nullptr;
        }
        alpha = hasAlpha(tif.get());
    }
    // libtiff fills the raster as 0xAABBGGRR words, which this loop turns
    // into Leptonica's 0xRRGGBBAA in place.
    const size_t count = static_cast<size_t>(entry.width) * static_cast<size_t>(entry.height);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t abgr = raster[i];
        raster[i] = (TIFFGetR(abgr) << L_RED_SHIFT) | (TIFFGetG(abgr) << L_GREEN_SHIFT) |
                    (TIFFGetB(abgr) << L_BLUE_SHIFT) | (TIFFGetA(abgr) << L_ALPHA_SHIFT);
    }
    pixSetSpp(pix.get(), alpha ? 4 : 3);
    pixSetResolution(pix.get(), entry.storedDpi, entry.storedDpi);
    return pix;
}

} // namespace zevseg_tool
