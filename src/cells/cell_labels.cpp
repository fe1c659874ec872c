#include "cells/cell_labels.h"

#include <cstring>

#include "core/label_equivalence.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {

namespace {

constexpr int32_t kNeighbours = 4; // up-left, up, up-right, left

int32_t* labelRow(const ImageView& labels, int32_t i) {
    return reinterpret_cast<int32_t*>(viewElement(labels, 0, i));
}

} // namespace

// Only entries for labels that occur are reset, so numberOf may hold leftovers elsewhere. The row
// 7 7 3 7 5 becomes 0 0 1 0 2.
void renumberByFirstOccurrence(const int32_t* labels, int32_t count, int32_t* numberOf, int32_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        numberOf[labels[j]] = -1;
    }
    int32_t next = 0;
    for (int32_t j = 0; j < count; ++j) {
        int32_t& number = numberOf[labels[j]];
        if (number < 0) {
            number = next++;
        }
        out[j] = number;
    }
}

int32_t labelCells(const ImageView* activity, const ImageView* labels, MemPool* pool,
                   uint8_t* carriedActivity, int32_t* carriedLabels) {
    const int32_t across = activity->width;
    const int32_t down = activity->rows;
    int32_t top = 0;
    for (int32_t j = 0; j < across; ++j) {
        top = carriedLabels[j] > top ? carriedLabels[j] : top;
    }
    PoolArray<int32_t> renumbering(pool, static_cast<uint64_t>(across));
    if (!renumbering) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // One entry per carried label and one per cell: every provisional label fits.
    const uint64_t entries =
        static_cast<uint64_t>(top) + 1 + static_cast<uint64_t>(across) * static_cast<uint64_t>(down);
    PoolArray<int32_t> equivalence(pool, entries);
    if (!equivalence) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    int32_t* table = equivalence.data();
    for (uint64_t k = 0; k < entries; ++k) {
        table[k] = static_cast<int32_t>(k);
    }

    int32_t offset = -1;
    for (int32_t i = 0; i < down; ++i) {
        const uint8_t* act = viewElement(*activity, 0, i);
        const uint8_t* actAbove = i == 0 ? carriedActivity : viewElement(*activity, 0, i - 1);
        const int32_t* labAbove = i == 0 ? carriedLabels : labelRow(*labels, i - 1);
        int32_t* lab = labelRow(*labels, i);
        for (int32_t j = 0; j < across; ++j) {
            const int32_t v = act[j];
            if (i == 0 && actAbove[j] == v) {
                offset = 0;
            }
            // An active cell below an active one takes its root: the other
            // active neighbours touch that cell and were joined to it before.
            if (v != 0 && actAbove[j] != 0) {
                lab[j] = findRoot(table, labAbove[j]);
                continue;
            }
            const int32_t w = 1 - v;
            int32_t value[kNeighbours] = {w, actAbove[j], w, w};
            int32_t label[kNeighbours] = {0, labAbove[j], 0, 0};
            // Flat cells join only through their edge neighbours.
            if (v != 0 && j > 0) {
                value[0] = actAbove[j - 1];
                label[0] = labAbove[j - 1];
            }
            if (v != 0 && j + 1 < across) {
                value[2] = actAbove[j + 1];
                label[2] = labAbove[j + 1];
            }
            if (j > 0) {
                value[3] = act[j - 1];
                label[3] = lab[j - 1];
            }
            int32_t root[kNeighbours];
            int32_t r = top + 1;
            bool matched = false;
            for (int32_t n = 0; n < kNeighbours; ++n) {
                if (value[n] == v) {
                    root[n] = findRoot(table, label[n]);
                    r = matched && r < root[n] ? r : root[n];
                    matched = true;
                }
            }
            if (!matched) {
                ++top;
                lab[j] = top;
                continue;
            }
            lab[j] = r;
            for (int32_t n = 0; n < kNeighbours; ++n) {
                if (value[n] == v && root[n] > r) {
                    joinToRoot(table, label[n], r);
                }
            }
        }
    }

    // Joins point larger roots at smaller ones, so in increasing order each
    // entry's target is already final.
    for (int32_t k = 1; k <= top; ++k) {
        table[k] = table[table[k]];
    }
    int32_t next = 1;
    for (int32_t k = 1; k <= top; ++k) {
        table[k] = table[k] == k ? next++ : table[table[k]];
    }
    // A later band's cell can join the carried label 0 only diagonally, with no
    // cell below a carried cell of its own value; labels must still start at 0.
    for (int32_t i = 0; i < down && offset < 0; ++i) {
        const int32_t* lab = labelRow(*labels, i);
        for (int32_t j = 0; j < across; ++j) {
            if (table[lab[j]] == 0) {
                offset = 0;
                break;
            }
        }
    }
    for (int32_t i = 0; i < down; ++i) {
        int32_t* lab = labelRow(*labels, i);
        for (int32_t j = 0; j < across; ++j) {
            lab[j] = offset + table[lab[j]];
        }
    }

    // The equivalence table is no longer needed and serves as the scratch map.
    const uint8_t* lastActivity = viewElement(*activity, 0, down - 1);
    renumberByFirstOccurrence(labelRow(*labels, down - 1), across, table, renumbering.data());
    equivalence.reset();
    std::memcpy(carriedActivity, lastActivity, static_cast<size_t>(across));
    std::memcpy(carriedLabels, renumbering.data(), static_cast<size_t>(across) * sizeof(int32_t));
    return ZEV_IF_OK;
}

} // namespace zev
