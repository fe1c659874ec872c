/*
 * Opens a PDF, works out for each page which single image it shows, and later turns that image
 * into a Leptonica picture. openPdf runs first: it fills one PageEntry and one PdfImage per page
 * from dictionaries alone, so no pixels are decoded there. readPdfPage then takes the PdfImage at
 * the same index, pulls its bytes out of qpdf under the document's mutex and picks a decoder by
 * the image's filter: raw samples go through a colour space to pixels, fax data is wrapped as a
 * TIFF, JBIG2 goes to an outside program, and the rest goes to Leptonica. Exceptions from these
 * steps are turned into error text.
 */
#include "pdf_pages.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "process/run_program.h"
#include "process/temporary_files.h"
#include "tiff_pages.h"

namespace zevseg_tool {

namespace {

constexpr double kPointsPerInch = 72.0;

// How a page's single image is stored, read from its dictionary while the
// document is probed.
struct PdfImage {
    // A handle into the open document, not a copy of the data, so it is of use only while the QPDF
    // it came from is alive.
    QPDFObjectHandle stream;
    std::string filter; // the one image filter left after the general ones; empty for raw samples
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8;
};

// The one image a page shows, or why it shows none that the tool can read.
// Image masks (1-bit stencils, how many writers store a bilevel scan) are
// images here too, so the page's XObjects are looked at directly.
std::string findImage(QPDFPageObjectHelper& page, PdfImage& image) {
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    // When there are no resources this passes the non-dictionary on, so the test below fails and
    // the page is reported as holding 0 images.
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : resources;
    std::vector<QPDFObjectHandle> images;
    size_t others = 0;
    if (xobjects.isDictionary()) {
        for (const std::string& key : xobjects.getKeys()) {
            QPDFObjectHandle object = xobjects.getKey(key);
            if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
                images.push_back(object);
            } else {
                // Anything that is not an image, such as a form XObject, may draw on the page too.
                // Showing the image alone could then lose content, so even one such object makes
                // the page refused.
                ++others;
            }
        }
    }
    if (images.size() != 1 || others != 0) {
        std::string holds = std::to_string(images.size()) + (images.size() == 1 ? " image" : " images");
        if (others > 0) {
            holds += " and " + std::to_string(others) + (others == 1 ? " drawing" : " drawings");
        }
        return "the page is not a single image (it holds " + holds + ")";
    }
    image.stream = images.front();
    QPDFObjectHandle dict = image.stream.getDict();
    QPDFObjectHandle width = dict.getKey("/Width");
    QPDFObjectHandle height = dict.getKey("/Height");
    // The upper bound keeps the conversion to int below exact, and the lower bound keeps zero and
    // negative sizes away from the row arithmetic in samplesToPix.
    if (!width.isInteger() || !height.isInteger() || width.getIntValue() < 1 || height.getIntValue() < 1 ||
        width.getIntValue() > INT32_MAX || height.getIntValue() > INT32_MAX) {
        return "the page's image gives no usable size";
    }
    image.width = width.getIntValueAsInt();
    image.height = height.getIntValueAsInt();
    QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
    image.bitsPerComponent = bits.isInteger() ? bits.getIntValueAsInt() : 1; // image masks have none

    std::vector<std::string> filters;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isName()) {
        filters.push_back(filter.getName());
    } else if (filter.isArray()) {
        for (QPDFObjectHandle item : filter.getArrayAsVector()) {
            filters.push_back(item.isName() ? item.getName() : "");
        }
    }
    static const std::string kImageFilters[] = {"/DCTDecode", "/JPXDecode", "/CCITTFaxDecode",
                                                "/JBIG2Decode"};
    // An image filter is accepted only when it stands alone, because readPdfPage fetches such a
    // stream raw and an outer filter would still be in place. So [/FlateDecode /DCTDecode] is
    // refused, while [/ASCII85Decode /FlateDecode] passes with image.filter left empty and is
    // undone by qpdf.
    for (size_t i = 0; i < filters.size(); ++i) {
        if (std::find(std::begin(kImageFilters), std::end(kImageFilters), filters[i]) ==
            std::end(kImageFilters)) {
            continue;
        }
        if (filters.size() != 1) {
            return "the page's image is coded with " + filters[i] +
                   " inside other filters, which the tool does not "
                   "unwrap";
        }
        image.filter = filters[i];
    }
    return {};
}

