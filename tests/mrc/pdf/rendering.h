// Renders documents with the PDF renderers installed on this machine, for
// tests that compare what a viewer shows with what a page should show.
#pragma once

#include <leptonica/allheaders.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zevseg::mrc::testing {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

enum class Renderer { Poppler, Mupdf };

const char* rendererName(Renderer renderer);

// True when the renderer's program is on the PATH.
bool rendererPresent(Renderer renderer);

// Page `page` (1-based) of the document at `dpi`, as 32-bit RGB; null when the
// renderer failed.
Pix render(Renderer renderer, const std::string& pdf, int page, int dpi);

// Exit status of a shell command with its output discarded.
int runQuietly(const std::string& command);

// A folder of its own, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }

private:
    std::filesystem::path dir_;
};

} // namespace zevseg::mrc::testing
