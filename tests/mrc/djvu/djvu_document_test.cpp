/*
 * Builds page models from text masks, pictures and flat fills, has them written as DjVu, and
 * checks the result with the external programs ddjvu and djvudump. Each test goes from an MrcPage
 * through writeDjvuDocument, encodeDjvuPage or a DjvuDocument to bytes or a file in the fixture's
 * scratch folder; render and dump turn such files back into pixels or a text listing to compare
 * with the model. Functions that can fail return a message, and an empty string means success,
 * which is why so many checks compare with "".
 */
#include "djvu/djvu_document.h"
#include "process/run_program.h"
#include "process/temporary_files.h"

#include <gtest/gtest.h>

#include "../pdf/test_pages.h"
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace zevseg::mrc;
using zevseg::mrc::testing::emptyBitmap;
using zevseg::mrc::testing::fillRect;
using zevseg::mrc::testing::solidImage;

// Strokes like a line of print: stems and bars a few pixels thick.
Bitmap strokes(int width, int height, int top) {
    Bitmap mask = emptyBitmap(width, height);
    // The bound keeps the 12 pixel foot inside the mask: at width 240 the last stroke starts at x
    // = 218. Stem and foot both end at top + 30, which makes an L.
    for (int x = 10; x + 12 < width; x += 16) {
        fillRect(mask, x, top, 4, 30);
        fillRect(mask, x, top + 26, 12, 4);
    }
    return mask;
}

constexpr Rgb kPaper{230, 220, 190};
constexpr Rgb kInk{20, 30, 120};
constexpr Rgb kRed{190, 20, 20};
constexpr Rgb kGrey{235, 235, 235};
constexpr Rgb kPicture{40, 90, 200};
constexpr Rgb kFlat{30, 160, 60};

// A page of text alone, in two colours. The strokes take rows 20 to 49 and the red bar rows 110 to
// 139, so the layers do not overlap. The background is stored at a third of the page, 80 by 60 for
// 240 by 180.
MrcPage textPage() {
    MrcPage page;
    page.width = 240;
    page.height = 180;
    page.dpi = 300;
    page.backgroundScale = 3;
    page.background = solidImage(80, 60, kPaper);
    page.text.push_back(TextLayer{strokes(240, 180, 20), kInk, {}, 0});
    Bitmap red = emptyBitmap(240, 180);
    fillRect(red, 30, 110, 170, 30);
    page.text.push_back(TextLayer{red, kRed, {}, 0});
    return page;
}

// A page with every kind of layer, kept apart by rows: the picture at 20 to 79, the strokes at 100
// to 129, the flat fill at 150 to 209. A colour sampled inside one layer is thus not covered by
// another.
MrcPage picturePage() {
    MrcPage page;
    page.width = 201; // neither size a multiple of the reduction
    page.height = 259;
    page.dpi = 150;
    page.backgroundScale = 2;
    // Rounded up, so that the last odd column and row are covered: 201 / 2 gives 101 and 259 / 2
    // gives 130.
    page.background = solidImage(101, 130, kGrey);
    PictureLayer picture;
    picture.left = 20;
    picture.top = 20;
    picture.width = 80;
    picture.height = 60;
    // The picture's image and the fill's mask are at half resolution, as the background is, while
    // left, top, width and height count page pixels.
    picture.image = solidImage(40, 30, kPicture);
    page.pictures.push_back(picture);
    FlatLayer flat;
    flat.left = 120;
    flat.top = 150;
    flat.width = 60;
    flat.height = 60;
    flat.mask = emptyBitmap(30, 30);
    fillRect(flat.mask, 0, 0, 30, 30);
    flat.colour = kFlat;
    page.flats.push_back(flat);
    page.text.push_back(TextLayer{strokes(201, 259, 100), Rgb{0, 0, 0}, {}, 0});
    return page;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up in the
// caller's comparison.
std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Rendering {
    int width = 0;
    int height = 0;
    std::string pixels;
    // The string holds plain chars, which may be signed, so each is cast to a byte first. Nothing
    // checks the bounds: x and y must lie inside the rendering.
    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return Rgb{static_cast<uint8_t>(pixels[i]), static_cast<uint8_t>(pixels[i + 1]),
                   static_cast<uint8_t>(pixels[i + 2])};
    }
};

