#include "mq_encoder.h"

#include <algorithm>
#include <array>

namespace zevseg::mrc {

namespace {

struct Estimate {
    uint16_t qe;
    uint8_t nextMps;
    uint8_t nextLps;
    bool switchMps; // the less probable symbol becomes the more probable one
};

// The coder's probability estimation table: 47 estimates and their successors.
constexpr std::array<Estimate, 47> kEstimates = {{
    {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},   {0x0AC1, 4, 12, false},
    {0x0521, 5, 29, false},  {0x0221, 38, 33, false}, {0x5601, 7, 6, true},    {0x5401, 8, 14, false},
    {0x4801, 9, 14, false},  {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
    {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},  {0x5401, 16, 14, false},
    {0x5101, 17, 15, false}, {0x4801, 18, 16, false}, {0x3801, 19, 17, false}, {0x3401, 20, 18, false},
    {0x3001, 21, 19, false}, {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
    {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false}, {0x1401, 28, 25, false},
    {0x1201, 29, 26, false}, {0x1101, 30, 27, false}, {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false},
    {0x08A1, 33, 30, false}, {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
    {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false}, {0x0085, 40, 37, false},
    {0x0049, 41, 38, false}, {0x0025, 42, 39, false}, {0x0015, 43, 40, false}, {0x0009, 44, 41, false},
    {0x0005, 45, 42, false}, {0x0001, 45, 43, false}, {0x5601, 46, 46, false},
}};

constexpr uint32_t kCarry = 0x8000000; // the carry out of the byte being formed
constexpr uint32_t kLowBits = 0x7FFFF; // the register below the byte being formed
constexpr uint32_t kStuffedLowBits = 0xFFFFF;
constexpr uint32_t kFullByte = 0xFF;
constexpr uint32_t kMarkerEnd = 0xAC;

} // namespace

const std::array<MqStateStep, 94> kMqStates = [] {
    std::array<MqStateStep, 94> states{};
    for (size_t index = 0; index < kEstimates.size(); ++index) {
        const Estimate& e = kEstimates[index];
        for (int mps = 0; mps < 2; ++mps) {
            const int lpsMps = e.switchMps ? 1 - mps : mps;
            states[index * 2 + mps] = {e.qe, static_cast<MqContext>(e.nextMps * 2 + mps),
                                       static_cast<MqContext>(e.nextLps * 2 + lpsMps)};
        }
    }
    return states;
}();

void MqEncoder::encodeMpsRun(MqContext& context, uint32_t count) {
    while (count > 0) {
        const uint32_t qe = kMqStates[context].qe;
        // Symbols that leave the interval normalised only move it down.
        const uint32_t quiet = std::min(count, (a_ - kHalf) / qe);
        a_ -= quiet * qe;
        c_ += quiet * qe;
        count -= quiet;
        if (count > 0) {
            encode(context, context & 1);
            --count;
        }
    }
}

void MqEncoder::emit(uint32_t byte) {
    if (holding_) {
        out_.push_back(static_cast<uint8_t>(b_));
    }
    b_ = byte & kFullByte;
    holding_ = true;
}

void MqEncoder::byteOut() {
    // After a 0xFF byte only seven bits follow, so that a carry can never
    // make a marker out of it.
    if (b_ == kFullByte) {
        emit(c_ >> 20);
        c_ &= kStuffedLowBits;
        ct_ = 7;
        return;
    }
    if (c_ >= kCarry) {
        ++b_;
        if (b_ == kFullByte) {
            c_ &= kCarry - 1;
            emit(c_ >> 20);
            c_ &= kStuffedLowBits;
            ct_ = 7;
            return;
        }
    }
    emit(c_ >> 19);
    c_ &= kLowBits;
    ct_ = 8;
}

void MqEncoder::flush() {
    // Set as many low bits as the interval allows, so that the decoder's
    // reads past the end (as 0xFF bytes) stay inside it.
    const uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top) {
        c_ -= kHalf;
    }
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    if (b_ != kFullByte) {
        emit(kFullByte);
    }
    emit(kMarkerEnd);
    out_.push_back(static_cast<uint8_t>(b_));
    holding_ = false;
}

} // namespace zevseg::mrc
