// The pixel label grid of a strip: four-byte labels, or two-byte ones where
// the strip has few enough labels, so that the grid fits the rows it is
// given whatever their alignment.
#pragma once

#include <cstdint>

#include "core/image_view.h"

namespace zev {

template <typename Label> Label* labelRowOf(const ImageView& labels, int32_t y) {
    return reinterpret_cast<Label*>(viewElement(labels, 0, y));
}

// visit(Label{}) with the label type of the grid's elements.
template <typename Visit> auto withLabelType(const ImageView& labels, Visit visit) {
    if (labels.elementBytes == static_cast<int32_t>(sizeof(uint16_t))) {
        return visit(uint16_t{});
    }
    return visit(int32_t{});
}

} // namespace zev
