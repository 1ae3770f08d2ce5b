// PNG files: round trips through every pixel size, colour order in the file, the variety of
// PNG layouts libpng may hand us, and clean failures on bad paths and damaged data.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pixel/Bitmap.h"
#include "pixel/PngFile.h"
#include "support/MemoryContext.h"

namespace {

using kuv::pixel::Bitmap;
using kuv::pixel::PixelContext;
using kuv::pixel::ReadPNG;
using kuv::pixel::rgba;
using kuv::pixel::WritePNG;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::Surface;

// A fresh directory per test, removed with what is left in it.
class PngTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing::TempDir() + "kuvpng-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (const std::string& f : entries()) std::remove((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string dir;
};

std::vector<uint8_t> fileBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void putBytes(const std::string& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The file as libpng's own reader sees it: 8-bit RGBA, row by row.
struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    rgba at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        return rgba{p[0], p[1], p[2], p[3]};
    }
};

Decoded decodeWithLibpng(const std::string& p) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return d;
    image.format = PNG_FORMAT_RGBA;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) return Decoded{};
    d.width = image.width, d.height = image.height;
    return d;
}

// Logical colour of a pixel as the library reads it back (red first).
rgba logical(const PixelContext& c, int32 x, int32 y) {
    const uint8_t* p =
        static_cast<const uint8_t*>(c.pixel_ptr) + (size_t(y) * c.pixel_w + x) * c.pixel_size;
    const rgba v = c.RGBAt(p);
    return c.pixel_bgr ? v.swappedRB() : v;
}

// A picture with every channel varying, in logical colours.
rgba sample(int32 x, int32 y) {
    return rgba{uint8(x * 37 + y * 3), uint8(y * 29 + 11), uint8((x ^ y) * 17), 255};
}

std::unique_ptr<Bitmap> samplePicture(color_space space, int32 w, int32 h) {
    auto b = std::make_unique<Bitmap>(BRect(0, 0, float(w - 1), float(h - 1)), space, false, false);
    for (int32 y = 0; y < h; ++y)
        for (int32 x = 0; x < w; ++x) {
            b->SetColor(sample(x, y));
            b->FillRect(Point(float(x), float(y)), Point(float(x), float(y)));
        }
    return b;
}

std::unique_ptr<Bitmap> read(const std::string& p, color_space space, status_t expected = B_OK) {
    Bitmap* out = reinterpret_cast<Bitmap*>(1);
    EXPECT_EQ(ReadPNG(p.c_str(), space, &out), expected) << p;
    if (out == reinterpret_cast<Bitmap*>(1)) out = nullptr; // never touched: already reported
    if (expected != B_OK) {
        EXPECT_EQ(out, nullptr);
    }
    return std::unique_ptr<Bitmap>(out);
}

TEST_F(PngTest, WritesLogicalColourOrderWhateverTheMemoryOrder) {
    // 32-bit bitmaps store blue first; the file must still say red.
    Bitmap map(BRect(0, 0, 3, 1), B_RGB32, false, false);
    map.SetColor(rgba{255, 0, 0, 255});
    map.FillRect(Point(0, 0), Point(1, 1));
    map.SetColor(rgba{0, 0, 255, 255});
    map.FillRect(Point(2, 0), Point(3, 1));
    ASSERT_EQ(WritePNG(map, path("order.png").c_str()), B_OK);
    const Decoded d = decodeWithLibpng(path("order.png"));
    ASSERT_EQ(d.width, 4u);
    ASSERT_EQ(d.height, 2u);
    EXPECT_EQ(d.at(0, 0), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(d.at(3, 1), (rgba{0, 0, 255, 255}));
}

// Every pixel size: what the file holds is what RGBAt reads, and reading it back into the same
// space gives the same memory.
TEST_F(PngTest, RoundTripsEverySpace) {
    const color_space spaces[] = {B_RGB32, B_RGBA32, B_RGB16, B_RGB15, B_CMAP8, B_GRAY8};
    for (color_space space : spaces) {
        SCOPED_TRACE(testing::Message() << "space 0x" << std::hex << space);
        auto original = samplePicture(space, 13, 7); // odd width: padded rows
        if (space == B_GRAY8) {
            // Grey memory holds levels, which the palette-based SetColor does not write.
            for (int32 y = 0; y < 7; ++y)
                for (int32 x = 0; x < 13; ++x)
                    static_cast<uint8_t*>(original->Bits())[y * original->BytesPerRow() + x] =
                        uint8_t(x * 19 + y);
        }
        const std::string file = path("round.png");
        ASSERT_EQ(WritePNG(*original, file.c_str()), B_OK);

        const Decoded d = decodeWithLibpng(file);
        ASSERT_EQ(d.width, 13u);
        ASSERT_EQ(d.height, 7u);
        for (int32 y = 0; y < 7; ++y)
            for (int32 x = 0; x < 13; ++x) {
                rgba want = logical(*original, x, y);
                want.alpha = 255;
                ASSERT_EQ(d.at(x, y), want) << x << "," << y;
            }

        auto back = read(file, space);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->BitsLength(), original->BitsLength());
        for (int32 y = 0; y < 7; ++y)
            for (int32 x = 0; x < 13; ++x) {
                const uint8_t* o = static_cast<uint8_t*>(original->Bits()) +
                                   y * original->BytesPerRow() + x * original->pixel_size;
                const uint8_t* b = static_cast<uint8_t*>(back->Bits()) + y * back->BytesPerRow() +
                                   x * back->pixel_size;
                if (space == B_CMAP8) {
                    // Indices come back through the reverse palette, as any colour does.
                    ASSERT_EQ(*b, back->ReversePaletteLookup(original->palette[*o]));
                } else {
                    ASSERT_EQ(0, std::memcmp(o, b, size_t(original->pixel_size))) << x << "," << y;
                }
            }
    }
}

