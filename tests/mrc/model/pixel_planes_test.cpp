// The moves between byte planes and one-bit masks, on planes and masks
// whose widths end inside a byte and whose rows mix blank and marked bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/pixel_planes.h"

namespace zevseg::mrc {
namespace {

// A plane drawn as rows of characters: '.' is 0, a digit its value.
Plane planeOf(const std::vector<std::string>& rows) {
    Plane plane(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()));
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            plane.row(y)[x] = static_cast<uint8_t>(c == '.' ? 0 : c - '0');
        }
    }
    return plane;
}

// Rows of characters for a width × height picture: '.' where value(x, y)
// is 0, else its digit.
template <typename Value> std::vector<std::string> drawnRows(int width, int height, Value value) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const int v = value(x, y);
            row += v == 0 ? '.' : static_cast<char>('0' + v);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> drawn(const Plane& plane) {
    return drawnRows(plane.width, plane.height, [&](int x, int y) { return int{plane.row(y)[x]}; });
}

std::vector<std::string> drawn(const Bitmap& bitmap) {
    return drawnRows(bitmap.width, bitmap.height, [&](int x, int y) { return bitAt(bitmap, x, y) ? 1 : 0; });
}

TEST(PixelPlanes, BitmapWhereMarksOnlyTheValueAcrossWholeBytesAndTheTail) {
    // 19 columns: two whole bytes and a tail of three.
    const Plane plane = planeOf({
        "1.2.1...21.....1..1",
        "...................",
        "........111111111.1",
    });
    const Bitmap bitmap = bitmapWhere(plane, 1);
    EXPECT_EQ(bitmap.width, 19);
    EXPECT_EQ(bitmap.height, 3);
    ASSERT_EQ(bitmap.bits.size(), 9u);
    EXPECT_EQ(drawn(bitmap), (std::vector<std::string>{
                                 "1...1....1.....1..1",
                                 "...................",
                                 "........111111111.1",
                             }));
    // Nothing is set past the width.
    EXPECT_EQ(bitmap.bits[2] & 0x1F, 0);
    EXPECT_EQ(bitmap.bits[8] & 0x1F, 0);
}

TEST(PixelPlanes, GrowPlaneReachesTheRadiusAndStopsAtTheEdges) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        int radius;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"corner and middle",
         {"3.......", "........", "........", "......2.", "........"},
         1,
         {"11......", "11......", ".....111", ".....111", ".....111"}},
        {"radius two",
         {"........", "....1...", "........", "........"},
         2,
         {"..11111.", "..11111.", "..11111.", "..11111."}},
        {"radius zero leaves the plane", {"..3.", "...."}, 0, {"..3.", "...."}},
    };
    for (const Case& c : cases) {
        Plane plane = planeOf(c.in);
        growPlane(plane, c.radius);
        EXPECT_EQ(drawn(plane), c.out) << c.name;
    }
}

TEST(PixelPlanes, UnpackAreaFillsEachMaskBitsColumnsAndClipsToThePage) {
    // A mask at half resolution, one mask column left of the page and its
    // last columns right of it, with blank whole bytes between the marks.
    SegmentedArea area;
    area.left = -2;
    area.top = 1;
    area.width = 50;
    area.height = 4;
    area.maskScale = 2;
    area.mask.width = 24;
    area.mask.height = 2;
    area.mask.bits = {0x40, 0x00, 0x80, 0x00, 0x00, 0x11};
    const AreaPlane plane = unpackArea(area, 40, 4);
    EXPECT_EQ(plane.left, 0);
    EXPECT_EQ(plane.top, 1);
    EXPECT_EQ(drawn(plane.plane), (std::vector<std::string>{
                                      "11............................11........",
                                      "11............................11........",
                                      "....................................11..",
                                  }));
}

} // namespace
} // namespace zevseg::mrc
