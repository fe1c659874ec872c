// The MQ binary arithmetic encoder of JBIG2: codes decisions in adaptive
// contexts and appends the coded bytes, terminated by the 0xFF 0xAC marker,
// to a byte vector.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zevseg::mrc {

// One context's adaptive state: the probability estimate's index times two
// plus the more probable symbol. A zero state is the initial one.
using MqContext = uint8_t;

struct MqStateStep {
    uint16_t qe;     // probability estimate of the less probable symbol
    MqContext onMps; // state after coding the more probable symbol
    MqContext onLps; // state after coding the less probable one
};

// Every context state and its transitions.
extern const std::array<MqStateStep, 94> kMqStates;

class MqEncoder {
public:
    explicit MqEncoder(std::vector<uint8_t>& out) : out_(out) {}

    void encode(MqContext& context, int bit) {
        const MqStateStep& step = kMqStates[context];
        const uint32_t qe = step.qe;
        a_ -= qe;
        if (bit == (context & 1)) {
            if ((a_ & kHalf) != 0) {
                c_ += qe;
                return;
            }
            // The smaller subinterval goes to the symbol coded: exchange.
            if (a_ < qe) {
                a_ = qe;
            } else {
                c_ += qe;
            }
            context = step.onMps;
        } else {
            if (a_ < qe) {
                c_ += qe;
            } else {
                a_ = qe;
            }
            context = step.onLps;
        }
        renormalise();
    }

    // Codes `count` more probable symbols in one context: the same bytes as
    // `count` calls of encode(), without a step for each symbol while the
    // interval stays normalised.
    void encodeMpsRun(MqContext& context, uint32_t count);

    // Ends the code: pushes out the register and the terminating marker.
    void flush();

private:
    static constexpr uint32_t kHalf = 0x8000;

    void renormalise() {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) {
                byteOut();
            }
        } while ((a_ & kHalf) == 0);
    }
    void byteOut();
    void emit(uint32_t byte);

    std::vector<uint8_t>& out_;
    uint32_t a_ = kHalf;
    uint32_t c_ = 0;
    int ct_ = 12;
    // The last byte produced, still open to a carry; none before the first.
    uint32_t b_ = 0;
    bool holding_ = false;
};

} // namespace zevseg::mrc
