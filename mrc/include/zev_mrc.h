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

#ifdef __cplusplus
}
#endif

#endif
