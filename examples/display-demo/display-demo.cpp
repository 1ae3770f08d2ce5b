// display-demo: Phong-lit balls bouncing in a DirectDisplay on the virtual screen, first over a
// backdrop picture, then in overlay mode over a desktop that another window keeps repainting
// with a moving pattern.
//
//   display-demo [--window] [--verbose] [--frames N] [output directory]
//                                                      (default 150 frames, "out")
//
// Headless by default: each run draws its frames as fast as the timer allows, then prints its
// statistics and leaves PNG screenshots of the whole virtual screen; a summary ends the demo.
// --window (or KUV_PRESENT=sdl) shows the screen live in a desktop window; closing it ends the
// demo. The library's lines go to <output directory>/library-messages.log; --verbose shows
// them here too.
// Exits 1 when a run shows no frames (for instance on a screen too large for the overlay
// run's whole-screen frames), 0 otherwise.
#include <KuvPixel.h>
#include <kuv/platform/support/Autolock.h>

#include "../common/LibraryLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kuv::pixel::Bitmap;
using kuv::pixel::DirectDisplay;
using kuv::pixel::DisplayComponent;
using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::pixel::PhongColorSetup;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::platform::ScreenServer;
using kuv::util::Point;

namespace {

constexpr const char* kSignature = "application/x-vnd.kuv-display-demo";

// A ball of one colour setup that bounces off the window's edges (window coordinates).
class Ball : public DisplayComponent {
public:
    Ball(Point position, Point velocity, float radius, rgba base, Point area)
        : fPosition(position), fVelocity(velocity), fRadius(radius), fBase(base), fArea(area) {}

    void Advance() override {
        BAutolock hold(this);
        fPosition += fVelocity;
        bounce(fPosition.x, fVelocity.x, fArea.x);
        bounce(fPosition.y, fVelocity.y, fArea.y);
    }
    void AddToRegion(LinedRegion* region) override { region->AddDisc(fPosition, fRadius + 1); }
    void Draw(PixelContext* basemap) override {
        // The ramps are made for the base map's format; a new base map gets new ones.
        if (fSetup == nullptr || fSetup->context != basemap)
            fSetup = std::make_unique<PhongColorSetup>(basemap, fBase, rgba{8, 8, 16, 255},
                                                       rgba{255, 255, 250, 255});
        basemap->SetPhongColorSetup(fSetup.get());
        basemap->PhongCircle(fPosition, fRadius, 2, Point(0.22f, 0.28f), 1);
        basemap->SetPhongColorSetup(nullptr);
    }
    void SetArea(Point area) { fArea = area; }

private:
    void bounce(float& p, float& v, float size) {
        if (p < fRadius + 1 && v < 0) v = -v;
        if (p > size - fRadius - 2 && v > 0) v = -v;
    }