// Draws one page, counted from 1, to a PPM file and parses it. The file is named after the page
// number alone, so a second call for the same page in the same folder replaces it.
Rendering render(const std::string& document, int page, const ScratchFolder& scratch) {
    const std::string out = scratch.file("page" + std::to_string(page) + ".ppm");
    EXPECT_EQ(runProgram({"ddjvu", "-format=ppm", "-page=" + std::to_string(page), document, out}), "");
    std::istringstream ppm(slurp(out));
    std::string magic;
    int maximum = 0;
    Rendering rendering;
    ppm >> magic >> rendering.width >> rendering.height >> maximum;
    // Exactly one whitespace byte ends the header. Skipping more would swallow pixels whose value
    // happens to be a space or line break, and the pixels are read unformatted for the same
    // reason.
    ppm.get();
    EXPECT_EQ(magic, "P6");
    rendering.pixels.assign(std::istreambuf_iterator<char>(ppm), std::istreambuf_iterator<char>());
    EXPECT_EQ(rendering.pixels.size(), static_cast<size_t>(rendering.width) * rendering.height * 3);
    return rendering;
}

std::string dump(const std::string& document, const ScratchFolder& scratch) {
    const std::string out = scratch.file("dump.txt");
    EXPECT_EQ(runProgram({"djvudump", "-o", out, document}), "");
    return slurp(out);
}

// The largest gap in any one channel: (40, 90, 200) against (50, 85, 200) gives 10. The bytes are
// promoted to int before subtracting, so a negative gap does not wrap.
int difference(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// Whether any text pixel lies within `reach` of (x, y).
bool nearText(const MrcPage& page, int x, int y, int reach) {
    // Searches a square of side 2 * reach + 1 in each layer, 25 positions for a reach of 2, and
    // leaves out those beyond the page's edges.
    for (const TextLayer& layer : page.text) {
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const int px = x + dx;
                const int py = y + dy;
                if (px >= 0 && py >= 0 && px < page.width && py < page.height && bitAt(layer.mask, px, py)) {
                    return true;
                }
            }
        }
    }
    return false;
}

class DjvuDocumentTest : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so a machine without the tool reports
    // skipped tests, not failed ones.
    void SetUp() override {
        if (std::string(ZEVSEG_CSEPDJVU).empty()) {
            GTEST_SKIP() << "csepdjvu is not installed";
        }
    }
    ScratchFolder scratch_;
};

