#include "pixel/LNode.h"

#include "pixel/LinedRegion.h"
#include "pixel/detail/SpanTree.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

thread_local int LNode::call_ins = 0;
thread_local int LNode::call_rm = 0;
thread_local int LNode::call_bal = 0;
thread_local int LNode::call_util = 0;

// The tree work lives in file-local functions; the members are thin entries to them.
//
// Heights: a step recomputes the height of the node it works on. Passing a change on to the
// ancestors is left to the outermost call (the public members): inside an insertion every
// ancestor on the way down is recomputed on the way back before anything reads its height,
// so the heights every balancing step sees, and the tree it builds, are the same as with a
// change passed on at every level.
namespace {

using detail::keyLess;

inline short heightOf(const LNode* n) {
    return n ? n->height : 0;
}

// Recomputes n's height from its children; true when it changed.
inline bool recompute(LNode* n) {
    short h = 1;
    if (n->l && n->l->height + 1 > h) h = static_cast<short>(n->l->height + 1);
    if (n->r && n->r->height + 1 > h) h = static_cast<short>(n->r->height + 1);
    if (h == n->height) return false;
    n->height = h;
    return true;
}

// height_changed: recompute n and go on upwards while heights change.
inline void propagate(LNode* n) {
    while (n && recompute(n)) n = n->up;
}

inline void hookIn(LNode* n, LNode** slot, LNode* up) {
    if (n->self_ptr) kuv::detail::Print("LNode::HookIn: already hooked\n");
    if (!slot) return; // nowhere to hook into
    n->self_ptr = slot;
    *slot = n;
    n->up = up;
}

inline void hookOut(LNode* n) {
    if (n->self_ptr) *n->self_ptr = nullptr;
    n->self_ptr = nullptr;
}

void lift(LNode* x, LNode* heavy);

// The child to lift when x's children (of heights hl and hr) differ by two or more, else null.
inline LNode* liftable(const LNode* x, int hl, int hr) {
    return hr - 1 > hl ? x->r : (hl - 1 > hr ? x->l : nullptr);
}

inline LNode* heavier(const LNode* x) {
    return liftable(x, heightOf(x->l), heightOf(x->r));
}

// recompute(x), then heavier(x), reading the children's heights once.
inline LNode* settle(LNode* x) {
    const int hl = heightOf(x->l), hr = heightOf(x->r);
    const int h = (hl > hr ? hl : hr) + 1;
    x->height = static_cast<short>(h > 1 ? h : 1);
    return liftable(x, hl, hr);
}

// An insertion below x, level by level: descend to the free slot and hook n in, then on the
// way back up recompute each node's height and balance it, up to x, which is only recomputed
// (the order of the nested steps of the recursive form). Nothing above x is touched. With
// BalanceTop, x is balanced as well, as the public insertion on a root does next.
template <bool BalanceTop> void insertSteps(LNode* x, LNode* n);

inline void insertStep(LNode* x, LNode* n) {
    insertSteps<false>(x, n);
}

template <bool BalanceTop> void insertSteps(LNode* x, LNode* n) {
    constexpr int kPath = 64;
    LNode* path[kPath];
    int depth = 0;
    LNode* at = x;
    for (;;) {
        path[depth++] = at;
        LNode** side = keyLess(n, at) ? &at->l : &at->r;
        LNode* c = *side;
        if (!c) {
            hookIn(n, side, at);
            break;
        }
        if (depth == kPath) {
            // Deeper than any tree these steps build; finish the rest the nested way.
            insertStep(c, n);
            ++LNode::call_bal;
            if (LNode* h = heavier(c)) lift(c, h);
            break;
        }
        at = c;
    }
    LNode::call_ins += depth;
    LNode::call_bal += depth - 1;
    for (int i = depth - 1; i > 0; --i) {
        LNode* c = path[i];
        if (LNode* h = settle(c)) lift(c, h);
    }
    if (BalanceTop) {
        ++LNode::call_bal;
        if (LNode* h = settle(x)) lift(x, h);
    } else {
        recompute(x);
    }
}

// Lifts `heavy`, the child at least two levels higher than its sibling, into x's place and
// re-inserts x below it. A node outside any slot cannot be replaced.
void lift(LNode* x, LNode* heavy) {
    if (!x->self_ptr) return;
    hookOut(heavy);
    heavy->self_ptr = x->self_ptr;
    *x->self_ptr = heavy;
    heavy->up = x->up;
    x->self_ptr = nullptr;
    recompute(x);
    insertStep(heavy, x);
}

// One balancing step on x; true when it lifted a child.
bool balanceStep(LNode* x) {
    ++LNode::call_bal;
    LNode* heavy = heavier(x);
    if (!heavy || !x->self_ptr) return false;
    lift(x, heavy);
    return true;
}

// A public insertion on x: the steps, then x's height change passed on upwards.
void insertFrom(LNode* x, LNode* n) {
    const short before = x->height;
    insertStep(x, n);
    if (x->height != before) propagate(x->up);
}

// A public balancing of x: after a lift, x's former parent (now the lifted node's parent)
// takes the change further up.
void balanceFrom(LNode* x) {
    LNode* parent = x->up;
    if (balanceStep(x)) propagate(parent);
}

LNode* removeNode(LNode* x) {
    // Without a slot there is nothing to put the children into.
    if (!x->self_ptr && (x->l || x->r)) return nullptr;
    ++LNode::call_rm;
    LNode* heir;
    LNode* other = nullptr;
    if (!x->r) {
        heir = x->l;
    } else if (!x->l) {
        heir = x->r;
    } else if (x->l->height > x->r->height) {
        heir = x->l;
        other = x->r;
    } else {
        heir = x->r;
        other = x->l;
    }
    if (heir) {
        hookOut(heir);
        LNode** slot = x->self_ptr;
        hookOut(x);
        hookIn(heir, slot, x->up);
        if (other) {
            hookOut(other);
            insertFrom(heir, other);
        }
    } else {
        hookOut(x);
    }
    propagate(x->up);
    return x;
}

LNode* rootOf(LNode* n) {
    while (n->up) n = n->up;
    return n;
}

void reorderNode(LNode* x) {
    if (x->l) {
        reorderNode(x->l);
        while (x->l) {
            LNode* m = x->l->Last();
            if (keyLess(m, x)) break;
            removeNode(m);
            m->init();
            insertFrom(rootOf(x), m);
        }
    }
    if (x->r) {
        reorderNode(x->r);
        while (x->r) {
            LNode* m = x->r->First();
            if (keyLess(x, m)) break;
            removeNode(m);
            m->init();
            insertFrom(rootOf(x), m);
        }
    }
}

bool orderedNode(const LNode* x) {
    if (x->l && (!orderedNode(x->l) || !keyLess(x->l->Last(), x))) return false;
    if (x->r && (!orderedNode(x->r) || !keyLess(x, x->r->First()))) return false;
    return true;
}

int weightOf(const LNode* x) {
    return 1 + (x->l ? weightOf(x->l) : 0) + (x->r ? weightOf(x->r) : 0);
}

// The key order of a subtree, gathered in the check's own visit.
struct KeyOrder {
    bool ordered = true;
    bool apart = true; // in order, and every span starts after the end of the one before
    const LNode* first = nullptr;
    const LNode* last = nullptr;
};

template <bool Order> bool checkNodeT(const LNode* x, const char* name, KeyOrder* order);

bool checkNode(const LNode* x, const char* name) {
    return checkNodeT<false>(x, name, nullptr);
}

template <bool Order> bool checkNodeT(const LNode* x, const char* name, KeyOrder* order) {
    if (x->up == x) {
        kuv::detail::Print("%s: Check(): up==this\n", name);
        return false;
    }
    if (!x->self_ptr || !*x->self_ptr) {
        kuv::detail::Print("%s: Check(): no ref hook\n", name);
        return false;
    }
    if (x->up && *x->self_ptr != x) {
        kuv::detail::Print("%s: self_ptr off\n", name);
        return false;
    }
    if ((x->l && x->l->up != x) || (x->r && x->r->up != x)) {
        kuv::detail::Print("%s: LNode::Check(): up* invalid\n", name);
        return false;
    }
    int expected = 1;
    if (x->l && x->l->height + 1 > expected) expected = x->l->height + 1;
    if (x->r && x->r->height + 1 > expected) expected = x->r->height + 1;
    bool ok = true;
    if (x->height != expected) {
        kuv::detail::Print("%s: LNode::Check(): height mismatch (%i!=%i)\n", name, x->height,
                           expected);
        ok = false;
    }
    if constexpr (Order) {
        KeyOrder left, right;
        if (x->l && !checkNodeT<true>(x->l, "unknown", &left)) ok = false;
        if (x->r && !checkNodeT<true>(x->r, "unknown", &right)) ok = false;
        order->ordered = left.ordered && right.ordered && (!x->l || keyLess(left.last, x)) &&
                         (!x->r || keyLess(x, right.first));
        order->apart = left.apart && right.apart && x->from <= x->to &&
                       (!x->l || left.last->to < x->from) && (!x->r || x->to < right.first->from);
        order->first = x->l ? left.first : x;
        order->last = x->r ? right.last : x;
    } else {
        if (x->l && !checkNode(x->l, "unknown")) ok = false;
        if (x->r && !checkNode(x->r, "unknown")) ok = false;
    }
    return ok;
}

void printNode(const LNode* x, int depth) {
    kuv::detail::Print("%i\n", x->from);
    if (x->l) {
        for (int i = 0; i <= depth; ++i) kuv::detail::Print("  ");
        kuv::detail::Print("l: ");
        printNode(x->l, depth + 1);
    }
    if (x->r) {
        for (int i = 0; i <= depth; ++i) kuv::detail::Print("  ");
        kuv::detail::Print("r: ");
        printNode(x->r, depth + 1);
    }
}

void destructBelow(LNode* x) {
    if (x->l) {
        destructBelow(x->l);
        delete x->l;
        x->l = nullptr;
    }
    if (x->r) {
        destructBelow(x->r);
        delete x->r;
        x->r = nullptr;
    }
}

} // namespace

