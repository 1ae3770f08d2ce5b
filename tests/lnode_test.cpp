// Span tree nodes: insertion with the lift-and-reinsert balancing, removal, walking, lookup,
// order repair, merging, the structure check and the printed aids.
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/LNode.h"
#include "pixel/LinedRegion.h"
#include "support/MemoryContext.h"
#include "support/RegionOracle.h"

using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::util::Point;
using kuvtest::printed;

namespace {

// A tree of caller-owned nodes hooked into one slot, as a line of a region is.
struct Tree {
    // The slot that holds the top node. Nodes are hooked into this very variable, so when
    // balancing lifts another node to the top, root follows by itself.
    LNode* root = nullptr;
    // Held through unique_ptr so that a node keeps its address while the vector grows; the tree
    // links nodes by address, and a removed node stays alive until the Tree goes.
    std::vector<std::unique_ptr<LNode>> nodes;

    LNode* add(short from, short to) {
        nodes.push_back(std::make_unique<LNode>(nullptr, from, to));
        LNode* n = nodes.back().get();
        // The first node has nothing to be inserted into, so it takes the slot directly, with a
        // null parent; such a node costs no counted insertion.
        if (root)
            root->Insert(n);
        else
            n->HookIn(&root, nullptr);
        return n;
    }
    std::string dump() const {
        return printed([&] { root->Print(0); });
    }
    std::vector<int> starts() const {
        std::vector<int> v;
        for (const LNode* n = root ? root->First() : nullptr; n; n = n->Next())
            v.push_back(n->from);
        return v;
    }
    std::vector<std::pair<int, int>> spans() const {
        std::vector<std::pair<int, int>> v;
        for (const LNode* n = root ? root->First() : nullptr; n; n = n->Next())
            v.emplace_back(n->from, n->to);
        return v;
    }
};

std::string counts() {
    return printed([] { LNode::PrintCallCounts(); });
}

// Reads the stored heights, so it speaks for the real shape only together with Check, which
// compares those heights with the children's.
bool balancedEverywhere(const LNode* n) {
    if (!n) return true;
    const int hl = n->l ? n->l->height : 0, hr = n->r ? n->r->height : 0;
    return std::abs(hl - hr) <= 1 && balancedEverywhere(n->l) && balancedEverywhere(n->r);
}

} // namespace

TEST(LNodeTest, ConstructorsAndInitLeaveTheNodeFree) {
    int datum = 0;
    LNode a(&datum, 3, 9);
    EXPECT_EQ(a.data, &datum);
    EXPECT_EQ(a.from, 3);
    EXPECT_EQ(a.to, 9);
    EXPECT_EQ(a.up, nullptr);
    EXPECT_EQ(a.l, nullptr);
    EXPECT_EQ(a.r, nullptr);
    EXPECT_EQ(a.self_ptr, nullptr);
    EXPECT_EQ(a.height, 1);

    LNode b(short(7));
    EXPECT_EQ(b.from, 7);
    LNode c(static_cast<void*>(&datum));
    EXPECT_EQ(c.data, &datum);

    a.height = 5;
    a.up = &b;
    a.init();
    EXPECT_EQ(a.height, 1);
    EXPECT_EQ(a.up, nullptr);
    EXPECT_EQ(a.from, 3); // values survive init
    a.SetVals(nullptr, -4, 2);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.from, -4);
    EXPECT_EQ(a.to, 2);
}

TEST(LNodeTest, HookInTwiceWarnsAndRehooks) {
    LNode* slot1 = nullptr;
    LNode* slot2 = nullptr;
    LNode n(nullptr, 1, 2);
    EXPECT_EQ(printed([&] { n.HookIn(&slot1, nullptr); }), "");
    EXPECT_EQ(slot1, &n);
    // A second hook-in warns but still goes through: the new slot holds the node and self_ptr
    // names that slot, so HookOut clears slot2.
    EXPECT_EQ(printed([&] { n.HookIn(&slot2, nullptr); }), "LNode::HookIn: already hooked\n");
    EXPECT_EQ(slot2, &n);
    EXPECT_EQ(n.self_ptr, &slot2);
    n.HookOut();
    EXPECT_EQ(slot2, nullptr);
    EXPECT_EQ(n.self_ptr, nullptr);
}