// Divides the image's pixels by the page's width in inches, taking the image to span the whole
// media box. An A4 page 595 points wide is 8.26 inches, so 2480 pixels give 300 dpi. Returns 0,
// the value for an unknown resolution, when the box is missing or malformed.
int pageDpi(QPDFPageObjectHelper& page, int imageWidth) {
    QPDFObjectHandle box = page.getMediaBox();
    if (!box.isArray() || box.getArrayNItems() != 4) {
        return 0;
    }
    double corners[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle value = box.getArrayItem(i);
        if (!value.isNumber()) {
            return 0;
        }
        corners[i] = value.getNumericValue();
    }
    // A PDF rectangle may name its corners in either order, so only the distance between them
    // counts.
    const double points = std::fabs(corners[2] - corners[0]);
    // Written as a negation so that a NaN is turned away along with a zero width, before the
    // division.
    if (!(points > 0)) {
        return 0;
    }
    return static_cast<int>(std::lround(imageWidth / (points / kPointsPerInch)));
}

// A TIFF of one strip around a CCITT fax stream, so that libtiff's decoder
// (with its checks for damaged data) reads it.
std::vector<uint8_t> faxAsTiff(const std::string& coded, QPDFObjectHandle params, int width, int height,
                               bool inverted) {
    // Both lookups accept a params object that is not a dictionary, which is what a stream without
    // /DecodeParms gives, and then fall back to the default.
    auto integer = [&](const char* key, int fallback) {
        QPDFObjectHandle value = params.isDictionary() ? params.getKey(key) : QPDFObjectHandle::newNull();
        return value.isInteger() ? value.getIntValueAsInt() : fallback;
    };
    auto flag = [&](const char* key) {
        QPDFObjectHandle value = params.isDictionary() ? params.getKey(key) : QPDFObjectHandle::newNull();
        return value.isBool() && value.getBoolValue();
    };
    const int k = integer("/K", 0);
    const int columns = integer("/Columns", width);
    // A /Rows of 0 means that the height is not stated there, so the image's own height is used.
    const int rows = integer("/Rows", height) > 0 ? integer("/Rows", height) : height;
    // Black runs are black unless exactly one of BlackIs1 and a [1 0]
    // decode array turns them round.
    const bool whiteIsZero = flag("/BlackIs1") == inverted;

    constexpr uint16_t kShort = 3;
    constexpr uint16_t kLong = 4;
    constexpr uint16_t kCompressionGroup3 = 3;
    constexpr uint16_t kCompressionGroup4 = 4;
    constexpr uint32_t kT4TwoDimensional = 1;
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t value;
    };
    // Must equal the number of entries pushed below: nine fixed ones, plus T4Options for mixed
    // Group 3 data. The strip's offset is computed from it before the entries exist.
    const uint32_t entryCount = k > 0 ? 10 : 9;
    // The strip follows the 8-byte header, the 2-byte entry count, 12 bytes for each entry and the
    // 4-byte link to the next directory. With 9 entries that is 8 + 2 + 108 + 4 = 122, with 10 it
    // is 134. Any change to the layout written below has to be made here too.
    const uint32_t dataAt = 8 + 2 + 12 * entryCount + 4;
    // TIFF wants directory entries in ascending tag order, which is why tag 292 can simply be
    // appended after 279. /K picks the coding: below 0 is Group 4, 0 is one-dimensional Group 3,
    // above 0 is Group 3 with two-dimensional lines. RowsPerStrip equals the height, so the whole
    // stream is one strip.
    std::vector<Entry> entries = {
        {256, kLong, static_cast<uint32_t>(columns)},
        {257, kLong, static_cast<uint32_t>(rows)},
        {258, kShort, 1},
        {259, kShort, k < 0 ? kCompressionGroup4 : kCompressionGroup3},
        {262, kShort, whiteIsZero ? 0u : 1u},
        {273, kLong, dataAt},
        {277, kShort, 1},
        {278, kLong, static_cast<uint32_t>(rows)},
        {279, kLong, static_cast<uint32_t>(coded.size())},
    };
    if (k > 0) {
        entries.push_back({292, kLong, kT4TwoDimensional});
    }
    // Little-endian mark, the TIFF number 42, and the offset 8 of the only directory, which starts
    // right after this header.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        tiff.push_back(static_cast<uint8_t>(v));
        tiff.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    put16(entryCount);
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        // Each entry holds a single value, so it fits in the entry's own four bytes and needs no
        // separate offset.
        put32(1);
        put32(e.value); // a SHORT sits in the low half, little-endian
    }
    // A zero link ends the list of directories; the coded data must come directly after it to sit
    // at dataAt.
    put32(0);
    tiff.insert(tiff.end(), coded.begin(), coded.end());
    return tiff;
}

