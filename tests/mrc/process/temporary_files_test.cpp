/*
 * Exercises scratch folders and file replacement on the real file system. replaceFile gives a
 * writer an open file and changes the target when the writer returns an empty message and the
 * writing succeeded; otherwise the caller gets a message and the old content stays. The fixture
 * keeps its target in a scratch folder of its own, where any leftover temporary shows as a second
 * entry. The last test calls removeTemporaries while a scratch folder and a replacement are both
 * in use.
 */
#include "process/temporary_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using zevseg::mrc::removeTemporaries;
using zevseg::mrc::replaceFile;
using zevseg::mrc::ScratchFolder;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScratchFolder, IsPrivateAndRemovedWithItsFiles) {
    fs::path kept;
    {
        const ScratchFolder scratch;
        kept = scratch.path();
        ASSERT_TRUE(fs::is_directory(kept));
        // The mask leaves the nine permission bits, so equality means full access for the owner
        // and none for group or others.
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
        // A filled subfolder makes the removal prove that it goes down the tree.
        fs::create_directories(kept / "inner");
        std::ofstream(scratch.file("page.ppm")) << "P6";
        std::ofstream((kept / "inner" / "more").string()) << "x";
    }
    EXPECT_FALSE(fs::exists(kept));
}

class ReplaceFile : public testing::Test {
protected:
    void SetUp() override {
        target_ = scratch_.file("document.pdf");
        std::ofstream(target_) << "previous";
    }
    // What the folder holds besides the target.
    std::vector<std::string> others() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(scratch_.path())) {
            if (entry.path() != target_) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }
    // Google Test builds a new fixture for each test, so each has its own folder and target.
    ScratchFolder scratch_;
    std::string target_;
};

TEST_F(ReplaceFile, ACompleteWriteReplacesTheFile) {
    EXPECT_EQ(replaceFile(target_,
                          [](std::FILE* file) {
                              std::fputs("new bytes", file);
                              return std::string();
                          }),
              "");
    EXPECT_EQ(slurp(target_), "new bytes");
    EXPECT_TRUE(others().empty());
}

TEST_F(ReplaceFile, AFailureKeepsThePreviousFileAndLeavesNothing) {
    const struct {
        const char* name;
        std::function<std::string(std::FILE*)> write;
    } failures[] = {{"the writer's own error",
                     [](std::FILE* file) {
                         std::fputs("half a docu", file);
                         return std::string("the page could not be coded");
                     }},
                    {"a write beyond the space left", [](std::FILE* file) {
                         const std::string block(1 << 16, 'x');
                         // 16 blocks of 65,536 bytes make 1,048,576, far past the limit of 100,000
                         // set below. The writer ignores what fwrite returns and reports success,
                         // so replaceFile has to notice the failed write itself.
                         for (int i = 0; i < 16; ++i) {
                             std::fwrite(block.data(), 1, block.size(), file);
                         }
                         return std::string();
                     }}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        std::string message;
        {
            const zevtest::FileSizeLimit limit(100000);
            message = replaceFile(target_, failure.write);
        }
        EXPECT_NE(message, "");
        EXPECT_EQ(slurp(target_), "previous");
        EXPECT_TRUE(others().empty()) << others().front();
    }
}

TEST_F(ReplaceFile, ALinkKeepsPointingToTheReplacedFile) {
    const std::string link = scratch_.file("link.pdf");
    fs::create_symlink(target_, link);
    EXPECT_EQ(replaceFile(link,
                          [](std::FILE* file) {
                              std::fputs("through the link", file);
                              return std::string();
                          }),
              "");
    // Moving the new file onto the link's own name would leave a plain file here and the old
    // target unchanged.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target_), "through the link");
}

// What a host that ends the process on a signal calls first: nothing of the
// work in progress stays behind, and the work that still holds it fails
// without harm.
TEST(RemoveTemporaries, RemovesTheScratchFoldersAndFilesInProgress) {
    // A plain folder and not a ScratchFolder, because removeTemporaries would take that away too
    // and the check for an empty folder would have nothing to look at. The process number keeps
    // runs at the same time apart.
    const fs::path folder = fs::temp_directory_path() / ("zevseg-remove-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string target = (folder / "out.djvu").string();
    fs::path inner;
    const std::string message = replaceFile(target, [&](std::FILE* file) {
        std::fputs("part of a document", file);
        const ScratchFolder scratch;
        inner = scratch.path();
        std::ofstream(scratch.file("page.djvu")) << "page";
        // Called with the output file still open and scratch still alive; the destructor of
        // scratch then runs on a folder that is already gone.
        removeTemporaries();
        EXPECT_FALSE(fs::exists(inner));
        EXPECT_TRUE(fs::is_empty(folder)) << "the temporary of out.djvu is still there";
        // The writer reports success, so the message expected below must come from replaceFile
        // finding its temporary gone.
        return std::string();
    });
    EXPECT_NE(message, "");
    EXPECT_FALSE(fs::exists(target));
    fs::remove_all(folder);
}

} // namespace