    Point fPosition, fVelocity;
    float fRadius;
    rgba fBase;
    Point fArea;
    std::unique_ptr<PhongColorSetup> fSetup;
};

// Pixels in the union of two merged regions: what the cycle copied to the screen.
long unionPixels(const LinedRegion& a, const LinedRegion& b) {
    long total = 0;
    const int lines = int(std::min(a.Size().y, b.Size().y));
    for (int y = 0; y < lines; ++y) {
        const LNode* p = a.FirstInLine(y);
        const LNode* q = b.FirstInLine(y);
        int end = -(1 << 20); // last column counted on this line
        while (p != nullptr || q != nullptr) {
            const LNode* n;
            if (q == nullptr || (p != nullptr && p->from <= q->from)) {
                n = p, p = p->Next();
            } else {
                n = q, q = q->Next();
            }
            if (n->to < n->from) continue;
            const int from = std::max<int>(n->from, end + 1);
            if (n->to >= from) total += n->to - from + 1, end = n->to;
        }
    }
    return total;
}

// The display with a stopwatch around each cycle.
class DemoDisplay : public DirectDisplay {
public:
    DemoDisplay(const char* title, BRect frame) : DirectDisplay(title, frame, B_TITLED_WINDOW, 0) {
        fTimes.reserve(4096);
        fCopied.reserve(4096);
    }
    void Cycle() override {
        const bigtime_t start = system_time();
        const int32 before = current;
        DirectDisplay::Cycle();
        const bigtime_t took = system_time() - start;
        if (current == before || regions[0] == nullptr) return; // no frame reached the screen
        std::lock_guard<std::mutex> guard(fLock);
        if (fTimes.size() < fTimes.capacity()) {
            fTimes.push_back(took);
            fCopied.push_back(unionPixels(*regions[0], *regions[1]));
        }
        fFrames.fetch_add(1);
    }
    int Frames() const { return fFrames.load(); }
    void Report(const char* name, const Point& window) {
        std::lock_guard<std::mutex> guard(fLock);
        if (fTimes.empty()) {
            printf("display-demo: %s mode: no frame\n", name);
            return;
        }
        std::vector<bigtime_t> sorted = fTimes;
        std::sort(sorted.begin(), sorted.end());
        double copied = 0;
        for (long c : fCopied) copied += double(c);
        copied /= double(fCopied.size());
        const double whole = double(window.x) * window.y;
        printf("display-demo: %s mode: %zu frames, cycle median %.3f ms, slowest %.3f ms; copied "
               "to the screen "
               "%.0f pixels per frame of %.0f (%.1f%%)\n",
               name, fTimes.size(), sorted[sorted.size() / 2] / 1000.0, sorted.back() / 1000.0,
               copied, whole, 100.0 * copied / whole);
    }

private:
    std::mutex fLock;
    std::vector<bigtime_t> fTimes;
    std::vector<long> fCopied;
    std::atomic<int> fFrames{0};
};

// A landscape for the plain run: sky, sun, hills.
Bitmap* makeBackdrop(int w, int h) {
    auto* map = new Bitmap(BRect(0, 0, w - 1, h - 1), B_RGB32, false, true);
    for (int y = 0; y < h; ++y) {
        const double t = double(y) / h;
        map->SetColor(rgba{uint8(30 + 120 * t), uint8(60 + 100 * t), uint8(140 + 60 * t), 255});
        map->FillRect(Point(0, y), Point(w - 1, y));
    }
    map->SetColors(rgba{255, 230, 160, 255}, rgba{150, 160, 200, 255});
    map->ShadeDisc(Point(w * 0.78f, h * 0.22f), h * 0.11f, h * 0.05);
    for (int x = 0; x < w; ++x) {
        const int top = int(h * (0.72 + 0.06 * std::sin(x / 53.0) + 0.03 * std::sin(x / 17.0)));
        map->SetColor(rgba{uint8(40 + x % 7), uint8(90 + (x / 40) % 20), 50, 255});
        map->FillRect(Point(x, top), Point(x, h - 1));
    }
    return map;
}

void addBalls(DirectDisplay& display, std::vector<std::unique_ptr<Ball>>& balls, Point area,
              int count, float offsetX, float offsetY) {
    const rgba colours[] = {{220, 60, 50, 255},  {60, 140, 230, 255}, {240, 190, 40, 255},
                            {70, 190, 110, 255}, {180, 80, 200, 255}, {230, 120, 40, 255}};
    for (int i = 0; i < count; ++i) {
        const float r = 18 + (i * 7) % 22;
        const Point at(offsetX + 60 + (i * 97) % int(area.x - 120),
                       offsetY + 60 + (i * 61) % int(area.y - 120));
        const Point v(2.5f + (i % 5) * 0.9f * (i % 2 ? 1 : -1), 1.7f + (i % 4) * 1.1f);
        balls.push_back(std::make_unique<Ball>(at, v, r, colours[i % 6], area));
        display.addDisplayComponent(*balls.back());
    }
}

// True once the live window was closed (the presenter asks the application to quit).
bool quitAsked() {
    BMessageQueue* queue = be_app->MessageQueue();
    queue->Lock();
    const bool asked = queue->FindMessage(B_QUIT_REQUESTED, 0) != nullptr;
    queue->Unlock();
    return asked;
}

// The display engine composes frames only for drawing areas below this on each side.
constexpr float kEngineLimit = 4096;

enum class Outcome { done, closed, noFrames };

int gWritten = 0; // screenshots written

// Waits until the display has shown `frames` frames, taking screenshots of the whole screen at
// the frames in `shots` and calling eachFrame as frames go by.
Outcome run(DemoDisplay& display, int frames, const std::string& dir, const char* name,
            const std::vector<int>& shots, const std::function<void(int)>& eachFrame) {
    size_t next = 0;
    auto shoot = [&] {
        const std::string path =
            dir + "/display-" + name + "-" + std::to_string(shots[next++]) + ".png";
        const status_t status = ScreenServer::Get().SaveScreen(path.c_str());
        if (status == B_OK) {
            printf("display-demo: wrote %s\n", path.c_str());
            ++gWritten;
        } else {
            fprintf(stderr, "display-demo: cannot write %s: %s\n", path.c_str(),
                    strerror_status(status));
        }
    };
    int seen = -1;
    const bigtime_t deadline = system_time() + 120000000; // a screen that never connects
    while (display.Frames() < frames) {
        if (quitAsked()) return Outcome::closed;
        if (system_time() > deadline) {
            fprintf(stderr, "display-demo: %s: no frames, giving up\n", name);
            return Outcome::noFrames;
        }
        const int now = display.Frames();
        if (now != seen && eachFrame) eachFrame(now);
        seen = now;
        if (next < shots.size() && now >= shots[next]) shoot();
        snooze(1000);
    }
    while (next < shots.size()) shoot();
    return Outcome::done;
}

// False, with the reason, when the engine cannot compose frames of this size.
bool servable(const char* name, const Point& area) {
    if (area.x < kEngineLimit && area.y < kEngineLimit) return true;
    fprintf(stderr,
            "display-demo: %s: the drawing area (%.0fx%.0f) is larger than the display engine "
            "serves (below %.0f pixels on each side): no frames\n",
            name, area.x, area.y, kEngineLimit);
    return false;
}

void close(BWindow* window) {
    window->Lock();
    window->Quit();
}

} // namespace

