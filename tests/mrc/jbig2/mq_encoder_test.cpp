#include "jbig2/mq_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using zevseg::mrc::MqContext;
using zevseg::mrc::MqEncoder;

// The published test sequence of the coder: 256 decisions in one context
// and the bytes they code to, marker included.
const std::vector<uint8_t> kDecisions = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                         0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                         0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const std::vector<uint8_t> kCoded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                     0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                     0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

void codeDecisions(std::vector<uint8_t>& out) {
    MqEncoder coder(out);
    MqContext context = 0;
    for (uint8_t byte : kDecisions) {
        for (int bit = 7; bit >= 0; --bit) {
            coder.encode(context, (byte >> bit) & 1);
        }
    }
    coder.flush();
}

TEST(MqEncoder, CodesThePublishedTestSequence) {
    std::vector<uint8_t> out;
    codeDecisions(out);
    EXPECT_EQ(out, kCoded);
}

TEST(MqEncoder, AppendsAfterWhatTheVectorHolds) {
    std::vector<uint8_t> out = {0x12, 0x34};
    codeDecisions(out);
    std::vector<uint8_t> expected = {0x12, 0x34};
    expected.insert(expected.end(), kCoded.begin(), kCoded.end());
    EXPECT_EQ(out, expected);
}

// A run of likely symbols coded at once must give the bytes of coding them
// one by one, through every kind of state: runs long and short, in contexts
// that are well trained and ones that have just changed their mind.
TEST(MqEncoder, RunOfLikelySymbolsCodesLikeSingleSymbols) {
    std::mt19937 random(7);
    std::vector<uint8_t> single;
    std::vector<uint8_t> runs;
    MqEncoder one(single);
    MqEncoder many(runs);
    MqContext oneContexts[3] = {};
    MqContext manyContexts[3] = {};
    for (int step = 0; step < 20000; ++step) {
        const auto which = static_cast<size_t>(random() % 3);
        if (random() % 4 == 0) {
            const int bit = static_cast<int>(random() % 2);
            one.encode(oneContexts[which], bit);
            many.encode(manyContexts[which], bit);
            continue;
        }
        const uint32_t count = random() % 5 == 0 ? random() % 40000 : random() % 20;
        for (uint32_t i = 0; i < count; ++i) {
            one.encode(oneContexts[which], oneContexts[which] & 1);
        }
        many.encodeMpsRun(manyContexts[which], count);
        ASSERT_EQ(oneContexts[which], manyContexts[which]) << "step " << step;
    }
    one.flush();
    many.flush();
    EXPECT_EQ(single, runs);
}

} // namespace
