// What a host can get wrong: null pointers, parameters out of range, calls
// out of sequence, allocators that misbehave, and extreme page shapes. None
// may crash, leak, or report success for something that did not happen.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/page_geometry.h"
#include "core/page_job.h"
#include "page_runs.h"
#include "support/counting_host.h"
#include "support/sample_pages.h"

namespace {

using zevtest::CountingHost;
using zevtest::makeParam;
using zevtest::TestPage;

// The handle a host holds is the job's own address, so a cast is enough for a case to read the
// job's internal fields.
zev::PageJob* asJob(void* handle) { return static_cast<zev::PageJob*>(handle); }

// A job on its own host; closed without a result when the case leaves it open.
struct Scene {
    // Declared beside the job because the job allocates through this host's hooks: the host must
    // still be alive when the job is closed.
    CountingHost host;
    // Null means there is nothing left to close. A case that closes the job itself must set this
    // back to null, or the test body would close it a second time.
    void* job = nullptr;

    // ASSERT_EQ leaves the enclosing function with a plain return, so this helper and feed have to
    // return void.
    void open(int32_t width, int32_t height) {
        const ZEV_IF_Param param = makeParam(host, width, height, 300);
        ASSERT_EQ(ZEV_IF_Open(&param, &job), ZEV_IF_OK);
    }
    void feed(const TestPage& page) { ASSERT_EQ(zevtest::feedPage(&job, page), ZEV_IF_OK); }
};

// One row of the table below. The act runs on a fresh scene and checks its own statuses; the leak
// and fault checks that follow are shared by the test body.
struct MisuseCase {
    const char* name;
    std::function<void(Scene&)> act;
};

// Starts from parameters that would be accepted and lets the change spoil them, so a refusal can
// be put down to that change. The handle starts as a non-null marker, which shows that a refused
// open leaves it unwritten, and the request count of zero shows that the check comes before any
// allocation.
void expectOpenRefused(Scene& s, const std::function<void(ZEV_IF_Param&)>& change) {
    ZEV_IF_Param param = makeParam(s.host, 64, 64, 300);
    change(param);
    void* handle = &s;
    EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_ERR_ARGUMENT);
    EXPECT_EQ(handle, &s);
    EXPECT_EQ(s.host.requests(), 0);
}

ZEV_IF_MemHooks hooksWithout(CountingHost& host, int which) {
    // A copy, so that the host's own table keeps all three hooks for the next round.
    ZEV_IF_MemHooks hooks = *host.hooks();
    if (which == 0) {
        hooks.alloc = nullptr;
    } else if (which == 1) {
        hooks.realloc = nullptr;
    } else {
        hooks.free = nullptr;
    }
    return hooks;
}

// Hands out blocks two bytes past a 4-byte boundary.
void* misalignedAlloc(void* userData, uint32_t size) {
    auto* live = static_cast<std::vector<void*>*>(userData);
    // The two extra bytes keep the full requested size usable after the shift. The list holds the
    // pointer malloc gave, not the shifted one, because that is what must go back to free.
    auto* base = static_cast<uint8_t*>(std::malloc(size + 2u));
    live->push_back(base);
    return base + 2;
}
// Open answers a null hook with ZEV_IF_ERR_ARGUMENT, so a resize hook has to be present for the
// misaligned block to be reached at all.
void* misalignedRealloc(void*, void*, uint32_t) { return nullptr; }
void misalignedFree(void* userData, void* block) {
    auto* live = static_cast<std::vector<void*>*>(userData);
    // Undoes the shift made by misalignedAlloc; the block must be one that it handed out, and not
    // null.
    void* base = static_cast<uint8_t*>(block) - 2;
    std::erase(*live, base);
    std::free(base);
}

// Paired with the counting host's own alloc and free, so that resizing is the one operation that
// fails.
void* refusingRealloc(void*, void*, uint32_t) { return nullptr; }

