// Tree steps the lined region calls directly on its lines' roots, without going through the
// library's exported symbols. Not part of the public API.
#pragma once

#include "pixel/LNode.h"

namespace kuv {
namespace pixel {
namespace detail {

// What LNode::Insert(n) does on root, a node without parent; n is not null.
__attribute__((visibility("hidden"))) void insertAtRoot(LNode* root, LNode* n);

} // namespace detail
} // namespace pixel
} // namespace kuv