LNode::LNode(void* d, short f, short t) {
    init();
    data = d;
    from = f;
    to = t;
}

LNode::LNode(void* d) : from(0), to(0) {
    init();
    data = d;
}

LNode::LNode(short f) : data(nullptr), to(0) {
    init();
    from = f;
}

void LNode::HookIn(LNode** slot, LNode* parent) {
    hookIn(this, slot, parent);
}

void LNode::HookOut() {
    hookOut(this);
}

void LNode::height_changed() {
    propagate(this);
}

void LNode::Insert(LNode* n) {
    if (!n) return;
    if (!up) {
        // A root has no parent to pass height changes on to: the steps and the root's
        // balancing, in one pass, are all there is to it.
        insertSteps<true>(this, n);
        return;
    }
    insertFrom(this, n);
    balanceFrom(this);
}

void LNode::insert(LNode* n) {
    insertFrom(this, n);
}

void LNode::balance() {
    balanceFrom(this);
}

LNode* LNode::Remove() {
    return removeNode(this);
}

LNode* LNode::Find(short x) {
    return const_cast<LNode*>(constFind(x));
}

const LNode* LNode::constFind(short x) const {
    const LNode* best = nullptr;
    for (const LNode* n = this; n;) {
        if (n->from == x) return n;
        if (n->from < x) {
            best = n;
            n = n->r;
        } else {
            n = n->l;
        }
    }
    return best;
}

