#include <KuvPixel.h>

#include <cstdio>

int main() {
    kuv::pixel::Bitmap map(BRect(0, 0, 15, 15), B_RGB32, false, true);
    map.SetColor(kuv::pixel::PixelContext::white);
    map.FillRect(kuv::util::Point(0, 0), kuv::util::Point(15, 15));
    const unsigned char* bits = static_cast<const unsigned char*>(map.Bits());
    std::printf("consumer: %d\n", bits[0]);
    return bits[0] == 255 ? 0 : 1;
}
