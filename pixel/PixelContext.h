// PixelContext: the description of one block of pixel memory and every drawing operation on it.
//
// Coordinates: memory pixel (x, y) lies at pixel_ptr + (y * pixel_w + x) * pixel_size. The
// drawing area window_bounds is given in memory coordinates with right and bottom exclusive;
// window coordinates (regions, Size()) are relative to its top-left corner. Clip rectangles are
// in memory coordinates, inclusive on all sides.
//
// Threads: drawing operations and colour setters take no lock; whoever draws serialises access.
// The context's own lock (its BLocker base) guards the description: subclasses change it only
// while holding that lock (see DirectPixelContext).
//
// Failures are reported by printing one fixed line on standard output (a program can route or
// silence it, see platform/support/Messages.h); drawing operations that validate return without
// touching memory when the context cannot be drawn on.
//
// Saving a surface as a PNG file, and reading one into a Bitmap: WritePNG and ReadPNG in
// pixel/PngFile.h (included by <KuvPixel.h>).
#pragma once

#include "../platform/interface/GraphicsDefs.h"
#include "../platform/interface/Rect.h"
#include "../platform/support/Export.h"
#include "../platform/support/Locker.h"
#include "../util/Point.h"
#include "Rgba.h"

namespace kuv {
namespace pixel {

using kuv::util::Point;

class ColorContinuum;
class LinedRegion;
class PhongColorSetup;

class KUV_EXPORT PixelContext : public virtual BLocker {
public:
    static const rgba black; // (0, 0, 0, 255)
    static const rgba white; // (255, 255, 255, 255)

    // --- Description (filled in by ValidatePixelInfo of each kind of context) ---
    void* pixel_ptr;             // memory pixel (0, 0); not owned
    int32 pixel_w;               // pixels per row of the memory (pitch / pixel_size)
    int32 pixel_h;               // rows of the memory
    clipping_rect window_bounds; // drawing area in memory coordinates, right/bottom exclusive
    int32 pixel_size;            // bytes per pixel: 1, 2, 3 or 4
    const rgba* palette;         // palette for 8-bit memory; not owned
    uint8* reverse_palette;      // owned 4096-entry colour-to-index table, or null
    uint32 palette_count;        // entries in palette
    bool pixel_bgr;              // stored colours have red and blue exchanged
    bool pixel_valid;            // the description is current
    color_space pixel_type;      // colour space of the memory
    int32 pixel_wplus;           // informational row figure (PrintInfo)
    int32 pixel_wall;            // informational row figure (PrintInfo)
    int32 pixel_count;           // pixels in the whole memory (offscreen contexts)
    int32 clip_list_count;       // entries in clip_list
    clipping_rect* clip_list;    // owned (new[]/delete[]), memory coordinates, inclusive
    bool pixel_offscreen;        // the memory belongs wholly to this context
    int32 pixel_pitch = 0;       // bytes per memory row when rows are padded; 0: pixel_w * size

    // Where the channels lie in pixels laid out otherwise than the library's colour spaces
    // (surfaces of other frameworks); `own` is false for the library's own layouts.
    struct ChannelLayout {
        bool own = false;    // pixels are encoded by the positions below
        uint8 shift[4] = {}; // lowest bit of red, green, blue, alpha in the pixel value
        uint8 bits[4] = {};  // width of each; 0 where the pixel has no such channel
    };
    // The channel positions of a foreign pixel layout (own false for the library's layouts).
    ChannelLayout pixel_layout;

    // How the drawing loops read and write the pixels, decided from pixel_size and
    // pixel_layout by each validation step (AssertPixelInfo).
    enum class PixelFormat : uint8 {
        none,     // no encoding (3-byte pixels, or no description): nothing is drawn
        index8,   // palette indices
        rgb16,    // the library's 16-bit encoding
        layout16, // 2-byte pixels of a layout of their own
        rgb32,    // four bytes, alpha in the fourth
        layout32, // four bytes of a layout of their own
    };
    // The format the drawing operations use; none until the first validation.
    PixelFormat pixel_format = PixelFormat::none;

