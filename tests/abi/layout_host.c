/* A host written against the documented 32-bit layout of the interface and
 * not against zev_if.h: it lays out the records at their byte offsets, loads
 * the shared library at run time (LoadLibrary on Windows, dlopen elsewhere),
 * finds the four functions by their plain names and calls them with the
 * default C calling convention. Its allocator tracks every block, so each
 * case checks the statuses and that the job freed everything it obtained.
 *
 * Usage: zevseg_layout_host [LIBRARY [DIGEST]]; LIBRARY defaults to
 * zevseg.dll beside the program; with DIGEST the whole-page case also fails
 * when the result's digest differs from it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "generated_page.h"

/* Pointers are copied as exactly 4 bytes into and out of the records, so a 64-bit build would
   store half a pointer; it has to stop here instead. */
_Static_assert(sizeof(void*) == 4, "the documented layout is the 32-bit one");

/* Offsets of the records, in bytes. */
enum {
    kHooksBytes = 16,
    kParamBytes = 28,
    kParamWidth = 4,
    kParamHeight = 8,
    kParamPixelBytes = 16,
    kParamBgrOrder = 20,
    kParamResolution = 24,
    kAreaBytes = 68,
    kAreaColour = 16,
    kAreaToneHigh = 40,
    kAreaToneLow = 41,
    kAreaToneChannel = 42,
    kAreaMask = 44,
    kResultBytes = 296,
    /* The three list pointers take offsets 0 to 11 and the counts begin at 284, so the 272 bytes
       from 12 to 283 are reserved. */
    kResultReserved = 12,
    kResultCount12 = 284,
    kResultCount1 = 288,
    kResultCount2 = 292,
};

/* Status 2 is expected when memory is refused while the last line is delivered, status 3 when it
   is refused in opening or in handing out the result. */
enum { kStatusOk = 1, kStatusStageMemory = 2, kStatusMemory = 3 };

typedef int32_t (*OpenFn)(const void* param, void** jobOut);
typedef int32_t (*InImgFn)(const uint8_t* line, void** jobPtr);
typedef int32_t (*OutDataFn)(void* result, void** jobPtr);
typedef int32_t (*CloseFn)(void* result, void** jobPtr);

static OpenFn zevOpen;
static InImgFn zevInImg;
static OutDataFn zevOutData;
static CloseFn zevClose;

/* ---- the host's allocator ---- */

typedef struct Host {
    void** live; /* blocks handed out and not yet freed */
    size_t liveCount, liveCapacity;
    long requests;    /* alloc and realloc calls */
    long refuseAfter; /* refuse every request numbered above this; -1: none */
    long faults;      /* frees or resizes of unknown blocks */
} Host;

/* Frees the table, not the blocks listed in it, so callers check liveCount and faults first. The
   table pointer must be null or come from realloc, which is why a new Host is zeroed before its
   first reset. The limit is set after the memset because 0 would refuse every request. */
static void hostReset(Host* h) {
    free(h->live);
    memset(h, 0, sizeof *h);
    h->refuseAfter = -1;
}

/* Counts the request before comparing, refused ones included, so once the limit is passed later
   requests are refused too. With refuseAfter 2, requests 1 and 2 pass and 3 is refused. */
static int hostRefuses(Host* h) {
    ++h->requests;
    return h->refuseAfter >= 0 && h->requests > h->refuseAfter;
}

static void hostRefuseFromNow(Host* h) { h->refuseAfter = h->requests; }

/* Doubles the table when it is full: 256 entries, then 512, and so on. If that fails, the old
   table stays valid and 0 tells the caller that the block is not tracked. */
static int hostKeep(Host* h, void* block) {
    if (h->liveCount == h->liveCapacity) {
        size_t capacity = h->liveCapacity ? 2 * h->liveCapacity : 256;
        void** grown = realloc(h->live, capacity * sizeof *grown);
        if (grown == NULL) {
            return 0;
        }
        h->live = grown;
        h->liveCapacity = capacity;
    }
    h->live[h->liveCount++] = block;
    return 1;
}

/* Searches from the newest entry down and fills the gap with the last one, so the table keeps no
   order. A block not in the table, a null pointer included, counts as a fault. */
static int hostForget(Host* h, void* block) {
    for (size_t i = h->liveCount; i-- > 0;) {
        if (h->live[i] == block) {
            h->live[i] = h->live[--h->liveCount];
            return 1;
        }
    }
    ++h->faults;
    return 0;
}

