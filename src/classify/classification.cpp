#include "classify/classification.h"

namespace zev {

int32_t classifyCandidates(PageJob* /*job*/) { return ZEV_IF_OK; }

} // namespace zev
