// TIFF files read with libtiff from memory: one pass over the directories
// lists every page with its size, and a page is then decoded straight from
// its directory's offset, so a file of n pages costs time linear in n.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "page_source.h"

namespace zevseg_tool {

// An open TIFF whose pages are read by several jobs, one at a time.
struct TiffDocument;

// Every directory of the file in order, read in one pass; null with `error`
// set when the first directory cannot be read. A later directory that
// cannot be read ends the list.
std::shared_ptr<TiffDocument> openTiff(std::shared_ptr<const InputBytes> bytes, std::vector<PageEntry>& pages,
                                       std::string& error);

// Decodes the page whose directory starts at `entry.offset` as 32-bit RGB
// (alpha kept when the file has it). Any decoder error or warning while the
// pixels are read, such as a strip cut short, is an error for the page.
PixPtr readTiffPage(TiffDocument& document, const PageEntry& entry, std::string& error);

} // namespace zevseg_tool
