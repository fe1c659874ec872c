// Pixel components of a strip: union-find labelling continued through the
// carried row, then the folding of specks and small holes.
#include "regions/pixel_components.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/label_equivalence.h"
#include "core/pool_block.h"
#include "core/region.h"
#include "regions/label_grid.h"
#include "regions/label_runs.h"

namespace zev {
namespace {

const uint8_t* valueRow(const ImageView& foreground, int32_t y) { return viewElement(foreground, 0, y); }

} // namespace

// Columns whose changes are counted in one byte: the compares add up in
// byte lanes, not widened to the lanes of a 32-bit count. Fewer than 256,
// and whole vectors of 16 and 32 bytes, which leave no scalar tail.
constexpr int32_t kByteCountColumns = 224;

uint64_t countRuns(const ImageView& foreground) {
    const int32_t u = foreground.width;
    uint64_t runs = 0;
    for (int32_t y = 0; y < foreground.rows && u > 0; ++y) {
        const uint8_t* values = valueRow(foreground, y);
        uint32_t changes = 0;
        for (int32_t from = 1; from < u; from += kByteCountColumns) {
            const int32_t to = std::min(from + kByteCountColumns, u);
            uint8_t counted = 0;
            for (int32_t x = from; x < to; ++x) {
                counted = static_cast<uint8_t>(counted + (values[x] != values[x - 1] ? 1 : 0));
            }
            changes += counted;
        }
        runs += 1 + changes;
    }
    return runs;
}

namespace {

// The root of a label, pointing every entry on the way at its grandparent
// (still a smaller label of the same component), so that later searches
// along this path are short.
int32_t findRootHalving(int32_t* table, int32_t label) {
    while (table[label] != label) {
        table[label] = table[table[label]];
        label = table[label];
    }
    return label;
}

// One row, from the row above it (the carried row above the strip's first),
// with the run ends of both. A run of one value above is one of one label.
template <typename UpLabel, typename Label>
int32_t labelRowRuns(const uint8_t* values, const uint32_t* ends, const uint8_t* upValues,
                     const UpLabel* upLabels, const uint32_t* upEnds, Label* rowLabels, int32_t u,
                     int32_t* table, int32_t top) {
    for (int32_t x0 = 0; x0 < u;) {
        const int32_t x1 = runEndAt(ends, x0);
        const uint8_t v = values[x0];
        // Foreground connects through corners, background only through
        // edges: the reach is a number, where a branch on the value would be
        // mispredicted as the runs' values alternate.
        const int32_t corner = v != 0 ? 1 : 0;
        const int32_t from = std::max(x0 - corner, 0);
        const int32_t to = std::min(x1 + corner, u - 1);
        // The matching upper neighbours' components are joined as they
        // are met, the larger root pointed at the smaller: the components
        // and their smallest labels, all that the renumbering reads, are
        // those of finding the smallest root first and joining to it.
        // The row above is taken run by run too: a run of one upper label
        // meets the run once. Its runs alternate in value, so from the first
        // that matches, every second one does.
        int32_t root = -1;
        int32_t seen = -1;
        int32_t x = upValues[from] == v ? from : runEndAt(upEnds, from) + 1;
        while (x <= to) {
            if (upLabels[x] != seen) {
                seen = upLabels[x];
                const int32_t candidate = findRootHalving(table, seen);
                if (root < 0) {
                    root = candidate;
                } else if (candidate < root) {
                    table[root] = candidate;
                    root = candidate;
                } else if (candidate > root) {
                    table[candidate] = root;
                }
            }
            const int32_t end = runEndAt(upEnds, x);
            if (end >= to) {
                break;
            }
            x = runEndAt(upEnds, end + 1) + 1;
        }
        if (root < 0) {
            ++top;
            table[top] = top;
            root = top;
        }
        fillRun(rowLabels, x0, x1, u, static_cast<Label>(root));
        x0 = x1 + 1;
    }
    return top;
}

// Labels every pixel with a provisional label; returns the largest one used.
// Works run by run: the pixels of a run of equal values are joined through
// their left neighbours, so the run takes one label, and its matching upper
// neighbours are the pixels of the row above under the run (foreground
// also one column either side, through the corners). A fresh label goes to
// a run without any, which is always the first run of its component in
// raster order, so the roots and their order are those a pixel-by-pixel
// labelling gives.
// The run ends of each row are found once, for it and for the row below;
// runEnds holds two rows' worth.
template <typename Label>
int32_t assignProvisionalLabels(const ImageView& foreground, const ImageView& labels, int32_t* table,
                                const uint8_t* carriedForeground, const int32_t* carriedPixelLabels,
                                int32_t top, uint32_t* runEnds) {
    const int32_t u = foreground.width;
    uint32_t* upEnds = runEnds;
    uint32_t* ends = runEnds + keptRunEndEntries(u);
    keepRunEnds(carriedForeground, u, u, upEnds);
    for (int32_t y = 0; y < foreground.rows; ++y) {
        const uint8_t* values = valueRow(foreground, y);
        Label* rowLabels = labelRowOf<Label>(labels, y);
        keepRunEnds(values, u, foreground.rowStride, ends);
        top = y == 0 ? labelRowRuns(values, ends, carriedForeground, carriedPixelLabels, upEnds, rowLabels, u,
                                    table, top)
                     : labelRowRuns(values, ends, valueRow(foreground, y - 1),
                                    labelRowOf<const Label>(labels, y - 1), upEnds, rowLabels, u, table, top);
        std::swap(upEnds, ends);
    }
    return top;
}

// Flattens the table and renumbers its roots 1, 2, ... in increasing order,
// label 0 staying 0; returns the number of labels in use.
int32_t renumberRoots(int32_t* table, int32_t top) {
    for (int32_t k = 1; k <= top; ++k) {
        table[k] = table[table[k]];
    }
    int32_t n = 1;
    for (int32_t k = 1; k <= top; ++k) {
        table[k] = table[k] == k ? n++ : table[table[k]];
    }
    return n;
}

// The last row's components numbered 0, 1, 2, ... in order of first
// occurrence from the left, from the provisional labels: a root met is
// marked with its number and set back once the row is done.
template <typename Label>
void saveCarriedRow(const ImageView& foreground, const ImageView& labels, int32_t* table, int32_t* roots,
                    uint8_t* carriedForeground, int32_t* carriedPixelLabels) {
    const int32_t u = foreground.width;
    const int32_t last = foreground.rows - 1;
    const Label* rowLabels = labelRowOf<const Label>(labels, last);
    for (int32_t x = 0; x < u; ++x) {
        roots[x] = findRootHalving(table, rowLabels[x]);
    }
    int32_t next = 0;
    for (int32_t x = 0; x < u; ++x) {
        int32_t& entry = table[roots[x]];
        if (entry >= 0) {
            entry = ~next++;
        }
        carriedPixelLabels[x] = ~entry;
    }
    for (int32_t x = 0; x < u; ++x) {
        table[roots[x]] = roots[x];
    }
    std::copy_n(valueRow(foreground, last), u, carriedForeground);
}

// Component records filled from one scan of the grid: pixel counts, first
// parents and foreground marks.
template <typename Label>
void describePixelComponents(const ImageView& foreground, const ImageView& labels, const int32_t* componentOf,
                             PixelComponent* components) {
    const int32_t u = labels.width;
    for (int32_t y = 0; y < labels.rows; ++y) {
        const uint8_t* values = valueRow(foreground, y);
        const Label* rowLabels = labelRowOf<const Label>(labels, y);
        if (u > 0) {
            PixelComponent& first = components[componentOf[rowLabels[0]]];
            first.parent = kNoParent;
            first.foreground = values[0] == 1 ? kComponentForeground : kComponentBackground;
        }
        // A run of one value holds one label: only its first pixel can meet
        // another label on its left. The runs are found in the map, which
        // takes fewer bytes than the grid.
        RunEnds<uint8_t> runs(values, u, foreground.rowStride);
        for (int32_t x0 = 0; x0 < u;) {
            const int32_t x1 = runs.next();
            PixelComponent& component = components[componentOf[rowLabels[x0]]];
            component.pixelCount += x1 + 1 - x0;
            if (component.parent == kParentPending && x0 >= 1) {
                component.parent = componentOf[rowLabels[x0 - 1]];
                component.foreground = values[x0] == 1 ? kComponentForeground : kComponentBackground;
            }
            x0 = x1 + 1;
        }
    }
}

template <typename Label>
void chooseFoldTargets(const PageJob& job, const ImageView& labels, const int32_t* componentOf,
                       PixelComponent* components, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        PixelComponent& component = components[k];
        if (component.parent == kNoParent || component.parent == kParentPending) {
            continue;
        }
        if (component.foreground == kComponentForeground && component.pixelCount < job.minArea4) {
            component.target = component.parent;
        } else if (component.foreground == kComponentBackground && component.pixelCount < job.minArea) {
            const int32_t enclosing = components[component.parent].parent;
            if (enclosing != kNoParent) {
                component.target = enclosing;
            }
        }
    }
    // What touches the strip's top or bottom edge may go on in the next strip.
    if (labels.rows > 0) {
        for (const int32_t y : {0, labels.rows - 1}) {
            const Label* rowLabels = labelRowOf<const Label>(labels, y);
            for (int32_t x = 0; x < labels.width; ++x) {
                const int32_t component = componentOf[rowLabels[x]];
                components[component].target = component;
            }
        }
    }
}

// Numbers the components that stay from 0 in label order of one foreground
// mark; folded ones take the number of their target.
int32_t numberComponents(PixelComponent* components, int32_t n, int32_t foregroundMark, int32_t next) {
    for (int32_t k = 0; k < n; ++k) {
        PixelComponent& component = components[k];
        if (component.foreground != foregroundMark) {
            continue;
        }
        component.target = component.target == k ? next++ : components[component.target].target;
    }
    return next;
}

} // namespace

