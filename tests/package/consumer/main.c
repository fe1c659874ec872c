/* Opens and closes one job through the installed library. */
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

int main(void) {
    /* Both structs are locals of main and outlive the job, which is opened and closed before main
       returns. */
    ZEV_IF_MemHooks hooks = {NULL, hostAlloc, hostRealloc, hostFree};
    ZEV_IF_Param param = {&hooks, 100, 100, 0, 3, 0, 300};
    void* job = NULL;
    /* The exit status carries the outcome: 0 if both calls succeed, 1 if either fails. */
    if (ZEV_IF_Open(&param, &job) != ZEV_IF_OK) {
        return 1;
    }
    return ZEV_IF_Close(NULL, &job) == ZEV_IF_OK ? 0 : 1;
}
