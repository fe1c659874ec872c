// The stored checksums of the results of the pages that
// result_checksums_test.cpp runs and of the tool's sample page, by case
// name. They were taken before any change for speed or memory: a change that
// alters one of them changes what the library reports.
#pragma once

#include <cstdio>
#include <string>

#include "support/result_checksum.h"

namespace zevtest {

struct StoredChecksum {
    const char* name;
    ResultChecksum checksum;
};

inline constexpr StoredChecksum kStoredChecksums[] = {
    // Real scans (result_checksums_test.cpp).
    {"brochure-300.png at 300 dpi", {1, 0xb15ead2cu, 7, 0, 0}},
    {"brochure-300.png at 150 dpi", {1, 0x3cc56793u, 34, 0, 0}},
    {"brochure-300.png at 400 dpi", {1, 0xd8fff73cu, 8, 0, 0}},
    {"camera-photo.png at 350 dpi", {1, 0x8ecfd95au, 42, 0, 6}},
    {"camera-photo.png at 150 dpi", {1, 0x74ebc0f6u, 43, 1, 11}},
    {"camera-photo.png at 400 dpi", {1, 0xd90f4d27u, 38, 0, 3}},
    {"engraving-300.png at 300 dpi", {1, 0x79141c97u, 0, 2, 0}},
    {"engraving-300.png at 150 dpi", {1, 0x1cf82c34u, 3, 1, 7}},
    {"engraving-300.png at 400 dpi", {1, 0xc9186b04u, 0, 2, 0}},
    {"form-144.png at 144 dpi", {1, 0x13a02955u, 35, 0, 2}},
    {"form-144.png at 150 dpi", {1, 0x929aa2d4u, 25, 0, 3}},
    {"form-144.png at 400 dpi", {1, 0x36e844d3u, 0, 1, 0}},
    {"magazine-bw-300.png at 300 dpi", {1, 0x8223c416u, 13, 0, 1}},
    {"magazine-bw-300.png at 150 dpi", {1, 0xbb3cfbb0u, 37, 0, 6}},
    {"magazine-bw-300.png at 400 dpi", {1, 0x2794bb35u, 11, 0, 1}},
    {"magazine-halftone-300.png at 300 dpi", {1, 0x78b69684u, 47, 0, 1}},
    {"magazine-halftone-300.png at 150 dpi", {1, 0xdc7f137du, 110, 0, 3}},
    {"magazine-halftone-300.png at 400 dpi", {1, 0x532ca94fu, 41, 0, 1}},
    {"newspaper-300.png at 300 dpi", {1, 0x7ab2c2e8u, 1, 0, 1}},
    {"newspaper-300.png at 150 dpi", {1, 0xa3c3d11au, 2, 0, 4}},
    {"newspaper-300.png at 400 dpi", {1, 0xdc234fd8u, 0, 0, 1}},
    {"plate-189.png at 189 dpi", {1, 0xb5f820a0u, 1, 1, 1}},
    {"plate-189.png at 150 dpi", {1, 0xd3d102ccu, 1, 1, 1}},
    {"plate-189.png at 400 dpi", {1, 0xfc16edfeu, 1, 1, 1}},
    // Generated pages (result_checksums_test.cpp).
    {"bench A4 at 300 dpi", {1, 0xcfe40fd6u, 335, 1, 3}},
    {"mixed 1240x1754 at 150 dpi", {1, 0xfbdf12bbu, 1, 1, 2}},
    {"mixed 1654x2339 at 200 dpi", {1, 0xe24e1260u, 1, 1, 2}},
    {"mixed 330x470 at 38 dpi", {1, 0xbcaf6467u, 1, 1, 2}},
    {"mixed 803x1134 at 97 dpi", {1, 0xc46b550eu, 1, 1, 2}},
    {"mixed 1679x2373 at 203 dpi", {1, 0x5c7d7922u, 1, 1, 2}},
    {"mixed 1803x2404 at 601 dpi", {1, 0x15275ef4u, 9, 1, 2}},
    {"tall 301x2711 at 38 dpi", {1, 0x66011397u, 8, 1, 2}},
    {"tall 611x4517 at 97 dpi", {1, 0x47660909u, 9, 1, 2}},
    {"tall 700x7999 at 300 dpi", {1, 0x19388336u, 122, 1, 2}},
    {"specks sparse at 300 dpi", {1, 0x2e3d25dfu, 155, 0, 48}},
    {"specks dense at 300 dpi", {1, 0x649407a5u, 1, 0, 0}},
    {"specks small page at 97 dpi", {1, 0x1ae8573cu, 6, 0, 0}},
    {"one pixel at 300 dpi", {1, 0x811c9dc5u, 0, 0, 0}},
    {"one row at 300 dpi", {1, 0x811c9dc5u, 0, 0, 0}},
    {"one column at 300 dpi", {1, 0x811c9dc5u, 0, 0, 0}},
    // The sample page the tool renders (tests/tools/sample_page_checksum_test.cpp).
    {"tool sample page at 300 dpi", {1, 0x97d730ebu, 57, 1, 6}},
};

// The stored checksum of a case, or null.
inline const ResultChecksum* storedChecksum(const std::string& name) {
    for (const StoredChecksum& stored : kStoredChecksums) {
        if (name == stored.name) {
            return &stored.checksum;
        }
    }
    return nullptr;
}

// The entry of this table for a case, as a test prints it when the stored
// one is missing or differs.
inline std::string fixtureLine(const std::string& name, const ResultChecksum& c) {
    char line[192];
    std::snprintf(line, sizeof line, "    {\"%s\", {%d, 0x%08xu, %d, %d, %d}},", name.c_str(), c.status,
                  static_cast<unsigned>(c.digest), c.count12, c.count1, c.count2);
    return line;
}

} // namespace zevtest