static void* hostAlloc(void* userData, uint32_t size) {
    Host* h = userData;
    if (hostRefuses(h)) {
        return NULL;
    }
    /* malloc(0) may return null, which the library would take for a refusal, so an empty request
       gets one byte. */
    void* block = malloc(size ? size : 1);
    if (block != NULL && !hostKeep(h, block)) {
        free(block);
        return NULL;
    }
    return block;
}

/* The refusal comes before the block is forgotten, because after a failed resize the library still
   owns the old block and has to free it. */
static void* hostRealloc(void* userData, void* block, uint32_t size) {
    Host* h = userData;
    if (hostRefuses(h)) {
        return NULL;
    }
    if (!hostForget(h, block)) {
        return NULL;
    }
    void* moved = realloc(block, size ? size : 1);
    /* A failed realloc leaves the old block allocated, so it is entered again. hostForget has just
       vacated an entry, so hostKeep need not grow the table and its result can be ignored. */
    hostKeep(h, moved != NULL ? moved : block);
    return moved;
}

/* An unknown block is counted as a fault and not passed to free, so the run goes on and the case
   can report it. */
static void hostFree(void* userData, void* block) {
    Host* h = userData;
    if (hostForget(h, block)) {
        free(block);
    }
}

/* ---- records at their offsets ---- */

static void putWord(void* record, int offset, uint32_t value) {
    memcpy((uint8_t*)record + offset, &value, 4);
}

static void putPointer(void* record, int offset, void* pointer) {
    memcpy((uint8_t*)record + offset, &pointer, 4);
}

static int32_t getI32(const void* record, int offset) {
    int32_t value;
    memcpy(&value, (const uint8_t*)record + offset, 4);
    return value;
}

static void* getPointer(const void* record, int offset) {
    void* pointer;
    memcpy(&pointer, (const uint8_t*)record + offset, 4);
    return pointer;
}

/* Arrays of words, so that the records are aligned for 4-byte fields. param holds the address of
   hooks in the same object, so a copy would still refer to the original. */
typedef struct Records {
    uint32_t hooks[kHooksBytes / 4];
    uint32_t param[kParamBytes / 4];
    uint32_t result[kResultBytes / 4];
} Records;

static void layRecords(Records* r, Host* host) {
    void* (*alloc)(void*, uint32_t) = hostAlloc;
    void* (*resize)(void*, void*, uint32_t) = hostRealloc;
    void (*release)(void*, void*) = hostFree;
    putPointer(r->hooks, 0, host);
    memcpy((uint8_t*)r->hooks + 4, &alloc, 4);
    memcpy((uint8_t*)r->hooks + 8, &resize, 4);
    memcpy((uint8_t*)r->hooks + 12, &release, 4);
    /* Clears the word at offset 12 as well, which the lines below leave alone. */
    memset(r->param, 0, sizeof r->param);
    putPointer(r->param, 0, r->hooks);
    putWord(r->param, kParamWidth, kPageWidth);
    putWord(r->param, kParamHeight, kPageHeight);
    putWord(r->param, kParamPixelBytes, 3);
    putWord(r->param, kParamBgrOrder, 0);
    putWord(r->param, kParamResolution, kPageDpi);
    /* A pattern the library must leave alone where it writes nothing. */
    memset(r->result, 0xA5, sizeof r->result);
}

/* ---- the cases ---- */

typedef enum Refusal { kRefuseNothing, kRefuseInAnalysis, kRefuseInResult } Refusal;

typedef struct Case {
    const char* name;
    Refusal refusal;
} Case;

static const char* expectedDigest;
static char reportedDigest[16];

/* Returns 0 so that callers can return its value directly or use it on the right of an || after a
   condition. */
static int fail(const char* name, const char* what, int32_t value) {
    printf("FAILED %s: %s (%d)\n", name, what, value);
    return 0;
}

/* The lists of a result: a well-formed area in every valid record, and the
 * reserved bytes and the pointers of empty non-kind-12 lists untouched. */
