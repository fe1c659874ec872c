// Classification of candidate regions into continuous-tone, flat-tone and
// two-tone content, and the tidying of the region tree around them.
#pragma once

#include <cstdint>

#include "classify/child_index.h"
#include "core/page_job.h"

namespace zev {

// A child whose colour lies within this distance of a colour in every
// channel counts as being of that colour.
constexpr int32_t kSameColourDistance = 30;

// The stage entry of the band pipeline. Returns 1 or the first failing status.
int32_t classifyCandidates(PageJob* job);

// Decides and resolves candidate table[i]: on status 1, *kind is 1, 2 or 12
// and the candidate's children, mask and parent's mask are resolved; the
// caller records the kind. On any other status the candidate keeps its
// kind; children already removed stay removed and re-links not yet written
// back are dropped. index must list the table's children; lumaHistograms
// holds the histograms the regions' lumaHistogram fields name (null when none
// does).
int32_t classifyRegion(Region* table, const ToneHistogram* lumaHistograms, int32_t i, MemPool* pool,
                       ChildIndex* index, uint8_t* kind);

} // namespace zev