// The heavier child replaces the node and the node is re-inserted below it: shapes and
// counters follow that rule, not the textbook rotations.
TEST(LNodeTest, BalancingShapesAndCounters) {
    // Three ascending starts, traced: placing 2 under 1 takes one insertion and one balancing.
    // Placing 3 takes two insertions, one at 1 and one at 2, and a balancing at each; the second
    // finds the right side of 1 higher by two, lifts 2 and inserts 1 below it. That makes four
    // insertions and three balancings.
    struct Case {
        const char* name;
        std::vector<short> starts;
        const char* tree;
        const char* counters;
    } cases[] = {
        {"three ascending", {1, 2, 3}, "2\n  l: 1\n  r: 3\n", "ins: 4, rm: 0, bal: 3, util: 0\n"},
        {"five ascending",
         {1, 2, 3, 4, 5},
         "2\n  l: 1\n  r: 4\n    l: 3\n    r: 5\n",
         "ins: 10, rm: 0, bal: 8, util: 0\n"},
        // A zig-zag is lifted into a chain: the re-inserted node goes below the lifted one.
        {"zig-zag", {3, 1, 2}, "1\n  r: 2\n    r: 3\n", "ins: 5, rm: 0, bal: 4, util: 0\n"},
    };
    for (const Case& c : cases) {
        Tree t;
        LNode::ResetCallCounts();
        for (short s : c.starts) t.add(s, s);
        EXPECT_EQ(t.dump(), c.tree) << c.name;
        EXPECT_EQ(counts(), c.counters) << c.name;
        // Check looks at links and stored heights, not at balance, so the zig-zag chain of height
        // 3 passes as well.
        EXPECT_TRUE(t.root->Check(c.name)) << c.name;
    }
}

TEST(LNodeTest, AscendingAndEqualStartsGiveLogarithmicBalancedTrees) {
    // Ascending columns 0 .. 999, and 1000 spans at one column taken from one pool in order.
    Tree ascending;
    for (short i = 0; i < 1000; ++i) ascending.add(i, i);
    LinedRegion region(Point(10, 1), 32);
    for (int i = 0; i < 1000; ++i) region.AddVLine(0, 5, 5);

    for (const LNode* root :
         {static_cast<const LNode*>(ascending.root), static_cast<const LNode*>(region.buffer[0])}) {
        // A tree of height 9 holds at most 511 nodes, so 10 is the least height for 1000 spans.
        // Equal starts reach it too because ties are ordered by address, and the pool hands out
        // rising addresses.
        EXPECT_EQ(root->height, 10);
        EXPECT_TRUE(balancedEverywhere(root));
        EXPECT_EQ(printed([&] { EXPECT_TRUE(root->Check("tree")); }), "");
        EXPECT_EQ(root->Weight(), 1000);
    }
    // Equal starts come out in address order.
    const LNode* prev = nullptr;
    for (const LNode* n = region.FirstInLine(0); n; n = n->Next()) {
        if (prev) {
            EXPECT_LT(prev, n);
        }
        prev = n;
    }
}

TEST(LNodeTest, RandomInsertionsKeepStructureAndOrder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Tree t;
        const int n = 1 + int(rng() % 300);
        for (int i = 0; i < n; ++i) {
            t.add(short(rng() % 50), short(rng() % 60));
            ASSERT_EQ(printed([&] { EXPECT_TRUE(t.root->Check("t")); }), "");
        }
        EXPECT_TRUE(t.root->IsOrdered());
        std::vector<int> s = t.starts();
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        EXPECT_EQ(int(s.size()), n);
        EXPECT_EQ(t.root->Weight(), n);
    }
}

