// A checksum of a job's complete result: the status of the run and a digest
// of every field the library reports for every area of the three lists, and
// of every mask byte, in list order. Two runs with equal checksums produced
// the same result.
#pragma once

#include <cstdint>
#include <string>

#include "support/counting_host.h"
#include "support/page_feeder.h"

namespace zevtest {

struct ResultChecksum {
    int32_t status = 0;  // the first status other than 1, or 1
    uint32_t digest = 0; // of the areas; 0 unless the run succeeded
    int32_t count12 = 0;
    int32_t count1 = 0;
    int32_t count2 = 0;

    bool operator==(const ResultChecksum&) const = default;
};

// Opens, feeds every line, asks for the result and closes, on the given
// host; after a failure the job is closed without a result.
ResultChecksum checksumPage(CountingHost& host, const TestPage& page, int32_t resolution);

// "status 1, digest 0123abcd, areas 12/3/4".
std::string describe(const ResultChecksum& checksum);

} // namespace zevtest
