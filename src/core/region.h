// The region record: one area found on the page, on the half-resolution grid.
#pragma once

#include <cstdint>

namespace zev {

enum RegionKind : uint8_t {
    kKindContinuousTone = 1,
    kKindFlatTone = 2,
    kKindBuilt = 8, // a background area or a candidate, not classified
    kKindFree = 9,  // holds no region
    kKindTwoTone = 12,
};

enum RegionSubkind : uint8_t {
    kSubkindBackground = 0,
    kSubkindCandidate = 1,
};

constexpr int32_t kNoParent = -1;
constexpr int32_t kParentPending = -2;

constexpr int kToneBins = 128;

// Entries are packed to 4 so that a table of them may live in a pool block,
// which is only 4-byte aligned, on hosts with 8-byte pointers.
#pragma pack(push, 4)

struct RgbColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

struct ToneHistogram {
    uint32_t count;
    uint32_t bins[kToneBins]; // 32-bit: one bin of a large region easily passes 65,535
    uint16_t scale;           // each bin stands for bins[k] * scale samples
};

// No luminance histogram: the region is no candidate, or its colours have
// not been measured yet.
constexpr int32_t kNoLumaHistogram = -1;

struct ToneInterval {
    uint8_t toneLow;
    uint8_t toneHigh;
    uint8_t toneChannel; // byte position in a band pixel: 0 blue, 1 green, 2 red
};

struct Region {
    uint8_t kind;
    uint8_t subkind;
    int32_t parent; // table index of the enclosing region; negative: none
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint8_t* mask; // height rows of (width + 7) / 8 bytes, most significant bit first
    RgbColour meanColour;
    RgbColour fgColour;
    RgbColour bgColour;
    uint32_t pixelCount;
    uint32_t coverage;
    uint32_t crSpread;
    uint32_t cbSpread;
    // Index of the candidate's luminance histogram in the job's block of
    // them, which lives from the colour statistics to the classification
    // only: the histograms stay out of the table, whose entries are most of
    // the memory the region steps hold besides the band.
    int32_t lumaHistogram;
    ToneInterval fgTone;
    uint32_t segmentCount;
    uint32_t maxSegmentSize;
};

#pragma pack(pop)

// Bytes of one mask row of a box of the given width.
constexpr int32_t maskRowBytes(int32_t width) { return (width + 7) / 8; }

// An empty histogram: no samples, every bin 0, scale 1.
void clearToneHistogram(ToneHistogram* histogram);

// A fresh region of the given kind and subkind: every measure zero, no
// histogram, no mask, parent pending.
void initRegion(Region* region, uint8_t kind, uint8_t subkind);

} // namespace zev
