// Pairwise grouping of segments with union-find over their group links.
#include "regions/segment_grouping.h"

#include <algorithm>
#include <cstdlib>

namespace zev {
namespace {

bool isGroupable(const Segment& segment) {
    return segment.pixelCount < kSmallSegmentPixels && segment.open == 1;
}

int32_t colourDistanceSquared(const Segment& j, const Segment& k) {
    const int32_t blue = j.meanBlue - k.meanBlue;
    const int32_t green = j.meanGreen - k.meanGreen;
    const int32_t red = j.meanRed - k.meanRed;
    return blue * blue + green * green + red * red;
}

int32_t findGroupRoot(const Segment* segments, int32_t index) {
    while (segments[index].group != index) {
        index = segments[index].group;
    }
    return index;
}

// Attaches the larger of the two roots to the smaller one, pointing every
// second segment on the larger root's path at the smaller root as well.
void joinGroups(Segment* segments, int32_t j, int32_t k) {
    const int32_t rootJ = findGroupRoot(segments, j);
    const int32_t rootK = findGroupRoot(segments, k);
    if (rootJ == rootK) {
        return;
    }
    const int32_t kept = std::min(rootJ, rootK);
    int32_t index = rootJ > rootK ? j : k;
    bool point = true;
    while (segments[index].group != index) {
        const int32_t next = segments[index].group;
        if (point) {
            segments[index].group = kept;
        }
        point = !point;
        index = next;
    }
    segments[index].group = kept;
}

} // namespace

bool segmentsBelongTogether(const Segment& j, const Segment& k) {
    if (!isGroupable(j) || !isGroupable(k)) {
        return false;
    }
    const bool rowsWithin = j.top <= k.top && j.bottom >= k.bottom;
    const bool rowsAligned =
        rowsWithin || std::min(std::abs(j.top - k.top), std::abs(k.bottom - j.bottom)) < kGroupingDistance;
    // The gap between facing edges: overlapping boxes that do not contain
    // one another are not close.
    const bool columnsWithin = j.left <= k.left && j.right >= k.right;
    const bool columnsClose =
        columnsWithin || std::min(std::abs(j.left - k.right), std::abs(k.left - j.right)) < kGroupingDistance;
    return rowsAligned && columnsClose && colourDistanceSquared(j, k) < kGroupingColourDistance &&
           j.parent == k.parent;
}

void groupSegmentsPairwise(Segment* segments, int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        if (!isGroupable(segments[j])) {
            continue;
        }
        for (int32_t k = j + 1; k < count; ++k) {
            if (segmentsBelongTogether(segments[j], segments[k])) {
                joinGroups(segments, j, k);
            }
        }
    }
}

} // namespace zev
