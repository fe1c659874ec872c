#include "output/two_tone_colours.h"

namespace zev {

int32_t analyseTwoToneAreas(PageJob* /*job*/) { return ZEV_IF_OK; }

} // namespace zev
