#include "cells/cell_analysis.h"

namespace zev {

int32_t analyseCells(PageJob* /*job*/) { return ZEV_IF_OK; }

} // namespace zev