int32_t labelPixels(const ImageView* foreground, const ImageView* labels, MemPool* pool,
                    uint8_t* carriedForeground, int32_t* carriedPixelLabels, ProvisionalLabels* provisional,
                    int32_t* componentCount) {
    const int32_t u = foreground->width;
    const int32_t rows = foreground->rows;
    int32_t top = 0;
    for (int32_t x = 0; x < u; ++x) {
        top = std::max(top, carriedPixelLabels[x]);
    }
    PoolArray<int32_t> roots(pool, static_cast<uint64_t>(std::max(u, 0)));
    if (!roots) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // A fresh label goes only to a run, after the carried ones.
    const uint64_t tableEntries = static_cast<uint64_t>(top) + 1 + countRuns(*foreground);
    PoolArray<int32_t> table(pool, tableEntries);
    if (!table) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint32_t> runEnds(pool, 2 * static_cast<uint64_t>(keptRunEndEntries(std::max(u, 0))));
    if (!runEnds) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // Fresh labels get their entries as they are handed out.
    for (int32_t k = 0; k <= top; ++k) {
        table[k] = k;
    }

    int32_t n = 0;
    withLabelType(*labels, [&](auto label) {
        using Label = decltype(label);
        top = assignProvisionalLabels<Label>(*foreground, *labels, table.data(), carriedForeground,
                                             carriedPixelLabels, top, runEnds.data());
        // A label beyond the grid's range was cut short as it was written
        // (every label read back stays inside the table): nothing further
        // is written.
        if (top > std::numeric_limits<Label>::max()) {
            n = -1;
            return;
        }
        if (rows > 0) {
            saveCarriedRow<Label>(*foreground, *labels, table.data(), roots.data(), carriedForeground,
                                  carriedPixelLabels);
        }
        n = renumberRoots(table.data(), top);
    });
    if (n < 0) {
        return kLabelsBeyondShortGrid;
    }
    provisional->componentOf = std::move(table);
    provisional->count = top + 1;
    *componentCount = n;
    return ZEV_IF_OK;
}

