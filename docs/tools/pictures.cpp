// The README's pictures, drawn with the library itself:
//   kuv-pictures thumb IN.png OUT.png WIDTH   a copy of IN at most WIDTH pixels wide (box filter)
//   kuv-pictures chart RATIOS.tsv OUT.png     the benchmark ratios as a bar chart
// RATIOS.tsv holds one line per figure: label, ratio (library time / peer time), bound or "-".
#include <KuvPixel.h>

#include "ChartScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kuv::pixel::Bitmap;
using kuv::pixel::rgba;
using kuv::util::Point;

namespace {

// Assumes four bytes per pixel, which holds for the B_RGB32 bitmaps in this program. Rows are
// found through BytesPerRow, so padding is allowed for. Coordinates are not checked and must lie
// inside the bitmap.
uint8* pixelAt(Bitmap& b, int32 x, int32 y) {
    return static_cast<uint8*>(b.Bits()) + y * b.BytesPerRow() + x * 4;
}

// Shrinks by a whole factor: each output pixel is the average of a step x step block of the
// source. The result can therefore be narrower than the width asked for. Returns the process's
// exit code.
int thumb(const char* in, const char* out, int width) {
    Bitmap* source = nullptr;
    if (kuv::pixel::ReadPNG(in, B_RGB32, &source) != B_OK || source == nullptr) {
        std::fprintf(stderr, "kuv-pictures: cannot read %s\n", in);
        return 1;
    }
    // Takes over the bitmap handed out by ReadPNG, so the later returns free it.
    std::unique_ptr<Bitmap> src(source);
    // Bounds runs to the last pixel, so the count is one more than the difference.
    const int32 w = src->Bounds().IntegerWidth() + 1, h = src->Bounds().IntegerHeight() + 1;
    // Rounds up so that the result never exceeds the requested width: 1000 pixels at width 300
    // give step 4 and 250 columns, where step 3 would give 333. A source already narrow enough
    // gets step 1 and is not enlarged.
    const int32 step = std::max<int32>(1, (w + width - 1) / width);
    // Rounds down, so columns or rows that do not fill a block are left out: 1003 columns at step
    // 4 give 250, and the last 3 are not read.
    const int32 tw = std::max<int32>(1, w / step), th = std::max<int32>(1, h / step);
    Bitmap dst(BRect(0, 0, tw - 1, th - 1), B_RGB32, false, true);
    for (int32 y = 0; y < th; y++) {
        for (int32 x = 0; x < tw; x++) {
            // Restarted for each output pixel. A 32-bit sum of bytes has room for steps up to
            // 4104.
            uint32 sum[4] = {};
            for (int32 dy = 0; dy < step; dy++)
                for (int32 dx = 0; dx < step; dx++) {
                    const uint8* p = pixelAt(*src, x * step + dx, y * step + dy);
                    for (int c = 0; c < 4; c++) sum[c] += p[c];
                }
            uint8* q = pixelAt(dst, x, y);
            // The division drops the fraction: at step 2, the values 10, 11, 11 and 11 sum to 43
            // and give 10.
            for (int c = 0; c < 4; c++) q[c] = static_cast<uint8>(sum[c] / (step * step));
        }
    }
    if (kuv::pixel::WritePNG(dst, out) != B_OK) {
        std::fprintf(stderr, "kuv-pictures: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

// --- A 5 x 7 font, rows top to bottom, bit 4 the leftmost column ---

struct Glyph {
    char c;
    uint8 rows[7];
};

// Holds no lower-case letters because text() converts to upper case before searching. A character
// without an entry draws nothing but still takes its cell.
const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
};

// Draws with (x, y) as the top left pixel of the first cell. It leaves the bitmap's colour set to
// colour, so callers have to set their own again before their next fill.
void text(Bitmap& map, int32 x, int32 y, const std::string& s, rgba colour) {
    map.SetColor(colour);
    for (char ch : s) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char can hold.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const Glyph& g : kFont) {
            if (g.c != c) continue;
            // The mask moves right with the column: 0x10 for column 0, 0x01 for column 4. Each set
            // bit becomes a fill whose two corners are the same pixel.
            for (int r = 0; r < 7; r++)
                for (int col = 0; col < 5; col++)
                    if (g.rows[r] & (0x10 >> col))
                        map.FillRect(Point(x + col, y + r), Point(x + col, y + r));
        }
        // Five columns and one of space. The step is taken for spaces and unknown characters too,
        // so n characters take 6 * n pixels, which drawChart relies on for its label column.
        x += 6;
    }
}

struct Row {
    std::string label;
    double ratio;
    double bound; // 0: none
};

// Reads and filters the rows first, since the longest label and the extreme values decide the
// layout, then draws from back to front: background, grid, bars, bound ticks.
int drawChart(const char* tsv, const char* out) {
    // A file that cannot be opened yields no lines and so ends in the "no ratios" error below.
    std::ifstream in(tsv);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row r;
        std::string ratio, bound;
        // Skips lines with fewer than two fields, blank ones included.
        if (!std::getline(fields, r.label, '\t') || !std::getline(fields, ratio, '\t')) continue;
        // A missing third field leaves bound empty, which atof turns into 0, the same as "-".
        std::getline(fields, bound, '\t');
        r.ratio = std::atof(ratio.c_str());
        r.bound = bound == "-" ? 0 : std::atof(bound.c_str());
        // atof gives 0 for text that is not a number, so a heading line is dropped here. The
        // logarithmic axis also needs positive values.
        if (r.ratio > 0) rows.push_back(r);
    }
    if (rows.empty()) {
        std::fprintf(stderr, "kuv-pictures: no ratios in %s\n", tsv);
        return 1;
    }
    size_t longest = 0;
    for (const Row& r : rows) longest = std::max(longest, r.label.size());
    // Log scale: left of the 1 line the library is faster; wide enough for every bar and bound.
    double smallest = rows[0].ratio, largest = rows[0].ratio;
    for (const Row& r : rows) {
        smallest = std::min(smallest, r.ratio), largest = std::max(largest, r.ratio);
        // A bound of 0 means none and must not pull the smallest value down to 0.
        if (r.bound > 0)
            smallest = std::min(smallest, r.bound), largest = std::max(largest, r.bound);
    }
    const chart::Scale scale = chart::scaleFor(smallest, largest);
    // Six pixels per character plus 12 of margin: a longest label of 20 characters gives a column
    // of 132 and, with the bars and the space for values, a picture 672 wide.
    const int32 labelW = static_cast<int32>(longest) * 6 + 12, barW = 480, rowH = 13, top = 34;
    const int32 width = labelW + barW + 60,
                height = top + static_cast<int32>(rows.size()) * rowH + 24;
    // Maps the axis onto labelW to labelW + 480. On the default axis from 0.02 to 5, the value 1
    // lies at log(50) / log(250), about 0.708, and so 340 pixels into the bars.
    auto xOf = [&](double v) { return labelW + static_cast<int32>(scale.position(v) * barW); };
    Bitmap map(BRect(0, 0, width - 1, height - 1), B_RGB32, false, true);
    const rgba white{255, 255, 255, 255}, ink{30, 30, 30, 255}, grid{200, 200, 200, 255},
        met{60, 150, 80, 255}, missed{210, 60, 50, 255}, plain{70, 110, 190, 255},
        boundInk{150, 20, 20, 255};
    map.SetColor(white);
    map.FillRect(Point(0, 0), Point(width - 1, height - 1));
    text(map, 8, 6, "LIBRARY TIME / PEER TIME, LOG SCALE: LEFT OF 1 THE LIBRARY IS FASTER", ink);
    text(map, 8, 18, "GREEN: BOUND MET   RED: BOUND MISSED   BLUE: NO BOUND   TICK: THE BOUND",
         ink);
    // Drawn before the rows so that bars and ticks cover the grid lines.
    for (double m : scale.marks) {
        const int32 x = xOf(m);
        map.SetColor(m == 1 ? ink : grid);
        map.FillRect(Point(x, top - 2), Point(x, height - 20));
        char label[16];
        // "%.2g" keeps fractions short, as in 0.02, but would print 100 as 1e+02, hence the
        // whole-number format for larger marks.
        std::snprintf(label, sizeof label, m < 1 ? "%.2g" : "%.0f", m);
        text(map, x - 6, height - 16, label, ink);
    }
    int32 y = top;
    for (const Row& r : rows) {
        // Three pixels down centres the 7-pixel glyphs in the 13-pixel row.
        text(map, 6, y + 3, r.label, ink);
        // A ratio equal to its bound counts as met.
        const bool hasBound = r.bound > 0, ok = !hasBound || r.ratio <= r.bound;
        map.SetColor(!hasBound ? plain : ok ? met : missed);
        // Corners are inclusive, so even a ratio at the low end of the axis shows a bar one pixel
        // wide.
        map.FillRect(Point(labelW, y + 2), Point(std::max(labelW, xOf(r.ratio)), y + rowH - 3));
        if (hasBound) {
            const int32 x = xOf(r.bound);
            map.SetColor(boundInk);
            // Three pixels wide and the full height of the row, drawn after the bar so that it
            // stays visible where the bar passes it.
            map.FillRect(Point(x - 1, y), Point(x + 1, y + rowH - 1));
        }
        char value[16];
        std::snprintf(value, sizeof value, "%.2f", r.ratio);
        // tick is the right edge of the bound's mark. Without a bound it is 0, which is never
        // beyond end, so the value then follows the bar.
        const int32 end = std::max(labelW, xOf(r.ratio)), tick = hasBound ? xOf(r.bound) + 1 : 0;
        // Moves the value past a tick it would run into. With end at 300, a tick at 320 puts the
        // text at 325. A tick at 330 leaves it at 305, where four characters finish at 327, just
        // before the mark begins at 328.
        text(map, (tick > end && tick < end + 30 ? tick : end) + 5, y + 3, value, ink);
        y += rowH;
    }
    if (kuv::pixel::WritePNG(map, out) != B_OK) {
        std::fprintf(stderr, "kuv-pictures: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

} // namespace

// Exit codes are 0 for success, 1 when reading or writing fails or the chart has no ratios, and 2
// for wrong usage.
int main(int argc, char** argv) {
    kuv::SetMessagesSilenced(true);
    // argc counts the program name as well, and is tested first so that argv[1] exists before it
    // is compared.
    if (argc == 5 && std::string(argv[1]) == "thumb")
        return thumb(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "chart") return drawChart(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: kuv-pictures thumb IN.png OUT.png WIDTH | chart RATIOS.tsv OUT.png\n");
    return 2;
}