    // --- Colours, pre-encoded for the memory's format when set ---
    rgba fg_color;       // foreground in pixel byte order (after the pixel_bgr exchange)
    rgba bg_color;       // background in pixel byte order
    uint16 fg_color16;   // foreground in the 16-bit encoding
    uint16 bg_color16;   // background in the 16-bit encoding
    uint8 fg_index;      // foreground palette index (8-bit memory)
    uint8 bg_index;      // background palette index
    uint32 fg_index4;    // fg_index in all four bytes
    uint32 fg_color16x2; // fg_color16 in both halves
    uint32 bg_index4;    // bg_index in all four bytes
    uint32 bg_color16x2; // bg_color16 in both halves

    // --- Effect state ---
    ColorContinuum* color_continuum; // current colour ramp, or null
    bool owns_color_continuum;       // color_continuum was made by this context
    PhongColorSetup* phong_setup;    // Phong colours; a setup made by the context is owned

    // Describes no memory yet; foreground white, background black.
    PixelContext();
    // Frees the clip list, the reverse palette and an owned colour ramp.
    virtual ~PixelContext();

    PixelContext(const PixelContext&) = delete;
    PixelContext& operator=(const PixelContext&) = delete;

    // --- Validation ---

    // Fills in the description; true when the memory can be drawn on. The base version prints
    // "virtual(void)" and returns true, for clients that fill in the fields themselves.
    virtual bool ValidatePixelInfo();
    // Validates when the description is not current, then decides pixel_format from it;
    // returns pixel_valid.
    bool AssertPixelInfo();

    // --- Geometry ---

    // Bytes from one memory row to the next.
    intptr_t bytesPerRow() const {
        return pixel_pitch > 0 ? pixel_pitch : static_cast<intptr_t>(pixel_w) * pixel_size;
    }

    // Width and height of the drawing area (validates); (0, 0) when not valid.
    Point Size();
    // Pixel rectangle a shape of radii rx, ry around c may touch, clamped to the memory
    // (memory coordinates; does not validate).
    BRect getRect(const Point& c, float rx, float ry) const;
    // Clamps r to the memory: left/top at least 0, right/bottom at most pixel_w/pixel_h - 1.
    void clipRect(BRect& r) const;

    // Prints the description in four lines.
    void PrintInfo();

    // --- Colours ---

    // Sets the foreground, encoded for the current pixel size, byte order and palette.
    void SetColor(const rgba& c);
    void SetColor(const rgb_color& c);
    // Sets the background, likewise.
    void SetBGColor(const rgba& c);
    void SetBGColor(const rgb_color& c);
    // SetColor(fg), then SetBGColor(bg).
    void SetColors(const rgba& fg, const rgba& bg);

    // --- Single pixels (p points into the memory; no validation, no bounds check) ---

    // Writes the foreground in the memory's format (1, 2 or 4 bytes; nothing otherwise).
    void SetPixel(void* p) const;
    // Writes the four bytes of fg_color whatever the pixel size.
    void SetPixel32(void* p) const;
    // Writes c in the memory's format: palette index, 16-bit encoding, or the four bytes as
    // they are (no red/blue exchange); nothing for other sizes.
    void SetPixel(void* p, const rgba& c) const;
    // Reads one pixel: four bytes as they are, 16-bit decoded, grey level or palette entry.
    // Four bytes come in memory order, not exchanged back: on a 32-bit bitmap (B_RGB32,
    // B_RGBA32, memory order blue, green, red, alpha) the result's `red` holds the blue byte;
    // swappedRB() gives the colour. SetPixel(p, RGBAt(q)) copies a pixel unchanged.
    rgba RGBAt(const void* p) const;

    // --- Palette ---

    // Builds the 4096-entry reverse table from palette (prints "no palette" without one).
    void setupReversePalette();
    // The palette index for c through the reverse table (index 0 when there is none).
    unsigned char ReversePaletteLookup(rgba c) const;

    // --- Effect state ---

    // Installs a Phong colour setup; the caller keeps ownership.
    void SetPhongColorSetup(PhongColorSetup* s);
    // Installs a colour ramp the caller owns (null drops the current one); an owned ramp is
    // deleted first.
    void UseColorContinuum(ColorContinuum* cc);
    ColorContinuum* getColorContinuum() const;
    // Makes the current ramp one from the foreground to the background colour, reusing the
    // current ramp when it already has these end colours.
    void initCC();

    // --- Pixel and run primitives (no validation, no bounds check; p inside the memory) ---

