/*
 * Checks the half-resolution view of the band against the band itself. Each case opens a job of
 * random size, fills the band's page area with noise, asks for a view at a random start and
 * compares its elements byte by byte with the band pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cells/strip_sampling.h"
#include "open_job.h"

namespace {

using zevtest::OpenJob;

// Random bands and strip starts against the sampling's definition: element
// (x, i) of the view is page pixel (2x, 2(s + i)) wherever that page-row pair
// lies inside the band.
TEST(StripSampling, RandomBandsMatchTheDefinition) {
    constexpr int32_t kCases = 30;
    std::mt19937 random(31);
    // Yields 0 to range - 1, so range must not be 0; the fixed seed makes a failing case repeat.
    const auto next = [&random](uint32_t range) { return static_cast<int32_t>(random() % range); };
    for (int32_t c = 0; c < kCases; ++c) {
        const int32_t width = 2 + next(140);
        const int32_t height = 2 + next(60);
        OpenJob open(width, height, 300);
        const zev::PageJob* job = open.job;
        for (int32_t y = 0; y < job->bandRows; ++y) {
            for (int32_t x = 0; x < job->paddedWidth; ++x) {
                uint8_t* p = open.pixel(x, y);
                p[0] = static_cast<uint8_t>(random());
                p[1] = static_cast<uint8_t>(random());
                p[2] = static_cast<uint8_t>(random());
            }
        }
        const int32_t u = width / 2;
        const int32_t rows = 1 + next(40);
        // The start may lie past the last pair: with 64 band rows it runs from 0 to 33, and from
        // 32 on only the view's size is checked, since no pair is left to compare.
        const int32_t s = next(static_cast<uint32_t>(job->bandRows / 2 + 2));
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", " << rows << " rows from " << s);
        const zev::ImageView view = zev::bandSamples(*job, s, rows);
        ASSERT_EQ(view.width, u);
        ASSERT_EQ(view.rows, rows);
        for (int32_t i = 0; i < rows && 2 * (s + i) + 1 < job->bandRows; ++i) {
            for (int32_t x = 0; x < u; ++x) {
                const uint8_t* sample = zev::viewElement(view, x, i);
                for (int32_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(sample[k], open.pixel(2 * x, 2 * (s + i))[k])
                        << "sample " << x << ", " << i << ", byte " << k;
                }
            }
        }
    }
}

} // namespace