TEST(LNodeTest, RemoveChoosesTheHeirAndKeepsTheRest) {
    {
        // Equal heights: the right child is the heir.
        Tree t;
        LNode* two = t.add(2, 2);
        LNode* one = t.add(1, 1);
        LNode* three = t.add(3, 3);
        LNode::ResetCallCounts();
        EXPECT_EQ(two->Remove(), two);
        EXPECT_EQ(t.root, three);
        EXPECT_EQ(three->l, one);
        EXPECT_EQ(three->up, nullptr);
        EXPECT_EQ(counts(), "ins: 1, rm: 1, bal: 0, util: 0\n");
        EXPECT_EQ(t.starts(), (std::vector<int>{1, 3}));
        EXPECT_TRUE(t.root->Check("after"));
        EXPECT_EQ(two->self_ptr, nullptr);
    }
    {
        // A higher left child is the heir; the right subtree lands below its rightmost node.
        Tree t;
        LNode* five = t.add(5, 5);
        t.add(3, 3);
        t.add(7, 7);
        t.add(2, 2);
        t.add(4, 4);
        ASSERT_EQ(t.dump(), "5\n  l: 3\n    l: 2\n    r: 4\n  r: 7\n");
        // 3 has height 2 and 7 height 1, so 3 takes the place of 5. Its old sibling 7 is inserted
        // from 3 downward, passes 4 and ends as its right child.
        five->Remove();
        EXPECT_EQ(t.dump(), "3\n  l: 2\n  r: 4\n    r: 7\n");
        EXPECT_TRUE(t.root->Check("after"));
    }
    {
        // Leaves, and every node one by one in random order.
        std::mt19937 rng(3);
        Tree t;
        for (int i = 0; i < 200; ++i) t.add(short(rng() % 100), 0);
        std::vector<LNode*> order;
        for (auto& n : t.nodes) order.push_back(n.get());
        std::shuffle(order.begin(), order.end(), rng);
        size_t left = order.size();
        for (LNode* n : order) {
            n->Remove();
            --left;
            if (left) {
                ASSERT_EQ(printed([&] { EXPECT_TRUE(t.root->Check("t")); }), "");
                EXPECT_TRUE(t.root->IsOrdered());
                EXPECT_EQ(size_t(t.root->Weight()), left);
            }
        }
        EXPECT_EQ(t.root, nullptr);
    }
}

TEST(LNodeTest, RemoveOfAFreeNodeWithChildrenIsRefused) {
    LNode parent(nullptr, 5, 5), child(nullptr, 1, 1);
    parent.l = &child;
    child.up = &parent;
    LNode::ResetCallCounts();
    // Without a slot there is nowhere to put an heir, so Remove returns null, leaves the links as
    // they were and does not count the call.
    EXPECT_EQ(printed([&] { EXPECT_EQ(parent.Remove(), nullptr); }), "");
    EXPECT_EQ(parent.l, &child);
    EXPECT_EQ(child.up, &parent);
    EXPECT_EQ(counts(), "ins: 0, rm: 0, bal: 0, util: 0\n");

    // A free leaf is simply returned.
    LNode leaf(nullptr, 1, 1);
    EXPECT_EQ(leaf.Remove(), &leaf);
}

TEST(LNodeTest, FindReturnsTheSpanAtOrBeforeAColumn) {
    Tree t;
    t.add(2, 3);
    LNode* five = t.add(5, 6);
    t.add(9, 9);
    // Column 7 lies in no span, yet Find gives 5 to 6: it returns the last span starting at or
    // before the column. A caller that needs a hit must compare the end itself.
    EXPECT_EQ(t.root->Find(7), five);
    EXPECT_EQ(t.root->Find(5), five);
    EXPECT_EQ(t.root->Find(1), nullptr);
    EXPECT_EQ(t.root->Find(100)->from, 9);
    const LNode* root = t.root;
    EXPECT_EQ(root->constFind(7), five);
}

TEST(LNodeTest, WalkingFirstLastNext) {
    Tree t;
    for (short s : {8, 3, 12, 1, 5, 10, 14}) t.add(s, s);
    EXPECT_EQ(t.root->First()->from, 1);
    EXPECT_EQ(t.root->Last()->from, 14);
    EXPECT_EQ(t.starts(), (std::vector<int>{1, 3, 5, 8, 10, 12, 14}));
    EXPECT_EQ(t.root->Last()->Next(), nullptr);
}

