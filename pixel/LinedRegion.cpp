#include "pixel/LinedRegion.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "pixel/detail/SpanTree.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

namespace {

using detail::keyLess;

constexpr int kPoolNodes = 32768;  // the first block, and the count that draws the warning
constexpr int kBlockNodes = 32768; // every further block
constexpr int kMaxSide = 1 << 24;  // lines and columns a region may have

// Columns are 16-bit: clamp first so that huge values stay defined. NaN has no column.
inline bool toColumn(double v, short& out) {
    if (std::isnan(v)) return false;
    v = v < -32768.0 ? -32768.0 : v;
    v = v > 32767.0 ? 32767.0 : v;
    out = static_cast<short>(v);
    return true;
}

// Lines: truncated toward zero, clamped well inside int so that later +-1 stays defined.
inline bool toLine(double v, int& out) {
    if (std::isnan(v)) return false;
    if (v < -1e9) v = -1e9;
    if (v > 1e9) v = 1e9;
    out = static_cast<int>(v);
    return true;
}

inline int toSide(float v) {
    if (!(v >= 1.0f)) return 1; // below 1 or NaN
    if (v >= static_cast<float>(kMaxSide)) return kMaxSide;
    return static_cast<int>(v);
}

// The 16-bit pattern of an unsigned value read as signed.
inline short asSigned(unsigned short v) {
    return static_cast<short>(v > 32767 ? static_cast<int>(v) - 65536 : static_cast<int>(v));
}

inline void warnIfSuspicious(unsigned short v) {
    if (v > 30000) {
        kuv::detail::Print("gotcha!\n");
    }
}

LNode* allocNodes(int count) {
    void* raw = ::operator new(sizeof(LNode) * static_cast<size_t>(count), std::nothrow);
    if (!raw) return nullptr;
    LNode* nodes = static_cast<LNode*>(raw);
    for (int i = 0; i < count; ++i) new (nodes + i) LNode(static_cast<void*>(nullptr));
    return nodes;
}

// Marks the copies made while a region is added to itself, so that the walk over the line
// passes them by.
char selfAddMark;

bool inKeyOrder(const LNode* root) {
    const LNode* prev = nullptr;
    for (const LNode* n = root->First(); n; n = n->Next()) {
        if (prev && !keyLess(prev, n)) return false;
        prev = n;
    }
    return true;
}

// The union of a line's spans as maximal intervals, left to right (the line in order).
class Intervals {
public:
    explicit Intervals(const LNode* first) : n_(first) { advance(); }
    bool valid() const { return valid_; }
    int from() const { return a_; }
    int to() const { return b_; }
    void advance() {
        while (n_ && n_->to < n_->from) n_ = n_->Next();
        valid_ = n_ != nullptr;
        if (!valid_) return;
        a_ = n_->from;
        b_ = n_->to;
        for (n_ = n_->Next(); n_; n_ = n_->Next()) {
            if (n_->to < n_->from) continue;
            if (n_->from > b_ + 1) break;
            if (n_->to > b_) b_ = n_->to;
        }
    }

private:
    const LNode* n_;
    int a_ = 0, b_ = -1;
    bool valid_ = false;
};

bool shareAPixel(const LNode* a, const LNode* b) {
    Intervals x(a), y(b);
    while (x.valid() && y.valid()) {
        if (x.to() < y.from()) {
            x.advance();
        } else if (y.to() < x.from()) {
            y.advance();
        } else {
            return true;
        }
    }
    return false;
}

// The tree below root as a list along the r links, in walk order (rotations only, no stack).
LNode* flatten(LNode* root) {
    LNode head(static_cast<void*>(nullptr));
    head.r = root;
    LNode* tail = &head;
    LNode* rest = root;
    while (rest) {
        if (!rest->l) {
            tail = rest;
            rest = rest->r;
        } else {
            LNode* t = rest->l;
            rest->l = t->r;
            t->r = rest;
            rest = t;
            tail->r = t;
        }
    }
    return head.r;
}

// Sorts a list along the r links by key: bottom-up merges, no recursion.
LNode* sortList(LNode* list) {
    for (int run = 1;; run *= 2) {
        LNode* p = list;
        LNode* tail = nullptr;
        list = nullptr;
        int merges = 0;
        while (p) {
            ++merges;
            LNode* q = p;
            int psize = 0;
            for (int i = 0; i < run && q; ++i) {
                ++psize;
                q = q->r;
            }
            int qsize = run;
            while (psize > 0 || (qsize > 0 && q)) {
                LNode* e;
                if (psize == 0) {
                    e = q, q = q->r, --qsize;
                } else if (qsize == 0 || !q || !keyLess(q, p)) {
                    e = p, p = p->r, --psize;
                } else {
                    e = q, q = q->r, --qsize;
                }
                if (tail)
                    tail->r = e;
                else
                    list = e;
                tail = e;
            }
            p = q;
        }
        if (tail) tail->r = nullptr;
        if (merges <= 1) return list;
    }
}

} // namespace

