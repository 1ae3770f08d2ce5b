// PNG reading and writing through libpng.
//
// libpng reports errors with longjmp. Each transfer keeps its state in a PngIo that lives in the
// caller's frame; the function that calls setjmp holds nothing else, and the work below it has
// only trivially destructible locals, so a jump out of libpng skips no destructor and leaves
// nothing for the cleanup to miss.
#include "pixel/PngFile.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pixel/BBitmapWrapperPixelContext.h"
#include "pixel/Bitmap.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "platform/storage/ReplacementFile.h"
#include "platform/storage/StorageDefs.h"

namespace kuv {
namespace pixel {

namespace {

status_t statusFromErrno(int e) {
    return storage_status_for_errno(e);
}

// No single allocation of libpng's may exceed this: its row buffers for the widest image we
// accept take well under a megabyte, and every chunk it would keep whole is skipped.
constexpr size_t kPngMaxAllocation = size_t(16) << 20;

struct PngIo {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8* rows = nullptr;    // row buffer (malloc)
    uint64 fileSize = 0;      // bytes in the file being read, 0 when not known
    Bitmap* bitmap = nullptr; // the image being read
    status_t status = B_OK;   // why libpng was stopped, when it was not the data's fault
};

void onError(png_structp png, png_const_charp message) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    if (io->status == B_OK && message != nullptr && std::strstr(message, "memory") != nullptr)
        io->status = B_NO_MEMORY;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

png_voidp boundedMalloc(png_structp, png_alloc_size_t size) {
    return size <= kPngMaxAllocation ? std::malloc(size) : nullptr;
}

void boundedFree(png_structp, png_voidp p) {
    std::free(p);
}

status_t failure(const PngIo* io, status_t fallback) {
    return io->status != B_OK ? io->status : fallback;
}

// --- Reading ---

void readData(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, io->file) == length) return;
    // Running out of bytes is a truncated file; a failing read is the file system's doing.
    if (std::ferror(io->file) && io->status == B_OK) io->status = B_IO_ERROR;
    png_error(png, "unexpected end of file");
}

// Luminance with weights adding up to 256, so that white stays 255.
inline uint8 luminance(const uint8* c) {
    return static_cast<uint8>((77u * c[0] + 150u * c[1] + 29u * c[2] + 128u) >> 8);
}

// One row of RGBA bytes into a row of a 1- or 2-byte bitmap: grey levels by luminance, other
// memory through its format's encoding.
void storeRow(Bitmap& b, const uint8* rgbaRow, int32 y, int32 width) {
    uint8* p = static_cast<uint8*>(b.Bits()) + static_cast<size_t>(y) * b.BytesPerRow();
    if (b.pixel_type == B_GRAY8) {
        for (int32 x = 0; x < width; ++x, rgbaRow += 4) p[x] = luminance(rgbaRow);
        return;
    }
    detail::withPixelFormat(detail::formatOf(b), b, [&](auto px) {
        for (int32 x = 0; x < width; ++x, rgbaRow += 4, p += decltype(px)::kSize) {
            const rgba c{rgbaRow[0], rgbaRow[1], rgbaRow[2], 255};
            px.store(p, px.encode(detail::toPixelOrder(b, c)));
        }
    });
}

// Everything after the signature; may leave by longjmp into decode().
status_t decodeBody(PngIo* io, color_space space) {
    png_structp png = io->png;
    png_infop info = io->info;
    png_set_read_fn(png, io, readData);
    png_set_sig_bytes(png, 8);
    // The size limits are ours, checked below with their own status.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // Only the chunks that make up the pixels are read; the others (text, profiles, palettes
    // suggested for other displays, anything unknown) are skipped unread, whatever length
    // they claim.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (w == 0 || h == 0) return B_BAD_DATA;
    if (w > uint32(kPngMaxSide) || h > uint32(kPngMaxSide) || int64(w) * h > kPngMaxPixels)
        return B_NO_MEMORY;
    const int32 width = int32(w), height = int32(h);
    // Deflate packs at most 1032 bytes into one, so a file shorter than that share of its
    // rows is cut short: refused before the bitmap for it is made.
    const uint64 stored = uint64(h) * (uint64(png_get_rowbytes(png, info)) + 1);
    if (io->fileSize > 0 && stored / 1032 > io->fileSize) return B_BAD_DATA;

    // Whatever the file holds, rows arrive as 8-bit red, green, blue, alpha.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const bool direct = bytes_per_pixel(space) == 4;
    // 32-bit bitmaps keep blue first in memory: rows can land in them as they are.
    if (direct) png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) return B_BAD_DATA;