// Hands out blocks 4 bytes past an 8-byte boundary: enough for the library,
// though less than malloc gives.
struct FourByteAlignedHost {
    // The pointers malloc and realloc returned, before the shift of 4; empty once all blocks have
    // come back.
    std::vector<void*> live;
    static void* alloc(void* userData, uint32_t size) {
        auto* base = static_cast<uint8_t*>(std::malloc(size + 4u));
        static_cast<FourByteAlignedHost*>(userData)->live.push_back(base);
        return base + 4;
    }
    static void* realloc(void* userData, void* block, uint32_t size) {
        auto* host = static_cast<FourByteAlignedHost*>(userData);
        void* base = static_cast<uint8_t*>(block) - 4;
        // Resizing from the unshifted base keeps the contents 4 bytes in, so the shifted pointer
        // returned below still finds them in place.
        auto* grown = static_cast<uint8_t*>(std::realloc(base, size + 4u));
        // A failed realloc leaves the old block allocated, so its entry must stay in the list; it
        // is replaced only after success.
        if (grown == nullptr) {
            return nullptr;
        }
        std::erase(host->live, base);
        host->live.push_back(grown);
        return grown + 4;
    }
    static void free(void* userData, void* block) {
        void* base = static_cast<uint8_t*>(block) - 4;
        std::erase(static_cast<FourByteAlignedHost*>(userData)->live, base);
        std::free(base);
    }
};

// A page of separate dots, far enough apart never to be grouped, so that
// the regions outgrow the first table of 1000 entries.
TestPage dottedPage() {
    TestPage page(2480, 3508);
    // With a step of 60 this gives 58 rows of 41 dots, 2378 in all, with 54 white pixels between
    // neighbours. As separate regions they pass 1000 during the 25th row of dots.
    for (int32_t y = 40; y + 8 < page.height; y += 60) {
        for (int32_t x = 40; x + 8 < page.width; x += 60) {
            page.fillRect(x, y, 6, 6, {0, 0, 0});
        }
    }
    return page;
}