TEST_F(PngTest, AlphaIsKeptOnlyWhereTheSpaceHasIt) {
    for (color_space space : {B_RGBA32, B_RGB32}) {
        Bitmap map(BRect(0, 0, 1, 0), space, false, false);
        map.SetColor(rgba{10, 20, 30, 40});
        map.FillRect(Point(0, 0), Point(1, 0));
        ASSERT_EQ(WritePNG(map, path("alpha.png").c_str()), B_OK);
        const uint8 expected = space == B_RGBA32 ? 40 : 255;
        EXPECT_EQ(decodeWithLibpng(path("alpha.png")).at(1, 0), (rgba{10, 20, 30, expected}));

        // Reading a translucent file: B_RGB32 memory comes out opaque.
        auto back = read(path("alpha.png"), B_RGBA32);
        ASSERT_TRUE(back);
        EXPECT_EQ(logical(*back, 0, 0), (rgba{10, 20, 30, expected}));
        auto opaque = read(path("alpha.png"), B_RGB32);
        ASSERT_TRUE(opaque);
        EXPECT_EQ(logical(*opaque, 0, 0), (rgba{10, 20, 30, 255}));
    }
}

TEST_F(PngTest, WritesOnlyTheDrawingArea) {
    MemoryContext screen(8, 6, 4);
    screen.window = clipping_rect{2, 1, 7, 4}; // 5 x 3, right and bottom exclusive
    screen.offscreen = false;
    for (int32 y = 0; y < 6; ++y)
        for (int32 x = 0; x < 8; ++x) {
            const uint32_t v = 0xff000000u | uint32_t(y) << 8 | uint32_t(x);
            std::memcpy(screen.bytesAt(x, y), &v, 4);
        }
    ASSERT_EQ(WritePNG(screen, path("window.png").c_str()), B_OK);
    const Decoded d = decodeWithLibpng(path("window.png"));
    ASSERT_EQ(d.width, 5u);
    ASSERT_EQ(d.height, 3u);
    EXPECT_EQ(d.at(0, 0), (rgba{2, 1, 0, 255}));
    EXPECT_EQ(d.at(4, 2), (rgba{6, 3, 0, 255}));
}