TEST(LNodeTest, MonochromizeMergesOnlyRealOverlaps) {
    // A following span is joined if its start is less than the current end, not if it is equal.
    // From 0 to 5 and 4 to 8 comes 0 to 8, and 8 to 9 stays because 8 is not less than 8. The
    // larger end wins, so the contained 2 to 3 leaves 0 to 10 unchanged.
    struct Case {
        const char* name;
        std::vector<std::pair<short, short>> in, out;
    } cases[] = {
        {"overlap then shared end", {{0, 5}, {4, 8}, {8, 9}}, {{0, 8}, {8, 9}}},
        {"shared end column", {{0, 5}, {5, 8}}, {{0, 5}, {5, 8}}},
        {"touching", {{0, 5}, {6, 8}}, {{0, 5}, {6, 8}}},
        {"contained", {{0, 10}, {2, 3}, {4, 12}, {20, 25}}, {{0, 12}, {20, 25}}},
        {"chain", {{0, 2}, {1, 4}, {3, 6}, {5, 8}}, {{0, 8}}},
        {"negative swallowed", {{0, 5}, {2, 1}}, {{0, 5}}},
    };
    for (const Case& c : cases) {
        Tree t;
        for (auto& s : c.in) t.add(s.first, s.second);
        t.root->First()->Monochromize();
        EXPECT_EQ(t.spans(), (std::vector<std::pair<int, int>>(c.out.begin(), c.out.end())))
            << c.name;
        EXPECT_TRUE(t.root->Check(c.name));
    }
}

TEST(LNodeTest, ReorderRestoresKeyOrder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        Tree t;
        for (int i = 0; i < 60; ++i) t.add(short(rng() % 100), 0);
        // Move one key in place, anywhere, as a cut of a span's head does.
        t.nodes[rng() % t.nodes.size()]->from = short(rng() % 100);
        t.root->Reorder();
        EXPECT_TRUE(t.root->IsOrdered()) << round;
        EXPECT_EQ(printed([&] { EXPECT_TRUE(t.root->Check("t")); }), "");
        EXPECT_EQ(t.root->Weight(), 60);
    }
    // An ordered tree is left alone.
    Tree t;
    for (short s : {4, 2, 6, 1, 3, 5, 7}) t.add(s, s);
    const std::string before = t.dump();
    LNode::ResetCallCounts();
    t.root->Reorder();
    EXPECT_EQ(t.dump(), before);
    // All counters at 0 show that no node was taken out and put back, which an equal dump alone
    // would not.
    EXPECT_EQ(counts(), "ins: 0, rm: 0, bal: 0, util: 0\n");
}

TEST(LNodeTest, CheckReportsEachFault) {
    {
        LNode n(nullptr, 1, 1);
        n.up = &n;
        EXPECT_EQ(printed([&] { EXPECT_FALSE(n.Check("a")); }), "a: Check(): up==this\n");
    }
    {
        LNode n(nullptr, 1, 1);
        EXPECT_EQ(printed([&] { EXPECT_FALSE(n.Check("b")); }), "b: Check(): no ref hook\n");
    }
    {
        Tree t;
        t.add(2, 2);
        LNode* one = t.add(1, 1);
        LNode* stray = nullptr;
        LNode other(nullptr, 0, 0);
        stray = &other;
        // The hook names a slot that holds some other node. Called on the child, the message
        // carries the caller's name; reached through the root it says unknown, as children are
        // checked without that name.
        one->self_ptr = &stray; // a child whose hook points elsewhere
        EXPECT_EQ(printed([&] { EXPECT_FALSE(one->Check("c")); }), "c: self_ptr off\n");
        // A root passes whatever its non-null slot holds.
        EXPECT_EQ(printed([&] { EXPECT_FALSE(t.root->Check("root")); }), "unknown: self_ptr off\n");
        one->self_ptr = &t.root->l;
    }
    {
        Tree t;
        t.add(2, 2);
        LNode* one = t.add(1, 1);
        LNode wrong(nullptr, 9, 9);
        one->up = &wrong;
        EXPECT_EQ(printed([&] { EXPECT_FALSE(t.root->Check("d")); }),
                  "d: LNode::Check(): up* invalid\n");
        one->up = t.root;
    }
    {
        // A height mismatch is reported and the check goes on into the children.
        Tree t;
        t.add(2, 2);
        LNode* one = t.add(1, 1);
        // The expected height is worked out from the children's stored heights: the root should
        // have 3 + 1 = 4 and has 5, while the leaf should have 1 and has 3. Both messages come
        // from one call.
        t.root->height = 5;
        one->height = 3;
        EXPECT_EQ(printed([&] { EXPECT_FALSE(t.root->Check("e")); }),
                  "e: LNode::Check(): height mismatch (5!=4)\n"
                  "unknown: LNode::Check(): height mismatch (3!=1)\n");
    }
}