const MisuseCase kCases[] = {
    {"open without param",
     [](Scene& s) {
         void* handle = nullptr;
         EXPECT_EQ(ZEV_IF_Open(nullptr, &handle), ZEV_IF_ERR_ARGUMENT);
         EXPECT_EQ(s.host.requests(), 0);
     }},
    {"open without handle variable",
     [](Scene& s) {
         const ZEV_IF_Param param = makeParam(s.host, 64, 64, 300);
         EXPECT_EQ(ZEV_IF_Open(&param, nullptr), ZEV_IF_ERR_ARGUMENT);
         EXPECT_EQ(s.host.requests(), 0);
     }},
    {"open without hooks",
     [](Scene& s) { expectOpenRefused(s, [](ZEV_IF_Param& p) { p.memHooks = nullptr; }); }},
    {"open with a missing hook",
     [](Scene& s) {
         for (int which = 0; which < 3; ++which) {
             ZEV_IF_MemHooks hooks = hooksWithout(s.host, which);
             expectOpenRefused(s, [&hooks](ZEV_IF_Param& p) { p.memHooks = &hooks; });
         }
     }},
    {"open with bad geometry",
     [](Scene& s) {
         // Each change is applied to fresh valid parameters, so one bad value cannot hide behind
         // another.
         expectOpenRefused(s, [](ZEV_IF_Param& p) { p.width = 0; });
         expectOpenRefused(s, [](ZEV_IF_Param& p) { p.height = -1; });
         expectOpenRefused(s, [](ZEV_IF_Param& p) { p.pixelBytes = 4; });
         // Just below 38 dpi, a resolution at which result_checksums_test.cpp runs whole pages.
         expectOpenRefused(s, [](ZEV_IF_Param& p) { p.resolution = 37; });
         expectOpenRefused(s, [](ZEV_IF_Param& p) { p.resolution = 6001; });
     }},
    {"line without pixels or without job",
     [](Scene& s) {
         s.open(16, 4);
         const TestPage page(16, 4, {0, 0, 0});
         uint8_t* firstPixel = asJob(s.job)->bandOrigin;
         // A marker against the all-black page: a row copied here by a refused call would turn 255
         // into 0.
         firstPixel[0] = 255;
         // Lines go into the pre-filter's planes, which the first line obtains:
         // a refused one obtains nothing and writes nothing.
         const int64_t requests = s.host.requests();
         EXPECT_EQ(ZEV_IF_InImg(nullptr, &s.job), ZEV_IF_ERR_ARGUMENT);
         EXPECT_EQ(ZEV_IF_InImg(page.line(0), nullptr), ZEV_IF_ERR_ARGUMENT);
         // Unlike the null argument above, this is a valid handle variable that holds no job.
         void* none = nullptr;
         EXPECT_EQ(ZEV_IF_InImg(page.line(0), &none), ZEV_IF_ERR_ARGUMENT);
         EXPECT_EQ(asJob(s.job)->linesIn, 0);
         EXPECT_EQ(asJob(s.job)->bandOrigin[0], 255);
         EXPECT_EQ(s.host.requests(), requests);
         EXPECT_EQ(asJob(s.job)->smoothingPlanes, nullptr);
     }},
    {"line after a failed stage",
     [](Scene& s) {
         s.open(64, 64);
         const TestPage page = zevtest::makeMixedPage(64, 64, 300, 1);
         // The first line obtains the pre-filter's planes, so it has to succeed before the
         // refusals start; the failure then falls in a later stage.
         ASSERT_EQ(ZEV_IF_InImg(page.line(0), &s.job), ZEV_IF_OK);
         // Requests are numbered from 1, so this refuses the very next one and all after it.
         s.host.refuseFromRequest(s.host.requests() + 1);
         int32_t status = ZEV_IF_OK;
         for (int32_t y = 1; y < 64 && status == ZEV_IF_OK; ++y) {
             status = ZEV_IF_InImg(page.line(y), &s.job);
         }
         EXPECT_EQ(status, ZEV_IF_ERR_STAGE_MEMORY);
         // The stage failed on the first band: the buffer is full and has not moved down the page,
         // so it has no free row for another line.
         EXPECT_EQ(asJob(s.job)->bandTop, 0);
         EXPECT_EQ(asJob(s.job)->nextRow, asJob(s.job)->bufRows);
         // Memory is available again, so the two refusals below come from the state of the job and
         // not from the host.
         s.host.refuseNothing();
         EXPECT_EQ(ZEV_IF_InImg(page.line(0), &s.job), ZEV_IF_ERR_ARGUMENT);
         ZEV_IF_Result result{};
         EXPECT_EQ(ZEV_IF_OutData(&result, &s.job), ZEV_IF_ERR_ARGUMENT);
     }},
    {"result out of sequence",
     [](Scene& s) {
         s.open(16, 4);
         ZEV_IF_Result result{};
         EXPECT_EQ(ZEV_IF_OutData(&result, &s.job), ZEV_IF_ERR_ARGUMENT);
         s.feed(TestPage(16, 4));
         // Calls refused for a null argument must not use up the job: the proper call after them
         // still succeeds.
         EXPECT_EQ(ZEV_IF_OutData(nullptr, &s.job), ZEV_IF_ERR_ARGUMENT);
         EXPECT_EQ(ZEV_IF_OutData(&result, nullptr), ZEV_IF_ERR_ARGUMENT);
         ASSERT_EQ(ZEV_IF_OutData(&result, &s.job), ZEV_IF_OK);
         // The repeated call is given the same result variable, which must stay fit for the close
         // below.
         EXPECT_EQ(ZEV_IF_OutData(&result, &s.job), ZEV_IF_ERR_ARGUMENT);
         EXPECT_EQ(ZEV_IF_InImg(TestPage(16, 1).line(0), &s.job), ZEV_IF_ERR_ARGUMENT);
         ZEV_IF_Close(&result, &s.job);
         s.job = nullptr;
     }},
    {"close without a job",
     [](Scene&) {
         void* none = nullptr;
         EXPECT_EQ(ZEV_IF_Close(nullptr, nullptr), ZEV_IF_OK);
         EXPECT_EQ(ZEV_IF_Close(nullptr, &none), ZEV_IF_OK);
     }},
    {"close with the result of a failed output",
     [](Scene& s) {
         s.open(480, 360);
         s.feed(zevtest::makeMixedPage(480, 360, 300, 2));
         s.host.refuseFromRequest(s.host.requests() + 1);
         ZEV_IF_Result result{};
         // Any failure will do: the output can report ZEV_IF_ERR_MEMORY or
         // ZEV_IF_ERR_STAGE_MEMORY, depending on which request is refused.
         EXPECT_NE(ZEV_IF_OutData(&result, &s.job), ZEV_IF_OK);
         s.host.refuseNothing();
         // The result of the failed call is passed on purpose. Closing must cope with whatever it
         // holds, without returning a block twice or leaving one behind.
         EXPECT_EQ(ZEV_IF_Close(&result, &s.job), ZEV_IF_OK);
         s.job = nullptr;
     }},
    {"close without the result of a successful output",
     [](Scene& s) {
         s.open(480, 360);
         s.feed(zevtest::makeMixedPage(480, 360, 300, 3));
         ZEV_IF_Result result{};
         ASSERT_EQ(ZEV_IF_OutData(&result, &s.job), ZEV_IF_OK);
         // The host never hands the result back, yet the test body expects no live blocks, so
         // closing has to return the result's blocks too.
         EXPECT_EQ(ZEV_IF_Close(nullptr, &s.job), ZEV_IF_OK);
         s.job = nullptr;
     }},
    {"allocator that hands out misaligned blocks",
     [](Scene&) {
         std::vector<void*> live;
         ZEV_IF_MemHooks hooks{&live, misalignedAlloc, misalignedRealloc, misalignedFree};
         ZEV_IF_Param param{&hooks, 64, 64, 0, 3, 0, 300};
         void* handle = nullptr;
         // The parameters are valid, so the status is the one for memory, not for a bad argument.
         EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_ERR_MEMORY);
         EXPECT_EQ(handle, nullptr);
         // The test body looks at the scene's host alone, so this case checks its own list: the
         // rejected blocks must have come back through the free hook.
         EXPECT_TRUE(live.empty());
     }},
    {"allocator that aligns blocks to 4 bytes only",
     [](Scene&) {
         FourByteAlignedHost host;
         ZEV_IF_MemHooks hooks{&host, FourByteAlignedHost::alloc, FourByteAlignedHost::realloc,
                               FourByteAlignedHost::free};
         const TestPage page = zevtest::makeMixedPage(480, 360, 300, 5);
         ZEV_IF_Param param{&hooks, page.width, page.height, 0, 3, 0, 300};
         void* job = nullptr;
         ASSERT_EQ(ZEV_IF_Open(&param, &job), ZEV_IF_OK);
         EXPECT_EQ(zevtest::feedPage(&job, page), ZEV_IF_OK);
         ZEV_IF_Result result{};
         EXPECT_EQ(ZEV_IF_OutData(&result, &job), ZEV_IF_OK);
         // At least one area must be reported, so that the run also covers result blocks with this
         // alignment.
         EXPECT_GT(result.count12 + result.count1 + result.count2, 0);
         ZEV_IF_Close(&result, &job);
         EXPECT_TRUE(host.live.empty());
     }},
    {"allocator whose resize always fails",
     [](Scene& s) {
         // The copy keeps the counting host's user data, alloc and free, so the leak check in the
         // test body still covers this job.
         ZEV_IF_MemHooks hooks = *s.host.hooks();
         hooks.realloc = refusingRealloc;
         const TestPage page = dottedPage();
         ZEV_IF_Param param = makeParam(s.host, page.width, page.height, 300);
         param.memHooks = &hooks;
         ASSERT_EQ(ZEV_IF_Open(&param, &s.job), ZEV_IF_OK);
         // The status tells a failed resize of the region table apart from a stage that could not
         // get a new block.
         EXPECT_EQ(zevtest::feedPage(&s.job, page), ZEV_IF_ERR_TABLE_GROWTH);
         EXPECT_EQ(ZEV_IF_InImg(page.line(0), &s.job), ZEV_IF_ERR_ARGUMENT);
         // The job holds these hooks: it must be closed while they live.
         ZEV_IF_Close(nullptr, &s.job);
         s.job = nullptr;
     }},
    {"pages of one pixel, one column and one row",
     [](Scene& s) {
         // runPage closes its own job, so the scene's handle stays null while the three pages
         // share one host.
         const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 20000}, {20000, 1}};
         for (const auto& [w, h] : shapes) {
             const zevtest::RunSummary run = zevtest::runPage(s.host, TestPage(w, h, {0, 0, 0}), 300);
             EXPECT_EQ(run.status, ZEV_IF_OK) << w << " x " << h;
         }
     }},
};

