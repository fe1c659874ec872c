// Text masks coded losslessly: milliseconds per mask and bytes, JBIG2
// generic regions against the CCITT G4 coder on the same mask, timed in the
// same run.
// Runs a generated A4 page of text at 300 dpi and, when the environment
// names a folder in ZEVSEG_BENCH_MASKS, every PNG mask in it (dark = ink),
// such as the text-fine.png that `zevseg segment --layers` writes.
#include <benchmark/benchmark.h>

#include <leptonica/allheaders.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>

#include "codec/g4_coder.h"
#include "codec/leptonica_bitmap.h"
#include "jbig2/jbig2_generic.h"

namespace {

using zevseg::mrc::Bitmap;

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

struct Mask {
    Bitmap bitmap;
    size_t g4Bytes = 0;
};

constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;
constexpr int kMargin = 240;
constexpr int kLinePitch = 50;
constexpr int kXHeight = 22;
constexpr int kAscender = 10;

void setPixel(Bitmap& bitmap, int x, int y) {
    bitmap.bits[static_cast<size_t>(y * bitmap.rowBytes() + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// Lines of words of glyphs made of stems, bars and bowls, with dots above
// some: about the ink and the edges of a page of 11-point print.
Bitmap generatedTextPage() {
    Bitmap page{kA4Width, kA4Height, {}};
    page.bits.assign(static_cast<size_t>(page.rowBytes()) * kA4Height, 0);
    std::mt19937 random(11);
    for (int base = kMargin + kXHeight + kAscender; base < kA4Height - kMargin; base += kLinePitch) {
        int x = kMargin;
        while (x < kA4Width - kMargin - 30) {
            const int letters = 2 + static_cast<int>(random() % 8);
            for (int letter = 0; letter < letters && x < kA4Width - kMargin - 30; ++letter) {
                const int width = 10 + static_cast<int>(random() % 10);
                const int top = base - kXHeight - (random() % 3 == 0 ? kAscender : 0);
                const int shape = static_cast<int>(random() % 4);
                for (int y = top; y < base; ++y) {
                    for (int dx = 0; dx < width; ++dx) {
                        const bool stem = dx < 3 || (shape == 1 && dx >= width - 3);
                        const bool bar = shape == 2 && (y - top < 3 || base - y <= 3);
                        const int cx = dx - width / 2;
                        const int cy = y - (base - kXHeight / 2);
                        const int r2 = cx * cx * 4 + cy * cy;
                        const bool bowl =
                            shape == 3 && r2 >= (width - 4) * (width - 4) && r2 <= width * width;
                        if (stem || bar || bowl) {
                            setPixel(page, x + dx, y);
                        }
                    }
                }
                if (random() % 7 == 0) {
                    for (int y = top - 8; y < top - 4; ++y) {
                        for (int dx = 0; dx < 3; ++dx) {
                            setPixel(page, x + dx, y);
                        }
                    }
                }
                x += width + 3;
            }
            x += 14;
        }
    }
    return page;
}

void BM_Jbig2Generic(benchmark::State& state, const Mask* mask) {
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> stream = zevseg::mrc::encodeJbig2Generic(mask->bitmap);
        bytes = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["overG4"] = static_cast<double>(bytes) / static_cast<double>(mask->g4Bytes);
}

void BM_G4(benchmark::State& state, const Mask* mask) {
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> coded = zevseg::mrc::encodeG4(mask->bitmap);
        bytes = coded.size();
        benchmark::DoNotOptimize(coded.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

std::deque<Mask>& masks() {
    static std::deque<Mask> all;
    return all;
}

void registerMask(const std::string& name, Bitmap bitmap) {
    Mask* mask = &masks().emplace_back();
    mask->g4Bytes = zevseg::mrc::encodeG4(bitmap).size();
    mask->bitmap = std::move(bitmap);
    benchmark::RegisterBenchmark(("BM_Jbig2Generic/" + name).c_str(), BM_Jbig2Generic, mask)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_G4/" + name).c_str(), BM_G4, mask)->Unit(benchmark::kMillisecond);
}

// Every PNG below the folder, named by its path inside it.
void registerMaskFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        Pix read(pixRead(file.c_str()));
        if (!read) {
            continue;
        }
        Pix gray(pixConvertTo8(read.get(), 0));
        Pix binary(pixThresholdToBinary(gray.get(), 128));
        if (!binary) {
            continue;
        }
        registerMask(std::filesystem::relative(file, folder).replace_extension().string(),
                     zevseg::mrc::bitmapFromPix(binary.get()));
    }
}

// Masks live for the whole run; benchmarks are registered before main runs.
const bool kRegistered = [] {
    registerMask("generated_a4_300dpi", generatedTextPage());
    const char* folder = std::getenv("ZEVSEG_BENCH_MASKS");
    if (folder != nullptr && std::filesystem::is_directory(folder)) {
        registerMaskFolder(folder);
    }
    return true;
}();

} // namespace
