#include "pixel/DisplayComponent.h"

#include <cstdio>

namespace kuv {
namespace pixel {

DisplayComponent::DisplayComponent() : BLocker("DisplayComponent") {}

DisplayComponent::~DisplayComponent() = default;

void DisplayComponent::Draw(PixelContext*) {
    printf("ZelDisplayComponent::Draw abstract\n");
}

void DisplayComponent::AddToRegion(LinedRegion*) {}

void DisplayComponent::Advance() {}

} // namespace pixel
} // namespace kuv
