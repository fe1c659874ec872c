// Which pages of a multi-page input to run: "3-7,9" as given with --pages or
// after a file name as "book.tif[3-7]". Pages count from 1.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zevseg_tool {

struct PageRange {
    int first = 1;
    int last = 1; // kOpenEnd for "N-"
};

inline constexpr int kOpenEnd = 0x7fffffff;

// The ranges of a list such as "3-7,9,12-"; nullopt with `error` set when
// the text is not such a list.
std::optional<std::vector<PageRange>> parsePageRanges(const std::string& text, std::string& error);

// An input name and the page list written after it, "book.tif[3-7]" giving
// "book.tif" and "3-7". A name without brackets has no list.
struct NamedInput {
    std::string path;
    std::optional<std::string> pages;
};
NamedInput splitPageSuffix(const std::string& argument);

// The 0-based indices of the pages the ranges select in a file of `count`
// pages, in file order, each once. `missing` is set when a range asks for a
// page the file does not have.
std::vector<int> selectPages(const std::vector<PageRange>& ranges, int count, std::string& missing);

} // namespace zevseg_tool
