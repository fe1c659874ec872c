/*
 * Turns a coded page into a flat byte string and back. pageToBlob pushes the fields through
 * Writer, and pageFromBlob pulls them through Reader in exactly the same order; nothing in the
 * bytes names a field, so the two functions and the paired methods of the two classes must change
 * together. Reader latches its first failure and hands back zeros or empty data from then on,
 * which lets the parsing run on without a test after each read. The verdict falls at the end,
 * where the page is returned only if no read failed and no byte is left over.
 */
#include "page_blob.h"

#include <cstring>
#include <limits>

namespace zevseg::mrc {
namespace {

// All eight bytes are compared on reading, so a change to the order or width of the fields needs a
// new last byte for older blobs to be refused rather than misread.
constexpr char kMagic[8] = {'Z', 'E', 'V', 'M', 'R', 'C', 'P', '2'}; // the last byte: the form's version

class Writer {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    // Lowest byte first by shifting, whatever the host's byte order: 0x01020304 goes out as 04 03
    // 02 01.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    // A negative value is written as its two's complement (-1 as FF FF FF FF), which Reader::i32
    // refuses.
    void i32(int v) { u32(static_cast<uint32_t>(v)); }
    // The length goes first, so an empty string still takes four bytes; the minimum sizes below
    // count on that.
    void bytes(const std::vector<uint8_t>& data) {
        u32(static_cast<uint32_t>(data.size()));
        out_.insert(out_.end(), data.begin(), data.end());
    }
    void colour(const Rgb& c) {
        u8(c.red);
        u8(c.green);
        u8(c.blue);
    }
    void image(const CodedImage& image) {
        i32(image.width);
        i32(image.height);
        i32(image.components);
        bytes(image.bytes);
    }
    void mask(const CodedMask& mask) {
        i32(mask.width);
        i32(mask.height);
        u8(static_cast<uint8_t>(mask.codec));
        bytes(mask.bytes);
    }
    void coverage(const CodedCoverage& coverage) {
        i32(coverage.width);
        i32(coverage.height);
        u8(static_cast<uint8_t>(coverage.bits));
        bytes(coverage.bytes);
    }
    void box(int left, int top, int width, int height) {
        i32(left);
        i32(top);
        i32(width);
        i32(height);
    }
    // Moves the buffer out, so it has to be the last call on a Writer.
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
};

// Reads in order; once a read runs past the end, every later read fails too.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && at_ == size_; }
    // A failed read leaves `out` and the position untouched, so callers set their variable to zero
    // beforehand.
    bool take(void* out, size_t count) {
        // at_ never passes size_, so the subtraction cannot wrap, whereas at_ + count could for a
        // huge count.
        if (!ok_ || size_ - at_ < count) {
            ok_ = false;
            return false;
        }
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (count > 0) {
            std::memcpy(out, data_ + at_, count);
        }
        at_ += count;
        return true;
    }
    uint8_t u8() {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    uint32_t u32() {
        uint8_t b[4] = {0, 0, 0, 0};
        take(b, 4);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    // Takes 0 to 2147483647 only. Since no negative gets through, the size and box checks need to
    // test just for zero and the upper bound.
    int i32() {
        const uint32_t v = u32();
        if (v > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
            ok_ = false;
            return 0;
        }
        return static_cast<int>(v);
    }
    // A count of items that each take at least `itemBytes` more bytes.
    uint32_t count(size_t itemBytes) {
        const uint32_t n = u32();
        // Dividing what is left avoids the overflow of n * itemBytes, and bounds the caller's
        // allocation by the blob's real size: with 100 bytes left and 61 per item, a count of 2 is
        // refused before any resize.
        if (ok_ && n > (size_ - at_) / itemBytes) {
            ok_ = false;
            return 0;
        }
        return n;
    }
    std::vector<uint8_t> bytes() {
        const uint32_t n = count(1);
        std::vector<uint8_t> out(ok_ ? n : 0);
        take(out.data(), out.size());
        return out;
    }
    Rgb colour() {
        Rgb c;
        c.red = u8();
        c.green = u8();
        c.blue = u8();
        return c;
    }
    CodedImage image() {
        CodedImage image;
        image.width = i32();
        image.height = i32();
        image.components = i32();
        image.bytes = bytes();
        const bool empty = image.bytes.empty();
        // An image without bytes stands for an absent layer, so its size and components are not
        // checked.
        if (!empty &&
            (image.width == 0 || image.height == 0 || (image.components != 1 && image.components != 3))) {
            ok_ = false;
        }
        return image;
    }
    CodedMask mask() {
        CodedMask mask;
        mask.width = i32();
        mask.height = i32();
        const uint8_t codec = u8();
        // Relies on G4 being the last enumerator; a codec added after it must move this bound.
        if (codec > static_cast<uint8_t>(MaskCodec::G4)) {
            ok_ = false;
        }
        mask.codec = static_cast<MaskCodec>(codec);
        mask.bytes = bytes();
        if (!mask.bytes.empty() && (mask.width == 0 || mask.height == 0)) {
            ok_ = false;
        }
        return mask;
    }
    CodedCoverage coverage() {
        CodedCoverage coverage;
        coverage.width = i32();
        coverage.height = i32();
        coverage.bits = u8();
        coverage.bytes = bytes();
        // Checked even when the coverage is absent; the default of 8 bits lets such a one pass.
        if (coverage.bits != 1 && coverage.bits != 2 && coverage.bits != 4 && coverage.bits != 8) {
            ok_ = false;
        }
        return coverage;
    }
    // A box inside a page of the given size.
    void box(int pageWidth, int pageHeight, int& left, int& top, int& width, int& height) {
        left = i32();
        top = i32();
        width = i32();
        height = i32();
        // Subtracting keeps left + width from overflowing. A box wider than the page fails as
        // well: 100 - 120 is -20, below any left.
        if (width == 0 || height == 0 || left > pageWidth - width || top > pageHeight - height) {
            ok_ = false;
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Smallest encodings of a picture, a flat and a text layer, for bounding
// the counts a blob may claim.
constexpr size_t kMinImageBytes = 16;
// Two sizes, the codec byte and an empty string's length: 4 + 4 + 1 + 4.
constexpr size_t kMinMaskBytes = 13;
constexpr size_t kMinCoverageBytes = 13;
// Box, image, mask, coverage and ink: 16 + 16 + 13 + 13 + 3 = 61. Set too high, these minimums
// would refuse valid blobs; too low, they merely loosen the bound on allocation.
constexpr size_t kMinPictureBytes = 16 + kMinImageBytes + kMinMaskBytes + kMinCoverageBytes + 3;
constexpr size_t kMinFlatBytes = 16 + kMinMaskBytes + 3;
constexpr size_t kMinTextBytes = kMinMaskBytes + 3 + kMinImageBytes;

} // namespace

// Checks nothing itself: a page with no size or a box outside it is written all the same, and
// refused on reading.
std::vector<uint8_t> pageToBlob(const CodedPage& page) {
    Writer out;
    for (char c : kMagic) {
        out.u8(static_cast<uint8_t>(c));
    }
    out.i32(page.width);
    out.i32(page.height);
    out.i32(page.dpi);
    out.i32(page.analysis.analysisScale);
    out.u8(page.analysis.prepared ? 1 : 0);
    out.i32(page.analysis.twoToneAreas);
    out.i32(page.analysis.continuousToneAreas);
    out.i32(page.analysis.flatToneAreas);
    out.image(page.background);
    out.u32(static_cast<uint32_t>(page.pictures.size()));
    for (const CodedPicture& picture : page.pictures) {
        out.box(picture.left, picture.top, picture.width, picture.height);
        out.image(picture.image);
        out.mask(picture.clip);
        out.coverage(picture.coverage);
        out.colour(picture.ink);
    }
    out.u32(static_cast<uint32_t>(page.flats.size()));
    for (const CodedFlat& flat : page.flats) {
        out.box(flat.left, flat.top, flat.width, flat.height);
        out.mask(flat.mask);
        out.colour(flat.colour);
    }
    out.u32(static_cast<uint32_t>(page.text.size()));
    for (const CodedText& layer : page.text) {
        out.mask(layer.mask);
        out.colour(layer.colour);
        out.image(layer.colours);
    }
    return out.take();
}

std::optional<CodedPage> pageFromBlob(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    Reader in(bytes + sizeof kMagic, size - sizeof kMagic);
    CodedPage page;
    page.width = in.i32();
    page.height = in.i32();
    page.dpi = in.i32();
    // Also stops a blob that ends within these three fields, as failed reads give 0.
    if (page.width == 0 || page.height == 0 || page.dpi == 0) {
        return std::nullopt;
    }
    page.analysis.analysisScale = in.i32();
    page.analysis.prepared = in.u8() != 0;
    page.analysis.twoToneAreas = in.i32();
    page.analysis.continuousToneAreas = in.i32();
    page.analysis.flatToneAreas = in.i32();
    page.background = in.image();
    // After an earlier failure the count is 0, so the loop is skipped.
    page.pictures.resize(in.count(kMinPictureBytes));
    for (CodedPicture& picture : page.pictures) {
        in.box(page.width, page.height, picture.left, picture.top, picture.width, picture.height);
        picture.image = in.image();
        picture.clip = in.mask();
        picture.coverage = in.coverage();
        picture.ink = in.colour();
        // An image, or an ink through a coverage over the whole box.
        const bool inked = !picture.coverage.bytes.empty();
        // Exactly one of the two must hold bytes: both present gives false != true, neither gives
        // true != false, and either is refused. Only the coverage must match the box in size; an
        // image may have its own resolution.
        if (picture.image.bytes.empty() != inked || (inked && (picture.coverage.width != picture.width ||
                                                               picture.coverage.height != picture.height))) {
            return std::nullopt;
        }
    }
    page.flats.resize(in.count(kMinFlatBytes));
    for (CodedFlat& flat : page.flats) {
        in.box(page.width, page.height, flat.left, flat.top, flat.width, flat.height);
        flat.mask = in.mask();
        flat.colour = in.colour();
        if (flat.mask.bytes.empty()) {
            return std::nullopt;
        }
    }
    page.text.resize(in.count(kMinTextBytes));
    for (CodedText& layer : page.text) {
        layer.mask = in.mask();
        layer.colour = in.colour();
        layer.colours = in.image();
        // Text layers carry no box, so the mask has to have the page's own size.
        if (layer.mask.bytes.empty() || layer.mask.width != page.width || layer.mask.height != page.height) {
            return std::nullopt;
        }
    }
    // Failures latched along the way, such as a box off the page or an unknown codec, are caught
    // here too, since atEnd() is false after any of them.
    if (!in.atEnd()) {
        return std::nullopt;
    }
    return page;
}

} // namespace zevseg::mrc
