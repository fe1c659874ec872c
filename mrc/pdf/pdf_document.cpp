#include "pdf_document.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "process/temporary_files.h"

namespace zevseg::mrc {
namespace {

// Every image is drawn this fraction of a page pixel inside its box on each
// side: an edge exactly on a pixel boundary is drawn one pixel too large by
// some renderers, while an edge a little inside still covers the boundary
// pixel wholly under every rule renderers use (centre or any touch).
constexpr double kInsetPixels = 1.0 / 64;
// PDF user space has 72 units to the inch, so at 300 dpi one page pixel is 0.24 units.
constexpr double kPointsPerInch = 72.0;

// Fixed-point text with trailing zeros dropped: the content stream's bytes
// depend on nothing but the value.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    std::string out = text;
    // The decimal separator stops the loop, so zeros of the whole part survive: "100.00000"
    // becomes "100." here and "100" below.
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    // A tiny negative value rounds to "-0.00000" and is trimmed to "-0"; it must read the same as
    // zero.
    return out == "-0" ? "0" : out;
}

// A page side in points a little below its exact size: a renderer takes
// a page's pixels as its size in points times dpi / 72 rounded up,
// so a side written even 0.00001 pt above its exact value (or landing there
// in floating point) gains a whole row or column. Between half and one
// and a half of the last written digit below, it renders to exactly its
// pixels at the page's dpi; the images, inset, still cover it.
std::string sideBelow(int pixels, double pointsPerPixel) {
    constexpr double kDigits = 1e5; // as number() writes them
    return number((std::floor(pixels * pointsPerPixel * kDigits - 0.5)) / kDigits);
}

// Sets the fill colour, which is what a stencil paints with. Levels 0 to 255 map to 0 to 1: 51
// gives 0.2.
std::string colourOperator(const Rgb& colour) {
    return number(colour.red / 255.0) + " " + number(colour.green / 255.0) + " " +
           number(colour.blue / 255.0) + " rg\n";
}

// qpdf expects the leading slash as part of the name, so callers pass it.
QPDFObjectHandle name(const char* text) { return QPDFObjectHandle::newName(text); }

std::string asString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool consistent(const CodedPage& page) {
    const auto inside = [&](int left, int top, int width, int height) {
        return width > 0 && height > 0 && left >= 0 && top >= 0 && left <= page.width - width &&
               top <= page.height - height;
    };
    if (page.width <= 0 || page.height <= 0 || page.dpi <= 0) {
        return false;
    }
    for (const CodedPicture& picture : page.pictures) {
        const bool inked = !picture.coverage.bytes.empty();
        if (!inside(picture.left, picture.top, picture.width, picture.height) ||
            picture.image.bytes.empty() == !inked ||
            (inked &&
             (picture.coverage.width != picture.width || picture.coverage.height != picture.height))) {
            return false;
        }
    }
    for (const CodedFlat& flat : page.flats) {
        if (!inside(flat.left, flat.top, flat.width, flat.height) || flat.mask.bytes.empty()) {
            return false;
        }
    }
    for (const CodedText& layer : page.text) {
        if (layer.mask.width != page.width || layer.mask.height != page.height || layer.mask.bytes.empty()) {
            return false;
        }
    }
    return true;
}

} // namespace

struct PdfDocument::State {
    PdfSettings settings;
    QPDF pdf;
    int pages = 0;
    bool finished = false;