LinedRegion::LinedRegion(Point size, long)
    : buffer(nullptr), width(1), height(1), pool(nullptr), pool_size(0), pool_used(0) {
    InitBuffer(size);
}

LinedRegion::~LinedRegion() {
    DeInit();
    std::free(buffer);
    ::operator delete(pool);
    for (LNode* block : blocks_) ::operator delete(block);
}

void LinedRegion::InitBuffer(Point size) {
    width = toSide(size.x);
    height = toSide(size.y);
    std::free(buffer);
    // calloc: null slots, and no pages touched for lines never used.
    buffer = static_cast<LNode**>(std::calloc(static_cast<size_t>(height), sizeof(LNode*)));
    if (!pool) {
        pool = allocNodes(kPoolNodes);
        pool_size = pool ? kPoolNodes : 0;
        pool_used = 0;
    }
}

void LinedRegion::DeInit() {
    if (buffer) {
        for (int y = 0; y < height; ++y) buffer[y] = nullptr;
        pool_used = 0;
    }
}

void LinedRegion::Reset(Point size) {
    DeInit();
    if (size.x == 0 && size.y == 0) return;
    const float h = size.y > 1.0f ? size.y : 1.0f;
    const float w = size.x > 1.0f ? size.x : 1.0f;
    if (!buffer || h != static_cast<float>(height) || w != static_cast<float>(width))
        InitBuffer(size);
}

bool LinedRegion::allocBlock() {
    LNode* block = allocNodes(kBlockNodes);
    if (!block) return false;
    try {
        blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
        ::operator delete(block);
        return false; // out of memory: no node, as when the block itself cannot be had
    }
    return true;
}

LNode* LinedRegion::new_node() {
    const int index = pool_used;
    LNode* n;
    if (index < pool_size) {
        n = pool + index;
    } else {
        if (index == 0x7fffffff) return nullptr;
        const int extra = index - pool_size;
        const size_t block = static_cast<size_t>(extra / kBlockNodes);
        while (block >= blocks_.size())
            if (!allocBlock()) return nullptr;
        n = blocks_[block] + extra % kBlockNodes;
    }
    ++pool_used;
    // Printed once per filling: the pool grows, so later nodes are as valid as this one.
    if (pool_used == kPoolNodes) {
        kuv::detail::Print("FATAL, will crash, lazy coding\n");
    }
    n->init();
    return n;
}

// The hot paths of adding: a node from the first block without the checks of new_node(),
// and hooking a fresh node in without a call.
inline LNode* LinedRegion::take() {
    if (pool_used + 1 < pool_size) {
        LNode* n = pool + pool_used++;
        n->init();
        return n;
    }
    return new_node();
}

inline void LinedRegion::addToLine(int line, LNode* node) {
    LNode*& slot = buffer[line];
    if (slot) {
        slot->Insert(node);
    } else if (node->self_ptr) {
        node->HookIn(&slot, nullptr); // warns
    } else {
        node->self_ptr = &slot;
        slot = node;
        node->up = nullptr;
    }
}

inline LNode* LinedRegion::addCopy(int line, short from, short to) {
    warnIfSuspicious(static_cast<unsigned short>(from));
    warnIfSuspicious(static_cast<unsigned short>(to));
    LNode* n = take();
    if (!n) return nullptr;
    n->SetVals(nullptr, from, to);
    addToLine(line, n);
    return n;
}

void LinedRegion::rebuildLine(int line, LNode* list) {
    buffer[line] = nullptr;
    for (LNode* n = sortList(list); n;) {
        LNode* next = n->r;
        n->init();
        addToLine(line, n);
        n = next;
    }
}

// The walk of LNode::Reorder (and of sub) relies on keys being nearly in order; lines with
// overlapping spans can leave it unfinished. Such a line is sorted and rebuilt.
bool LinedRegion::repairLine(int line) {
    if (!buffer[line] || inKeyOrder(buffer[line])) return false;
    rebuildLine(line, flatten(buffer[line]));
    return true;
}

