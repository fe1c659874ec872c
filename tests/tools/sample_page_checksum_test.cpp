// The tool's sample page, rendered by the tool and segmented through the
// library, reproduces the result stored with the other fixed pages.
#include <gtest/gtest.h>

#include "reliability/result_checksums.h"
#include "support/counting_host.h"
#include "support/png_page.h"
#include "support/result_checksum.h"
#include "tool_process.h"

namespace {

constexpr int kSampleDpi = 300;
constexpr int kSampleSeed = 7;

TEST(SamplePageChecksum, ReproducesTheStoredResult) {
    const zevtool::Scratch scratch;
    const auto loaded =
        zevtest::loadPngPage(zevtool::makeSample(scratch, "sample.png", kSampleDpi, kSampleSeed));
    ASSERT_TRUE(loaded.has_value());
    const std::string name = "tool sample page at " + std::to_string(kSampleDpi) + " dpi";
    zevtest::CountingHost host;
    const zevtest::ResultChecksum actual = zevtest::checksumPage(host, loaded->page, kSampleDpi);
    EXPECT_EQ(host.liveBlocks(), 0u);
    const zevtest::ResultChecksum* stored = zevtest::storedChecksum(name);
    ASSERT_NE(stored, nullptr) << "no stored checksum; fixture line:\n" << zevtest::fixtureLine(name, actual);
    EXPECT_EQ(actual, *stored) << zevtest::describe(actual) << "; fixture line:\n"
                               << zevtest::fixtureLine(name, actual);
}

} // namespace
