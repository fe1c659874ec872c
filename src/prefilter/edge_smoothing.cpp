#include "prefilter/edge_smoothing.h"

namespace zev {

int32_t smoothBand(PageJob* /*job*/) { return ZEV_IF_OK; }

} // namespace zev