TEST(LNodeTest, PrintAndCounters) {
    Tree single;
    single.add(5, 9);
    EXPECT_EQ(single.dump(), "5\n");
    Tree three;
    for (short s : {5, 2, 9}) three.add(s, s);
    EXPECT_EQ(three.dump(), "5\n  l: 2\n  r: 9\n");
    LNode::ResetCallCounts();
    EXPECT_EQ(counts(), "ins: 0, rm: 0, bal: 0, util: 0\n");
}

TEST(LNodeTest, DestructDeletesTheSubtreeOnly) {
    LNode* root = new LNode(nullptr, 50, 50);
    LNode* slot = nullptr;
    root->HookIn(&slot, nullptr);
    for (short i = 0; i < 100; ++i) root->Insert(new LNode(nullptr, i, i));
    LNode* top = slot;
    // Destruct deletes what lies below the node but not the node itself, which is why top is still
    // read here and then deleted by hand.
    top->Destruct(); // the sanitizer build reports any node left behind
    EXPECT_EQ(top->l, nullptr);
    EXPECT_EQ(top->r, nullptr);
    delete top;
}

namespace {

// Runs f on a thread with a small stack, as display threads have.
template <typename F> void onSmallStack(F f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create wants, so f
    // is handed over as the argument. Its address stays good because the join comes before this
    // function returns.
    auto run = [](void* arg) -> void* {
        (*static_cast<F*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace

// A line with very many spans is walked without a stack frame per span.
TEST(LNodeTest, LongLinesNeedNoDeepStack) {
    // With 256 KB of stack, 200000 nested calls would have little more than one byte each, so a
    // walk that recursed once per span could not finish.
    constexpr int kSpans = 200000;
    LinedRegion region(Point(32000, 1), 32);
    LinedRegion cut(Point(32000, 1), 32);
    const std::string out = printed([&] {
        for (int i = 0; i < kSpans; ++i) {
            // 7 and 30000 share no factor, so each run of 30000 steps visits every column once, in
            // an order that is not sorted; each column gets 6 or 7 spans. Columns below 30000 also
            // keep AddVLine from warning.
            const int x = (i * 7) % 30000;
            region.AddVLine(0, static_cast<unsigned short>(x), static_cast<unsigned short>(x));
        }
        cut.AddVLine(0, 10, 20);
    });
    EXPECT_EQ(out, "FATAL, will crash, lazy coding\n");
    bool merged = false, subtracted = false;
    onSmallStack([&] {
        region.FirstInLine(0)->Monochromize();
        merged = true;
        region.FirstInLine(0)->sub(*cut.FirstInLine(0), region);
        subtracted = true;
    });
    EXPECT_TRUE(merged);
    EXPECT_TRUE(subtracted);
    // Single-pixel spans never overlap, so all of them stay; the cut took 10 .. 20.
    std::vector<std::pair<int, int>> spans = kuvtest::spansOf(region, 0);
    EXPECT_EQ(spans.front(), std::make_pair(0, 0));
    for (auto& s : spans) EXPECT_FALSE(s.first >= 10 && s.first <= 20) << s.first;
}

// --- a literal model of the tree rules, recursive, passing every height change on at every
// level, against the library on random operation sequences: shapes, heights and counters
// must be the same ---

namespace {

struct Model {
    short from = 0, to = 0, height = 1;
    int id = 0; // pool order: the address order of the library's nodes
    Model *up = nullptr, *l = nullptr, *r = nullptr;
    // The address of the pointer that holds this node, in the parent's l or r or in the tree's
    // root, so a node can be replaced without knowing which side it is on.
    Model** self = nullptr;
};

struct ModelTree {
    std::vector<std::unique_ptr<Model>> nodes;
    Model* root = nullptr;
    int ins = 0, rm = 0, bal = 0, util = 0;

    Model* make(short f, short t) {
        nodes.push_back(std::make_unique<Model>());
        Model* m = nodes.back().get();
        m->from = f, m->to = t, m->id = int(nodes.size());
        return m;
    }
    static bool less(const Model* a, const Model* b) {
        return a->from < b->from || (a->from == b->from && a->id < b->id);
    }
    // remove leaves the old up and height behind; a node has to be cleared like this before it
    // goes in again as a leaf.
    static void release(Model* n) {
        n->up = n->l = n->r = nullptr, n->self = nullptr, n->height = 1;
    }
    static void hookIn(Model* n, Model** s, Model* up) { n->self = s, *s = n, n->up = up; }
    static void hookOut(Model* n) {
        if (n->self) *n->self = nullptr;
        n->self = nullptr;
    }
    static short computed(const Model* n) {
        short h = 1;
        if (n->l) h = std::max<short>(h, short(n->l->height + 1));
        if (n->r) h = std::max<short>(h, short(n->r->height + 1));
        return h;
    }
    // Climbing ends at the first ancestor whose height stays the same, because those above it
    // depend on nothing else that changed.
    static void heightChanged(Model* n) {
        const short old = n->height;
        n->height = computed(n);
        if (n->height != old && n->up) heightChanged(n->up);
    }
    // Each level balances the child it went into, after the insertion below it is done. x itself
    // is left unbalanced, and the caller decides: add balances the root, while remove and reorder
    // do not.
    void insert(Model* x, Model* n) {
        ++ins;
        Model*& side = less(n, x) ? x->l : x->r;
        if (side) {
            Model* c = side;
            insert(c, n);
            balance(c);
        } else {
            hookIn(n, &side, x);
        }
        heightChanged(x);
    }
    void balance(Model* x) {
        ++bal;
        const int hl = x->l ? x->l->height : 0, hr = x->r ? x->r->height : 0;
        Model* heavy = hr - 1 > hl ? x->r : (hl - 1 > hr ? x->l : nullptr);
        if (!heavy) return;
        hookOut(heavy);
        heavy->self = x->self, *x->self = heavy, heavy->up = x->up;
        // The slot already holds heavy, so only x's own pointer is cleared; hookOut would set the
        // slot to null and lose the lifted subtree.
        x->self = nullptr;
        heightChanged(x);
        // heavy is not balanced again after x goes below it. From 3 with left child 1 and 1's
        // right child 2, lifting 1 sends 3 below 2, giving the chain 1, 2, 3.
        insert(heavy, x);
    }
    void add(Model* n) {
        if (!root) return hookIn(n, &root, nullptr);
        insert(root, n);
        balance(root);
    }
    static Model* first(Model* n) {
        while (n->l) n = n->l;
        return n;
    }
    static Model* last(Model* n) {
        while (n->r) n = n->r;
        return n;
    }
    static Model* next(Model* n) {
        if (n->r) return first(n->r);
        while (n->up && n->up->r == n) n = n->up;
        return n->up;
    }
    void remove(Model* x) {
        ++rm;
        // The right child is the heir unless the left one is strictly higher; the other side is
        // then inserted from the heir downward.
        Model* heir = x->r ? (x->l && x->l->height > x->r->height ? x->l : x->r) : x->l;
        Model* other = heir == x->r ? x->l : (heir == x->l ? x->r : nullptr);
        if (heir) {
            hookOut(heir);
            // The slot is read before hookOut clears it in x, or the heir would have no place to
            // go.
            Model** s = x->self;
            hookOut(x);
            hookIn(heir, s, x->up);
            if (other) {
                hookOut(other);
                insert(heir, other);
            }
        } else {
            hookOut(x);
        }
        if (x->up) heightChanged(x->up);
    }
    void reorder(Model* x) {
        for (bool left : {true, false}) {
            Model*& side = left ? x->l : x->r;
            if (!side) continue;
            // Each subtree is put in order first, so its rightmost node on the left side, or
            // leftmost on the right, is the extreme key. While that one lies on the wrong side of
            // x it is taken out and inserted again from the top.
            reorder(side);
            while (side) {
                Model* m = left ? last(side) : first(side);
                if (left ? less(m, x) : less(x, m)) break;
                remove(m);
                release(m);
                Model* top = x;
                while (top->up) top = top->up;
                insert(top, m);
            }
        }
    }
    void monochromize(Model* x) {
        for (Model* n = next(x); n && n->from < x->to; n = next(x)) {
            x->to = std::max(x->to, n->to);
            remove(n);
        }
        if (Model* n = next(x)) monochromize(n);
    }
    void sub(Model* x, short sf, short st) {
        ++util;
        Model* nx = next(x);
        // a places the cut's start and b its end: 0 before the span, 1 inside, 2 past it, where a
        // start on the first column counts as before and an end on the last column as past. For
        // the span 0 to 9, the cut 3 to 4 gives 1 and 1, a split; 0 to 3 gives 0 and 1, so from
        // becomes 4; 7 to 12 gives 1 and 2, so to becomes 6.
        const int a = sf <= x->from ? 0 : (sf <= x->to ? 1 : 2);
        const int b = st < x->from ? 0 : (st < x->to ? 1 : 2);
        bool covered = false;
        if (a == 0 && b == 1) {
            x->from = short(st + 1);
        } else if (a == 0 && b == 2) {
            covered = true;
        } else if (a == 1 && b == 1) {
            // The new piece takes the old end, so it is made before x->to is shortened.
            Model* n = make(short(st + 1), x->to);
            if (nx) {
                insert(nx, n);
            } else {
                insert(x, n);
                balance(x);
            }
            x->to = short(sf - 1);
        } else if (a == 1 && b == 2) {
            x->to = short(sf - 1);
        }
        // A split of the last span has just made a successor, which is visited too and counted;
        // SubOnNodesCarriesData expects 2 calls for that reason.
        if (!nx) nx = next(x);
        // Negative spans go here even if the cut misses them, as with 5 to 2 and the cut 0 to 0.
        if (x->from > x->to || covered) remove(x);
        if (nx) sub(nx, sf, st);
    }
};

std::string shape(const Model* n) {
    if (!n) return ".";
    return "(" + std::to_string(n->from) + "," + std::to_string(n->to) + "," +
           std::to_string(n->height) + " " + shape(n->l) + " " + shape(n->r) + ")";
}

std::string shape(const LNode* n) {
    if (!n) return ".";
    return "(" + std::to_string(n->from) + "," + std::to_string(n->to) + "," +
           std::to_string(n->height) + " " + shape(n->l) + " " + shape(n->r) + ")";
}

} // namespace

TEST(LNodeTest, MatchesTheLiteralModel) {
    std::mt19937 rng(1);
    for (int round = 0; round < 3000; ++round) {
        ModelTree model;
        LinedRegion region(Point(100, 1), 32); // pool nodes: ascending addresses, as ids
        LNode::ResetCallCounts();
        const int n = 1 + int(rng() % 40);
        std::vector<Model*> ms;
        std::vector<LNode*> ls;
        for (int i = 0; i < n; ++i) {
            const short f = short(rng() % 30), t = short(f + int(rng() % 8) - 1);
            ms.push_back(model.make(f, t));
            model.add(ms.back());
            LNode* node = region.new_node();
            node->SetVals(nullptr, f, t);
            ls.push_back(node);
            if (region.buffer[0])
                region.buffer[0]->Insert(node);
            else
                node->HookIn(&region.buffer[0], nullptr);
        }
        const int op = int(rng() % 4);
        // With a single node op 0 falls through to the last branch and subtracts, so the tree is
        // not emptied by a removal.
        if (op == 0 && n > 1) {
            const size_t k = rng() % size_t(n);
            model.remove(ms[k]);
            ls[k]->Remove();
        } else if (op == 1) {
            const size_t k = rng() % size_t(n);
            const short f = short(rng() % 30);
            ms[k]->from = f;
            ls[k]->from = f;
            model.reorder(model.root);
            region.buffer[0]->Reorder();
        } else if (op == 2) {
            model.monochromize(ModelTree::first(model.root));
            region.FirstInLine(0)->Monochromize();
        } else {
            const short sf = short(rng() % 30), st = short(sf + int(rng() % 10));
            model.sub(ModelTree::first(model.root), sf, st);
            const LNode cut(nullptr, sf, st);
            region.FirstInLine(0)->sub(cut, region);
            if (model.root) model.reorder(model.root);
            if (region.buffer[0]) region.buffer[0]->Reorder();
        }
        ASSERT_EQ(shape(region.buffer[0]), shape(model.root)) << "round " << round << " op " << op;
        // Both sides start the round from zero, the model because it is new and LNode through
        // ResetCallCounts, so totals can be compared without subtracting.
        ASSERT_EQ(LNode::call_ins, model.ins) << round;
        ASSERT_EQ(LNode::call_rm, model.rm) << round;
        ASSERT_EQ(LNode::call_bal, model.bal) << round;
        ASSERT_EQ(LNode::call_util, model.util) << round;
    }
}
