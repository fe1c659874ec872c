/*
 * Turns a page's layers into JPEG and mask streams and adds up their sizes. codePage checks each
 * layer's placement before coding it through codeImage or codeMask, and gives up on the whole page
 * at the first failure, so a caller gets a complete page or nothing. Optional parts that are
 * absent stay default-built with empty bytes, which layerBytes counts as 0.
 */
#include "coded_page.h"

#include "codec/g4_coder.h"
#include "jbig2/jbig2_generic.h"

namespace zevseg::mrc {
namespace {

// Subtracting the size from the page's avoids the overflow that left + width could cause. On a
// page 100 wide, a box 30 wide may start at 70 at most; one wider than the page makes the limit
// negative, which left >= 0 then rules out.
bool insidePage(const MrcPage& page, int left, int top, int width, int height) {
    return width > 0 && height > 0 && left >= 0 && top >= 0 && left <= page.width - width &&
           top <= page.height - height;
}

// Quality 0 is chosen for the image: over the stencil's pixels when there is one.
std::optional<CodedImage> codeImage(const RgbImage& image, const JpegSettings& settings,
                                    double reductionMse = 0, const Bitmap* stencil = nullptr) {
    // Work on a copy: the same settings serve several layers, and a quality chosen for one image
    // must not carry over to the next.
    JpegSettings chosen = settings;
    if (chosen.quality == 0) {
        chosen.quality = chooseJpegQuality(image, settings.chroma, kChosenPicturePsnr, reductionMse, stencil);
    }
    JpegStream stream = encodeJpeg(image, chosen);
    if (stream.bytes.empty()) {
        return std::nullopt;
    }
    return CodedImage{image.width, image.height, stream.components, std::move(stream.bytes)};
}

std::optional<CodedMask> codeMask(const Bitmap& bitmap, MaskCodec codec) {
    // The bits must cover every row before a coder gets the bitmap; the product is taken in size_t
    // so that a large mask does not overflow int.
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.bits.size() < static_cast<size_t>(bitmap.rowBytes()) * bitmap.height) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes = codec == MaskCodec::Jbig2 ? encodeJbig2Generic(bitmap) : encodeG4(bitmap);
    if (bytes.empty()) {
        return std::nullopt;
    }
    return CodedMask{bitmap.width, bitmap.height, codec, std::move(bytes)};
}

bool isEmpty(const Bitmap& bitmap) { return bitmap.width == 0 || bitmap.height == 0; }

} // namespace

// Merged page-wide masks code to 0.63-0.85 of G4's bytes in JBIG2.
MaskCodec defaultMaskCodec() { return MaskCodec::Jbig2; }

std::optional<CodedPage> codePage(const MrcPage& page, const CodingSettings& settings) {
    if (page.width <= 0 || page.height <= 0 || page.dpi <= 0) {
        return std::nullopt;
    }
    CodedPage coded;
    coded.width = page.width;
    coded.height = page.height;
    coded.dpi = page.dpi;
    // A page without a background is valid and keeps an empty one.
    if (page.background.width > 0) {
        auto background = codeImage(page.background, settings.background);
        if (!background) {
            return std::nullopt;
        }
        coded.background = std::move(*background);
    }
    for (const PictureLayer& picture : page.pictures) {
        if (!insidePage(page, picture.left, picture.top, picture.width, picture.height)) {
            return std::nullopt;
        }
        // The clip's address is passed even when the picture has no clip, so with quality 0
        // chooseJpegQuality then gets a zero-sized bitmap, not a null pointer.
        auto image = codeImage(picture.image, settings.pictures, picture.reductionMse, &picture.clip);
        if (!image) {
            return std::nullopt;
        }
        CodedPicture out{picture.left, picture.top, picture.width, picture.height, std::move(*image), {}};
        if (!isEmpty(picture.clip)) {
            auto clip = codeMask(picture.clip, settings.maskCodec);
            if (!clip) {
                return std::nullopt;
            }
            out.clip = std::move(*clip);
        }
        coded.pictures.push_back(std::move(out));
    }
    for (const FlatLayer& flat : page.flats) {
        if (!insidePage(page, flat.left, flat.top, flat.width, flat.height)) {
            return std::nullopt;
        }
        // Unlike a picture's clip, a flat's mask is required: a zero-sized one makes codeMask fail
        // and with it the page.
        auto mask = codeMask(flat.mask, settings.maskCodec);
        if (!mask) {
            return std::nullopt;
        }
        coded.flats.push_back({flat.left, flat.top, flat.width, flat.height, std::move(*mask), flat.colour});
    }
    for (const TextLayer& layer : page.text) {
        // Text layers carry no box, so their mask must match the page's size exactly to be placed.
        if (layer.mask.width != page.width || layer.mask.height != page.height) {
            return std::nullopt;
        }
        auto mask = codeMask(layer.mask, settings.maskCodec);
        if (!mask) {
            return std::nullopt;
        }
        CodedText out{std::move(*mask), layer.colour, {}};
        if (layer.colours.width > 0) {
            // The picture settings apply here too, so quality 0 is chosen per image, but with no
            // reduction loss and over all pixels.
            auto colours = codeImage(layer.colours, settings.pictures);
            if (!colours) {
                return std::nullopt;
            }
            out.colours = std::move(*colours);
        }
        coded.text.push_back(std::move(out));
    }
    // The analysis fields still hold their defaults here; nothing in this function fills them.
    return coded;
}

LayerBytes layerBytes(const CodedPage& page) {
    LayerBytes bytes;
    bytes.background = page.background.bytes.size();
    for (const CodedPicture& picture : page.pictures) {
        bytes.pictures += picture.image.bytes.size() + picture.clip.bytes.size();
    }
    for (const CodedFlat& flat : page.flats) {
        bytes.flats += flat.mask.bytes.size();
    }
    for (const CodedText& layer : page.text) {
        bytes.textMasks += layer.mask.bytes.size();
        bytes.textColours += layer.colours.bytes.size();
    }
    return bytes;
}

} // namespace zevseg::mrc