// Subtraction on a list instead of the tree: each span of this line minus every span of
// theirs (in order). Negative spans go, as sub removes them. Pieces after the first take new
// nodes with the span's datum; without one the last piece keeps the rest: too much is left
// to redraw, never too little.
void LinedRegion::subtractLine(int line, const LNode* theirs) {
    LNode* rest = flatten(buffer[line]);
    LNode* out = nullptr;
    auto emit = [&out](LNode* piece, int a, int b) {
        piece->from = static_cast<short>(a);
        piece->to = static_cast<short>(b);
        piece->r = out;
        out = piece;
    };
    while (rest) {
        LNode* n = rest;
        rest = rest->r;
        if (n->to < n->from) continue;
        void* const data = n->data;
        LNode* holder = n;
        LNode* last = nullptr;
        int cursor = n->from;
        const int end = n->to;
        for (const LNode* s = theirs; s && cursor <= end; s = s->Next()) {
            if (s->to < s->from || s->to < cursor) continue;
            if (s->from > end) break;
            if (s->from > cursor) {
                if (!holder && !(holder = new_node())) {
                    last->to = static_cast<short>(end);
                    cursor = end + 1;
                    break;
                }
                holder->data = data;
                emit(holder, cursor, s->from - 1);
                last = holder;
                holder = nullptr;
            }
            cursor = s->to + 1;
        }
        if (cursor <= end) {
            if (!holder && !(holder = new_node())) {
                last->to = static_cast<short>(end);
                continue;
            }
            holder->data = data;
            emit(holder, cursor, end);
        }
    }
    rebuildLine(line, out);
}

// sub on a line whose spans each start after the end of the one before, span after span of
// theirs: such a line stays so, its keys in order. sub visits every node of the line and
// changes only those that share a column with the span (such a line has no negative spans to
// remove), which follow each other in the walk: so the walk starts at the first of those,
// found by descending by end column, stops after the last, and counts what sub would have
// visited. (Where spans share an end column, cuts can give two spans one start and leave the
// keys out of address order; sub's later steps then depend on the tree, so such lines go
// the way of sub.)
// Returns the first span of theirs still to subtract: one with to < from, which can make spans
// overlap, goes the way of sub, as do the spans after it.
const LNode* LinedRegion::subtractApart(int line, const LNode* s) {
    int weight = buffer[line]->Weight();
    for (; s && buffer[line]; s = s->Next()) {
        const short sf = s->from, st = s->to;
        if (st < sf) return s;
        LNode::call_util += weight;
        LNode* cur = nullptr;
        for (LNode* n = buffer[line]; n;) {
            if (n->to >= sf) {
                cur = n;
                n = n->l;
            } else {
                n = n->r;
            }
        }
        int added = 0, removed = 0;
        while (cur && cur->from <= st) {
            LNode* next = cur->Next();
            const int before = added;
            cur = detail::subtractStep(cur, next, sf, st, *this, added, removed);
            // A split of the last span: sub goes on to the new right piece and counts it.
            if (!next && added != before) ++LNode::call_util;
        }
        weight += added - removed;
    }
    return nullptr;
}

void LinedRegion::AddRect(void* data, BRect rect) {
    if (!buffer) {
        kuv::detail::Print("LinedRegion::AddBlobbRect: no buffer\n");
        return;
    }
    short left, right;
    int top, bottom;
    if (!toColumn(rect.left, left) || !toColumn(rect.right, right) || !toLine(rect.top, top) ||
        !toLine(rect.bottom, bottom))
        return;
    const int first = top > 0 ? top : 0;
    const int last = bottom < height - 1 ? bottom : height - 1;
    if (last < first) return;
    if (right - left <= 0 || right < 0) return;
    if (left < 0) left = 0;
    for (int y = first; y <= last; ++y) {
        LNode* n = take();
        if (!n) return;
        n->SetVals(data, left, right);
        addToLine(y, n);
    }
}

void LinedRegion::AddPoint(Point p) {
    if (!buffer) {
        kuv::detail::Print("LinedRegion::AddPoint: no buffer\n");
        return;
    }
    int y;
    short x;
    if (!toLine(p.y, y) || !toColumn(p.x, x)) return;
    if (y < 0 || y >= height) return;
    LNode*& slot = buffer[y];
    if (!slot) {
        if (LNode* n = new_node()) {
            n->SetVals(nullptr, x, x);
            n->HookIn(&slot, nullptr);
        }
        return;
    }
    LNode* n = slot->Find(x);
    if (n && p.x - 1 <= n->to) {
        toColumn(n->to > p.x ? n->to : p.x, n->to);
    } else if (LNode* m = new_node()) {
        m->SetVals(nullptr, x, x);
        slot->Insert(m);
    }
}

