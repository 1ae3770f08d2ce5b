// LinedRegion: an arbitrary set of pixels of a width x height area, held as one span tree
// (LNode) per scan line, in window coordinates (line 0 on top, column 0 on the left).
//
// Nodes come from the region's own pool, handed out in order and given back all at once by
// DeInit()/Reset(); nothing is allocated per span or per frame once the pool has grown to the
// frame's needs. The pool starts with 32768 nodes and grows in further blocks when a frame
// needs more (nodes never move); the blocks stay for reuse.
//
// Lines outside 0 .. height - 1 are empty: reading them gives null, adding to them does
// nothing. Spans of a line may overlap until Monochromize(); their columns are not limited to
// the width.
//
// Threads: none inside; whoever shares a region serialises access (the node counters of LNode
// are kept per thread).
#pragma once

#include <vector>

#include "../platform/interface/Rect.h"
#include "../platform/support/Export.h"
#include "../util/Point.h"
#include "LNode.h"

namespace kuv {
namespace pixel {

using kuv::util::Point;

class KUV_EXPORT LinedRegion {
public:
    LNode** buffer; // height line slots; slot y holds the root of line y, or null
    int width;      // at least 1
    int height;     // at least 1
    LNode* pool;    // the first block of nodes
    int pool_size;  // nodes in the first block: 32768
    int pool_used;  // nodes handed out since the region was last emptied

    // A region of size (each side truncated, at least 1) with all lines empty. The second
    // argument has no effect.
    LinedRegion(Point size, long);
    // Frees the line array and every pool block.
    ~LinedRegion();

    LinedRegion(const LinedRegion&) = delete;
    LinedRegion& operator=(const LinedRegion&) = delete;

    // Sets the size and replaces the line array by one of empty lines; allocates the first
    // pool block if there is none. Without memory for the lines the region has no buffer.
    void InitBuffer(Point size);
    // Empties every line and makes the whole pool available again.
    void DeInit();
    // Empties the region; a size other than (0, 0) that differs from the current one (or a
    // region without buffer) gets a new line array. The pool stays.
    void Reset(Point size);
    // The next pool node, initialised. The 32768th since emptying prints
    // "FATAL, will crash, lazy coding" (the pool then grows); null only when memory runs out.
    LNode* new_node();

    // Adds the rectangle's lines (edges truncated; at least two columns wide) with data on
    // every span; left is raised to 0, right is kept.
    void AddRect(void* data, BRect rect);
    // Adds one pixel, extending the span it lies in or right after.
    void AddPoint(Point p);
    // Adds a disc: per line the span centre.x -+ sqrt(R^2 - dy^2) with R = radius + 0.5.
    void AddDisc(Point centre, float radius);
    // Adds [from, to] (read as signed 16-bit values) to line `line` modulo the height; warns
    // "gotcha!" for values above 30000 (negative ones included).
    void AddVLine(unsigned short line, unsigned short from, unsigned short to);
    // Adds the caller's free node, unchanged, to a line; negative spans are refused.
    void AddLNode(long line, LNode* node);

    // Adds copies of all spans of other (no merging; lines beyond other's count are empty
    // there). Prints the two order checks' summary lines first.
    LinedRegion& operator+=(const LinedRegion& other);
    // Removes all pixels of other. Prints the two order checks' summary lines first.
    LinedRegion& operator-=(const LinedRegion& other);
    // Merges overlapping spans on every line (spans that touch or share one end column stay).
    void Monochromize();

    // First span of a line (smallest key), null for an empty line or one outside the region.
    LNode* FirstInLine(long line) const {
        if (!buffer || line < 0 || line >= height || !buffer[line]) return nullptr;
        return buffer[line]->First();
    }
    // (width, height).
    Point Size() const;
    // Nodes in all line trees.
    int Weight() const;

    // Checks the span order of every line up to the first bad one, printing what is wrong and
    // always the count of negative spans.
    bool check_order(const char* name) const;
    // Prints node count and tree height of every non-empty line, then the total.
    void PrintInfo() const;
    // Prints the spans of the line whose root is given, or "empty".
    void PrintLine(const LNode* root) const;

private:
    bool allocBlock();
    LNode* take();
    void addToLine(int line, LNode* node);
    LNode* addCopy(int line, short from, short to);
    void rebuildLine(int line, LNode* list);
    bool repairLine(int line);
    void subtractLine(int line, const LNode* theirs);
    const LNode* subtractApart(int line, const LNode* s);

    std::vector<LNode*> blocks_; // further pool blocks (owned)
};

} // namespace pixel
} // namespace kuv
