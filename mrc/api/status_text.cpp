/*
 * Maps each status code to a fixed English phrase, with a fallback for unknown values; the strings
 * are literals, so callers must not free them.
 */
#include "zev_mrc.h"

extern "C" const char* ZEV_MRC_StatusText(int status) {
    switch (status) {
    case ZEV_MRC_OK:
        return "success";
    case ZEV_MRC_ERR_MEMORY:
        return "out of memory";
    case ZEV_MRC_ERR_ARGUMENT:
        return "invalid argument";
    case ZEV_MRC_ERR_SEGMENTATION:
        return "the page could not be segmented";
    case ZEV_MRC_ERR_CODING:
        return "an image or mask could not be coded";
    case ZEV_MRC_ERR_WRITE:
        return "the document could not be written";
    default:
        return "unknown status";
    }
}
