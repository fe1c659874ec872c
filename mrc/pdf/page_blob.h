// A coded page as one self-contained byte string, so that pages coded in
// other threads, processes or machines travel to the process that writes
// the document. The form is fixed (little-endian, versioned), and reading
// checks every length: a blob is input like any file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "coded_page.h"

namespace zevseg::mrc {

std::vector<uint8_t> pageToBlob(const CodedPage& page);

// Nothing when the bytes are not a whole blob of this version.
std::optional<CodedPage> pageFromBlob(const uint8_t* bytes, size_t size);

} // namespace zevseg::mrc
