// Small cell grids for tests, drawn as rows of characters: '#' an active
// cell, '.' an inactive one; label grids as one digit per cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image_view.h"

namespace zevtest {

using Picture = std::vector<std::string>;

// Owns the cells; the views only point into these vectors, so the grids must outlive them and
// writes through a view show up here. Activity and labels start at 0, samples at 255, which is
// white.
struct CellGrids {
    int32_t across = 0;
    int32_t down = 0;
    std::vector<uint8_t> activity;
    std::vector<int32_t> labels;
    std::vector<uint8_t> samples; // blue, green, red per cell

    CellGrids(int32_t w, int32_t h)
        : across(w), down(h), activity(static_cast<size_t>(w) * h), labels(static_cast<size_t>(w) * h),
          samples(static_cast<size_t>(w) * h * 3, 255) {}

    zev::ImageView activityView() { return {across, down, across, 1, activity.data()}; }
    // The row step is across, counted in cells and not bytes although a label takes 4 bytes; rows
    // are packed without padding.
    zev::ImageView labelView() {
        return {across, down, across, 4, reinterpret_cast<uint8_t*>(labels.data())};
    }
    zev::ImageView sampleView() { return {across, down, across, 3, samples.data()}; }

    int32_t label(int32_t i, int32_t j) const { return labels[static_cast<size_t>(i) * across + j]; }
    // In a grid 8 across, cell (1, 2) is cell 10, so its bytes are 30 to 32.
    void setSample(int32_t i, int32_t j, uint8_t blue, uint8_t green, uint8_t red) {
        uint8_t* s = &samples[(static_cast<size_t>(i) * across + j) * 3];
        s[0] = blue;
        s[1] = green;
        s[2] = red;
    }
};

// The first row sets the width, so the picture needs at least one row, and rows of equal length.
// Labels are left at 0.
inline CellGrids gridsFromActivity(const Picture& activity) {
    CellGrids grids(static_cast<int32_t>(activity[0].size()), static_cast<int32_t>(activity.size()));
    for (int32_t i = 0; i < grids.down; ++i) {
        for (int32_t j = 0; j < grids.across; ++j) {
            grids.activity[static_cast<size_t>(i) * grids.across + j] = activity[i][j] == '#' ? 1 : 0;
        }
    }
    return grids;
}

// The activity picture alone sets the size; the label picture must be at least as large and hold
// digits, which limits drawn labels to 0 to 9.
inline CellGrids gridsFromPictures(const Picture& labels, const Picture& activity) {
    CellGrids grids = gridsFromActivity(activity);
    for (int32_t i = 0; i < grids.down; ++i) {
        for (int32_t j = 0; j < grids.across; ++j) {
            grids.labels[static_cast<size_t>(i) * grids.across + j] = labels[i][j] - '0';
        }
    }
    return grids;
}

// Readable up to label 9; label 10 would be drawn as ':', the character after '9'.
inline Picture labelPicture(const CellGrids& grids) {
    Picture rows(grids.down, std::string(grids.across, ' '));
    for (int32_t i = 0; i < grids.down; ++i) {
        for (int32_t j = 0; j < grids.across; ++j) {
            rows[i][j] = static_cast<char>('0' + grids.label(i, j));
        }
    }
    return rows;
}

inline Picture activityPicture(const CellGrids& grids) {
    Picture rows(grids.down, std::string(grids.across, ' '));
    for (int32_t i = 0; i < grids.down; ++i) {
        for (int32_t j = 0; j < grids.across; ++j) {
            rows[i][j] = grids.activity[static_cast<size_t>(i) * grids.across + j] != 0 ? '#' : '.';
        }
    }
    return rows;
}

} // namespace zevtest