    io->bitmap = new (std::nothrow)
        Bitmap(BRect(0, 0, float(width - 1), float(height - 1)), space, false, false);
    Bitmap* b = io->bitmap;
    if (b == nullptr || b->Bits() == nullptr || !b->pixel_valid) return B_NO_MEMORY;
    uint8* bits = static_cast<uint8*>(b->Bits());
    const size_t pitch = size_t(b->BytesPerRow());

    if (direct) {
        // Rows of 4-byte bitmaps are exactly width * 4 bytes: each one takes a decoded row.
        for (int pass = 0; pass < passes; ++pass)
            for (int32 y = 0; y < height; ++y) png_read_row(png, bits + y * pitch, nullptr);
        if (space != B_RGBA32)
            for (size_t i = 3; i < pitch * height; i += 4) bits[i] = 255;
    } else {
        // Interlaced images build up over several passes, so they need every row at hand.
        const size_t stride = size_t(width) * 4;
        const size_t kept = passes > 1 ? size_t(height) : 1;
        io->rows = static_cast<uint8*>(std::malloc(stride * kept));
        if (io->rows == nullptr) return B_NO_MEMORY;
        for (int pass = 0; pass < passes; ++pass) {
            for (int32 y = 0; y < height; ++y) {
                uint8* row = io->rows + (passes > 1 ? y * stride : 0);
                png_read_row(png, row, nullptr);
                if (passes == 1) storeRow(*b, row, y, width);
            }
        }
        if (passes > 1)
            for (int32 y = 0; y < height; ++y) storeRow(*b, io->rows + y * stride, y, width);
    }
    png_read_end(png, nullptr);
    return B_OK;
}

status_t decode(PngIo* io, color_space space) {
    io->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, io, onError, onWarning, nullptr,
                                       boundedMalloc, boundedFree);
    if (io->png == nullptr) return B_NO_MEMORY;
    io->info = png_create_info_struct(io->png);
    if (io->info == nullptr) return B_NO_MEMORY;
    if (setjmp(png_jmpbuf(io->png))) return failure(io, B_BAD_DATA);
    return decodeBody(io, space);
}

bool readableSpace(color_space space) {
    switch (space) {
    case B_RGB32:
    case B_RGBA32:
    case B_RGB16:
    case B_RGB15:
    case B_CMAP8:
    case B_GRAY8:
        return true;
    default:
        return false;
    }
}

// --- Writing ---

void writeData(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, io->file) == length) return;
    if (io->status == B_OK) io->status = statusFromErrno(errno);
    png_error(png, "write failed");
}

void flushData(png_structp png) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (std::fflush(io->file) != 0) {
        if (io->status == B_OK) io->status = statusFromErrno(errno);
        png_error(png, "write failed");
    }
}

// The same checks drawing makes before it trusts a description, for the area written here.
bool describesArea(const PixelContext& s) {
    if (s.pixel_ptr == nullptr || s.pixel_w <= 0 || s.pixel_h <= 0) return false;
    if (s.pixel_size < 1 || s.pixel_size > 4) return false;
    if (int64(s.pixel_w) * s.pixel_h * s.pixel_size > INT64_C(1) << 40) return false;
    const clipping_rect& r = s.window_bounds;
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= s.pixel_w && r.bottom <= s.pixel_h;
}

// The drawing area, less the padding at the end of a bitmap's rows: a bitmap's picture is as
// wide as its bounds, while its description counts whole rows.
clipping_rect pictureArea(const PixelContext& s) {
    clipping_rect r = s.window_bounds;
    const BBitmap* b = dynamic_cast<const BBitmap*>(&s);
    if (b == nullptr) {
        if (auto* w = dynamic_cast<const BBitmapWrapperPixelContext*>(&s)) b = w->bitmap;
    }
    if (b != nullptr && b->Bits() == s.pixel_ptr) {
        const BRect f = b->Bounds();
        const double w = std::ceil(double(f.right) - f.left) + 1;
        const double h = std::ceil(double(f.bottom) - f.top) + 1;
        if (w >= 1 && w < r.right - r.left) r.right = r.left + int32(w);
        if (h >= 1 && h < r.bottom - r.top) r.bottom = r.top + int32(h);
    }
    return r;
}

