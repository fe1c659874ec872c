/*
 * Codes one small page, turns it into a blob and back, and expects the returned page to write the
 * same PDF and the same blob. The other tests spoil either the blob's bytes or a field of the
 * coded page, and expect pageFromBlob to give no page. Spoiled pages go through pageToBlob first,
 * so the refusal is looked for on the reading side.
 */
#include "pdf/page_blob.h"

#include <gtest/gtest.h>

#include "pdf/pdf_document.h"
#include "test_pages.h"

namespace zevseg::mrc {
namespace {

using namespace testing;

MrcPage smallPage() {
    MrcPage page;
    page.width = 40;
    page.height = 30;
    page.dpi = 72;
    page.backgroundScale = 2;
    page.background = solidImage(20, 15, {240, 230, 220});
    page.pictures.push_back({4, 4, 8, 6, solidImage(8, 6, {10, 200, 30}), emptyBitmap(8, 6)});
    // Solid, so drawn as ink through a coverage.
    page.pictures.push_back({14, 4, 5, 7, solidImage(5, 7, {90, 20, 30}), {}});
    page.flats.push_back({20, 2, 10, 10, emptyBitmap(5, 5), {200, 0, 0}});
    // The colour image holds one sample per 4 pixels, rounded up: 40 / 4 = 10 wide and 30 / 4 =
    // 7.5, so 8 high.
    TextLayer text{emptyBitmap(40, 30), {0, 0, 0}, solidImage(10, 8, {0, 0, 90}), 4};
    drawStrokes(text.mask, 2, 14, 30, 14);
    page.text.push_back(text);
    return page;
}

std::vector<uint8_t> pdfOf(const CodedPage& page) {
    PdfDocument document;
    // EXPECT, since ASSERT returns without a value and cannot stand in a function that returns
    // bytes.
    EXPECT_TRUE(document.addPage(page));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(document.finishMemory(bytes));
    return bytes;
}

TEST(PageBlob, APageThroughItsBlobGivesTheSameDocument) {
    const CodedPage coded = *codePage(smallPage(), {});
    const std::vector<uint8_t> blob = pageToBlob(coded);
    const auto back = pageFromBlob(blob.data(), blob.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(pdfOf(*back), pdfOf(coded));
    EXPECT_EQ(pageToBlob(*back), blob);
}

TEST(PageBlob, RefusesEveryTruncationAndForeignBytes) {
    const std::vector<uint8_t> blob = pageToBlob(*codePage(smallPage(), {}));
    for (size_t size = 0; size < blob.size(); ++size) {
        EXPECT_FALSE(pageFromBlob(blob.data(), size).has_value()) << size << " of " << blob.size();
    }
    std::vector<uint8_t> longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(pageFromBlob(longer.data(), longer.size()).has_value());
    std::vector<uint8_t> foreign = blob;
    foreign[0] = 'X';
    EXPECT_FALSE(pageFromBlob(foreign.data(), foreign.size()).has_value());
    EXPECT_FALSE(pageFromBlob(nullptr, 0).has_value());
}

TEST(PageBlob, RefusesALayerOutsideThePage) {
    CodedPage coded = *codePage(smallPage(), {});
    // The first position that no longer fits: 40 - 8 + 1 = 33 puts the last column at 40, one past
    // the page's 39.
    coded.pictures[0].left = coded.width - coded.pictures[0].width + 1;
    const std::vector<uint8_t> blob = pageToBlob(coded);
    EXPECT_FALSE(pageFromBlob(blob.data(), blob.size()).has_value());
}

TEST(PageBlob, RefusesAPictureThatIsBothOrNeitherImageAndInk) {
    const CodedPage coded = *codePage(smallPage(), {});
    // The three variants below spoil the coverage of this picture, so they mean nothing unless it
    // was coded as ink.
    ASSERT_FALSE(coded.pictures[1].coverage.bytes.empty()) << "the solid picture is ink";
    CodedPage both = coded;
    both.pictures[1].image = coded.pictures[0].image;
    CodedPage neither = coded;
    neither.pictures[1].coverage.bytes.clear();
    CodedPage shortCoverage = coded;
    shortCoverage.pictures[1].coverage.height -= 1;
    for (const CodedPage* page : {&both, &neither, &shortCoverage}) {
        const std::vector<uint8_t> blob = pageToBlob(*page);
        EXPECT_FALSE(pageFromBlob(blob.data(), blob.size()).has_value());
        PdfDocument document;
        EXPECT_FALSE(document.addPage(*page));
    }
}

} // namespace
} // namespace zevseg::mrc
