// A PDF document written page by page: each page arrives coded (its layers
// are kept as the coded streams, never as pixels), and the document is put
// together when it is finished. Equal pages and settings give equal bytes:
// no dates, and an /ID derived from the content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coded_page.h"

namespace zevseg::mrc {

struct PdfSettings {
    bool linearize = false; // arranged for viewing while it loads
};

class PdfDocument {
public:
    explicit PdfDocument(const PdfSettings& settings = {});
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Appends the page; false (the document unchanged) when the page does not
    // fit together (a stream of the wrong size, a layer outside the page).
    bool addPage(const CodedPage& page);
    int pageCount() const;

    // The whole document, to `path` only once complete (a failure leaves
    // what was there), or into memory; false when it could not be written.
    // Either ends the document: no page can be added afterwards.
    bool finishFile(const std::string& path);
    bool finishMemory(std::vector<uint8_t>& bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zevseg::mrc