status_t encodeBody(PngIo* io, const PixelContext& s) {
    png_structp png = io->png;
    const clipping_rect r = pictureArea(s);
    const int32 width = r.right - r.left, height = r.bottom - r.top;
    png_set_write_fn(png, io, writeData, flushData);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, io->info, png_uint_32(width), png_uint_32(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, io->info);

    io->rows = static_cast<uint8*>(std::malloc(size_t(width) * 4));
    if (io->rows == nullptr) return B_NO_MEMORY;
    // B_RGB32 leaves the fourth byte unused, so only B_RGBA32 memory has alpha to keep.
    const bool keepAlpha = detail::alphaByte(s) >= 0 && s.pixel_type == B_RGBA32;
    const intptr_t pitch = s.bytesPerRow();
    const uint8* src = detail::pixelAddress(s, r.left, r.top);
    for (int32 y = 0; y < height; ++y, src += pitch) {
        const uint8* p = src;
        uint8* out = io->rows;
        for (int32 x = 0; x < width; ++x, p += s.pixel_size, out += 4) {
            const rgba c = detail::toLogicalOrder(s, s.RGBAt(p));
            out[0] = c.red, out[1] = c.green, out[2] = c.blue;
            out[3] = keepAlpha ? c.alpha : 255;
        }
        png_write_row(png, io->rows);
    }
    png_write_end(png, nullptr);
    return B_OK;
}

status_t encode(PngIo* io, const PixelContext& s) {
    io->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, io, onError, onWarning);
    if (io->png == nullptr) return B_NO_MEMORY;
    io->info = png_create_info_struct(io->png);
    if (io->info == nullptr) return B_NO_MEMORY;
    if (setjmp(png_jmpbuf(io->png))) return failure(io, B_IO_ERROR);
    return encodeBody(io, s);
}

} // namespace

status_t WritePNG(PixelContext& surface, const char* path) {
    if (path == nullptr || *path == '\0') return B_BAD_VALUE;
    if (!surface.AssertPixelInfo()) return B_NO_INIT;
    if (!describesArea(surface)) return B_BAD_VALUE;
    if (surface.pixel_format == PixelContext::PixelFormat::none) return B_NOT_SUPPORTED;

    // A regular file is replaced by a complete new one, keeping its permissions; a link is
    // followed to such a file and stays a link. Devices and pipes are written in place:
    // replacing them would break them.
    std::string target(path);
    struct stat st;
    const bool exists = ::stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return B_IS_A_DIRECTORY;
    const bool inPlace = exists && !S_ISREG(st.st_mode);
    if (exists && !inPlace) {
        struct stat link;
        if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            char* real = ::realpath(path, nullptr);
            if (real == nullptr) return statusFromErrno(errno);
            target = real;
            std::free(real);
        }
    }
    PngIo io;
    kuv::platform::ReplacementFile file;
    if (inPlace) {
        const int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return statusFromErrno(errno);
        io.file = ::fdopen(fd, "wb");
        if (io.file == nullptr) {
            const status_t status = statusFromErrno(errno);
            ::close(fd);
            return status;
        }
    } else {
        // The mode leaves the umask its say, as a plain create would.
        const status_t status = file.SetTo(target.c_str(), 0666);
        if (status != B_OK) return status;
        if (exists) file.SetPermissions(st.st_mode & 07777);
        io.file = file.Stream();
        if (io.file == nullptr) return statusFromErrno(errno);
    }
    status_t result = encode(&io, surface);
    png_destroy_write_struct(&io.png, &io.info);
    std::free(io.rows);
    if (inPlace) {
        if (std::fclose(io.file) != 0 && result == B_OK) result = statusFromErrno(errno);
        return result;
    }
    if (result != B_OK) {
        file.Abandon();
        return result;
    }
    return file.Commit(false);
}

status_t ReadPNG(const char* path, color_space space, Bitmap** out) {
    if (out == nullptr) return B_BAD_VALUE;
    *out = nullptr;
    if (path == nullptr || !readableSpace(space)) return B_BAD_VALUE;

    PngIo io;
    io.file = std::fopen(path, "rbe");
    if (io.file == nullptr) return statusFromErrno(errno);
    struct stat st;
    status_t result = B_OK;
    if (::fstat(::fileno(io.file), &st) != 0) {
        result = statusFromErrno(errno);
    } else if (S_ISDIR(st.st_mode)) {
        result = B_IS_A_DIRECTORY;
    } else {
        if (S_ISREG(st.st_mode) && st.st_size > 0) io.fileSize = uint64(st.st_size);
        png_byte signature[8];
        const size_t n = std::fread(signature, 1, sizeof signature, io.file);
        if (std::ferror(io.file)) {
            result = B_IO_ERROR;
        } else if (n == 0 || png_sig_cmp(signature, 0, n) != 0) {
            result = B_BAD_TYPE;
        } else if (n < sizeof signature) {
            result = B_BAD_DATA; // the start of a PNG signature, cut short
        } else {
            result = decode(&io, space);
        }
    }
    png_destroy_read_struct(&io.png, &io.info, nullptr);
    std::free(io.rows);
    std::fclose(io.file);
    if (result != B_OK) {
        delete io.bitmap;
        return result;
    }
    *out = io.bitmap;
    return B_OK;
}

} // namespace pixel
} // namespace kuv
