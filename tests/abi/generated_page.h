/* A generated mixed page and a digest of a job's result, shared by the C
 * programs that drive the library through its exported functions only.
 *
 * The digest covers every reported field of every area (box, colours, tone
 * interval) and every mask byte, in list order, so two builds that report the
 * same digest for this page produced the same result. */
#ifndef ZEVSEG_TESTS_ABI_GENERATED_PAGE_H
#define ZEVSEG_TESTS_ABI_GENERATED_PAGE_H

#include <stdint.h>
#include <stdio.h>

enum { kPageWidth = 1700, kPageHeight = 1400, kPageDpi = 300 };

/* One line of the page as red, green, blue: dark word-like bars on white,
 * white bars on a dark blue panel, a smooth colour picture and a flat
 * colour box. */
static inline void paintPageLine(uint8_t* line, int32_t width, int32_t y) {
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = line + 3 * x;
        p[0] = p[1] = p[2] = 255;
        if (y >= 100 && y < 560 && x >= 120 && x < 1580) {
            if ((y - 100) % 46 < 30 && (x / 52) % 4 != 3) {
                p[0] = p[1] = p[2] = 24;
            }
        } else if (y >= 640 && y < 900 && x >= 120 && x < 760) {
            p[0] = 20;
            p[1] = 40;
            p[2] = 110;
            if ((y - 640) % 50 >= 14 && (y - 640) % 50 < 36 && (x / 36) % 3 != 2) {
                p[0] = p[1] = p[2] = 250;
            }
        } else if (y >= 980 && y < 1320 && x >= 120 && x < 760) {
            p[0] = (uint8_t)(x / 3);
            p[1] = (uint8_t)((y - 980) / 2);
            p[2] = (uint8_t)((x + y) / 9);
        } else if (y >= 640 && y < 1320 && x >= 900 && x < 1580) {
            p[0] = 40;
            p[1] = 150;
            p[2] = 90;
        }
    }
}

/* 32-bit FNV-1a over values fed as little-endian bytes. */
typedef struct PageDigest {
    uint32_t hash;
} PageDigest;

static inline void digestStart(PageDigest* d) { d->hash = 2166136261u; }

static inline void digestByte(PageDigest* d, uint8_t b) {
    d->hash ^= b;
    d->hash *= 16777619u;
}

static inline void digestI32(PageDigest* d, int32_t value) {
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) {
        digestByte(d, (uint8_t)(v >> (8 * i)));
    }
}

/* Fields of one reported area, whichever way a program reads them. */
typedef struct AreaFields {
    int32_t left, top, width, height;
    int32_t colour[6];
    uint8_t toneHigh, toneLow, toneChannel;
    const uint8_t* mask;
} AreaFields;

/* The number of mask bytes of an area: rows of (width + 7) / 8 bytes. */
static inline int32_t maskBytes(const AreaFields* a) { return (a->width + 7) / 8 * a->height; }

/* Kind 12 reports both colours and the tone interval; kinds 1 and 2 only the
 * first colour. */
static inline void digestArea(PageDigest* d, int32_t kind, const AreaFields* a) {
    digestI32(d, kind);
    digestI32(d, a->left);
    digestI32(d, a->top);
    digestI32(d, a->width);
    digestI32(d, a->height);
    for (int i = 0; i < (kind == 12 ? 6 : 3); ++i) {
        digestI32(d, a->colour[i]);
    }
    if (kind == 12) {
        digestByte(d, a->toneHigh);
        digestByte(d, a->toneLow);
        digestByte(d, a->toneChannel);
    }
    if (a->mask != NULL) {
        const int32_t n = maskBytes(a);
        for (int32_t i = 0; i < n; ++i) {
            digestByte(d, a->mask[i]);
        }
    }
}

/* One line describing an area, for comparing two builds' results. */
static inline void printArea(FILE* out, int32_t kind, int32_t index, const AreaFields* a) {
    PageDigest maskDigest;
    digestStart(&maskDigest);
    if (a->mask != NULL) {
        const int32_t n = maskBytes(a);
        for (int32_t i = 0; i < n; ++i) {
            digestByte(&maskDigest, a->mask[i]);
        }
    }
    fprintf(out, "kind %d #%d: box %d %d %d %d, colours %d %d %d", kind, index, a->left, a->top, a->width,
            a->height, a->colour[0], a->colour[1], a->colour[2]);
    if (kind == 12) {
        fprintf(out, " / %d %d %d, tone %d..%d on %d", a->colour[3], a->colour[4], a->colour[5], a->toneLow,
                a->toneHigh, a->toneChannel);
    }
    fprintf(out, ", mask %08x\n", (unsigned)maskDigest.hash);
}

/* NULL when the area is well formed, else what is wrong with it: a box of
 * positive size at non-negative coordinates, colours in 0 ... 255, a tone
 * channel of 0, 1 or 2, and a mask whose bits beyond the width are clear. */
static inline const char* areaFault(int32_t kind, const AreaFields* a) {
    if (a->left < 0 || a->top < 0 || a->width < 1 || a->height < 1) {
        return "box out of range";
    }
    for (int i = 0; i < (kind == 12 ? 6 : 3); ++i) {
        if (a->colour[i] < 0 || a->colour[i] > 255) {
            return "colour out of range";
        }
    }
    if (kind == 12 && a->toneChannel > 2) {
        return "tone channel out of range";
    }
    if (a->mask == NULL) {
        return "no mask";
    }
    if (a->width % 8 != 0) {
        const int32_t rowBytes = (a->width + 7) / 8;
        const uint8_t spare = (uint8_t)(0xFFu >> (a->width % 8));
        for (int32_t y = 0; y < a->height; ++y) {
            if ((a->mask[y * rowBytes + rowBytes - 1] & spare) != 0) {
                return "mask bits set beyond the width";
            }
        }
    }
    return NULL;
}

#endif
