// Checks the screenshot of the README's display example against a picture composed here: the
// desktop, the window white (the server paints it as it is shown) and the ball where the
// example's frames have taken it, drawn on white. Every pixel must match.
//
//     display_check display.png
#include <KuvPixel.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace kuv::pixel;
using kuv::util::Point;

namespace {

// The example's window frame, ball and colours.
const BRect kWindow(40, 40, 359, 159);
constexpr float kBallY = 60, kBallStart = 30, kBallStep = 2;
constexpr rgba kBall{255, 120, 0, 255}, kWhite{255, 255, 255, 255};
constexpr rgba kDesktop{51, 102, 152, 255};

// The screen as it should be with the ball at x.
void compose(Bitmap& want, float x) {
    const Point size = want.Size();
    want.SetColor(kDesktop);
    want.FillRect(Point(0, 0), Point(size.x - 1, size.y - 1));
    Bitmap window(BRect(0, 0, kWindow.Width(), kWindow.Height()), B_RGB32, false, true);
    window.SetColor(kWhite);
    window.FillRect(Point(0, 0), Point(kWindow.Width(), kWindow.Height()));
    window.SetColors(kBall, kWhite);
    window.ShadeDisc(Point(x, kBallY), 20, 4);
    want.CopyRect(Point(0, 0), Point(kWindow.left, kWindow.top), window.Size(), &window);
}

// Pixels whose colour differs, and the first of them.
long differences(Bitmap& a, Bitmap& b, int* firstX, int* firstY) {
    const Point size = a.Size();
    const int w = int(size.x), h = int(size.y);
    long count = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char* p = static_cast<const unsigned char*>(a.Bits()) + y * a.BytesPerRow();
        const unsigned char* q = static_cast<const unsigned char*>(b.Bits()) + y * b.BytesPerRow();
        for (int x = 0; x < w; ++x, p += 4, q += 4) {
            if (std::memcmp(p, q, 3) == 0) continue;
            if (count++ == 0) *firstX = x, *firstY = y;
        }
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: display_check SCREENSHOT.png\n");
        return 2;
    }
    Bitmap* read = nullptr;
    const status_t status = ReadPNG(argv[1], B_RGB32, &read);
    if (status != B_OK) {
        std::fprintf(stderr, "display_check: %s: %s\n", argv[1], strerror_status(status));
        return 1;
    }
    std::unique_ptr<Bitmap> shot(read);
    const Point size = shot->Size();
    Bitmap want(BRect(0, 0, size.x - 1, size.y - 1), B_RGB32, false, true);
    // The ball moves kBallStep pixels a frame; a second gives some 25 frames.
    long best = -1;
    int bestFrame = 0, bestX = 0, bestY = 0;
    for (int frame = 1; frame <= 100; ++frame) {
        compose(want, kBallStart + kBallStep * frame);
        int x = 0, y = 0;
        const long n = differences(*shot, want, &x, &y);
        if (best < 0 || n < best) best = n, bestFrame = frame, bestX = x, bestY = y;
        if (n == 0) break;
    }
    if (best != 0) {
        compose(want, kBallStart + kBallStep * bestFrame);
        const unsigned char* p = static_cast<const unsigned char*>(shot->Bits()) +
                                 bestY * shot->BytesPerRow() + bestX * 4;
        const unsigned char* q =
            static_cast<const unsigned char*>(want.Bits()) + bestY * want.BytesPerRow() + bestX * 4;
        std::fprintf(stderr,
                     "display_check: closest to frame %d, %ld pixels differ; first at %d,%d: "
                     "screen %d,%d,%d, expected %d,%d,%d\n",
                     bestFrame, best, bestX, bestY, p[2], p[1], p[0], q[2], q[1], q[0]);
        return 1;
    }
    std::printf("display_check: the screen matches frame %d\n", bestFrame);
    return 0;
}