static int checkResult(const char* name, const Records* r, PageDigest* d) {
    /* kinds, countAt and the pointer offset 4 * k run in step: for k = 1 the kind is 1, the
       pointer is at offset 4 and the count at 288. */
    const int kinds[3] = {12, 1, 2};
    const int countAt[3] = {kResultCount12, kResultCount1, kResultCount2};
    for (int k = 0; k < 3; ++k) {
        const int32_t count = getI32(r->result, countAt[k]);
        const uint8_t* areas = getPointer(r->result, 4 * k);
        if (count < 0) {
            return fail(name, "negative count", count);
        }
        /* Compares the pointer as a word with the filling laid by layRecords. Kind 12 is exempt,
           so an empty kind-12 list may have its pointer written. */
        if (count == 0 && kinds[k] != 12 && getI32(r->result, 4 * k) != (int32_t)0xA5A5A5A5u) {
            return fail(name, "the pointer of an empty list was written, kind", kinds[k]);
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* a = areas + (size_t)i * kAreaBytes;
            AreaFields f;
            f.left = getI32(a, 0);
            f.top = getI32(a, 4);
            f.width = getI32(a, 8);
            f.height = getI32(a, 12);
            for (int c = 0; c < 6; ++c) {
                f.colour[c] = getI32(a, kAreaColour + 4 * c);
            }
            f.toneHigh = a[kAreaToneHigh];
            f.toneLow = a[kAreaToneLow];
            f.toneChannel = a[kAreaToneChannel];
            f.mask = getPointer(a, kAreaMask);
            const char* fault = areaFault(kinds[k], &f);
            if (fault != NULL) {
                printf("FAILED %s: kind-%d area %d: %s\n", name, kinds[k], i, fault);
                return 0;
            }
            /* Digested in the order 12, 1, 2 and by position in the list, as page_digest.c does,
               so that the two programs' digests can be compared. */
            digestArea(d, kinds[k], &f);
        }
    }
    for (int i = kResultReserved; i < kResultCount12; ++i) {
        if (((const uint8_t*)r->result)[i] != 0xA5) {
            return fail(name, "reserved result byte written at offset", i);
        }
    }
    return 1;
}

/* Takes one job through open, the page's lines, result and close, with the host refusing from the
   point the case names. Only a failed open leaves early; after other failures the close and the
   block checks still run. */
static int runCase(const Case* c) {
    Host host = {0};
    hostReset(&host);
    Records r;
    layRecords(&r, &host);
    static uint8_t line[3 * kPageWidth];
    void* job = NULL;
    int closeWithResult = 0;
    int32_t status = zevOpen(r.param, &job);
    int ok = status == kStatusOk || fail(c->name, "ZEV_IF_Open", status);
    if (!ok) {
        hostReset(&host);
        return 0;
    }
    for (int32_t y = 0; y < kPageHeight && ok; ++y) {
        /* The limit is set just before the last line, so opening and the earlier lines were not
           refused and the refusal falls on the work done when the page is complete. Status 2 is
           expected from that one call. */
        if (y == kPageHeight - 1 && c->refusal == kRefuseInAnalysis) {
            hostRefuseFromNow(&host);
        }
        paintPageLine(line, kPageWidth, y);
        status = zevInImg(line, &job);
        const int32_t expected =
            (y == kPageHeight - 1 && c->refusal == kRefuseInAnalysis) ? kStatusStageMemory : kStatusOk;
        if (status != expected) {
            ok = fail(c->name, "ZEV_IF_InImg", status);
        }
    }
    if (ok && c->refusal != kRefuseInAnalysis) {
        if (c->refusal == kRefuseInResult) {
            hostRefuseFromNow(&host);
        }
        status = zevOutData(r.result, &job);
        if (c->refusal == kRefuseNothing) {
            /* Stays set even if checkResult then fails, because the blocks of the result still
               have to be freed by the close. */
            closeWithResult = status == kStatusOk;
            if (status != kStatusOk) {
                ok = fail(c->name, "ZEV_IF_OutData", status);
            } else {
                PageDigest d;
                digestStart(&d);
                ok = checkResult(c->name, &r, &d);
                snprintf(reportedDigest, sizeof reportedDigest, "%08x", (unsigned)d.hash);
                printf("%s: digest %s (two-tone %d, continuous-tone %d, flat-tone %d)\n", c->name,
                       reportedDigest, getI32(r.result, kResultCount12), getI32(r.result, kResultCount1),
                       getI32(r.result, kResultCount2));
                /* After a failed check the digest may cover only part of the areas, so it is
                   printed but not compared. */
                if (ok && expectedDigest != NULL && strcmp(expectedDigest, reportedDigest) != 0) {
                    printf("FAILED %s: the digest differs from %s, the other target's\n", c->name,
                           expectedDigest);
                    ok = 0;
                }
            }
        } else {
            /* The counts of the count pass stay in the result: with anything
             * to report, the first array is refused. */
            const int32_t any = getI32(r.result, kResultCount12) | getI32(r.result, kResultCount1) |
                                getI32(r.result, kResultCount2);
            /* Counts of 5, 0 and 2 combine to 7, so status 3 is expected; with three zeros there
               is no list to allocate and the call should succeed. */
            const int32_t expected = any != 0 ? kStatusMemory : kStatusOk;
            closeWithResult = status == kStatusOk;
            if (status != expected) {
                ok = fail(c->name, "ZEV_IF_OutData", status);
            }
        }
    }
    /* After a failure the job is closed without a result. */
    status = zevClose(closeWithResult ? (void*)r.result : NULL, &job);
    /* In the refusal cases the limit is still in force, so the close has to succeed while new
       requests are refused. */
    if (status != kStatusOk) {
        ok = fail(c->name, "ZEV_IF_Close", status);
    }
    if (host.liveCount != 0) {
        ok = fail(c->name, "blocks left unfreed", (int32_t)host.liveCount);
    }
    if (host.faults != 0) {
        ok = fail(c->name, "frees or resizes of unknown blocks", (int32_t)host.faults);
    }
    hostReset(&host);
    return ok;
}

