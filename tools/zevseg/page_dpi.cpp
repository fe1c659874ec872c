/*
 * Settles a page's resolution in two steps, choice first and range check second, so a refused
 * value still comes back in dpi, with error set.
 */
#include "page_dpi.h"

namespace zevseg_tool {

PageDpi choosePageDpi(const std::string& path, int storedDpi, const std::optional<int>& option) {
    PageDpi out;
    out.dpi = storedDpi;
    if (option) {
        out.dpi = *option;
        out.source = "option";
    } else if (out.dpi <= 0) {
        out.dpi = kDefaultDpi;
        out.source = "default";
        out.warning = path + ": no resolution stored, assuming " + std::to_string(kDefaultDpi) +
                      " dpi (set it with --dpi)";
    }
    // A stored 20 dpi is refused here: being positive, it was not replaced by the default.
    if (out.dpi < kMinDpi || out.dpi > kMaxDpi) {
        out.error = "resolution " + std::to_string(out.dpi) + " dpi is outside " + std::to_string(kMinDpi) +
                    "-" + std::to_string(kMaxDpi) + " dpi (override it with --dpi)";
    }
    return out;
}

} // namespace zevseg_tool