    // Writes ramp entry `level` in the memory's format. Without a ramp nothing is written.
    void ShadePixel(void* p, unsigned char level) const;
    void ShadePixel8(unsigned char* p, unsigned char level) const;
    void ShadePixel16(unsigned short* p, unsigned char level) const;
    void ShadePixel32(rgba* p, unsigned char level) const;
    // Moves the pixel toward the foreground by amount/256 (weights add up to 255). The 1-byte
    // form blends palette entries and needs a palette; without one nothing is written.
    void FadePixel(void* p, unsigned char amount) const;
    void FadePixel8(unsigned char* p, unsigned char amount) const;
    void FadePixel16(unsigned short* p, unsigned char amount) const;
    void FadePixel32(rgba* p, unsigned char amount) const;
    // Writes len foreground (SetVLine) or background (ResetVLine) pixels along the row from p,
    // from the pre-replicated words (1-byte runs: fg_index4 per four pixels, two bytes of
    // fg_index for a pair, fg_index for the last); a len below 0 or above pixel_w writes
    // nothing (SetVLine prints a line).
    void SetVLine(const void* p, int len) const;
    void ResetVLine(const void* p, int len) const;

    // --- Rectangles (validate; memory coordinates, corners inclusive, clamped to the memory) ---

    // Outline of the rectangle spanned by a and b in the foreground colour.
    void DrawRect(Point a, Point b);
    // Every pixel of the rectangle in the foreground colour (fg_index in 1-byte memory).
    void FillRect(Point a, Point b);
    // Every pixel of the rectangle to all-zero bytes.
    void ClearRect(Point a, Point b);
    // Every pixel the context may draw on (the whole offscreen memory, else the clip list) to
    // all-zero bytes.
    virtual void Clear();
    // Every byte of a 32-bit memory reduced by one sixteenth; the argument has no effect.
    void FadeToBlack(unsigned long);

    // --- Rectangle copy (no validation: both contexts must be valid) ---

    // Copies size pixels from `from` in src (memory coordinates) to `to` in this context,
    // clamped to both memories. Equal pixel sizes copy blocks (through the clip list and
    // window origin of a window destination); different ones convert through the colour.
    void CopyRect(Point from, Point to, Point size, PixelContext* src);
    void CopyRectIdenticalColorSpace(Point from, Point to, Point size, PixelContext* src);
    void CopyRectAnyColorSpace(Point from, Point to, Point size, PixelContext* src);

    // --- Region fill and copy (validate this context; window coordinates) ---

    // Fills the region with the foreground colour through the clip list (runs as SetVLine
    // writes them, but a 1-byte pair as the lower half of fg_index4).
    void SetLinedRegion(const LinedRegion& region);
    // Copies the region's pixels from source through the clip list: region pixel (x, y) takes
    // source's pixel (x, y) of its drawing area wherever source has one (the rest stays as it
    // is), converted as CopyRect converts when the pixel sizes differ. A source laid out like
    // this context (row stride and width, pixel size, window origin) is read at the same byte
    // offsets, as far as its memory reaches.
    void CopyLinedRegion(PixelContext& source, const LinedRegion& region);
    // Copies the union of current and previous from source, each pixel once.
    void CopyLinedRegionUpdating(PixelContext& source, const LinedRegion& current,
                                 const LinedRegion& previous);

    // --- Overlay transfers (this context is the screen in fake full-screen mode) ---
    // They serve one geometry only: a window at the memory's origin with one clip rectangle,
    // a backdrop and a base map with the screen's row length and pixel size; anything else is
    // refused without touching memory.

    // Before the components draw: takes what other programs drew under the previous region
    // into the backdrop and restores the background there in the base map.
    void CopyLinedRegionOverlay_PrepareBasemap(PixelContext& backdrop, PixelContext& basemap,
                                               const LinedRegion& previous,
                                               const LinedRegion& current);
    // After the components drew: copies the union of both regions from the base map to the
    // screen.
    void CopyLinedRegionOverlay_Commit(PixelContext& backdrop, PixelContext& basemap,
                                       const LinedRegion& previous, const LinedRegion& current);
    // The earlier form of the preparation, kept for callers that use it.
    void CopyLinedRegionOverlay_PrepareBasemap_old(PixelContext& backdrop, PixelContext& basemap,
                                                   const LinedRegion& previous,
                                                   const LinedRegion& current);