// Compares only the first pair of /Decode: [1 0] gives true, while [0 1] or no array at all gives
// false.
bool decodeInverted(QPDFObjectHandle dict) {
    QPDFObjectHandle decode = dict.getKey("/Decode");
    return decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
           decode.getArrayItem(1).isNumber() &&
           decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
}

// The colours a raw sample stream stands for: each pixel's components,
// expanded to RGB through the colour space.
struct ColourSpace {
    int components = 1;
    std::vector<uint8_t> palette; // RGB triples for an indexed space
    int paletteBase = 3;          // components of the palette's base space
};

// Fills `out` from a colour space given as a name or as an array, and returns false for families
// it does not handle. On success `components` is 1, 3 or 4, which toRgbTriple and the four-element
// buffers in samplesToPix depend on. An indexed space calls this again for its base.
bool readColourSpace(QPDFObjectHandle space, ColourSpace& out) {
    if (space.isName()) {
        const std::string name = space.getName();
        if (name == "/DeviceGray" || name == "/CalGray") {
            out.components = 1;
        } else if (name == "/DeviceRGB" || name == "/CalRGB") {
            out.components = 3;
        } else if (name == "/DeviceCMYK") {
            out.components = 4;
        } else {
            return false;
        }
        return true;
    }
    if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) {
        return false;
    }
    const std::string family = space.getArrayItem(0).getName();
    if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
        // The profile itself is not applied; only its number of components is used, and the
        // samples are then treated as plain grey, RGB or CMYK. A missing /N becomes 0 and is
        // refused by the next line.
        QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
        out.components = n.isInteger() ? n.getIntValueAsInt() : 0;
        return out.components == 1 || out.components == 3 || out.components == 4;
    }
    if (family == "/CalGray" || family == "/CalRGB") {
        out.components = family == "/CalGray" ? 1 : 3;
        return true;
    }
    if ((family == "/Indexed" || family == "/I") && space.getArrayNItems() == 4) {
        ColourSpace base;
        // A base that is itself indexed is refused, because palette entries are turned into RGB in
        // one step.
        if (!readColourSpace(space.getArrayItem(1), base) || !base.palette.empty()) {
            return false;
        }
        QPDFObjectHandle lookup = space.getArrayItem(3);
        std::string table;
        if (lookup.isString()) {
            table = lookup.getStringValue();
        } else if (lookup.isStream()) {
            std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_generalized);
            table.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        } else {
            return false;
        }
        // Each pixel stores one index, whatever the base has; the base's count goes to paletteBase
        // and sets the length of a palette entry.
        out.components = 1;
        out.paletteBase = base.components;
        out.palette.assign(table.begin(), table.end());
        return true;
    }
    return false;
}

// One colour of `components` values (grey, RGB or CMYK) as RGB.
void toRgbTriple(int components, const uint8_t* c, uint8_t* rgb) {
    if (components == 1) {
        rgb[0] = rgb[1] = rgb[2] = c[0];
    } else if (components == 4) {
        for (int i = 0; i < 3; ++i) {
            // Ink and black add up and are capped at full cover: 100 with black 50 gives 105, and
            // 200 with black 100 is capped at 255 and gives 0.
            rgb[i] = static_cast<uint8_t>(255 - std::min(255, c[i] + c[3]));
        }
    } else {
        std::memcpy(rgb, c, 3);
    }
}

