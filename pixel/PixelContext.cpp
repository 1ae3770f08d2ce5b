// The core of PixelContext: construction, validation, geometry, colours, single-pixel encoding,
// the reverse palette and the effect state.
#include "pixel/PixelContext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pixel/ColorContinuum.h"
#include "pixel/PhongColorSetup.h"
#include "pixel/detail/PixelAccess.h"
#include "pixel/detail/RegionOps.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

using detail::encode16;
using detail::withPixelFormat;

const rgba PixelContext::black = {0, 0, 0, 255};
const rgba PixelContext::white = {255, 255, 255, 255};

PixelContext::PixelContext()
    : pixel_ptr(nullptr), pixel_w(0), pixel_h(0), window_bounds{0, 0, 0, 0}, pixel_size(0),
      palette(nullptr), reverse_palette(nullptr), palette_count(0), pixel_bgr(false),
      pixel_valid(false), pixel_type(B_NO_COLOR_SPACE), pixel_wplus(0), pixel_wall(0),
      pixel_count(0), clip_list_count(0), clip_list(nullptr),
      pixel_offscreen(false), fg_color{}, bg_color{}, fg_color16(0), bg_color16(0), fg_index(0),
      bg_index(0), fg_index4(0), fg_color16x2(0), bg_index4(0), bg_color16x2(0),
      color_continuum(nullptr), owns_color_continuum(false), phong_setup(nullptr) {
    SetColors(white, black);
}

PixelContext::~PixelContext() {
    delete[] clip_list;
    delete[] reverse_palette;
    if (owns_color_continuum) delete color_continuum;
    if (owns_phong_setup) delete phong_setup;
}

bool PixelContext::ValidatePixelInfo() {
    kuv::detail::Print("virtual(void)\n");
    return true;
}

// The format is decided at every validation step, not only when ValidatePixelInfo runs:
// subclasses (a frame buffer's connection, an SDL surface handed in) and clients make a
// description current themselves, and a format left from an earlier description would step
// through memory by the wrong size. Written only when it changes, so that operations
// validating one surface from two threads in turn do not write it each time.
bool PixelContext::AssertPixelInfo() {
    if (!pixel_valid) pixel_valid = ValidatePixelInfo();
    const PixelFormat format = pixel_valid ? detail::formatOf(*this) : PixelFormat::none;
    if (pixel_format != format) pixel_format = format;
    return pixel_valid;
}

bool PixelContext::describesMemory() const {
    if (pixel_ptr == nullptr || pixel_w <= 0 || pixel_h <= 0) return false;
    if (pixel_size < 1 || pixel_size > 4) return false;
    // Padded rows hold at least their pixels.
    if (pixel_pitch != 0 && pixel_pitch < static_cast<int64>(pixel_w) * pixel_size) return false;
    // The window may reach beyond the memory (a window partly off the screen): every write
    // through window coordinates goes through clip rectangles cut to the memory.
    return static_cast<int64>(bytesPerRow()) * pixel_h <= INT64_C(1) << 40;
}

bool PixelContext::clipInMemory(int32 index, clipping_rect& out) const {
    return detail::clipToMemory(*this, index, out);
}

Point PixelContext::Size() {
    if (!AssertPixelInfo()) return Point(0, 0);
    return Point(static_cast<float>(window_bounds.right - window_bounds.left),
                 static_cast<float>(window_bounds.bottom - window_bounds.top));
}

BRect PixelContext::getRect(const Point& c, float rx, float ry) const {
    BRect r;
    r.left = static_cast<float>(double(c.x) - rx - 0.5);
    if (r.left < 0) r.left = 0;
    r.top = static_cast<float>(double(c.y) - ry - 0.5);
    if (r.top < 0) r.top = 0;
    r.right = static_cast<float>(double(c.x) + rx + 0.5);
    if (!(r.right < pixel_w - 1)) r.right = static_cast<float>(pixel_w - 1);
    r.bottom = static_cast<float>(double(c.y) + ry + 0.5);
    if (!(r.bottom < pixel_h - 1)) r.bottom = static_cast<float>(pixel_h - 1);
    return r;
}

