/*
 * Turns the text of page lists into ranges, ties those ranges to the command-line inputs, and
 * resolves them against a page count. chooseInputs splits each argument with splitPageSuffix and
 * sends both the --pages text and a name's own list through parsePageRanges. The ranges still
 * count from 1 and may be open-ended, since no file length is needed to parse them. selectPages
 * then takes the count, clips the ranges to it and shifts them to 0-based indices.
 */
#include "page_ranges.h"

#include "page_source.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace zevseg_tool {

namespace {

// The whole text must be the number: "3x" stops before the end, an overflowing number sets an
// error code, and "0" or "-5" fails the lower bound.
bool parsePageNumber(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= 1;
}

// "N", "N-M" with M >= N, or "N-" up to the last page.
bool parseRange(const std::string& item, PageRange& range) {
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
        if (!parsePageNumber(item, range.first)) {
            return false;
        }
        range.last = range.first;
        return true;
    }
    if (!parsePageNumber(item.substr(0, dash), range.first)) {
        return false;
    }
    if (dash + 1 == item.size()) {
        range.last = kOpenEnd;
        return true;
    }
    // "7-3" is refused here, and so is "3-4-5", because the text after the first dash, "4-5", is
    // not one number.
    return parsePageNumber(item.substr(dash + 1), range.last) && range.last >= range.first;
}

} // namespace

std::optional<std::vector<PageRange>> parsePageRanges(const std::string& text, std::string& error) {
    std::vector<PageRange> ranges;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        PageRange range;
        if (!parseRange(item, range)) {
            error = "\"" + text + "\" is not a list of pages such as 3-7,9 (pages count from 1)";
            return std::nullopt;
        }
        ranges.push_back(range);
        if (comma == std::string::npos) {
            return ranges;
        }
        // After a trailing comma this equals the text's length, which substr still accepts; the
        // empty item then makes parseRange refuse the list.
        from = comma + 1;
    }
}

NamedInput splitPageSuffix(const std::string& argument) {
    const size_t open = argument.rfind('[');
    std::error_code ec;
    // A file whose own name ends in brackets is taken as it is.
    if (argument.empty() || argument.back() != ']' || open == std::string::npos || open == 0 ||
        std::filesystem::exists(argument, ec)) {
        return {argument, std::nullopt};
    }
    // For "book.tif[3-7]" the size is 13 and the bracket is at 8, so 13 - 8 - 2 = 3 characters are
    // taken. "book.tif[]" gives an empty list, which parsePageRanges refuses.
    return {argument.substr(0, open), argument.substr(open + 1, argument.size() - open - 2)};
}

std::optional<std::vector<InputChoice>> chooseInputs(const std::vector<std::string>& arguments,
                                                     const std::string& pagesOption, std::string& error) {
    std::vector<PageRange> everyInput = {{1, kOpenEnd}};
    if (!pagesOption.empty()) {
        std::optional<std::vector<PageRange>> ranges = parsePageRanges(pagesOption, error);
        if (!ranges) {
            error = "--pages: " + error;
            return std::nullopt;
        }
        everyInput = std::move(*ranges);
    }
    std::vector<InputChoice> chosen;
    for (const std::string& argument : arguments) {
        // The reference holds only until the next emplace_back, which may move the elements.
        InputChoice& choice = chosen.emplace_back(InputChoice{splitPageSuffix(argument), everyInput});
        if (choice.input.pages) {
            std::optional<std::vector<PageRange>> own = parsePageRanges(*choice.input.pages, error);
            if (!own) {
                error = argument + ": " + error;
                return std::nullopt;
            }
            // An input's own list replaces the --pages ranges; the two are not intersected.
            choice.pages = std::move(*own);
        }
    }
    if (std::count_if(chosen.begin(), chosen.end(),
                      [](const InputChoice& choice) { return choice.input.path == kStdinPath; }) > 1) {
        error = "standard input (-) can be read only once";
        return std::nullopt;
    }
    return chosen;
}

std::vector<int> selectPages(const std::vector<PageRange>& ranges, int count, std::string& missing) {
    std::vector<bool> chosen(static_cast<size_t>(count), false);
    int highest = 0;
    for (const PageRange& range : ranges) {
        // A closed range demands its last page, an open one only its first. With 5 pages, "3-7"
        // reports page 7 yet still selects indices 2, 3 and 4, while "4-" reports nothing.
        if (range.last != kOpenEnd) {
            highest = std::max(highest, range.last);
        } else if (range.first > count) {
            highest = std::max(highest, range.first);
        }
        // Clipping to the count keeps the index inside the flags and ends open ranges; the index
        // also relies on first being at least 1.
        for (int page = range.first; page <= std::min(range.last, count); ++page) {
            chosen[static_cast<size_t>(page - 1)] = true;
        }
    }
    if (highest > count) {
        missing = "no page " + std::to_string(highest) + ": the file has " + std::to_string(count) +
                  (count == 1 ? " page" : " pages");
    }
    std::vector<int> indices;
    for (int i = 0; i < count; ++i) {
        if (chosen[static_cast<size_t>(i)]) {
            indices.push_back(i);
        }
    }
    return indices;
}

} // namespace zevseg_tool
