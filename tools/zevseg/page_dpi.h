// The resolution a page is treated at: the --dpi option, else the file's
// own, else a default with a warning; refused outside what the library takes.
#pragma once

#include <optional>
#include <string>

namespace zevseg_tool {

inline constexpr int kMinDpi = 38;
inline constexpr int kMaxDpi = 6000;
inline constexpr int kDefaultDpi = 300;

struct PageDpi {
    int dpi = 0;
    const char* source = "file"; // "file", "option" or "default"
    std::string warning;         // set when the default was assumed
    std::string error;           // set when the resolution is out of range
};

// `storedDpi` is what the file records (0: nothing); `path` names it in the warning.
PageDpi choosePageDpi(const std::string& path, int storedDpi, const std::optional<int>& option);

} // namespace zevseg_tool