int32_t foldSmallComponents(PageJob* job, const ImageView* foreground, const ImageView* labels,
                            ProvisionalLabels* provisional, int32_t* componentCount,
                            int32_t* backgroundCount) {
    const int32_t n = *componentCount;
    if (n <= 0) {
        *backgroundCount = 0;
        return ZEV_IF_OK;
    }
    PoolArray<PixelComponent> components(job->pool, static_cast<uint64_t>(n));
    if (!components) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    for (int32_t k = 0; k < n; ++k) {
        components[k] = PixelComponent{kComponentUnseen, kParentPending, 0, k};
    }
    int32_t* componentOf = provisional->componentOf.data();
    withLabelType(*labels, [&](auto label) {
        using Label = decltype(label);
        describePixelComponents<Label>(*foreground, *labels, componentOf, components.data());
        chooseFoldTargets<Label>(*job, *labels, componentOf, components.data(), n);
    });
    // Background first, so that a speck's target already has its number.
    const int32_t b = numberComponents(components.data(), n, kComponentBackground, 0);
    const int32_t numbered = numberComponents(components.data(), n, kComponentForeground, b);
    for (int32_t k = 0; k < provisional->count; ++k) {
        componentOf[k] = components[componentOf[k]].target;
    }
    *componentCount = numbered;
    *backgroundCount = b;
    return ZEV_IF_OK;
}

} // namespace zev