TEST_F(PngTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
    putBytes(path("old.png"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(path("old.png").c_str(), 0640), 0);
    auto map = samplePicture(B_RGB32, 4, 4);
    ASSERT_EQ(WritePNG(*map, path("old.png").c_str()), B_OK);
    EXPECT_EQ(decodeWithLibpng(path("old.png")).width, 4u);
    struct stat st;
    ASSERT_EQ(stat(path("old.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a link: the file behind it is replaced, the link stays a link.
    ASSERT_EQ(symlink("old.png", path("link.png").c_str()), 0);
    auto wide = samplePicture(B_RGB32, 6, 2);
    ASSERT_EQ(WritePNG(*wide, path("link.png").c_str()), B_OK);
    ASSERT_EQ(lstat(path("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(decodeWithLibpng(path("old.png")).width, 6u);

    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.png", "old.png"}));
}

// A surface over memory whose description a test sets by hand.
TEST_F(PngTest, WriteFailuresAreReported) {
    auto map = samplePicture(B_RGB32, 4, 4);
    EXPECT_EQ(WritePNG(*map, nullptr), B_BAD_VALUE);
    EXPECT_EQ(WritePNG(*map, ""), B_BAD_VALUE);
    EXPECT_EQ(WritePNG(*map, path("no/such/dir.png").c_str()), B_ENTRY_NOT_FOUND);
    // A file where a directory should be is told apart from a missing one, on both sides.
    putBytes(path("plain"), {'x'});
    EXPECT_EQ(WritePNG(*map, path("plain/x.png").c_str()), B_NOT_A_DIRECTORY);
    read(path("plain/x.png"), B_RGB32, B_NOT_A_DIRECTORY);
    std::remove(path("plain").c_str());
    EXPECT_EQ(WritePNG(*map, dir.c_str()), B_IS_A_DIRECTORY);
    // A device is written in place, and its failure is the result.
    EXPECT_EQ(WritePNG(*map, "/dev/full"), B_DEVICE_FULL);

    MemoryContext invalid(4, 4, 4);
    invalid.valid = false;
    EXPECT_EQ(WritePNG(invalid, path("x.png").c_str()), B_NO_INIT);

    MemoryContext rgb24(4, 4, 3, B_RGB24);
    EXPECT_EQ(WritePNG(rgb24, path("x.png").c_str()), B_NOT_SUPPORTED);

    MemoryContext empty(4, 4, 4);
    empty.window = clipping_rect{2, 2, 2, 4};
    EXPECT_EQ(WritePNG(empty, path("x.png").c_str()), B_BAD_VALUE);

    // Valid by its own account, but describing no memory, or a window larger than the memory.
    MemoryContext incomplete(Surface(10, 10, 4).withoutMemory());
    EXPECT_EQ(WritePNG(incomplete, path("x.png").c_str()), B_BAD_VALUE);
    MemoryContext small(Surface(2, 2, 4).window(clipping_rect{0, 0, 10, 10}));
    EXPECT_EQ(WritePNG(small, path("x.png").c_str()), B_BAD_VALUE);

    EXPECT_TRUE(entries().empty());
}

// --- Reading what other writers produce ---

// Writes a PNG with libpng's full interface, for layouts the library itself never writes.
struct Layout {
    const char* name;
    int colorType;
    int bitDepth;
    int interlace;
    bool withTrns; // palette images: a translucent entry 1
};

// Sample values for one pixel in a layout: a grey or palette level within the bit depth and an
// RGBA colour representable in it.
uint32_t levelAt(const Layout& l, uint32_t x, uint32_t y) {
    const bool packed = l.colorType == PNG_COLOR_TYPE_PALETTE || l.colorType == PNG_COLOR_TYPE_GRAY;
    const uint32_t max = (1u << (packed && l.bitDepth < 8 ? l.bitDepth : 8)) - 1;
    return (x * 7 + y * 3) & max;
}

rgba expectedAt(const Layout& l, uint32_t x, uint32_t y, const std::vector<png_color>& plte) {
    const uint32_t v = levelAt(l, x, y);
    switch (l.colorType) {
    case PNG_COLOR_TYPE_GRAY:
        if (l.bitDepth < 8) {
            const uint32_t g = v & ((1u << l.bitDepth) - 1);
            const uint8 level = uint8(g * 255 / ((1u << l.bitDepth) - 1));
            return rgba{level, level, level, 255};
        }
        return rgba{uint8(v), uint8(v), uint8(v), 255};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return rgba{uint8(v), uint8(v), uint8(v), uint8(255 - v)};
    case PNG_COLOR_TYPE_PALETTE: {
        const png_color& c = plte[v];
        return rgba{c.red, c.green, c.blue, uint8(l.withTrns && v == 1 ? 100 : 255)};
    }
    case PNG_COLOR_TYPE_RGB:
        return rgba{uint8(v), uint8(x * 20), uint8(y * 30), 255};
    default:
        return rgba{uint8(v), uint8(x * 20), uint8(y * 30), uint8(200 - x)};
    }
}

void writeLayout(const std::string& p, const Layout& l, uint32_t w, uint32_t h,
                 std::vector<png_color>& plte) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, l.bitDepth, l.colorType, l.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    plte.clear();
    if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (1 << l.bitDepth); ++i)
            plte.push_back(png_color{uint8(i * 40), uint8(255 - i * 30), uint8(i * i)});
        png_set_PLTE(png, info, plte.data(), int(plte.size()));
        if (l.withTrns) {
            png_byte alpha[2] = {255, 100};
            png_set_tRNS(png, info, alpha, 2, nullptr);
        }
    }
    png_write_info(png, info);
    const int channels = l.colorType == PNG_COLOR_TYPE_GRAY || l.colorType == PNG_COLOR_TYPE_PALETTE
                             ? 1
                         : l.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : l.colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                    : 4;
    const int bytesPerSample = l.bitDepth == 16 ? 2 : 1;
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w * channels * 2 + 8, 0));
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t>& row = rows[y];
        for (uint32_t x = 0; x < w; ++x) {
            if (l.bitDepth < 8) {
                // Packed samples, most significant first.
                const uint32_t v = levelAt(l, x, y);
                const uint32_t perByte = 8 / l.bitDepth;
                const uint32_t shift = 8 - l.bitDepth * (x % perByte + 1);
                row[x / perByte] = uint8(row[x / perByte] | v << shift);
                continue;
            }
            const rgba c = expectedAt(l, x, y, plte);
            const uint8 samples[4][4] = {
                {l.colorType == PNG_COLOR_TYPE_PALETTE ? uint8(levelAt(l, x, y)) : c.red},
                {c.red, c.alpha},
                {c.red, c.green, c.blue},
                {c.red, c.green, c.blue, c.alpha}};
            for (int k = 0; k < channels; ++k) {
                const uint8 s = samples[channels - 1][k];
                if (bytesPerSample == 2) {
                    // v * 257 scales back to v exactly.
                    row[(x * channels + k) * 2] = s, row[(x * channels + k) * 2 + 1] = s;
                } else {
                    row[x * channels + k] = s;
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST_F(PngTest, ReadsEveryPngLayout) {
    const Layout layouts[] = {
        {"gray1", PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, false},
        {"gray4", PNG_COLOR_TYPE_GRAY, 4, PNG_INTERLACE_NONE, false},
        {"gray8", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, false},
        {"gray16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, false},
        {"grayalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE, false},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2, PNG_INTERLACE_NONE, true},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, false},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, false},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE, false},
        {"rgba8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7, false},
        {"palette4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_ADAM7, true},
    };
    const uint32_t w = 11, h = 9;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<png_color> plte;
        const std::string file = path("layout.png");
        writeLayout(file, l, w, h, plte);

        auto full = read(file, B_RGBA32);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->pixel_w, int32(w));
        EXPECT_EQ(full->pixel_h, int32(h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(logical(*full, x, y), expectedAt(l, x, y, plte)) << x << "," << y;

        // Narrower spaces hold what the library's own conversion makes of those colours.
        for (color_space space : {B_RGB16, B_CMAP8}) {
            auto narrow = read(file, space);
            ASSERT_TRUE(narrow);
            Bitmap converted(BRect(0, 0, w - 1, h - 1), space, false, false);
            converted.CopyRect(Point(0, 0), Point(0, 0), Point(w, h), full.get());
            ASSERT_EQ(0, std::memcmp(narrow->Bits(), converted.Bits(), converted.BitsLength()))
                << "space 0x" << std::hex << space;
        }
    }
}

TEST_F(PngTest, ReadArgumentAndFileFailures) {
    auto map = samplePicture(B_RGB32, 4, 4);
    ASSERT_EQ(WritePNG(*map, path("good.png").c_str()), B_OK);
    EXPECT_EQ(ReadPNG(path("good.png").c_str(), B_RGB32, nullptr), B_BAD_VALUE);
    read("", B_RGB32, B_ENTRY_NOT_FOUND);
    Bitmap* out = nullptr;
    EXPECT_EQ(ReadPNG(nullptr, B_RGB32, &out), B_BAD_VALUE);
    for (color_space space : {B_RGB24, B_GRAY1, B_NO_COLOR_SPACE})
        read(path("good.png"), space, B_BAD_VALUE);
    read(path("missing.png"), B_RGB32, B_ENTRY_NOT_FOUND);
    read(dir, B_RGB32, B_IS_A_DIRECTORY);
    putBytes(path("text.png"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    read(path("text.png"), B_RGB32, B_BAD_TYPE);
    putBytes(path("empty.png"), {});
    read(path("empty.png"), B_RGB32, B_BAD_TYPE);
}

// Every cut of a good file fails cleanly: the signature alone, a header cut short, the image
// data cut anywhere, the end chunk missing.
TEST_F(PngTest, EveryTruncationIsBadData) {
    auto map = samplePicture(B_RGB32, 20, 12);
    ASSERT_EQ(WritePNG(*map, path("good.png").c_str()), B_OK);
    const std::vector<uint8_t> good = fileBytes(path("good.png"));
    ASSERT_GT(good.size(), 60u);
    for (size_t n = 1; n < good.size(); ++n) {
        putBytes(path("cut.png"), std::vector<uint8_t>(good.begin(), good.begin() + n));
        for (color_space space : {B_RGB32, B_RGB16}) read(path("cut.png"), space, B_BAD_DATA);
        if (HasFailure()) FAIL() << "cut at " << n << " of " << good.size();
    }
}

uint32_t crcOf(const uint8_t* p, size_t n) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8(v >> 24), p[1] = uint8(v >> 16), p[2] = uint8(v >> 8), p[3] = uint8(v);
}

// A header claiming dims, with a correct checksum, on top of a good file's other chunks.
std::vector<uint8_t> withDims(std::vector<uint8_t> bytes, uint32_t w, uint32_t h) {
    // Signature (8), IHDR length (4), "IHDR" at 12, data at 16, CRC at 29.
    putBig32(&bytes[16], w);
    putBig32(&bytes[20], h);
    putBig32(&bytes[29], crcOf(&bytes[12], 17));
    return bytes;
}

TEST_F(PngTest, DamagedOrOversizedData) {
    auto map = samplePicture(B_RGB32, 20, 12);
    ASSERT_EQ(WritePNG(*map, path("good.png").c_str()), B_OK);
    const std::vector<uint8_t> good = fileBytes(path("good.png"));

    // The header altered consistently still decodes... until the image data runs out.
    putBytes(path("taller.png"), withDims(good, 20, 13));
    read(path("taller.png"), B_RGB32, B_BAD_DATA);
    putBytes(path("huge.png"), withDims(good, 30000, 30000));
    read(path("huge.png"), B_RGB32, B_NO_MEMORY);
    putBytes(path("wide.png"), withDims(good, 40000, 1));
    read(path("wide.png"), B_RGB32, B_NO_MEMORY);
    putBytes(path("zero.png"), withDims(good, 0, 12));
    read(path("zero.png"), B_RGB32, B_BAD_DATA);

    // A checksum mismatch in the image data.
    std::vector<uint8_t> bad = good;
    bad[good.size() - 20] ^= 0x40;
    putBytes(path("crc.png"), bad);
    read(path("crc.png"), B_RGB32, B_BAD_DATA);
}

// One chunk: its length as claimed (the data may be shorter), type, data, and a checksum.
std::vector<uint8_t> chunkBytes(const char* type, const std::vector<uint8_t>& data,
                                uint32_t claimed) {
    std::vector<uint8_t> c(8);
    putBig32(&c[0], claimed);
    c.insert(c.begin() + 4, type, type + 4);
    c.resize(8);
    c.insert(c.end(), data.begin(), data.end());
    c.resize(c.size() + 4);
    putBig32(&c[c.size() - 4], crcOf(&c[4], c.size() - 8));
    return c;
}

// The signature and the header of a w x h 8-bit RGBA image.
std::vector<uint8_t> pngStart(uint32_t w, uint32_t h) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr(13);
    putBig32(&ihdr[0], w);
    putBig32(&ihdr[4], h);
    ihdr[8] = 8, ihdr[9] = 6;
    const std::vector<uint8_t> c = chunkBytes("IHDR", ihdr, 13);
    f.insert(f.end(), c.begin(), c.end());
    return f;
}

// A figure of /proc/self/status in KiB (VmRSS, VmHWM), 0 when missing.
size_t statusKb(const char* key) {
    size_t kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0 && std::sscanf(line + n, " %zu", &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

// ReadPNG's status and the growth of resident memory at its peak (KiB) in a child process, so
// that neither this process's memory nor a crash disturbs the figure. B_ERROR when the child
// died.
std::pair<status_t, size_t> readInChild(const std::string& p) {
    int fds[2];
    if (pipe(fds) != 0) return {B_ERROR, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Resets the peak to what is resident now.
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const size_t before = statusKb("VmRSS:");
        Bitmap* out = nullptr;
        const status_t st = ReadPNG(p.c_str(), B_RGBA32, &out);
        const size_t peak = statusKb("VmHWM:");
        delete out;
        const int64_t report[2] = {st, int64_t(peak > before ? peak - before : 0)};
        _exit(::write(fds[1], report, sizeof report) == sizeof report ? 0 : 1);
    }
    close(fds[1]);
    int64_t report[2] = {B_ERROR, 0};
    if (pid < 0 || ::read(fds[0], report, sizeof report) != sizeof report) report[0] = B_ERROR;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return {status_t(report[0]), size_t(report[1])};
}

// Lengths a file claims cost nothing: a chunk the reader does not use is skipped whatever its
// length, and a header declaring more image than the file can hold is refused before the
// bitmap is made. Each file is small, and so is the memory its reading takes.
TEST_F(PngTest, ClaimedLengthsAllocateNothing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "vpAg"}) {
        // 105 bytes: a chunk claiming almost 2 GiB, of which the file holds 64.
        std::vector<uint8_t> f = pngStart(1, 1);
        std::vector<uint8_t> data(64, 'x');
        data[1] = 0;
        std::vector<uint8_t> c = chunkBytes(type, data, 0x7ffffff0);
        c.resize(c.size() - 4);
        f.insert(f.end(), c.begin(), c.end());
        ASSERT_EQ(f.size(), 105u);
        cases.push_back({type, f});
    }
    {
        // The largest image the limits allow, declared by a file of one empty data chunk.
        std::vector<uint8_t> f = pngStart(8192, 8192);
        for (const char* type : {"IDAT", "IEND"}) {
            const std::vector<uint8_t> c = chunkBytes(type, {}, 0);
            f.insert(f.end(), c.begin(), c.end());
        }
        cases.push_back({"8192x8192 in 57 bytes", f});
    }
    constexpr size_t kFewMiB = 16 * 1024;
    for (const Case& c : cases) {
        putBytes(path("hostile.png"), c.bytes);
        const auto [status, grownKb] = readInChild(path("hostile.png"));
        EXPECT_EQ(status, B_BAD_DATA) << c.name;
        EXPECT_LT(grownKb, kFewMiB) << c.name;
    }
    // The same limits still let a real image through, and a text chunk does not disturb it.
    auto map = samplePicture(B_RGB32, 20, 12);
    ASSERT_EQ(WritePNG(*map, path("good.png").c_str()), B_OK);
    std::vector<uint8_t> good = fileBytes(path("good.png"));
    const std::vector<uint8_t> text = chunkBytes("tEXt", {'k', 0, 'v'}, 3);
    good.insert(good.begin() + 33, text.begin(), text.end());
    putBytes(path("good.png"), good);
    EXPECT_EQ(readInChild(path("good.png")).first, B_OK);
}

// Any single damaged byte either still decodes or fails with a status; never more than that.
TEST_F(PngTest, SurvivesEverySingleByteDamage) {
    auto map = samplePicture(B_RGB32, 9, 5);
    ASSERT_EQ(WritePNG(*map, path("good.png").c_str()), B_OK);
    const std::vector<uint8_t> good = fileBytes(path("good.png"));
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> bad = good;
        bad[i] = uint8_t(~bad[i]);
        putBytes(path("bad.png"), bad);
        Bitmap* out = nullptr;
        const status_t st = ReadPNG(path("bad.png").c_str(), B_CMAP8, &out);
        if (st == B_OK) {
            ASSERT_NE(out, nullptr) << i;
            delete out;
        } else {
            ASSERT_EQ(out, nullptr) << i;
            ASSERT_TRUE(st == B_BAD_DATA || st == B_BAD_TYPE || st == B_NO_MEMORY)
                << "byte " << i << ": " << st;
        }
    }
}

} // namespace