void PixelContext::clipRect(BRect& r) const {
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > pixel_w - 1) r.right = static_cast<float>(pixel_w - 1);
    if (r.bottom > pixel_h - 1) r.bottom = static_cast<float>(pixel_h - 1);
}

void PixelContext::PrintInfo() {
    kuv::detail::Print("pixel_ptr: %p, pixel_w = %i, pixel_h = %i\n", pixel_ptr, pixel_w, pixel_h);
    kuv::detail::Print("window bounds: (%i/%i - %i/%i)\n", window_bounds.left, window_bounds.top,
                       window_bounds.right, window_bounds.bottom);
    kuv::detail::Print("pixel_type: %08x, pixel_size: %i\n", static_cast<unsigned>(pixel_type),
                       pixel_size);
    kuv::detail::Print("pixel_wall: %i, pixel_wplus: %i\n", pixel_wall, pixel_wplus);
}

namespace {

// The colour encoded into every form a drawing loop needs, for one of the two colour slots,
// in the format of the description as it stands (colours are set at any time, also before
// validation): the stored byte order and the 16-bit form for all, what the format adds.
void encodeColor(const PixelContext& ctx, const rgba& c, rgba& color, uint16& color16, uint8& index,
                 uint32& index4, uint32& color16x2) {
    detail::ColourForms f{detail::toPixelOrder(ctx, c), 0, index, 0, 0};
    f.color16 = encode16(f.color);
    withPixelFormat(detail::formatOf(ctx), ctx, [&](auto px) { px.encodeColour(c, f); });
    color = f.color;
    color16 = f.color16;
    index = f.index;
    index4 = 0x01010101u * index;
    color16x2 = 0x00010001u * color16;
}

} // namespace

detail::RunWords detail::colourRunOf(const PixelContext& c, const rgba& colour) {
    ColourForms f{};
    f.index = c.fg_index;
    encodeColor(c, colour, f.color, f.color16, f.index, f.index4, f.color16x2);
    return colourRun(c.pixel_format, c, f, RunKind::region);
}

void PixelContext::SetColor(const rgba& c) {
    encodeColor(*this, c, fg_color, fg_color16, fg_index, fg_index4, fg_color16x2);
}

void PixelContext::SetColor(const rgb_color& c) {
    SetColor(rgba::from(c));
}

void PixelContext::SetBGColor(const rgba& c) {
    encodeColor(*this, c, bg_color, bg_color16, bg_index, bg_index4, bg_color16x2);
}

void PixelContext::SetBGColor(const rgb_color& c) {
    SetBGColor(rgba::from(c));
}

void PixelContext::SetColors(const rgba& fg, const rgba& bg) {
    SetColor(fg);
    SetBGColor(bg);
}

void PixelContext::SetPixel(void* p) const {
    if (p == nullptr) return;
    withPixelFormat(detail::formatOf(*this), *this, [&](auto px) {
        px.store(static_cast<uint8*>(p), px.pixel(detail::foregroundForms(*this)));
    });
}

void PixelContext::SetPixel32(void* p) const {
    if (p != nullptr) detail::store<rgba>(p, fg_color);
}

void PixelContext::SetPixel(void* p, const rgba& c) const {
    if (p == nullptr) return;
    withPixelFormat(detail::formatOf(*this), *this,
                    [&](auto px) { px.store(static_cast<uint8*>(p), px.encode(c)); });
}

rgba PixelContext::RGBAt(const void* p) const {
    // Other sizes have no encoding, and a null pointer no pixel: opaque black.
    rgba c = black;
    if (p != nullptr)
        withPixelFormat(detail::formatOf(*this), *this,
                        [&](auto px) { c = px.decode(static_cast<const uint8*>(p)); });
    return c;
}

