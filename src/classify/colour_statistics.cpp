#include "classify/colour_statistics.h"

namespace zev {

int32_t measureRegionColours(PageJob* /*job*/) { return ZEV_IF_OK; }

} // namespace zev