    // The width and height are those of the coded image, not of its box; the drawing matrix
    // stretches it, so a layer may be coded at a lower resolution than the page.
    QPDFObjectHandle imageStream(const CodedImage& image) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        stream.replaceStreamData(asString(image.bytes), name("/DCTDecode"), QPDFObjectHandle::newNull());
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", name("/XObject"));
        dict.replaceKey("/Subtype", name("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
        dict.replaceKey("/ColorSpace", name(image.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        // Scaled-down layers are drawn smoothed: renderers then agree more
        // closely (PSNR between poppler's and mupdf's renderings of the real
        // pages up by 0.7 to 2.6 dB).
        dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
        return stream;
    }

    // A stencil whose set bits paint (as an /ImageMask) or let the image
    // through (as an image's /Mask).
    QPDFObjectHandle maskStream(const CodedMask& mask) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        // Both filters decode a set bit as a black pixel, a 0 sample, which a
        // stencil paints with its default /Decode [0 1].
        if (mask.codec == MaskCodec::G4) {
            QPDFObjectHandle parameters = QPDFObjectHandle::newDictionary();
            // A negative /K selects pure two-dimensional Group 4 coding. /Columns has to be given,
            // because the filter otherwise assumes 1728 pixels a row.
            parameters.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
            parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(mask.width));
            parameters.replaceKey("/Rows", QPDFObjectHandle::newInteger(mask.height));
            stream.replaceStreamData(asString(mask.bytes), name("/CCITTFaxDecode"), parameters);
        } else {
            stream.replaceStreamData(asString(mask.bytes), name("/JBIG2Decode"), QPDFObjectHandle::newNull());
        }
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", name("/XObject"));
        dict.replaceKey("/Subtype", name("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(mask.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(mask.height));
        dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
        return stream;
    }

    // One pixel of the ink, drawn over the box through the coverage as its
    // soft mask (the mask keeps its own resolution).
    QPDFObjectHandle inkStream(const CodedPicture& picture) {
        QPDFObjectHandle mask = QPDFObjectHandle::newStream(&pdf);
        mask.replaceStreamData(asString(picture.coverage.bytes), name("/FlateDecode"),
                               QPDFObjectHandle::newNull());
        QPDFObjectHandle maskDict = mask.getDict();
        maskDict.replaceKey("/Type", name("/XObject"));
        maskDict.replaceKey("/Subtype", name("/Image"));
        maskDict.replaceKey("/Width", QPDFObjectHandle::newInteger(picture.coverage.width));
        maskDict.replaceKey("/Height", QPDFObjectHandle::newInteger(picture.coverage.height));
        maskDict.replaceKey("/ColorSpace", name("/DeviceGray"));
        maskDict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(picture.coverage.bits));
        const char ink[3] = {static_cast<char>(picture.ink.red), static_cast<char>(picture.ink.green),
                             static_cast<char>(picture.ink.blue)};
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, std::string(ink, sizeof ink));
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", name("/XObject"));
        dict.replaceKey("/Subtype", name("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(1));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(1));
        dict.replaceKey("/ColorSpace", name("/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        dict.replaceKey("/SMask", mask);
        return stream;
    }

    void addPage(const CodedPage& page) {
        const double scale = kPointsPerInch / page.dpi;
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        std::string content;
        int next = 0;
        // Draws `object` into the box (page pixels, top-left origin), inset.
        const auto draw = [&](QPDFObjectHandle object, int left, int top, int width, int height,
                              const std::string& before) {
            const std::string key = "/Im" + std::to_string(next++);
            xobjects.replaceKey(key, object);
            const double x = (left + kInsetPixels) * scale;
            const double y = (page.height - top - height + kInsetPixels) * scale;
            const double w = (width - 2 * kInsetPixels) * scale;
            const double h = (height - 2 * kInsetPixels) * scale;
            content += "q\n" + before + number(w) + " 0 0 " + number(h) + " " + number(x) + " " + number(y) +
                       " cm\n" + key + " Do\nQ\n";
        };
        if (!page.background.bytes.empty()) {
            draw(imageStream(page.background), 0, 0, page.width, page.height, "");
        }
        for (const CodedPicture& picture : page.pictures) {
            if (!picture.coverage.bytes.empty()) {
                draw(inkStream(picture), picture.left, picture.top, picture.width, picture.height, "");
                continue;
            }
            QPDFObjectHandle image = imageStream(picture.image);
            if (!picture.clip.bytes.empty()) {
                image.getDict().replaceKey("/Mask", maskStream(picture.clip));
            }
            draw(image, picture.left, picture.top, picture.width, picture.height, "");
        }
        for (const CodedFlat& flat : page.flats) {
            draw(maskStream(flat.mask), flat.left, flat.top, flat.width, flat.height,
                 colourOperator(flat.colour));
        }
        for (const CodedText& layer : page.text) {
            if (layer.colours.bytes.empty()) {
                draw(maskStream(layer.mask), 0, 0, page.width, page.height, colourOperator(layer.colour));
            } else {
                QPDFObjectHandle image = imageStream(layer.colours);
                image.getDict().replaceKey("/Mask", maskStream(layer.mask));
                draw(image, 0, 0, page.width, page.height, "");
            }
        }

        QPDFObjectHandle mediaBox = QPDFObjectHandle::newArray();
        mediaBox.appendItem(QPDFObjectHandle::newInteger(0));
        mediaBox.appendItem(QPDFObjectHandle::newInteger(0));
        mediaBox.appendItem(QPDFObjectHandle::parse(sideBelow(page.width, scale)));
        mediaBox.appendItem(QPDFObjectHandle::parse(sideBelow(page.height, scale)));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
        pageObject.replaceKey("/Type", name("/Page"));
        pageObject.replaceKey("/MediaBox", mediaBox);
        pageObject.replaceKey("/Resources", resources);
        pageObject.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageObject)), false);
        ++pages;
    }

    // Has to run before write(). Both finish methods share it, so a file and a memory copy are
    // written with the same settings.
    void configure(QPDFWriter& writer) const {
        writer.setDeterministicID(true);
        writer.setObjectStreamMode(qpdf_o_generate);
        // Content streams are compressed; the coded images keep their bytes.
        writer.setCompressStreams(true);
        // This level decodes general-purpose filters such as Flate, but not DCT, JBIG2 or CCITT.
        writer.setDecodeLevel(qpdf_dl_generalized);
        writer.setLinearization(settings.linearize);
    }
};

PdfDocument::PdfDocument(const PdfSettings& settings) : state_(std::make_unique<State>()) {
    state_->settings = settings;
    // Gives the QPDF object a valid empty document, which must exist before streams and pages are
    // added to it.
    state_->pdf.emptyPDF();
}

// Defined here, where State is complete; the unique_ptr could not delete it from the header.
PdfDocument::~PdfDocument() = default;

bool PdfDocument::addPage(const CodedPage& page) {
    if (state_->finished || !consistent(page)) {
        return false;
    }
    try {
        state_->addPage(page);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int PdfDocument::pageCount() const { return state_->pages; }

bool PdfDocument::finishFile(const std::string& path) {
    if (state_->finished) {
        return false;
    }
    state_->finished = true;
    return replaceFile(path,
                       [&](std::FILE* file) {
                           try {
                               QPDFWriter writer(state_->pdf, path.c_str(), file, false);
                               state_->configure(writer);
                               writer.write();
                               return std::string();
                           } catch (const std::exception& error) {
                               return std::string(error.what());
                           }
                       })
        .empty();
}

bool PdfDocument::finishMemory(std::vector<uint8_t>& bytes) {
    if (state_->finished) {
        return false;
    }
    state_->finished = true;
    try {
        QPDFWriter writer(state_->pdf);
        // Memory output must be chosen before write(), and the buffer can be fetched only after
        // it.
        writer.setOutputMemory();
        state_->configure(writer);
        writer.write();
        // getBuffer() hands ownership to the caller, hence the unique_ptr. The caller's vector is
        // not touched until writing has succeeded.
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        bytes.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zevseg::mrc