// Text where the masks are set, in their colours; elsewhere the background
// with the pictures and fills painted in; each page its own size and dpi.
TEST_F(DjvuDocumentTest, TwoPagesRenderTheirLayers) {
    const std::vector<MrcPage> pages = {textPage(), picturePage()};
    const std::string document = scratch_.file("two.djvu");
    ASSERT_EQ(writeDjvuDocument(pages, document, {}), "");

    const std::string structure = dump(document, scratch_);
    // The listing confirms the size and dpi stored for each page, which the pixels alone would not
    // show.
    EXPECT_NE(structure.find("bundled, 2 files 2 pages"), std::string::npos) << structure;
    EXPECT_NE(structure.find("DjVu 240x180, v24, 300 dpi"), std::string::npos) << structure;
    EXPECT_NE(structure.find("DjVu 201x259, v24, 150 dpi"), std::string::npos) << structure;

    for (size_t p = 0; p < pages.size(); ++p) {
        const MrcPage& page = pages[p];
        const Rendering rendering = render(document, static_cast<int>(p) + 1, scratch_);
        ASSERT_EQ(rendering.width, page.width);
        ASSERT_EQ(rendering.height, page.height);
        int inkMisses = 0;
        int paperMisses = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                const Rgb got = rendering.at(x, y);
                const TextLayer* top = nullptr;
                // The loop does not stop at the first hit: where masks overlap, the last layer in
                // the list counts as the one on top.
                for (const TextLayer& layer : page.text) {
                    top = bitAt(layer.mask, x, y) ? &layer : top;
                }
                if (top != nullptr) {
                    // Misses are counted and checked once a page, so a wrong colour gives one
                    // message, not thousands.
                    inkMisses += difference(got, top->colour) > 8 ? 1 : 0;
                } else if (!nearText(page, x, y, 2) && p == 0) {
                    // Plain paper is checked on the first page alone, since the second also has a
                    // picture and a fill. Pixels within two of any text are left out, because the
                    // background need not be exact so close to a mask.
                    paperMisses += difference(got, kPaper) > 12 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(inkMisses, 0) << "page " << p + 1;
        EXPECT_EQ(paperMisses, 0) << "page " << p + 1;
    }
    const Rendering second = render(document, 2, scratch_);
    // Points well inside the picture (x 20 to 99, y 20 to 79) and the fill (x 120 to 179, y 150 to
    // 209), then one on bare background, which is held to a tighter limit.
    EXPECT_LE(difference(second.at(60, 50), kPicture), 16);
    EXPECT_LE(difference(second.at(150, 180), kFlat), 16);
    EXPECT_LE(difference(second.at(190, 10), kGrey), 8);
}

// Pages coded apart and added as bytes give the document of pages added
// whole, in a file or in memory; one page stays a single-page file.
TEST_F(DjvuDocumentTest, PagesCodedApartGiveTheSameDocument) {
    const std::string whole = scratch_.file("whole.djvu");
    ASSERT_EQ(writeDjvuDocument({textPage(), picturePage()}, whole, {}), "");

    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    ASSERT_EQ(encodeDjvuPage(textPage(), {}, first), "");
    ASSERT_EQ(encodeDjvuPage(picturePage(), {}, second), "");
    DjvuDocument apart;
    ASSERT_EQ(apart.addEncodedPage(first), "");
    ASSERT_EQ(apart.addEncodedPage(second), "");
    EXPECT_EQ(apart.pageCount(), 2);
    std::vector<uint8_t> memory;
    ASSERT_EQ(apart.finishMemory(memory), "");
    // Byte equality is what lets pages be coded separately and joined later without changing the
    // document.
    EXPECT_EQ(std::string(memory.begin(), memory.end()), slurp(whole));

    const std::string single = scratch_.file("single.djvu");
    ASSERT_EQ(writeDjvuDocument({textPage()}, single, {}), "");
    // A one-page document is the encoded page itself, with no bundle around it; the form type in
    // the listing confirms this.
    EXPECT_EQ(slurp(single), std::string(first.begin(), first.end()));
    EXPECT_NE(dump(single, scratch_).find("FORM:DJVU"), std::string::npos);
}

// Compares sizes alone: the list that ends at 103 must produce a larger page than the single entry
// of 40.
TEST_F(DjvuDocumentTest, BackgroundSlicesSetItsQuality) {
    MrcPage page = picturePage();
    std::vector<uint8_t> coarse;
    std::vector<uint8_t> fine;
    ASSERT_EQ(encodeDjvuPage(page, DjvuOptions{{40}}, coarse), "");
    ASSERT_EQ(encodeDjvuPage(page, DjvuOptions{{72, 83, 93, 103}}, fine), "");
    EXPECT_LT(coarse.size(), fine.size());
}

// A picture cut at full resolution keeps its detail: the page's one
// background takes the picture's resolution instead of the page model's
// coarser one, which would blur the picture's fine stripes into grey.
TEST_F(DjvuDocumentTest, APictureKeepsTheResolutionItWasCutAt) {
    MrcPage page = textPage();
    PictureLayer picture;
    picture.left = 30;
    picture.top = 60;
    picture.width = 120;
    picture.height = 90;
    picture.image = solidImage(picture.width, picture.height, kGrey);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t level = (x / 2) % 2 == 0 ? 40 : 220; // stripes two pixels wide
            std::fill_n(picture.image.pixels.begin() + (static_cast<size_t>(y) * picture.width + x) * 3, 3,
                        level);
        }
    }
    page.pictures.push_back(picture);
    // The red bar would cover rows 110 to 139 of the picture, which spans 60 to 149, and count as
    // error.
    page.text.clear();
    // The picture has one sample for each page pixel, so the scale is 1 although the page model
    // says 3.
    EXPECT_EQ(djvuBackgroundScale(page), 1);
    // Encodes the page with the given options, renders it and returns the mean over the picture of
    // each pixel's largest channel error.
    const auto pictureError = [&](const DjvuOptions& options) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(encodeDjvuPage(page, options, bytes), "");
        const std::string path = scratch_.file("picture.djvu");
        // The stream is a temporary, destroyed at the end of this statement; that flushes and
        // closes the file before ddjvu opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const Rendering rendering = render(path, 1, scratch_);
        double sum = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const uint8_t* want =
                    picture.image.pixels.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
                sum += difference(rendering.at(picture.left + x, picture.top + y),
                                  Rgb{want[0], want[1], want[2]});
            }
        }
        return sum / (picture.width * picture.height);
    };
    constexpr double kFaithfulLevels = 20;
    EXPECT_LT(pictureError({}), kFaithfulLevels);
    DjvuOptions modelScale;
    modelScale.backgroundScale = page.backgroundScale;
    // Stripes of 40 and 220 blurred to their mean of 130 are off by 90 everywhere, well above this
    // limit of 60.
    EXPECT_GT(pictureError(modelScale), 3 * kFaithfulLevels) << "the model's scale blurs the stripes";
}

