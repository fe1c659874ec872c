/* Runs the generated page through the four functions, checks every status
 * and every reported area, and prints a digest of the result. With a digest
 * as its argument (the one a build for another target printed), it also
 * fails when its own differs: every target must report the same areas. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "generated_page.h"
#include "zev_if.h"

/* userData is main's count of live blocks: up by one here, down by one for each non-null block in
   hostFree. hostRealloc leaves it alone, as one block replaces another. */
static void* hostAlloc(void* userData, uint32_t size) {
    ++*(long*)userData;
    return malloc(size);
}

static void* hostRealloc(void* userData, void* block, uint32_t size) {
    (void)userData;
    return realloc(block, size);
}

static void hostFree(void* userData, void* block) {
    if (block != NULL) {
        --*(long*)userData;
    }
    free(block);
}

static int checkList(PageDigest* d, int32_t kind, const ZEV_IF_Area* areas, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area* a = &areas[i];
        /* An array member cannot be initialised from another array, so the colours start as zeros
           and are copied in next. */
        AreaFields f = {a->left,     a->top,     a->width,       a->height, {0},
                        a->toneHigh, a->toneLow, a->toneChannel, a->mask};
        memcpy(f.colour, a->colour, sizeof f.colour);
        const char* fault = areaFault(kind, &f);
        if (fault != NULL) {
            fprintf(stderr, "kind-%d area %d: %s\n", kind, i, fault);
            return 0;
        }
        digestArea(d, kind, &f);
        printArea(stdout, kind, i, &f);
    }
    return 1;
}

int main(int argc, char** argv) {
    long liveBlocks = 0;
    ZEV_IF_MemHooks hooks = {&liveBlocks, hostAlloc, hostRealloc, hostFree};
    /* Filled by position: in the 32-bit layout of layout_host.c the 0, 3 and 0 after the height
       are the words at offsets 12, 16 and 20, so the 3 is the bytes per pixel. */
    ZEV_IF_Param param = {&hooks, kPageWidth, kPageHeight, 0, 3, 0, kPageDpi};
    void* job = NULL;
    int32_t status = ZEV_IF_Open(&param, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_Open returned %d\n", status);
        return 1;
    }
    static uint8_t line[3 * kPageWidth];
    for (int32_t y = 0; y < kPageHeight; ++y) {
        paintPageLine(line, kPageWidth, y);
        status = ZEV_IF_InImg(line, &job);
        if (status != ZEV_IF_OK) {
            fprintf(stderr, "ZEV_IF_InImg returned %d on line %d\n", status, y);
            ZEV_IF_Close(NULL, &job);
            return 1;
        }
    }
    ZEV_IF_Result result;
    /* layout_host.c requires that the pointer of an empty kind-1 or kind-2 list is left unwritten,
       so without this such a pointer would be indeterminate. */
    memset(&result, 0, sizeof result);
    status = ZEV_IF_OutData(&result, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_OutData returned %d\n", status);
        ZEV_IF_Close(NULL, &job);
        return 1;
    }
    PageDigest d;
    digestStart(&d);
    /* Stops at the first faulty area; the digest printed below then covers only the areas before
       it. */
    int ok = checkList(&d, 12, result.areas12, result.count12) &&
             checkList(&d, 1, result.areas1, result.count1) && checkList(&d, 2, result.areas2, result.count2);
    /* Copied before the close takes the result, so the summary does not depend on what the close
       leaves in it. */
    const int32_t counts[3] = {result.count12, result.count1, result.count2};
    status = ZEV_IF_Close(&result, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_Close returned %d\n", status);
        ok = 0;
    }
    if (liveBlocks != 0) {
        fprintf(stderr, "%ld blocks were not freed\n", liveBlocks);
        ok = 0;
    }
    char digest[16];
    snprintf(digest, sizeof digest, "%08x", (unsigned)d.hash);
    printf("digest %s (two-tone %d, continuous-tone %d, flat-tone %d)\n", digest, counts[0], counts[1],
           counts[2]);
    /* Compared as text: eight lower-case digits with leading zeros, so 1a2b has to be given as
       00001a2b. */
    if (argc > 1 && strcmp(argv[1], digest) != 0) {
        fprintf(stderr, "the digest differs from %s, the other target's\n", argv[1]);
        ok = 0;
    }
    return ok ? 0 : 1;
}
