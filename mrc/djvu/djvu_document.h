// DjVu documents from compressed pages, through the DjVu tools run as
// programs of their own: csepdjvu codes each page (the text stencils as
// its bilevel mask in palette colours, everything else as its wavelet
// background), djvm bundles the pages into one document. Each page is
// coded on its own, so pages can be coded in parallel and assembled in
// order into the same bytes. Every function returns an error text, empty
// on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

// The page resolutions a DjVu page can record.
inline constexpr int kMinDjvuDpi = 25;
inline constexpr int kMaxDjvuDpi = 6000;

struct DjvuOptions {
    // Quality of the background's wavelet coding, one value for each of its
    // successive refinements (csepdjvu -q, increasing, up to 1000); empty:
    // chosen for the background's scale (djvuBackgroundSlices).
    std::vector<int> backgroundSlices;
    // Page pixels per background pixel (1 to 12); 0: chosen for the page
    // (djvuBackgroundScale).
    int backgroundScale = 0;
};

// A DjVu page has one background, which holds the pictures too: it takes
// the finest scale that a picture covering at least 1/100 of the page was
// cut at (the page model cuts pictures as fine as they need), else the
// page model's background scale.
int djvuBackgroundScale(const MrcPage& page);

// The background quality for a scale: a finer background reaches the PDF's
// fidelity with fewer refinements (on the real pages at full resolution
// 80-91, at half 92-96), a coarse one keeps the encoder's default (empty).
std::vector<int> djvuBackgroundSlices(int backgroundScale);

// The bytes of a single-page DjVu file holding `page`.
std::string encodeDjvuPage(const MrcPage& page, const DjvuOptions& options, std::vector<uint8_t>& bytes);

// Whether the bytes begin as a single-page DjVu file.
bool isDjvuPage(const std::vector<uint8_t>& bytes);

// The coded bytes of a single-page DjVu file's layers, by chunk kind; all 0
// when the bytes are not such a file.
struct DjvuLayerBytes {
    uint64_t background = 0;  // wavelet background, pictures and fills included
    uint64_t textMask = 0;    // bilevel mask of the text
    uint64_t textColours = 0; // the colours the mask is painted in
};

DjvuLayerBytes djvuLayerBytes(const std::vector<uint8_t>& page);

// A document built page by page; its pages wait in memory until it is
// finished, and only bundling several of them puts them into files, in a
// private scratch folder for as long as the bundler runs.
class DjvuDocument {
public:
    DjvuDocument() = default;
    DjvuDocument(const DjvuDocument&) = delete;
    DjvuDocument& operator=(const DjvuDocument&) = delete;

    // Appends a page coded by encodeDjvuPage; refuses bytes of another kind.
    std::string addEncodedPage(const std::vector<uint8_t>& pageBytes);
    std::string addPage(const MrcPage& page, const DjvuOptions& options);
    int pageCount() const { return static_cast<int>(pages_.size()); }

    // The document (a bundled one; a single page stays a single-page file)
    // to `path`, replacing it only once complete, or into `bytes`. Either
    // ends the document.
    std::string finishFile(const std::string& path);
    std::string finishMemory(std::vector<uint8_t>& bytes);

private:
    std::vector<std::vector<uint8_t>> pages_;
    bool finished_ = false;
};

// The pages, in order, as one DjVu document at `path`.
std::string writeDjvuDocument(const std::vector<MrcPage>& pages, const std::string& path,
                              const DjvuOptions& options);

} // namespace zevseg::mrc