int LNode::Weight() const {
    return weightOf(this);
}

void LNode::Reorder() {
    reorderNode(this);
}

bool LNode::IsOrdered() const {
    return orderedNode(this);
}

// One step per span, as a loop: a line may hold more spans than a thread's stack has frames.
void LNode::Monochromize() {
    for (LNode* cur = this; cur;) {
        LNode* n = cur->Next();
        while (n && n->from < cur->to) {
            if (n->to > cur->to) cur->to = n->to;
            removeNode(n);
            n = cur->Next();
        }
        cur = n;
    }
}

LNode* detail::subtractStep(LNode* cur, LNode* next, short sf, short st, LinedRegion& region,
                            int& added, int& removed) {
    const int a = sf <= cur->from ? 0 : (sf <= cur->to ? 1 : 2);
    const int b = st < cur->from ? 0 : (st < cur->to ? 1 : 2);
    bool covered = false;
    if (a == 0 && b == 1) {
        cur->from = static_cast<short>(st + 1);
    } else if (a == 0 && b == 2) {
        covered = true;
    } else if (a == 1 && b == 1) {
        // Without a node for the right piece the span stays whole: too much, never too
        // little, is left to redraw.
        if (LNode* n = region.new_node()) {
            n->data = cur->data;
            n->from = static_cast<short>(st + 1);
            n->to = cur->to;
            if (next) {
                insertFrom(next, n);
            } else {
                insertFrom(cur, n);
                balanceFrom(cur);
            }
            cur->to = static_cast<short>(sf - 1);
            ++added;
        }
    } else if (a == 1 && b == 2) {
        cur->to = static_cast<short>(sf - 1);
    }
    if (!next) next = cur->Next();
    if (cur->from > cur->to || covered) {
        removeNode(cur);
        ++removed;
    }
    return next;
}

void LNode::sub(const LNode& s, LinedRegion& region) {
    // s may be a span of a region that this walk changes; its bounds are taken once.
    const short sf = s.from, st = s.to;
    int added = 0, removed = 0;
    for (LNode* cur = this; cur;) {
        ++call_util;
        cur = detail::subtractStep(cur, cur->Next(), sf, st, region, added, removed);
    }
}

void LNode::Destruct() {
    destructBelow(this);
}

bool detail::checkInOrder(const LNode* root, const char* name, bool& ordered, bool& apart) {
    KeyOrder order;
    const bool ok = checkNodeT<true>(root, name, &order);
    ordered = order.ordered;
    apart = order.apart;
    return ok;
}

bool LNode::Check(const char* name) const {
    return checkNode(this, name);
}

void LNode::Print(int depth) const {
    printNode(this, depth);
}

void LNode::ResetCallCounts() {
    call_ins = 0;
    call_rm = 0;
    call_bal = 0;
    call_util = 0;
}

void LNode::PrintCallCounts() {
    kuv::detail::Print("ins: %i, rm: %i, bal: %i, util: %i\n", call_ins, call_rm, call_bal,
                       call_util);
}

} // namespace pixel
} // namespace kuv