    // --- Region shading (validate; window coordinates, through the clip list) ---

    // Shades each span from the float levels its data points to (element k for pixel from + k,
    // low 8 bits of the truncated value) through the current ramp; spans without data are
    // skipped.
    void ShadeLinedRegionUCharArray(const LinedRegion& region);
    // Shades `shaded` from the first byte of each source pixel and resets the pixels of
    // `cleared` that `shaded` does not cover to the background colour.
    void ShadeLinedRegionUpdating(PixelContext& source, const LinedRegion& cleared,
                                  const LinedRegion& shaded);
    // Shades on-region i from the 8-bit sources[i] with ramps[i % ramp_count] and resets what
    // the off-regions hold outside every on-region to the background colour.
    void ShadeMultiLinedRegionOnOff(LinedRegion** on, PixelContext** sources, long on_count,
                                    LinedRegion** off, long off_count, ColorContinuum** ramps,
                                    long ramp_count);

    // --- Discs and circles (validate; memory coordinates, clipped to the memory) ---
    // A disc of outer radius `radius` around `centre` with a soft band `edge` wide inside its
    // edge; a radius that is not positive and finite, or an edge that is negative or not
    // finite, draws nothing. The disc operations make the ramp foreground to background first.

    // Core in the foreground; the band through the ramp (background at the outer edge).
    void ShadeDisc(Point centre, float radius, double edge);
    // Core in the foreground; the band faded towards it by its coverage.
    void FadeDisc(Point centre, float radius, double edge);
    // As FadeDisc, for 4-byte pixels (other sizes are drawn as FadeDisc draws them).
    void FadeDisc32(Point centre, float radius, double edge);
    // Every pixel faded towards the foreground by its alpha byte, the band scaled by coverage.
    void FadeDiscAlpha(Point centre, float radius, double edge);
    // A ring: pixels near the circle of `radius` faded towards the foreground, less the
    // farther they lie (falloff); a radius that is not positive and finite draws nothing.
    void FadeCircle(Point centre, float radius, double falloff);

    // --- Phong shading (validate; memory coordinates) ---
    // Colours come from phong_setup; without one a setup from the foreground, black and white
    // is made (and owned). 1- and 2-byte surfaces get the colours in their own format, 3-byte
    // surfaces nothing.

    // The light: a point in the plane of the normals, which lie within the unit disc; the
    // highlight appears where a pixel's normal meets it. (0, 0) lights the object from the
    // front, the highlight at the centre; a light of small magnitude (up to about 0.5) moves the
    // highlight away from the centre on the side opposite to its sign: x < 0 lights the right
    // side (larger x), y < 0 the lower side (larger y). Beyond about 1 the whole object is in
    // shadow, and beyond 2.25 the shadow ramp wraps round into bands.
    //
    // A lit dome within `radius` of `centre`; pixels farther out are untouched. `depth` is the
    // dome's height against a sphere: 1 a sphere, below 1 flatter (darker towards the outline,
    // 0 a cone), above 1 taller. The outer `rim` pixels blend into what was there (0: none).
    void PhongCircle(Point centre, float radius, double rim, Point light, float depth);
    // A lit circular object of a radial height profile of `count` samples: profile[k] is the
    // height k * (radius + 1) / count pixels from the centre (null or empty profiles are
    // refused). The light as above.
    void PhongCircle(Point centre, float radius, double rim, Point light, float* profile,
                     unsigned long count);
    // Lights rows 1 and below of a 4-byte surface from the heights in its alpha bytes (the
    // light as above, against the slope to the left and upwards); the float argument has no
    // effect.
    void PhongIt(Point light, float);

protected:
    // True when the fields describe memory that can be addressed: a pointer and a positive
    // size of whole pixels. Drawing operations check it after
    // validation so that a client's incomplete description never leads outside its memory.
    bool describesMemory() const;
    // Validation followed by describesMemory(): the start of every validating operation.
    bool readyToDraw() { return AssertPixelInfo() && describesMemory(); }
    // The clip rectangle `index` cut to the memory; false when nothing of it remains.
    bool clipInMemory(int32 index, clipping_rect& out) const;

    // Set by the Phong operations when they created phong_setup themselves.
    bool owns_phong_setup = false;
};

} // namespace pixel
} // namespace kuv