/* Refusing request k of ZEV_IF_Open, for every k until it succeeds: each
 * refusal gives status 3, leaves the handle variable alone and frees all. */
static int runOpenRefusals(const char* name) {
    /* k is the number of requests let through. If opening needs 5, it fails at request k + 1 for k
       from 0 to 4 and succeeds at 5, so the k printed is the number needed. The bound of 64 ends
       the loop if opening keeps failing. */
    for (long k = 0; k < 64; ++k) {
        Host host = {0};
        hostReset(&host);
        host.refuseAfter = k;
        Records r;
        layRecords(&r, &host);
        /* A non-null mark that is no job: if it is still there after a refusal, the library did
           not change the variable. */
        void* job = &host;
        const int32_t status = zevOpen(r.param, &job);
        int ok = 1;
        if (status == kStatusOk) {
            zevClose(NULL, &job);
            ok = host.liveCount == 0 ||
                 fail(name, "blocks left unfreed after closing", (int32_t)host.liveCount);
            hostReset(&host);
            if (ok) {
                printf("%s: %ld requests\n", name, k);
            }
            /* Success with k at 0 would mean that the job was opened without asking the host for
               memory. */
            return ok && (k > 0 || fail(name, "opened without any request", 0));
        }
        if (status != kStatusMemory) {
            ok = fail(name, "ZEV_IF_Open with a refused request", status);
        } else if (job != &host) {
            ok = fail(name, "the handle variable was written after a refusal, request", (int32_t)k + 1);
        } else if (host.liveCount != 0) {
            ok = fail(name, "blocks left unfreed after a refusal", (int32_t)host.liveCount);
        }
        hostReset(&host);
        if (!ok) {
            return 0;
        }
    }
    return fail(name, "ZEV_IF_Open never succeeded", 0);
}

static int loadLibrary(const char* path) {
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(path);
    if (lib == NULL) {
        printf("cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return 0;
    }
    FARPROC entries[4] = {GetProcAddress(lib, "ZEV_IF_Open"), GetProcAddress(lib, "ZEV_IF_InImg"),
                          GetProcAddress(lib, "ZEV_IF_OutData"), GetProcAddress(lib, "ZEV_IF_Close")};
#else
    /* RTLD_NOW binds the library's undefined symbols here, so a missing one shows as a load error
       and not in the middle of a case. */
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        printf("cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    void* entries[4] = {dlsym(lib, "ZEV_IF_Open"), dlsym(lib, "ZEV_IF_InImg"), dlsym(lib, "ZEV_IF_OutData"),
                        dlsym(lib, "ZEV_IF_Close")};
#endif
    /* The order of the table has to match the copies below; the number printed counts from 1, so 3
       means ZEV_IF_OutData. */
    for (int i = 0; i < 4; ++i) {
        if (entries[i] == NULL) {
            printf("%s lacks function %d of the four\n", path, i + 1);
            return 0;
        }
    }
    /* Function pointers of one width convert through memcpy on both hosts. */
    memcpy(&zevOpen, &entries[0], sizeof zevOpen);
    memcpy(&zevInImg, &entries[1], sizeof zevInImg);
    memcpy(&zevOutData, &entries[2], sizeof zevOutData);
    memcpy(&zevClose, &entries[3], sizeof zevClose);
    return 1;
}

int main(int argc, char** argv) {
    const char* library = argc > 1 ? argv[1] : "zevseg.dll";
    expectedDigest = argc > 2 ? argv[2] : NULL;
    if (!loadLibrary(library)) {
        return 1;
    }
    static const Case cases[] = {
        {"whole page", kRefuseNothing},
        {"refused in the analysis", kRefuseInAnalysis},
        {"refused in the result", kRefuseInResult},
    };
    int passed = 0;
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (runCase(&cases[i])) {
            ++passed;
        } else {
            ++failed;
        }
    }
    if (runOpenRefusals("refused in open")) {
        ++passed;
    } else {
        ++failed;
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
