// Test pages for targets without libpng: there is no real page to read, so
// the tests that need one skip.
#include "support/png_page.h"

namespace zevtest {

std::optional<LoadedPage> loadPngPage(const std::string&) { return std::nullopt; }

std::string testPagesFolder() { return std::string(); }

std::vector<std::string> listTestPages() { return {}; }

} // namespace zevtest