// Raw samples into a Leptonica image: 1-bit grey stays 1 bit, everything
// else becomes 32-bit RGB.
PixPtr samplesToPix(const Buffer& data, const PdfImage& image, const ColourSpace& space, bool inverted,
                    std::string& error) {
    const int bits = image.bitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        error =
            "the page's image has " + std::to_string(bits) + " bits a sample, which the tool does not read";
        return nullptr;
    }
    // PDF rows start on a byte boundary, so the bits are rounded up: 10 pixels of 3 one-bit
    // components are 30 bits and take 4 bytes.
    const size_t rowBytes = (static_cast<size_t>(image.width) * space.components * bits + 7) / 8;
    // The loops below index the buffer without further checks and rely on this test for every row
    // being present. Surplus bytes at the end are accepted.
    if (data.getSize() < rowBytes * static_cast<size_t>(image.height)) {
        error = "the page's image data is cut short (" + std::to_string(data.getSize()) + " of " +
                std::to_string(rowBytes * static_cast<size_t>(image.height)) + " bytes)";
        return nullptr;
    }
    const uint8_t* samples = data.getBuffer();
    if (bits == 1 && space.components == 1 && space.palette.empty()) {
        PixPtr pix(pixCreate(image.width, image.height, 1));
        if (!pix) {
            error = "not enough memory for the page";
            return nullptr;
        }
        // PDF grey has 0 for black, Leptonica's 1-bit images 1 for black.
        const uint8_t flip = inverted ? 0x00 : 0xff;
        for (int y = 0; y < image.height; ++y) {
            l_uint32* line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
            const uint8_t* row = samples + rowBytes * static_cast<size_t>(y);
            for (size_t b = 0; b < rowBytes; ++b) {
                // Leptonica keeps pixels in 32-bit words with the leftmost in the high bits, so
                // the macro places each byte correctly whatever the machine's byte order, which a
                // plain memcpy would not.
                SET_DATA_BYTE(line, static_cast<int>(b), row[b] ^ flip);
            }
        }
        // The last byte of a row may reach past the width, and the flip can turn its padding into
        // ink. At a width of 10, six such bits are cleared here.
        pixSetPadBits(pix.get(), 0);
        return pix;
    }
    PixPtr pix(pixCreate(image.width, image.height, 32));
    if (!pix) {
        error = "not enough memory for the page";
        return nullptr;
    }
    // Largest value of a sample as it is used: 1, 3, 15 or 255. 16-bit samples count as 8-bit
    // ones, since only their high byte is read.
    const int maxSample = (1 << std::min(bits, 8)) - 1;
    // Counts whole entries only; a partial one at the end of the table is dropped by the division.
    const size_t paletteEntries = space.palette.size() / static_cast<size_t>(space.paletteBase);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = samples + rowBytes * static_cast<size_t>(y);
        l_uint32* line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
        // Bit position within the row. It starts again at 0 for each row because `row` already
        // skips the padding of the one before.
        size_t bit = 0;
        for (int x = 0; x < image.width; ++x) {
            uint8_t c[4] = {0, 0, 0, 0};
            for (int i = 0; i < space.components; ++i, bit += static_cast<size_t>(bits)) {
                unsigned value = 0;
                if (bits == 16) {
                    value = row[bit / 8]; // the high byte
                } else if (bits == 8) {
                    value = row[bit / 8];
                } else {
                    // Samples are packed from the high bits down. With 2 bits a sample and bit at
                    // 4, the shift is 8 - 2 - 4 = 2, which brings the third sample of the byte to
                    // the bottom.
                    value = (row[bit / 8] >> (8 - bits - bit % 8)) & static_cast<unsigned>(maxSample);
                }
                // A palette index must stay as stored, whereas a colour value is stretched to
                // 0..255: a 4-bit 5 remains 5 as an index but becomes 5 * 255 / 15 = 85 as grey.
                if (!space.palette.empty()) {
                    c[i] = static_cast<uint8_t>(value);
                } else {
                    const unsigned scaled =
                        bits >= 8 ? value : value * 255 / static_cast<unsigned>(maxSample);
                    c[i] = static_cast<uint8_t>(inverted && space.components == 1 ? 255 - scaled : scaled);
                }
            }
            uint8_t rgb[3] = {0, 0, 0};
            if (!space.palette.empty()) {
                // An index past the end of the table takes the last entry instead of reading
                // outside it. A table too short for even one entry leaves `base` at zeros.
                const size_t entry = std::min<size_t>(c[0], paletteEntries == 0 ? 0 : paletteEntries - 1);
                uint8_t base[4] = {0, 0, 0, 0};
                if (paletteEntries > 0) {
                    std::memcpy(base, &space.palette[entry * static_cast<size_t>(space.paletteBase)],
                                static_cast<size_t>(space.paletteBase));
                }
                toRgbTriple(space.paletteBase, base, rgb);
            } else {
                toRgbTriple(space.components, c, rgb);
            }
            line[x] = (static_cast<l_uint32>(rgb[0]) << L_RED_SHIFT) |
                      (static_cast<l_uint32>(rgb[1]) << L_GREEN_SHIFT) |
                      (static_cast<l_uint32>(rgb[2]) << L_BLUE_SHIFT);
        }
    }
    pixSetSpp(pix.get(), 3);
    return pix;
}

} // namespace

struct PdfDocument {
    explicit PdfDocument(std::shared_ptr<const InputBytes> held) : bytes(std::move(held)) {}

