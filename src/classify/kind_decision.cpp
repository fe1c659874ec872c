/*
 * Starts from two-tone and moves to another kind only when the measures, held against fixed
 * thresholds, speak against it.
 */
#include "classify/kind_decision.h"

#include "core/region.h"

namespace zev {

uint8_t decideKind(const CandidateMeasures& measures) {
    const bool colourful = measures.chromaSpread > kColourfulThreshold;
    const bool outline = measures.edgeDensity > kOutlineThreshold;
    uint8_t kind = kKindTwoTone;
    if (measures.lumaEvenness > kEvenLumaThreshold) {
        if (colourful || measures.fillRatio > kDenseFillThreshold || !outline) {
            kind = kKindContinuousTone;
        }
    } else if (colourful || !outline) {
        kind = kKindFlatTone;
    }
    // Comes last so that outlines of high luma evenness are tested too; a segment of exactly 3000
    // stays two-tone.
    if (kind == kKindTwoTone && measures.maxSegmentSize > kLargestStrokeSegment) {
        kind = kKindFlatTone;
    }
    return kind;
}

} // namespace zev