// Test listings name a case by what it does.
void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class Misuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(Misuse, NothingCrashesLeaksOrSucceedsWrongly) {
    Scene scene;
    GetParam().act(scene);
    // Reached even when an ASSERT cut the case short, since that only returns from the act. The
    // close has to come before the counts below, as an open job still holds blocks.
    if (scene.job != nullptr) {
        ZEV_IF_Close(nullptr, &scene.job);
    }
    EXPECT_EQ(scene.host.liveBlocks(), 0u);
    EXPECT_TRUE(scene.host.faults().empty());
}

std::string caseName(const ::testing::TestParamInfo<MisuseCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // GoogleTest accepts only letters, digits and underscores here, so "open without param"
        // becomes "open_without_param". Names that differ only in punctuation would collide. The
        // cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Host, Misuse, ::testing::ValuesIn(kCases), caseName);

// Bytes that open obtains from the pool for a page, headers included.
uint64_t openPoolBytes(int32_t width, int32_t height) {
    // Must mirror the five blocks that open takes from the pool, each with its 4-byte header: the
    // test below compares the sum with the pool's own total, so a change to those allocations has
    // to be made here as well. The 64-bit casts keep the product for a very tall page from
    // overflowing.
    const zev::PageGeometry g = zev::derivePageGeometry(width, height, 300);
    const auto cells = static_cast<uint64_t>(g.paddedWidth / (g.blockSize / 2));
    const uint64_t header = 4;
    return (1000 * sizeof(zev::Region) + header) +
           (static_cast<uint64_t>(g.bufWidth) * static_cast<uint64_t>(g.bufRows) * 3 + header) +
           (cells * 4 + header) + (cells + header) + (static_cast<uint64_t>(g.paddedWidth) * 24 + header);
}

// The tallest 2480-pixel-wide page whose job still fits the budget opens;
// one more line (a whole block more of band) is refused without the host
// ever being asked for more than the budget.
TEST(BudgetEdge, LargestPageOpensAndTheNextOneIsRefused) {
    int32_t low = 1;
    int32_t high = 1 << 20;
    while (low < high) {
        // Rounds up so that the search ends: with low 5 and high 6 it tries 6, while rounding down
        // would try 5 again and again. Low is taken to fit throughout, and heights above high do
        // not.
        const int32_t mid = low + (high - low + 1) / 2;
        if (openPoolBytes(2480, mid) <= zev::kPoolBudget) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    const int32_t largest = low;
    {
        CountingHost host;
        const ZEV_IF_Param param = makeParam(host, 2480, largest, 300);
        void* job = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &job), ZEV_IF_OK) << largest;
        // An exact match proves the formula; otherwise the search could have settled on the wrong
        // height.
        EXPECT_EQ(asJob(job)->pool->total, openPoolBytes(2480, largest));
        ZEV_IF_Close(nullptr, &job);
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
    CountingHost host;
    const ZEV_IF_Param param = makeParam(host, 2480, largest + 1, 300);
    void* job = nullptr;
    EXPECT_EQ(ZEV_IF_Open(&param, &job), ZEV_IF_ERR_MEMORY);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(host.liveBlocks(), 0u);
    // Every block is held until open gives up, so the requests that reached
    // the host fit the budget together.
    uint64_t asked = 0;
    // Summed in 64 bits, as the sizes are 32-bit and their total could wrap.
    for (uint32_t size : host.requestSizes()) {
        asked += size;
    }
    EXPECT_LE(asked, zev::kPoolBudget);
}

} // namespace
