// The pixel label grid of a strip: four-byte labels, or two-byte ones where
// the strip has few enough labels, so that the grid fits the rows it is
// given whatever their alignment.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "regions/label_runs.h"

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

// Every pixel of the grid takes newLabel(its label), a block of one label
// with one look-up: a run's end is not looked for, which short runs would
// pay for in mispredicted branches.
template <typename Label, typename NewLabel> void relabelGrid(const ImageView& labels, NewLabel newLabel) {
    constexpr int32_t block = runBlockValues<Label>();
    for (int32_t y = 0; y < labels.rows; ++y) {
        Label* rowLabels = labelRowOf<Label>(labels, y);
        int32_t x = 0;
        for (; x + block <= labels.width; x += block) {
            if (blockOfValue(rowLabels + x, rowLabels[x])) {
                // A block that keeps its label is not written to.
                const auto fresh = static_cast<Label>(newLabel(rowLabels[x]));
                if (fresh != rowLabels[x]) {
                    std::fill(rowLabels + x, rowLabels + x + block, fresh);
                }
                continue;
            }
            for (int32_t i = x; i < x + block; ++i) {
                rowLabels[i] = static_cast<Label>(newLabel(rowLabels[i]));
            }
        }
        for (; x < labels.width; ++x) {
            rowLabels[x] = static_cast<Label>(newLabel(rowLabels[x]));
        }
    }
}

} // namespace zev