    // Declared before `qpdf` so that it is destroyed after it; swapping the two would free the
    // bytes while the parser still refers to them.
    std::shared_ptr<const InputBytes> bytes; // qpdf reads from them for as long as it lives
    QPDF qpdf;
    // Kept in step with the `pages` list that openPdf fills, so one index serves both; a page with
    // an error still has its slot.
    std::vector<PdfImage> images; // one per page
    std::mutex mutex;             // qpdf is not safe to use from several threads at once
};

bool looksLikePdf(const uint8_t* data, size_t size) {
    static constexpr char kMagic[] = "%PDF-";
    return size >= sizeof kMagic - 1 && std::memcmp(data, kMagic, sizeof kMagic - 1) == 0;
}

// Expects `pages` to be empty on entry, since its positions must match document->images. When null
// is returned, `pages` may already hold some entries.
std::shared_ptr<PdfDocument> openPdf(std::shared_ptr<const InputBytes> bytes, std::vector<PageEntry>& pages,
                                     std::string& error) {
    auto document = std::make_shared<PdfDocument>(bytes);
    try {
        // Set before the file is parsed, so that qpdf's warnings about that step do not reach
        // stderr either.
        document->qpdf.setSuppressWarnings(true);
        document->qpdf.processMemoryFile("input", reinterpret_cast<const char*>(bytes->data()),
                                         bytes->size());
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(document->qpdf).getAllPages();
        for (QPDFPageObjectHelper& page : all) {
            PageEntry entry;
            PdfImage image;
            // The inner handler confines a broken page to its own entry, so the remaining pages
            // can still be read; the outer one is for failures of the document as a whole.
            try {
                entry.error = findImage(page, image);
                if (entry.error.empty()) {
                    entry.width = image.width;
                    entry.height = image.height;
                    entry.storedDpi = pageDpi(page, image.width);
                }
            } catch (const std::exception& e) {
                entry.error = std::string("cannot read the page (") + e.what() + ")";
            }
            // Both lists grow on every turn, also after an error, or later pages would be paired
            // with the wrong image.
            pages.push_back(entry);
            document->images.push_back(image);
        }
    } catch (const std::exception& e) {
        error = std::string("cannot read the PDF (") + e.what() + ")";
        return nullptr;
    }
    if (pages.empty()) {
        error = "the PDF has no pages";
        return nullptr;
    }
    return document;
}

// JBIG2 images are decoded by the jbig2dec program: the page's segments,
// and the document's global segments when the image has them, go to it as
// files and the bitmap comes back as a 1-bit PNG (ink black).
PixPtr decodeJbig2(const std::string& coded, const std::string& globals, const PdfImage& image, bool inverted,
                   std::string& error) {
    try {
        const zevseg::mrc::ScratchFolder scratch;
        const auto save = [](const std::string& path, const std::string& bytes) {
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // The flush pushes buffered bytes out before the result is taken, so a full disk is
            // noticed here and not as a puzzling decoder failure.
            return static_cast<bool>(out.flush());
        };
        std::vector<std::string> command = {
            "jbig2dec", "-q", "-e", "-t", "png", "-o", scratch.file("page.png")};
        // When there are global segments, their file has to come before the page's on the command
        // line, because the page's segments refer to them.
        if (!globals.empty()) {
            command.push_back(scratch.file("globals.jb2"));
            if (!save(command.back(), globals)) {
                error = "cannot write the page's JBIG2 image for its decoder";
                return nullptr;
            }
        }
        command.push_back(scratch.file("page.jb2"));
        if (!save(command.back(), coded)) {
            error = "cannot write the page's JBIG2 image for its decoder";
            return nullptr;
        }
        if (const std::string failed = zevseg::mrc::runProgram(command); !failed.empty()) {
            error = "cannot decode the page's JBIG2 image (" + failed + "; the jbig2dec program decodes it)";
            return nullptr;
        }
        PixPtr pix(pixRead(scratch.file("page.png").c_str()));
        // The bitmap comes from another program, so its depth and size are compared with the
        // dictionary, which is what the page was announced with in its PageEntry.
        if (!pix || pixGetDepth(pix.get()) != 1 || pixGetWidth(pix.get()) != image.width ||
            pixGetHeight(pix.get()) != image.height) {
            error = "the page's JBIG2 image does not decode to its stated size";
            return nullptr;
        }
        if (inverted) {
            pixInvert(pix.get(), pix.get());
        }
        return pix;
    } catch (const std::exception& e) {
        error = std::string("cannot decode the page's JBIG2 image (") + e.what() + ")";
        return nullptr;
    }
}

