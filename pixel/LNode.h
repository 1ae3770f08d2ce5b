// LNode: one horizontal span [from, to] of a scan line (both ends inclusive) and, at the same
// time, one node of the height-balanced search tree that holds all spans of that line.
//
// Keys: nodes compare by `from`, then by address (the lower address is the smaller key), so
// spans with equal starts are kept in address order. Spans may overlap until Monochromize().
// Balancing lifts the heavier child into a node's place and re-inserts the node below it as a
// whole subtree; tree shapes, heights and the class-wide counters follow from that rule.
//
// Threads: a tree and the four counters are used from one thread at a time; nothing locks.
#pragma once

#include "../platform/support/Export.h"

namespace kuv {
namespace pixel {

class LinedRegion;

class KUV_EXPORT LNode {
public:
    void* data;       // the caller's datum; never read by the library
    short from;       // first column, inclusive; the ordering key
    short to;         // last column, inclusive; to < from is an empty ("negative") span
    LNode* up;        // parent, null at a root
    LNode* l;         // subtree of smaller keys
    LNode* r;         // subtree of greater keys
    LNode** self_ptr; // the slot that refers to this node (parent's l/r or a line slot)
    short height;     // height of the subtree rooted here; a leaf has 1

    // Operation counters of all trees, one set per thread: displays that build regions on
    // their own timer threads never race on them.
    static thread_local int call_ins;  // levels descended by insert
    static thread_local int call_rm;   // calls of Remove
    static thread_local int call_bal;  // calls of balance
    static thread_local int call_util; // nodes visited by sub

    // Every constructor first makes the node free (init).
    LNode(void* data, short from, short to);
    explicit LNode(void* data); // sets only data
    explicit LNode(short from); // sets only from
    ~LNode() = default;         // nodes own nothing

    // Makes the node free: no links, no hook, height 1. data, from and to stay.
    void init() {
        up = nullptr;
        l = nullptr;
        r = nullptr;
        self_ptr = nullptr;
        height = 1;
    }
    // init, then sets the three values.
    void SetVals(void* d, short f, short t) {
        init();
        data = d;
        from = f;
        to = t;
    }

    // Hooks this node into slot with parent up (prints "LNode::HookIn: already hooked" and
    // proceeds when it is hooked already).
    void HookIn(LNode** slot, LNode* up);
    // Clears the slot that refers to this node; links to parent and children stay.
    void HookOut();

    // Inserts the free node n (with whatever subtree it carries) below this root, then
    // balances this node. Null does nothing.
    void Insert(LNode* n);
    // One level of insertion: descends, hooks n in, recomputes heights. Never balances this
    // node itself; the caller does.
    void insert(LNode* n);
    // Lifts a child that is at least two levels higher than its sibling into this node's
    // place and re-inserts this node below it. Needs this node to be hooked.
    void balance();
    // Recomputes the height and passes a change on to the parent (never rebalances).
    void height_changed();

    // Unlinks this node from its tree and returns it; up, l and r then hold stale values
    // until init(). A node in no tree that still has children is refused: nothing changes
    // and null is returned.
    LNode* Remove();

    // The node starting at column x (the first met descending), else the one with the
    // greatest start below x; null when every node of the subtree starts after x.
    LNode* Find(short x);
    const LNode* constFind(short x) const;

    // Leftmost / rightmost node of this subtree.
    LNode* First() const {
        const LNode* n = this;
        while (n->l) n = n->l;
        return const_cast<LNode*>(n);
    }
    LNode* Last() const {
        const LNode* n = this;
        while (n->r) n = n->r;
        return const_cast<LNode*>(n);
    }
    // In-order successor in the whole tree (climbs through up), null after the last node.
    LNode* Next() const {
        if (r) return r->First();
        const LNode* n = this;
        while (n->up && n->up->r == n) n = n->up;
        return n->up;
    }
    // Nodes in this subtree.
    int Weight() const;

    // Restores key order in this subtree after keys were changed in place.
    void Reorder();
    // Whether this subtree is in key order.
    bool IsOrdered() const;
    // Called on a line's first node: merges every following span that starts before the end
    // of the span before it. Spans that touch or share one end column stay separate.
    void Monochromize();
    // Called on a line's first node: subtracts span s from this and every following span;
    // nodes for split spans come from region's pool. Leaves keys unordered; run Reorder().
    void sub(const LNode& s, LinedRegion& region);

    // Deletes (operator delete) the whole subtree below this node, not the node itself. Only
    // for nodes each created with new.
    void Destruct();

    // Structural check of this subtree (hooks, parent links, heights); prints the first fault
    // with name and returns false.
    bool Check(const char* name) const;
    // Prints this subtree as an indented tree, depth being the current indentation.
    void Print(int depth) const;

    // Sets the calling thread's operation counters to 0.
    static void ResetCallCounts();
    // Prints "ins: %i, rm: %i, bal: %i, util: %i".
    static void PrintCallCounts();
};

} // namespace pixel
} // namespace kuv
