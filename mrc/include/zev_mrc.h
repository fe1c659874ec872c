/* zevseg documents: small, faithful MRC documents (PDF, DjVu) from scanned
 * pages, built on the segmentation library's public interface.
 *
 * Every function returns one of the statuses below; ZEV_MRC_StatusText
 * gives a short text for each. Each part of the document layer adds its
 * functions in a section of its own below. */
#ifndef ZEV_MRC_H
#define ZEV_MRC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZEV_MRC_API __declspec(dllexport)
#else
#define ZEV_MRC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
#define ZEV_MRC_OK 1                /* success */
#define ZEV_MRC_ERR_MEMORY 3        /* an allocation failed */
#define ZEV_MRC_ERR_ARGUMENT 4      /* a null pointer, a parameter out of range or a call out of sequence */
#define ZEV_MRC_ERR_SEGMENTATION 10 /* the segmentation library refused the page */
#define ZEV_MRC_ERR_CODING 11       /* an image or mask coder failed */
#define ZEV_MRC_ERR_WRITE 12        /* the document could not be written */

/* A static text for a status; "unknown status" for any other value. */
ZEV_MRC_API const char* ZEV_MRC_StatusText(int status);

/* Page preparation: a copy of a scanned page for the segmentation, with the
 * paper levelled to white and dark borders along the sides (scanner lid,
 * book edge) painted over. Pictures, tinted boxes and flat fills keep their
 * tones; no pixel moves, so boxes and masks found on the copy apply to the
 * original page. */

typedef struct ZEV_MRC_Preparation {
    int64_t borderPixels;   /* page pixels painted as dark border */
    int32_t tiles;          /* background tiles of about 1/10 inch on the page */
    int32_t paperTiles;     /* tiles levelled from their own paper */
    int32_t protectedTiles; /* tiles that are not paper, levelled from the paper around them */
    uint8_t paper[3];       /* the paper's estimated red, green, blue */
    uint8_t reserved;
} ZEV_MRC_Preparation;

/* Prepares `height` rows of `width` red, green, blue bytes, `stride` bytes
 * apart, at `dpi` dots per inch into `out` (rows `outStride` bytes apart);
 * `out` may be `rgb`. `report` may be null. ZEV_MRC_ERR_ARGUMENT for a null
 * pointer, a size or dpi below 1 or a stride shorter than a row. */
ZEV_MRC_API int ZEV_MRC_PreparePage(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
                                    int32_t dpi, uint8_t* out, int32_t outStride, ZEV_MRC_Preparation* report);

#ifdef __cplusplus
}
#endif

#endif
