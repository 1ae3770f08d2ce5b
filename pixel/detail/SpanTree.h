// The order of a line's span tree, shared by the tree steps and the region. Not part of the
// public API.
#pragma once

#include <functional>

#include "pixel/LNode.h"

namespace kuv {
namespace pixel {
namespace detail {

// Start column first, address second: std::less gives addresses of unrelated nodes a total
// order where the built-in < would not.
inline bool keyLess(const LNode* a, const LNode* b) {
    const int d = a->from - b->from;
    return (d < 0) | ((d == 0) & std::less<const LNode*>()(a, b));
}

// LNode::Check on root (the same messages), telling also, from the same visit, whether the tree
// is in key order and whether its spans stand apart (each starting after the end of the one
// before, none negative).
bool checkInOrder(const LNode* root, const char* name, bool& ordered, bool& apart);

// One node's step of LNode::sub: cur minus [sf, st], next being cur's successor taken before
// the step. Returns the node the walk goes on with; counts the nodes it added and removed.
LNode* subtractStep(LNode* cur, LNode* next, short sf, short st, LinedRegion& region, int& added,
                    int& removed);

} // namespace detail
} // namespace pixel
} // namespace kuv
