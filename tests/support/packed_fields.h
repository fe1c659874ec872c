// Region entries and area records are packed to 4 bytes, so on a 64-bit host
// their mask pointers may sit at 4-byte offsets. GoogleTest's assertions bind
// their arguments by reference, which must never name a misaligned pointer:
// read the field by value first.
#pragma once

#include <cstdint>

#include "core/region.h"
#include "zev_if.h"

namespace zevtest {

inline uint8_t* maskOf(const zev::Region& region) { return region.mask; }
inline uint8_t* maskOf(const ZEV_IF_Area& area) { return area.mask; }

} // namespace zevtest
