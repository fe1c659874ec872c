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

// An input of the command line with the pages it takes: its own list, else
// the one of --pages, else every page.
struct InputChoice {
    NamedInput input;
    std::vector<PageRange> pages;
};

// The inputs as given on the command line, with `pagesOption` the text of
// --pages (empty: none). nullopt with `error` set to the usage message when
// a page list is not one or standard input is named more than once.
std::optional<std::vector<InputChoice>> chooseInputs(const std::vector<std::string>& arguments,
                                                     const std::string& pagesOption, std::string& error);

// The 0-based indices of the pages the ranges select in a file of `count`
// pages, in file order, each once. `missing` is set when a range asks for a
// page the file does not have.
std::vector<int> selectPages(const std::vector<PageRange>& ranges, int count, std::string& missing);

} // namespace zevseg_tool
