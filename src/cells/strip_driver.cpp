#include "cells/strip_driver.h"

namespace zev {

int32_t buildStrips(PageJob* /*job*/, const ImageView* /*cellLabels*/, const ImageView* /*activity*/,
                    const ImageView* /*samples*/) {
    return ZEV_IF_OK;
}

} // namespace zev
