/* zevseg: page-image segmentation for mixed-raster-content compression.
 *
 * A host opens a page job with its own allocator hooks, feeds the page's
 * lines top to bottom, collects three lists of areas and closes the job:
 *
 *   ZEV_IF_Open -> ZEV_IF_InImg (once per line) -> ZEV_IF_OutData -> ZEV_IF_Close
 *
 * The records below are packed to 4 bytes so that their 32-bit layout is the
 * documented one and so that area arrays, which live in 4-byte aligned pool
 * blocks, never hold a misaligned pointer on a 64-bit host. */
#ifndef ZEV_IF_H
#define ZEV_IF_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZEVSEG_BUILDING_DLL)
#define ZEV_IF_API __declspec(dllexport)
#elif defined(ZEVSEG_STATIC)
#define ZEV_IF_API
#else
#define ZEV_IF_API __declspec(dllimport)
#endif
#else
#define ZEV_IF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses returned by the four functions. */
#define ZEV_IF_OK 1                  /* success */
#define ZEV_IF_ERR_STAGE_MEMORY 2    /* the pool refused a block inside an analysis stage */
#define ZEV_IF_ERR_MEMORY 3          /* ZEV_IF_Open or ZEV_IF_OutData was refused one of its blocks */
#define ZEV_IF_ERR_ARGUMENT 4        /* invalid argument or call out of sequence; nothing was changed */
#define ZEV_IF_ERR_TABLE_GROWTH (-1) /* the region table could not grow */
#define ZEV_IF_ERR_NOT_INSIDE 6      /* an inner box does not lie inside an outer box */

/* The pool refuses any request that would take its held bytes above this. */
#define ZEV_IF_MEMORY_BUDGET 268435456u

#pragma pack(push, 4)

typedef struct ZEV_IF_MemHooks {
    void* userData;
    void* (*alloc)(void* userData, uint32_t size);
    void* (*realloc)(void* userData, void* block, uint32_t size);
    void (*free)(void* userData, void* block);
} ZEV_IF_MemHooks;

typedef struct ZEV_IF_Param {
    ZEV_IF_MemHooks* memHooks;
    int32_t width;  /* pixels per line, >= 1 */
    int32_t height; /* lines of the page, >= 1 */
    int32_t reserved;
    int32_t pixelBytes; /* must be 3 */
    int32_t bgrOrder;   /* 0: red, green, blue; otherwise blue, green, red */
    int32_t resolution; /* dots per inch, 38 ... 6000 */
} ZEV_IF_Param;

typedef struct ZEV_IF_Area {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t colour[6]; /* foreground red, green, blue; two-tone areas add background red, green, blue */
    uint8_t toneHigh;
    uint8_t toneLow;
    uint8_t toneChannel; /* 0 blue, 1 green, 2 red */
    uint8_t reserved0;
    uint8_t* mask; /* one bit per box pixel, rows of (width + 7) / 8 bytes, most significant bit first */
    uint8_t reserved[20];
} ZEV_IF_Area;

typedef struct ZEV_IF_Result {
    ZEV_IF_Area* areas12; /* two-tone areas, page pixels */
    ZEV_IF_Area* areas1;  /* continuous-tone areas, half-resolution grid */
    ZEV_IF_Area* areas2;  /* flat-tone areas, half-resolution grid */
    uint8_t reserved[272];
    int32_t count12;
    int32_t count1;
    int32_t count2;
} ZEV_IF_Result;

#pragma pack(pop)

ZEV_IF_API int32_t ZEV_IF_Open(const ZEV_IF_Param* param, void** jobOut);
ZEV_IF_API int32_t ZEV_IF_InImg(const uint8_t* line, void** jobPtr);
ZEV_IF_API int32_t ZEV_IF_OutData(ZEV_IF_Result* result, void** jobPtr);
ZEV_IF_API int32_t ZEV_IF_Close(ZEV_IF_Result* result, void** jobPtr);

#ifdef __cplusplus
}
#endif

/* The layouts hosts are written against. */
#if defined(__cplusplus)
#define ZEV_IF_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZEV_IF_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif

#ifdef ZEV_IF_LAYOUT_CHECK
#if UINTPTR_MAX == 0xFFFFFFFFu
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_MemHooks) == 16, "hooks are 16 bytes");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Param, width) == 4, "param width at 4");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Param, resolution) == 24, "param resolution at 24");
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_Param) == 28, "param is 28 bytes");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Area, mask) == 44, "area mask at 44");
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_Area) == 68, "area is 68 bytes");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Result, count12) == 284, "result count12 at 284");
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_Result) == 296, "result is 296 bytes");
#else
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_MemHooks) == 32, "hooks are 32 bytes");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Param, width) == 8, "param width at 8");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Area, toneHigh) == 40, "area toneHigh at 40");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Area, mask) == 44, "area mask at 44");
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_Area) == 72, "area is 72 bytes");
ZEV_IF_LAYOUT_CHECK(offsetof(ZEV_IF_Result, count12) == 296, "result count12 at 296");
ZEV_IF_LAYOUT_CHECK(sizeof(ZEV_IF_Result) == 308, "result is 308 bytes");
#endif
#undef ZEV_IF_LAYOUT_CHECK
#endif

#endif /* ZEV_IF_H */