void LinedRegion::AddDisc(Point centre, float radius) {
    const float R = radius + 0.5f;
    if (std::isnan(centre.x) || std::isnan(centre.y) || std::isnan(R)) return;
    float first = centre.y - R - 0.5f;
    if (!(first > 0.0f)) first = 0.0f;
    float last = centre.y + R + 0.5f;
    if (last > static_cast<float>(height - 1)) last = static_cast<float>(height - 1);
    // first >= 0 and last <= height - 1 keep y inside int and inside the lines.
    int y = first < static_cast<float>(height) ? static_cast<int>(first) : height;
    const double rr = static_cast<double>(R) * R;
    const double cx = centre.x, cy = centre.y;
    constexpr int kChunk = 32;
    float hws[kChunk];
    while (static_cast<float>(y) <= last) {
        // The half widths of a few lines first, so that their square roots overlap.
        int count = 0;
        for (; count < kChunk && static_cast<float>(y + count) <= last; ++count) {
            const double dy = (y + count) - cy;
            const double q = rr - dy * dy;
            hws[count] = q > 0 ? static_cast<float>(std::sqrt(q)) : 0.0f;
        }
        for (int i = 0; i < count; ++i) {
            const float hw = hws[i];
            if (!(hw > 0.0f)) continue;
            LNode* n = take();
            if (!n) return;
            short from = 0, to = 0;
            toColumn(cx - hw, from);
            toColumn(cx + hw, to);
            n->data = nullptr; // take() has made it free
            n->from = from;
            n->to = to;
            if (to < from) {
                kuv::detail::Print("trying to add negative LNode\n");
                continue;
            }
            if (!buffer) {
                kuv::detail::Print("LinedRegion::AddLNode: no buffer\n");
                continue;
            }
            addToLine(y + i, n);
        }
        y += count;
    }
}

void LinedRegion::AddVLine(unsigned short line, unsigned short from, unsigned short to) {
    if (!buffer) return;
    const int y = line % height;
    warnIfSuspicious(from);
    warnIfSuspicious(to);
    LNode* n = take();
    if (!n) return;
    n->SetVals(nullptr, asSigned(from), asSigned(to));
    addToLine(y, n);
}

void LinedRegion::AddLNode(long line, LNode* node) {
    if (!node) return;
    if (node->to < node->from) {
        kuv::detail::Print("trying to add negative LNode\n");
        return;
    }
    if (!buffer) {
        kuv::detail::Print("LinedRegion::AddLNode: no buffer\n");
        return;
    }
    if (line < 0 || line >= height) return;
    addToLine(static_cast<int>(line), node);
}

LinedRegion& LinedRegion::operator+=(const LinedRegion& other) {
    check_order("op");
    other.check_order("add");
    if (!buffer) return *this;
    const bool self = &other == this;
    const int lines = other.buffer ? (other.height < height ? other.height : height) : 0;
    for (int y = 0; y < lines; ++y) {
        LNode* theirs = other.buffer[y];
        if (!theirs) continue;
        if (buffer[y]) {
            bool ordered = false, apart = false;
            if (!detail::checkInOrder(buffer[y], "unknown", ordered, apart)) {
                kuv::detail::Print("self");
                return *this;
            }
            if (!self && !theirs->Check("unknown")) {
                kuv::detail::Print("to_add");
                return *this;
            }
            // No re-check per span: insertion keeps every hook, link and height of a line
            // that passed the check, so it could not fail, and it would make adding
            // quadratic in the spans of a line.
            // Insertion keeps key order, and Reorder of a line in key order moves nothing and
            // counts nothing: only a line that was out of order before needs it.
            if (self) {
                for (LNode* s = theirs->First(); s; s = s->Next()) {
                    if (s->data == &selfAddMark) continue;
                    if (LNode* copy = addCopy(y, s->from, s->to)) copy->data = &selfAddMark;
                }
                for (LNode* s = buffer[y]->First(); s; s = s->Next())
                    if (s->data == &selfAddMark) s->data = nullptr;
            } else {
                for (const LNode* s = theirs->First(); s; s = s->Next()) addCopy(y, s->from, s->to);
            }
            if (!ordered) {
                buffer[y]->Reorder();
                repairLine(y);
            }
        } else {
            for (const LNode* s = theirs->First(); s; s = s->Next()) addCopy(y, s->from, s->to);
        }
    }
    return *this;
}