TEST_F(DjvuDocumentTest, FailuresAreReportedAndLeaveNoScratchFiles) {
    const char* previous = std::getenv("TMPDIR");
    // Copied, because setenv below may invalidate the text getenv points to. The pointer itself is
    // later compared with null alone, to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    const std::filesystem::path temporary = scratch_.path() / "tmp";
    std::filesystem::create_directories(temporary);
    // With TMPDIR pointing at an empty folder of its own, whatever is left behind there can be
    // found by the is_empty check.
    setenv("TMPDIR", temporary.c_str(), 1);

    MrcPage lowResolution = textPage();
    lowResolution.dpi = 10;
    const std::string target = scratch_.file("never.djvu");
    // The first page is valid, so the message has to name the second, counted from 1.
    EXPECT_NE(writeDjvuDocument({textPage(), lowResolution}, target, {}).find("page 2: a DjVu page needs"),
              std::string::npos);
    // This failure arises in the external encoder, and its exit status must reach the caller's
    // message.
    EXPECT_NE(
        writeDjvuDocument({textPage()}, target, DjvuOptions{{5000}}).find("csepdjvu exited with status"),
        std::string::npos);
    EXPECT_EQ(writeDjvuDocument({}, target, {}), "a DjVu document needs at least one page");
    // Checked after three failed writes to the same path: none may leave a partial document.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_NE(writeDjvuDocument({textPage()}, scratch_.file("no/such/folder/x.djvu"), {}), "");

    ASSERT_EQ(writeDjvuDocument({textPage(), picturePage()}, scratch_.file("fine.djvu"), {}), "");
    // Placed after the failures and one successful write, so it covers the cleaning up of both.
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    DjvuDocument finished;
    ASSERT_EQ(finished.addPage(textPage(), {}), "");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(finished.finishMemory(bytes), "");
    // A finished document accepts no more pages and cannot be finished twice; both calls return a
    // message.
    EXPECT_NE(finished.addPage(textPage(), {}), "");
    EXPECT_NE(finished.finishMemory(bytes), "");

    // The environment belongs to the whole process, so the variable is put back for the tests that
    // follow, or removed if it was not set before.
    if (previous != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

} // namespace