// Works in two stages: the block under the lock copies out the bytes and settings, then the
// decoder chosen by image.filter runs on them. On failure it returns null with `error` set;
// `error` should be empty on entry, as the last check here tests it.
PixPtr readPdfPage(PdfDocument& document, int index, std::string& error) {
    PdfImage image;
    std::shared_ptr<Buffer> data;
    ColourSpace space;
    bool inverted = false;
    QPDFObjectHandle faxParams;
    std::string jbig2Globals;
    try {
        // Held only to the end of this block, so the slow pixel decoding does not make other jobs
        // wait.
        const std::lock_guard<std::mutex> lock(document.mutex);
        // The checked access throws for an index out of range, and the handler below turns that
        // into an error message.
        image = document.images.at(static_cast<size_t>(index));
        QPDFObjectHandle dict = image.stream.getDict();
        inverted = decodeInverted(dict);
        if (image.filter.empty()) {
            QPDFObjectHandle mask = dict.getKey("/ImageMask");
            // A stencil mask has no colour space. `space` then keeps its default of one component
            // without a palette, which sends 1-bit data down the bilevel path of samplesToPix.
            const bool isMask = mask.isBool() && mask.getBoolValue();
            if (!isMask && !readColourSpace(dict.getKey("/ColorSpace"), space)) {
                error = "the page's image has a colour space the tool does not read";
                return nullptr;
            }
            // Here qpdf undoes the general filters such as Flate and returns plain samples; the
            // other branch keeps the data coded for its own decoder.
            data = image.stream.getStreamData(qpdf_dl_generalized);
        } else {
            data = image.stream.getRawStreamData();
            faxParams = dict.getKey("/DecodeParms");
            // /DecodeParms may be an array parallel to /Filter. Only one filter can be present in
            // this branch, so a one-element array is unwrapped to its dictionary.
            if (faxParams.isArray() && faxParams.getArrayNItems() == 1) {
                faxParams = faxParams.getArrayItem(0);
            }
            if (image.filter == "/JBIG2Decode" && faxParams.isDictionary()) {
                QPDFObjectHandle globals = faxParams.getKey("/JBIG2Globals");
                if (globals.isStream()) {
                    const std::shared_ptr<Buffer> bytes = globals.getRawStreamData();
                    jbig2Globals.assign(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
                }
            }
        }
    } catch (const std::exception& e) {
        error = std::string("cannot read the page's image (") + e.what() + ")";
        return nullptr;
    }

    if (image.filter.empty()) {
        return samplesToPix(*data, image, space, inverted, error);
    }
    const uint8_t* coded = data->getBuffer();
    const size_t size = data->getSize();
    if (image.filter == "/JBIG2Decode") {
        return decodeJbig2(std::string(reinterpret_cast<const char*>(coded), size), jbig2Globals, image,
                           inverted, error);
    }
    if (image.filter == "/CCITTFaxDecode") {
        std::vector<PageEntry> pages;
        std::string tiffError;
        const std::shared_ptr<TiffDocument> tiff =
            openTiff(bytesOf(faxAsTiff(std::string(reinterpret_cast<const char*>(coded), size), faxParams,
                                       image.width, image.height, inverted)),
                     pages, tiffError);
        // The null test has to come first: openTiff's page list is looked at only once a document
        // came back.
        if (!tiff || !pages[0].error.empty()) {
            error = "cannot decode the page's fax image";
            return nullptr;
        }
        return readTiffPage(*tiff, pages[0], error);
    }
    l_int32 warnings = 0;
    // JPEG has its own call because that one reports a warning count; 0 and 1 ask for no colour
    // map and full size. Other data, such as JPEG 2000, is recognised by Leptonica from its bytes.
    PIX* pix = image.filter == "/DCTDecode" ? pixReadMemJpeg(coded, size, 0, 1, &warnings, 0)
                                            : pixReadMem(coded, size);
    // The JPEG library fills in missing data and merely warns, so a cut-off scan would otherwise
    // pass as a good page with a blank part.
    if (pix != nullptr && warnings > 0) {
        pixDestroy(&pix);
        error = "the image data is damaged or cut short (the JPEG decoder warned)";
    }
    // pixDestroy set the pointer to null, so a warned JPEG gets here too; testing `error` keeps
    // its more exact message.
    if (pix == nullptr && error.empty()) {
        error = "cannot decode the page's image";
    }
    return PixPtr(pix);
}

} // namespace zevseg_tool
