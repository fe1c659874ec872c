#include "regions/seam_join.h"

namespace zev {

int32_t joinAtSeam(PageJob* /*job*/, const SeamLinks* /*links*/) { return ZEV_IF_OK; }

} // namespace zev