LinedRegion& LinedRegion::operator-=(const LinedRegion& other) {
    check_order("op");
    other.check_order("sub");
    if (!buffer) return *this;
    if (&other == this) {
        // Every pixel goes; walking a line while it is being cut away would read freed links.
        for (int y = 0; y < height; ++y) {
            if (!buffer[y]) continue;
            if (!buffer[y]->Check("unknown")) {
                kuv::detail::Print("self");
                return *this;
            }
            buffer[y]->HookOut();
        }
        return *this;
    }
    const int lines = other.buffer ? (other.height < height ? other.height : height) : 0;
    for (int y = 0; y < lines; ++y) {
        LNode* theirs = other.buffer[y];
        if (!buffer[y] || !theirs) continue;
        bool ordered = false, apart = false;
        if (!detail::checkInOrder(buffer[y], "unknown", ordered, apart)) {
            kuv::detail::Print("self");
            return *this;
        }
        if (!theirs->Check("unknown")) {
            kuv::detail::Print("to_sub");
            return *this;
        }
        // sub walks the line while it moves keys; where spans overlap, restructuring can
        // carry spans past the walk, and Reorder may leave the line unsorted. Such a line is
        // subtracted again on a plain list, which always ends sorted and disjoint from theirs.
        // As in +=, the per-span re-check cannot fail: sub moves keys, never links.
        const LNode* s = theirs->First();
        if (apart) s = subtractApart(y, s);
        for (; s && buffer[y]; s = s->Next()) buffer[y]->First()->sub(*s, *this);
        if (!buffer[y]) continue;
        // A line kept apart and in order has nothing to reorder (and Reorder counts nothing).
        if (apart && !s) continue;
        buffer[y]->Reorder();
        if (!apart && (!inKeyOrder(buffer[y]) || shareAPixel(buffer[y]->First(), theirs->First())))
            subtractLine(y, theirs->First());
    }
    return *this;
}

void LinedRegion::Monochromize() {
    if (!buffer) return;
    for (int y = 0; y < height; ++y)
        if (buffer[y]) buffer[y]->First()->Monochromize();
}

Point LinedRegion::Size() const {
    return Point(static_cast<float>(width), static_cast<float>(height));
}

int LinedRegion::Weight() const {
    if (!buffer) return 0;
    int total = 0;
    for (int y = 0; y < height; ++y)
        if (buffer[y]) total += buffer[y]->Weight();
    return total;
}

bool LinedRegion::check_order(const char* name) const {
    int broken = 0;
    int bad_line = -1;
    if (buffer) {
        for (int y = 0; y < height && bad_line < 0; ++y) {
            if (!buffer[y]) continue;
            for (const LNode* n = buffer[y]->First(); n;) {
                const LNode* next = n->Next();
                if (!next) break;
                if (n->to < n->from) ++broken;
                if (n->from > next->from) {
                    kuv::detail::Print("%i > %i\n", n->from, next->from);
                    bad_line = y;
                }
                n = next;
            }
        }
    }
    if (bad_line >= 0) {
        kuv::detail::Print("%s items out of order !!!\n", name);
        if (buffer[bad_line]) {
            PrintLine(buffer[bad_line]);
            buffer[bad_line]->Print(0);
        }
    }
    kuv::detail::Print("%s: %i items broken (negative)\n", name, broken);
    return bad_line < 0;
}

void LinedRegion::PrintInfo() const {
    int total = 0;
    if (buffer) {
        for (int y = 0; y < height; ++y) {
            if (!buffer[y]) continue;
            const int w = buffer[y]->Weight();
            kuv::detail::Print("%03i: weight: %03i height: %03i\n", y, w, buffer[y]->height);
            total += w;
        }
    }
    kuv::detail::Print("complete weight: %i LNodes\n", total);
}

void LinedRegion::PrintLine(const LNode* root) const {
    if (!root) {
        kuv::detail::Print("empty\n");
        return;
    }
    kuv::detail::Print("(w=%i)", root->Weight());
    for (const LNode* n = root->First(); n; n = n->Next())
        kuv::detail::Print("[%i-%i] ", n->from, n->to);
    kuv::detail::Print("\n");
}

} // namespace pixel
} // namespace kuv
