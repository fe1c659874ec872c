#include "test_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "tool_process.h"

namespace zevtool {

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

void putBig32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(v >> shift));
    }
}

void putPngChunk(Bytes& out, const char* type, const Bytes& data) {
    putBig32(out, static_cast<uint32_t>(data.size()));
    const Bytes typed = std::string(type, 4) + data;
    out += typed;
    putBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                              static_cast<uInt>(typed.size()))));
}

} // namespace

// A valid 1-bit PNG of side × side black pixels whose zlib stream
// is built from one compressed block of rows repeated, so that a
// gigapixel page costs a millisecond and about a megabyte to make.
Bytes bilevelPngBomb(uint32_t side) {
    const size_t rowBytes = 1 + (side + 7) / 8; // filter byte, then the bits
    const uint32_t rowsPerBlock = 1000;
    EXPECT_EQ(side % rowsPerBlock, 0u);
    const std::vector<uint8_t> zeros(rowBytes * rowsPerBlock, 0);

    // A full flush empties the compressor's window, so every block of rows
    // compresses to the same bytes and may be repeated.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> block(zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);

    Bytes idat = "\x78\xda";
    uLong adler = adler32(0, nullptr, 0);
    const uLong blockAdler = adler32(adler, zeros.data(), static_cast<uInt>(zeros.size()));
    for (uint32_t b = 0; b < side / rowsPerBlock; ++b) {
        idat.append(reinterpret_cast<const char*>(block.data()), block.size());
        adler = adler32_combine(adler, blockAdler, static_cast<z_off_t>(zeros.size()));
    }
    idat += std::string("\x03\x00", 2); // the final, empty block
    putBig32(idat, static_cast<uint32_t>(adler));

    Bytes ihdr;
    putBig32(ihdr, side);
    putBig32(ihdr, side);
    ihdr += std::string("\x01\x00\x00\x00\x00", 5); // 1 bit, grey, deflate, no filter, no interlace
    Bytes png = "\x89PNG\r\n\x1a\n";
    putPngChunk(png, "IHDR", ihdr);
    putPngChunk(png, "IDAT", idat);
    putPngChunk(png, "IEND", "");
    return png;
}

void writeTiff(const std::string& path, const std::vector<std::string>& pages) {
    PIXA* pixa = pixaCreate(0);
    for (const std::string& file : pages) {
        Pix pix = readImage(file);
        ASSERT_TRUE(pix) << file;
        pixaAddPix(pixa, pix.get(), L_COPY);
    }
    EXPECT_EQ(pixaWriteMultipageTiff(path.c_str(), pixa), 0);
    pixaDestroy(&pixa);
}

} // namespace zevtool