namespace {

constexpr size_t kReverseCells = 4096;

// The nearest entry of each reduced colour, blue outermost, red innermost; equally near
// entries: the last one wins.
void nearestEntries(const rgba* palette, uint32 count, uint8* table) {
    for (int b = 0; b < 16; ++b) {
        for (int g = 0; g < 16; ++g) {
            for (int r = 0; r < 16; ++r) {
                uint32 best = 0;
                int minimum = 765;
                for (uint32 i = 0; i < count; ++i) {
                    const rgba& e = palette[i];
                    const int d = std::abs(e.red - r * 16) + std::abs(e.green - g * 16) +
                                  std::abs(e.blue - b * 16);
                    if (d <= minimum) minimum = d, best = i;
                }
                table[r + 16 * g + 256 * b] = static_cast<uint8>(best);
            }
        }
    }
}

// The table depends on the entries' colours alone, so it is searched once per palette and
// copied for every surface after that: the system palette's once per process, other palettes'
// (an SDL surface's own) while they are among the last few seen.
struct ReverseTable {
    uint8 cells[kReverseCells];
};

const ReverseTable& systemReverseTable() {
    static const ReverseTable table = [] {
        ReverseTable t;
        nearestEntries(reinterpret_cast<const rgba*>(system_colors()->color_list), 256, t.cells);
        return t;
    }();
    return table;
}

class RecentReverseTables {
public:
    // Fills table for the count entries of palette, from a table made for the same colours
    // when there is one.
    void fill(const rgba* palette, uint32 count, uint8* table) {
        std::lock_guard<std::mutex> guard(fLock);
        for (Entry& e : fEntries) {
            if (e.count == count && count != 0 &&
                std::memcmp(e.colours, palette, count * sizeof(rgba)) == 0) {
                std::memcpy(table, e.table.cells, kReverseCells);
                return;
            }
        }
        Entry& e = fEntries[fNext];
        fNext = (fNext + 1) % kEntries;
        nearestEntries(palette, count, e.table.cells);
        e.count = count;
        std::memcpy(e.colours, palette, count * sizeof(rgba));
        std::memcpy(table, e.table.cells, kReverseCells);
    }

private:
    static constexpr size_t kEntries = 8;
    struct Entry {
        uint32 count = 0; // 0: unused
        rgba colours[256];
        ReverseTable table;
    };
    std::mutex fLock;
    Entry fEntries[kEntries];
    size_t fNext = 0;
};

void reverseTableFor(const rgba* palette, uint32 count, uint8* table) {
    const color_map* system = system_colors();
    if (system != nullptr && count == 256 &&
        palette == reinterpret_cast<const rgba*>(system->color_list)) {
        std::memcpy(table, systemReverseTable().cells, kReverseCells);
    } else if (count == 0 || count > 256) {
        nearestEntries(palette, count, table);
    } else {
        static RecentReverseTables recent;
        recent.fill(palette, count, table);
    }
}

} // namespace

void PixelContext::setupReversePalette() {
    if (palette == nullptr) {
        kuv::detail::Print("no palette\n");
        return;
    }
    delete[] reverse_palette;
    reverse_palette = new uint8[kReverseCells];
    Lock();
    reverseTableFor(palette, palette_count, reverse_palette);
    Unlock();
}

unsigned char PixelContext::ReversePaletteLookup(rgba c) const {
    if (reverse_palette == nullptr) {
        kuv::detail::Print("shit, reverse palette not setup\n");
        return 0;
    }
    return reverse_palette[(c.red >> 4) + 16 * (c.green >> 4) + 256 * (c.blue >> 4)];
}

void PixelContext::SetPhongColorSetup(PhongColorSetup* s) {
    if (owns_phong_setup && s != phong_setup) delete phong_setup;
    owns_phong_setup = false;
    phong_setup = s;
}

void PixelContext::UseColorContinuum(ColorContinuum* cc) {
    if (owns_color_continuum && cc != color_continuum) delete color_continuum;
    color_continuum = cc;
    owns_color_continuum = false;
}

ColorContinuum* PixelContext::getColorContinuum() const {
    return color_continuum;
}

// A ramp never built has no end colours to match, whatever its empty fields hold: keeping it
// would leave the shading to read tables that do not exist.
void PixelContext::initCC() {
    if (color_continuum != nullptr && color_continuum->values32 != nullptr &&
        color_continuum->color1 == fg_color && color_continuum->color2 == bg_color)
        return;
    if (owns_color_continuum) delete color_continuum;
    color_continuum = new ColorContinuum(this, detail::toLogicalOrder(*this, fg_color),
                                         detail::toLogicalOrder(*this, bg_color), true);
    owns_color_continuum = true;
}

} // namespace pixel
} // namespace kuv
