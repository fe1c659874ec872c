/* A minimal host: opens a job with malloc-based hooks, feeds a generated
 * page (dark text-like bars, a grey box and a colour gradient on white),
 * and prints how many areas of each kind were found. */
#include <stdio.h>
#include <stdlib.h>

#include "zev_if.h"

/* The three hooks pass straight through to the C heap; they need no state, so main sets the
   userData hook field to NULL. */
static void* hostAlloc(void* userData, uint32_t size) {
    (void)userData;
    return malloc(size);
}

static void* hostRealloc(void* userData, void* block, uint32_t size) {
    (void)userData;
    return realloc(block, size);
}

static void hostFree(void* userData, void* block) {
    (void)userData;
    free(block);
}

/* Fills one row of 3-byte pixels, each white first and then overpainted where (x, y) falls in one
   of three regions that do not overlap. */
static void paintLine(uint8_t* line, int32_t width, int32_t y) {
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = line + 3 * x;
        p[0] = p[1] = p[2] = 255;
        /* Bars are 28 rows high in every other 40-row band: the first covers rows 240 to 267.
           Across, two 60-pixel cells are dark and the third is a gap, so x 300 to 359 stays white. */
        if (y >= 200 && y < 1400 && x >= 200 && x < 2280 && (y / 40) % 2 == 0 && (x / 60) % 3 != 2 &&
            y % 40 < 28) {
            p[0] = p[1] = p[2] = 20; /* word-like dark bars */
        } else if (y >= 1600 && y < 2400 && x >= 200 && x < 1200) {
            p[0] = (uint8_t)(x / 4);
            /* Runs from 160 at row 1600 to 239 at row 2399. */
            p[1] = (uint8_t)(y / 10);
            p[2] = (uint8_t)((x + y) / 12); /* a smooth colour picture */
        } else if (y >= 1600 && y < 2400 && x >= 1400 && x < 2280) {
            p[0] = 40;
            p[1] = 120;
            p[2] = 200; /* a flat colour box */
        }
    }
}

int main(void) {
    const int32_t width = 2480;
    const int32_t height = 3508;
    ZEV_IF_MemHooks hooks = {NULL, hostAlloc, hostRealloc, hostFree};
    ZEV_IF_Param param = {&hooks, width, height, 0, 3, 0, 300};
    void* job = NULL;
    int32_t status = ZEV_IF_Open(&param, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_Open failed with status %d\n", status);
        return 1;
    }
    uint8_t* line = malloc((size_t)width * 3);
    if (line == NULL) {
        ZEV_IF_Close(NULL, &job);
        return 1;
    }
    /* One row buffer serves the whole page, repainted before each call; the first bad status ends
       the loop. */
    for (int32_t y = 0; y < height && status == ZEV_IF_OK; ++y) {
        paintLine(line, width, y);
        status = ZEV_IF_InImg(line, &job);
    }
    /* Freed before the status test, so both outcomes release it. */
    free(line);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_InImg failed with status %d\n", status);
        ZEV_IF_Close(NULL, &job);
        return 1;
    }
    ZEV_IF_Result result = {0};
    status = ZEV_IF_OutData(&result, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_OutData failed with status %d\n", status);
        ZEV_IF_Close(NULL, &job);
        return 1;
    }
    /* The counts are read before the result is handed to the closing call; the earlier exits have
       no result and pass NULL. */
    printf("two-tone areas: %d\ncontinuous-tone areas: %d\nflat-tone areas: %d\n", result.count12,
           result.count1, result.count2);
    ZEV_IF_Close(&result, &job);
    return 0;
}
