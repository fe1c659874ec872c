/*
 * Works on the labelled cell grid in two steps that have to run in this order. First, flat pockets
 * inside an active component take over its label and become active in both grids. Then one record
 * per label is filled with its state, its parent and, for flat components, a mean colour. Both
 * steps learn what surrounds a component from the cell left of its first cell in raster order.
 * Tables are indexed by label, so a gap in the numbering just leaves an entry unused.
 */
#include "cells/cell_components.h"

#include "core/pool_block.h"
#include "core/region.h"
#include "zev_if.h"

namespace zev {

namespace {

// enclosing[k]: not yet met, or the component reaches column 0.
constexpr int32_t kEnclosingUnmet = -2;
constexpr int32_t kEnclosingEdge = -1;

const int32_t* labelRow(const ImageView& labels, int32_t i) {
    return reinterpret_cast<const int32_t*>(viewElement(labels, 0, i));
}

// Starts at -1 so that a grid without cells gives a count of 0 once the caller adds 1.
int32_t largestLabel(const ImageView& labels) {
    int32_t largest = -1;
    for (int32_t i = 0; i < labels.rows; ++i) {
        const int32_t* lab = labelRow(labels, i);
        for (int32_t j = 0; j < labels.width; ++j) {
            largest = lab[j] > largest ? lab[j] : largest;
        }
    }
    return largest;
}

} // namespace

int32_t absorbInnerPockets(const ImageView* labels, const ImageView* activity, MemPool* pool,
                           int32_t* componentCount) {
    const int32_t across = labels->width;
    const int32_t down = labels->rows;
    // The tables are indexed by label, so they hold one entry per label present.
    const uint64_t entries = static_cast<uint64_t>(static_cast<int64_t>(largestLabel(*labels)) + 1);
    PoolArray<int32_t> enclosingTable(pool, entries);
    if (!enclosingTable) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> openTable(pool, entries);
    if (!openTable) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> targetTable(pool, entries);
    if (!targetTable) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    int32_t* enclosing = enclosingTable.data();
    uint8_t* open = openTable.data();
    int32_t* absorbTarget = targetTable.data();
    const int32_t count = static_cast<int32_t>(entries);
    for (int32_t k = 0; k < count; ++k) {
        enclosing[k] = kEnclosingUnmet;
        open[k] = 0;
        absorbTarget[k] = k;
    }

    for (int32_t i = 0; i < down; ++i) {
        const int32_t* lab = labelRow(*labels, i);
        // Reaching column 0 in a later row overrides a left neighbour recorded earlier, so a
        // component that starts further right and then touches the edge still counts as an edge
        // component.
        enclosing[lab[0]] = kEnclosingEdge;
        for (int32_t j = 1; j < across; ++j) {
            // The first cell of a component in raster order has another label on its left, or it
            // would not be the first, so this one look finds the surrounding component.
            if (lab[j] != lab[j - 1] && enclosing[lab[j]] == kEnclosingUnmet) {
                enclosing[lab[j]] = lab[j - 1];
            }
        }
    }
    // With flat 0 around active 1 around flat 2, enclosing holds -1, 0, 1: labels 0 and 1 become
    // open, while 2 stays closed and its cells are later relabelled 1.
    for (int32_t k = 0; k < count; ++k) {
        if (enclosing[k] >= 0) {
            open[enclosing[k]] = 1;
        } else if (enclosing[k] == kEnclosingEdge) {
            open[k] = 1;
        }
    }
    const int32_t* firstRow = labelRow(*labels, 0);
    const int32_t* lastRow = labelRow(*labels, down - 1);
    for (int32_t j = 0; j < across; ++j) {
        open[firstRow[j]] = 1;
        open[lastRow[j]] = 1;
    }
    // Whatever encloses another component was opened above, so a target keeps its own label and
    // one lookup per cell is enough, with no chains to follow. A label that no cell carries gets a
    // negative target, which is not looked up.
    for (int32_t k = 0; k < count; ++k) {
        if (open[k] == 0) {
            absorbTarget[k] = enclosing[k];
        }
    }

    int32_t largest = -1;
    for (int32_t i = 0; i < down; ++i) {
        int32_t* lab = reinterpret_cast<int32_t*>(viewElement(*labels, 0, i));
        uint8_t* act = viewElement(*activity, 0, i);
        for (int32_t j = 0; j < across; ++j) {
            // The activity test leaves active islands alone, although they can have a target too.
            // Setting act together with the label keeps the two grids in agreement, so
            // describeComponents sees the pocket as part of the active component.
            if (act[j] == 0 && absorbTarget[lab[j]] != lab[j]) {
                lab[j] = absorbTarget[lab[j]];
                act[j] = 1;
            }
            largest = lab[j] > largest ? lab[j] : largest;
        }
    }
    *componentCount = largest + 1;
    return ZEV_IF_OK;
}

int32_t describeComponents(const PageJob* /*job*/, CellComponent* components, const ImageView* labels,
                           const ImageView* activity, const ImageView* samples) {
    const int32_t across = labels->width;
    const int32_t down = labels->rows;
    const int32_t count = largestLabel(*labels) + 1;
    for (int32_t r = 0; r < down; ++r) {
        const int32_t* lab = labelRow(*labels, r);
        const uint8_t* act = viewElement(*activity, 0, r);
        // Set before the row's cells are visited, so column 0 wins over a parent found in an
        // earlier row and prevents one from being taken in this row.
        components[lab[0]].parent = kNoParent;
        for (int32_t c = 0; c < across; ++c) {
            CellComponent& component = components[lab[c]];
            if (component.state == kComponentUnmet) {
                component.state = act[c] != 0 ? kComponentActive : kComponentInactive;
            }
            if (component.state == kComponentActive && component.parent == kParentPending && c > 0 &&
                lab[c - 1] != lab[c]) {
                component.parent = components[lab[c - 1]].label;
            }
        }
    }

    // Sums are unsigned: a band's background can hold more cells than a
    // signed 32-bit total of 255s allows.
    for (int32_t r = 0; r < down; ++r) {
        const int32_t* lab = labelRow(*labels, r);
        const uint8_t* sample = viewElement(*samples, 0, r);
        for (int32_t c = 0; c < across; ++c, sample += samples->elementBytes) {
            CellComponent& component = components[lab[c]];
            if (component.state == kComponentInactive) {
                // The unsigned total of a channel stays exact up to 16,843,009 cells of value 255;
                // the signed field merely holds its bits until the division below.
                component.sumBlue =
                    static_cast<int32_t>(static_cast<uint32_t>(component.sumBlue) + sample[0]);
                component.sumGreen =
                    static_cast<int32_t>(static_cast<uint32_t>(component.sumGreen) + sample[1]);
                component.sumRed = static_cast<int32_t>(static_cast<uint32_t>(component.sumRed) + sample[2]);
                ++component.cellCount;
            }
        }
    }
    for (int32_t k = 0; k < count; ++k) {
        CellComponent& component = components[k];
        if (component.state != kComponentInactive) {
            continue;
        }
        if (component.cellCount > 0) {
            const uint32_t cells = static_cast<uint32_t>(component.cellCount);
            // Integer division drops the fraction: a sum of 700 over 3 cells gives 233.
            component.meanBlue = static_cast<int32_t>(static_cast<uint32_t>(component.sumBlue) / cells);
            component.meanGreen = static_cast<int32_t>(static_cast<uint32_t>(component.sumGreen) / cells);
            component.meanRed = static_cast<int32_t>(static_cast<uint32_t>(component.sumRed) / cells);
            component.sumBlue = component.sumGreen = component.sumRed = component.cellCount = 0;
        } else {
            component.meanBlue = component.meanGreen = component.meanRed = 0;
        }
    }
    return count;
}

} // namespace zev
