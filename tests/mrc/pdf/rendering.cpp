/*
 * Renders PDF pages by running command-line programs through the shell and reading the image file
 * they leave beside the document. Paths are put between single quotes, so they must not contain
 * one. The image file is removed once read.
 */
#include "rendering.h"

#include <cstdlib>
#include <unistd.h>

namespace zevseg::mrc::testing {

const char* rendererName(Renderer renderer) { return renderer == Renderer::Poppler ? "pdftoppm" : "mutool"; }

int runQuietly(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A command that was ended by a signal has no exit status and gives -1, which callers treat as
    // failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool rendererPresent(Renderer renderer) {
    return runQuietly(std::string("command -v ") + rendererName(renderer)) == 0;
}

Pix render(Renderer renderer, const std::string& pdf, int page, int dpi) {
    const std::string out = pdf + "." + rendererName(renderer) + "." + std::to_string(page) + ".ppm";
    const std::string p = std::to_string(page);
    const std::string r = std::to_string(dpi);
    // pdftoppm appends ".ppm" itself, so it gets the name without those four characters.
    const std::string command = renderer == Renderer::Poppler
                                    ? "pdftoppm -r " + r + " -f " + p + " -l " + p + " -singlefile '" + pdf +
                                          "' '" + out.substr(0, out.size() - 4) + "'"
                                    : "mutool draw -q -r " + r + " -o '" + out + "' '" + pdf + "' " + p;
    if (runQuietly(command) != 0) {
        return nullptr;
    }
    PIX* pix = pixRead(out.c_str());
    std::filesystem::remove(out);
    if (pix == nullptr) {
        return nullptr;
    }
    Pix rgb(pixConvertTo32(pix));
    pixDestroy(&pix);
    return rgb;
}

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "zevseg-mrc-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        dir_ = pattern;
    }
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

} // namespace zevseg::mrc::testing