int main(int argc, char** argv) {
    int frames = 150;
    std::string dir = "out";
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) {
            setenv("KUV_PRESENT", "sdl", 1);
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (argv[i][0] == '-') {
            fprintf(stderr, "usage: display-demo [--window] [--verbose] [--frames N] [output "
                            "directory]\n");
            return 2;
        } else {
            dir = argv[i];
        }
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "display-demo: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    const char* present = std::getenv("KUV_PRESENT");
    const bool live = present != nullptr && std::strcmp(present, "sdl") == 0;
    // Live, each run goes on for longer, so that there is something to watch.
    if (live) frames *= 4;

    // Made first, so that it outlives the application and its windows.
    examples::LibraryLog log(dir + "/library-messages.log", "display-demo", verbose);
    BApplication app(kSignature);
    int shown = 0;
    ScreenServer& screen = ScreenServer::Get();
    const Point size(640, 400);
    const BRect frame(40, 40, 40 + size.x - 1, 40 + size.y - 1);
    const std::vector<int> shots = {10, frames / 2, frames};
    Outcome outcome = Outcome::done;

    // Plain mode: balls over a backdrop picture, only the changed pixels reach the screen.
    {
        auto* display = new DemoDisplay("plain", frame);
        display->MoveTo(frame.left, frame.top); // this demo ignores a remembered frame
        display->ResizeTo(size.x - 1, size.y - 1);
        std::vector<std::unique_ptr<Ball>> balls;
        addBalls(*display, balls, size, 12, 0, 0);
        display->setBackdropMap(makeBackdrop(int(size.x), int(size.y)), true);
        display->SetRate(60);
        display->Show();
        display->Start();
        outcome = run(*display, frames, dir, "plain", shots, nullptr);
        display->Stop();
        display->Report("plain", size);
        shown += display->Frames();
        close(display);
    }

    // Overlay mode: the display draws over the whole screen; a window behind it repaints a
    // moving pattern, and the balls' backdrop follows what it shows.
    const Point whole(screen.Width(), screen.Height());
    if (outcome == Outcome::done && !servable("overlay", whole)) outcome = Outcome::noFrames;
    if (outcome == Outcome::done) {
        auto* painter = new BWindow(BRect(-64, -64, screen.Width() + 63, screen.Height() + 63),
                                    "pattern", B_NO_BORDER_WINDOW_LOOK, B_TITLED_WINDOW, 0);
        painter->SetPaint(rgb_color{52, 60, 84, 255}, rgb_color{70, 84, 112, 255}, 32);
        painter->Show();
        // The window itself is only a corner of the screen: where it shows, the pattern does
        // not (the server shows the window's background there), so the less of it, the better.
        auto* display = new DemoDisplay("overlay", BRect(0, 0, 99, 99));
        display->MoveTo(screen.Width() - 8, screen.Height() - 8);
        display->ResizeTo(99, 99);
        display->Show();
        display->SetRate(60);
        display->Start();
        // SetOverlayScreen needs the frame buffer: wait for the first frame of the window.
        outcome = run(*display, 1, dir, "overlay-start", {}, nullptr);
        if (outcome == Outcome::done) display->SetOverlayScreen(true);
        std::vector<std::unique_ptr<Ball>> balls;
        addBalls(*display, balls, whole, 16, 0, 0);
        int shift = 0;
        if (outcome == Outcome::done)
            outcome = run(*display, frames, dir, "overlay", shots, [&](int now) {
                // Every few frames the other program scrolls its pattern.
                if (now / 4 != shift) {
                    shift = now / 4;
                    painter->MoveTo(-64 + shift % 64, -64 + (shift / 2) % 64);
                }
            });
        display->Stop();
        display->Report("overlay", whole);
        shown += display->Frames();
        close(display);
        close(painter);
    }
    printf("display-demo: %d pictures written, %d frames shown, %ld library lines logged in %s\n",
           gWritten, shown, log.Lines(), log.Path().c_str());
    return outcome == Outcome::noFrames ? 1 : 0;
}
