// Tree steps the lined region calls directly, without going through the
// library's exported symbols. Not part of the public API.
#pragma once

#include "pixel/LNode.h"

namespace kuv {
namespace pixel {
namespace detail {

// LNode::Insert: inserts n (not null) below x, then balances x.
__attribute__((visibility("hidden"))) void insert(LNode* x, LNode* n);

} // namespace detail
} // namespace pixel
} // namespace kuv
