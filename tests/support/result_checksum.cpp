/*
 * Runs one generated page through the library, from open to close, and folds the areas it returns
 * into one hash. checksumPage stops at the first status other than ZEV_IF_OK, which leaves the
 * digest and the counts at 0; digestList then feeds the hash one list at a time.
 */
#include "support/result_checksum.h"

#include <algorithm>
#include <cstdio>

#include "abi/generated_page.h"

namespace zevtest {
namespace {

void digestList(PageDigest* d, int32_t kind, const ZEV_IF_Area* areas, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area& a = areas[i];
        AreaFields f = {a.left, a.top, a.width, a.height, {}, a.toneHigh, a.toneLow, a.toneChannel, a.mask};
        // An array member cannot be initialised from another array, so the six colour values are
        // copied in after the braces.
        std::copy(a.colour, a.colour + 6, f.colour);
        digestArea(d, kind, &f);
    }
}

} // namespace

ResultChecksum checksumPage(CountingHost& host, const TestPage& page, int32_t resolution) {
    ResultChecksum checksum;
    const ZEV_IF_Param param = makeParam(host, page.width, page.height, resolution);
    void* job = nullptr;
    checksum.status = ZEV_IF_Open(&param, &job);
    if (checksum.status != ZEV_IF_OK) {
        return checksum;
    }
    checksum.status = feedPage(&job, page);
    ZEV_IF_Result result{};
    if (checksum.status == ZEV_IF_OK) {
        checksum.status = ZEV_IF_OutData(&result, &job);
    }
    if (checksum.status != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return checksum;
    }
    PageDigest d;
    digestStart(&d);
    digestList(&d, 12, result.areas12, result.count12);
    digestList(&d, 1, result.areas1, result.count1);
    digestList(&d, 2, result.areas2, result.count2);
    checksum.digest = d.hash;
    checksum.count12 = result.count12;
    checksum.count1 = result.count1;
    checksum.count2 = result.count2;
    ZEV_IF_Close(&result, &job);
    return checksum;
}

std::string describe(const ResultChecksum& checksum) {
    // A status and three counts of up to 11 characters each, 8 hex digits and the fixed words make
    // 78 characters at most, so 96 bytes hold the longest text.
    char text[96];
    std::snprintf(text, sizeof text, "status %d, digest %08x, areas %d/%d/%d", checksum.status,
                  static_cast<unsigned>(checksum.digest), checksum.count12, checksum.count1, checksum.count2);
    return text;
}

} // namespace zevtest
