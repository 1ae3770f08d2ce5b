/*
 * Supplies a ranked lock and default cycle callbacks for subclasses to override.
 */
#include "pixel/DisplayComponent.h"
#include "platform/support/LockOrder.h"
#include "platform/support/Messages.h"

#include <cstdio>

namespace kuv {
namespace pixel {

DisplayComponent::DisplayComponent() : BLocker("DisplayComponent") {
    // The cycle takes this lock while already holding the scene lock, so it ranks later.
    kuv::platform::SetLockRank(*this, kuv::platform::kLockDisplayComponent);
}

DisplayComponent::~DisplayComponent() = default;

void DisplayComponent::Draw(PixelContext*) {
    kuv::detail::Print("ZelDisplayComponent::Draw abstract\n");
}

// A subclass that overrides only Draw leaves its changed pixels undeclared.
void DisplayComponent::AddToRegion(LinedRegion*) {}

void DisplayComponent::Advance() {}

} // namespace pixel
} // namespace kuv
