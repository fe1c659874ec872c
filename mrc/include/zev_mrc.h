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
                                    int32_t dpi, uint8_t* out, int32_t outStride,
                                    ZEV_MRC_Preparation* report);

/* The paper's colour across a page as its preparation levelled it, for
 * giving colours measured on the prepared page as they are on the original. */
typedef struct ZEV_MRC_PaperMap ZEV_MRC_PaperMap;

/* As ZEV_MRC_PreparePage; `*map` (not null) receives the page's paper map,
 * to be released with ZEV_MRC_ReleasePaperMap, or null on failure. */
ZEV_MRC_API int ZEV_MRC_PreparePageWithMap(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
                                           int32_t dpi, uint8_t* out, int32_t outStride,
                                           ZEV_MRC_Preparation* report, ZEV_MRC_PaperMap** map);

/* Turns `rgb` (red, green, blue, 0 to 255), a colour measured on the
 * prepared page inside the box (page pixels), into that colour on the
 * original page, in place. */
ZEV_MRC_API int ZEV_MRC_UnlevelColour(const ZEV_MRC_PaperMap* map, int32_t left, int32_t top, int32_t width,
                                      int32_t height, int32_t* rgb);

/* Releases a paper map; null is ignored. */
ZEV_MRC_API void ZEV_MRC_ReleasePaperMap(ZEV_MRC_PaperMap* map);

/* ---- Documents ------------------------------------------------------------
 * A document is built page by page: open it with options, add pages (8-bit
 * RGB rows), finish it to a file or to memory, close it. Each page is
 * segmented, modelled and coded when it is added; the document keeps only
 * the coded layers. Equal pages and options give equal bytes.
 *
 * Pages can also be coded apart (in other threads, processes or machines):
 * ZEV_MRC_EncodePage codes one page into a self-contained blob, and
 * ZEV_MRC_AddEncodedPage adds it to a document opened with the same
 * options; the document is then byte for byte the one ZEV_MRC_AddPage
 * gives. */

typedef struct ZEV_MRC_Document ZEV_MRC_Document;

#define ZEV_MRC_FORMAT_PDF 0
/* DjVu, bundled when it has several pages, through DjVuLibre's csepdjvu and
 * djvm, which must be installed (djvulibre-bin): ZEV_MRC_ERR_CODING when they
 * are not. DjVu has one background, so the pictures and flat fills are coded
 * in it at the background's resolution (backgroundScale, at most 12); the
 * mask codec, the JPEG qualities and linearize do not apply. */
#define ZEV_MRC_FORMAT_DJVU 1

#define ZEV_MRC_MASK_DEFAULT 0 /* the best codec available */
#define ZEV_MRC_MASK_JBIG2 1   /* lossless JBIG2 generic region */
#define ZEV_MRC_MASK_G4 2      /* CCITT Group 4 */

typedef struct ZEV_MRC_Options {
    int32_t format;            /* ZEV_MRC_FORMAT_* */
    int32_t maskCodec;         /* ZEV_MRC_MASK_* */
    int32_t backgroundScale;   /* page pixels per background pixel, 1..16 (default 3) */
    int32_t backgroundQuality; /* JPEG quality of the background, 1..100 (default 30) */
    int32_t pictureScale;      /* page pixels per picture pixel, 1..16; 0 (the default): for each picture
                                  the largest of 1, 2 and 3 whose reduction renders faithfully */
    int32_t pictureQuality;    /* JPEG quality of pictures, 1..100; 0 (the default): for each picture the
                                  lowest that keeps it faithful, or in a PDF one ink through a coverage
                                  over the background where that keeps it in fewer bytes */
    int32_t linearize;         /* 1: arrange the PDF for viewing while it loads (default 0) */
    int32_t prepare;           /* 1: segment a prepared copy of each page (ZEV_MRC_PreparePage), code the
                                  original (default 1); 0: segment the page as it is */
} ZEV_MRC_Options;

