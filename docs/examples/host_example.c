/* The smallest complete host: malloc-based hooks, a generated page, the
 * four calls and what to do after each failure. */
#include <stdio.h>
#include <stdlib.h>

#include "zev_if.h"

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

/* A white line with a dark bar, on every third group of 24 lines. */
static void makeLine(uint8_t* rgb, int32_t width, int32_t y) {
    for (int32_t x = 0; x < width; ++x) {
        const int dark = (y / 24) % 3 == 1 && x >= 100 && x < width - 100 && (x / 40) % 4 != 3;
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = dark ? 30 : 255;
    }
}

int main(void) {
    enum { width = 1200, height = 800 };
    static uint8_t line[3 * width];
    ZEV_IF_MemHooks hooks = {NULL, hostAlloc, hostRealloc, hostFree}; /* lives until ZEV_IF_Close returns */
    ZEV_IF_Param param = {&hooks, width, height, 0, 3, 0, 300};       /* RGB order, 300 dpi */
    void* job;

    int32_t status = ZEV_IF_Open(&param, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_Open: status %d\n", status); /* nothing was opened: nothing to close */
        return 1;
    }
    for (int32_t y = 0; y < height; ++y) {
        makeLine(line, width, y);
        status = ZEV_IF_InImg(line, &job); /* the analysis runs on the last line */
        if (status != ZEV_IF_OK) {
            fprintf(stderr, "ZEV_IF_InImg: status %d on line %d\n", status, y);
            ZEV_IF_Close(NULL, &job); /* without a result: frees the whole job */
            return 1;
        }
    }
    ZEV_IF_Result result;
    status = ZEV_IF_OutData(&result, &job);
    if (status != ZEV_IF_OK) {
        fprintf(stderr, "ZEV_IF_OutData: status %d\n", status);
        ZEV_IF_Close(NULL, &job); /* the result holds nothing valid */
        return 1;
    }
    for (int32_t i = 0; i < result.count12; ++i) {
        const ZEV_IF_Area* a = &result.areas12[i];
        printf("two-tone area at %d,%d, %d x %d pixels\n", a->left, a->top, a->width, a->height);
    }
    printf("%d continuous-tone and %d flat-tone areas\n", result.count1, result.count2);
    ZEV_IF_Close(&result, &job); /* frees the lists, their masks and the job */
    return 0;
}
