// The decision of a candidate's final kind from its measures.
#pragma once

#include <cstdint>

#include "classify/candidate_measures.h"

namespace zev {

// Above this evenness the luminance is continuous tone.
constexpr int32_t kEvenLumaThreshold = 70;
// Above this spread the region is colourful.
constexpr int32_t kColourfulThreshold = 40;
// Above this fill ratio the mask fills its tiles densely.
constexpr int32_t kDenseFillThreshold = 80;
// Above this edge density the region is mostly outline.
constexpr int32_t kOutlineThreshold = 20;
// Two-tone content made of a segment larger than this is flat tone.
constexpr uint32_t kLargestStrokeSegment = 3000;

// Kind 1, 2 or 12.
uint8_t decideKind(const CandidateMeasures& measures);

} // namespace zev