/* Fills *options with the defaults. */
ZEV_MRC_API void ZEV_MRC_DefaultOptions(ZEV_MRC_Options* options);

/* Opens a document; options NULL takes the defaults. */
ZEV_MRC_API int ZEV_MRC_Open(const ZEV_MRC_Options* options, ZEV_MRC_Document** document);

/* Adds a page: height rows of width red, green, blue bytes, row y starting at
 * rgb + y * stride; dpi is its resolution. On failure the document stays as it
 * was and can take further pages. */
ZEV_MRC_API int ZEV_MRC_AddPage(ZEV_MRC_Document* document, const uint8_t* rgb, int width, int height,
                                int stride, int dpi);

/* Codes one page as ZEV_MRC_AddPage would into a blob for ZEV_MRC_AddEncodedPage;
 * options NULL takes the defaults. *blob is released with ZEV_MRC_FreeBytes. */
ZEV_MRC_API int ZEV_MRC_EncodePage(const ZEV_MRC_Options* options, const uint8_t* rgb, int width, int height,
                                   int stride, int dpi, uint8_t** blob, size_t* size);

/* Adds a page coded by ZEV_MRC_EncodePage; ZEV_MRC_ERR_ARGUMENT for bytes that
 * are not such a blob, or a blob coded for another format. */
ZEV_MRC_API int ZEV_MRC_AddEncodedPage(ZEV_MRC_Document* document, const uint8_t* blob, size_t size);

/* The pages added so far. */
ZEV_MRC_API int ZEV_MRC_PageCount(const ZEV_MRC_Document* document);

/* What one added page (0-based) is made of: coded bytes of each layer. */
typedef struct ZEV_MRC_PageReport {
    int32_t width; /* page pixels */
    int32_t height;
    int32_t dpi;
    int32_t analysisScale; /* 2: segmented at half resolution (a page beyond the library's budget) */
    int32_t prepared;      /* 1: segmented from a prepared copy */
    int32_t twoToneAreas;
    int32_t continuousToneAreas;
    int32_t flatToneAreas;
    int32_t pictures;   /* picture layers */
    int32_t flats;      /* flat colour fills */
    int32_t textLayers; /* text stencils, one per colour group */
    uint64_t backgroundBytes;
    uint64_t pictureBytes; /* images and their clips */
    uint64_t flatBytes;
    uint64_t textMaskBytes;
    uint64_t textColourBytes; /* foreground colour images */
} ZEV_MRC_PageReport;

ZEV_MRC_API int ZEV_MRC_GetPageReport(const ZEV_MRC_Document* document, int page, ZEV_MRC_PageReport* report);

/* Writes the document to path or into *bytes (released with
 * ZEV_MRC_FreeBytes). The file is written to a temporary beside path and
 * renamed over it once complete: on failure path keeps what it had (a link
 * at path keeps pointing to the file it replaces). Either ends the document:
 * only ZEV_MRC_Close, ZEV_MRC_PageCount and ZEV_MRC_GetPageReport may
 * follow. */
ZEV_MRC_API int ZEV_MRC_FinishFile(ZEV_MRC_Document* document, const char* path);
ZEV_MRC_API int ZEV_MRC_FinishMemory(ZEV_MRC_Document* document, uint8_t** bytes, size_t* size);

ZEV_MRC_API void ZEV_MRC_FreeBytes(uint8_t* bytes);

/* Releases the document, finished or not; NULL is allowed. */
ZEV_MRC_API void ZEV_MRC_Close(ZEV_MRC_Document* document);

/* Removes every temporary file and folder the library holds now (the DjVu
 * tools' scratch folders, a file being finished); calls still using them
 * fail. For a host that ends the process on a signal without unwinding:
 * call it from the thread that takes the signal, not from a signal
 * handler, then exit. */
ZEV_MRC_API void ZEV_MRC_RemoveTemporaries(void);

#ifdef __cplusplus
}
#endif

#endif
