#include "pixel/DirectDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "pixel/Bitmap.h"
#include "pixel/DirectPixelContext.h"
#include "pixel/DisplayComponent.h"
#include "pixel/LinedRegion.h"
#include "platform/app/Application.h"
#include "platform/interface/Screen.h"
#include "platform/support/Messages.h"
#include "prefs/Preference.h"

namespace kuv {
namespace pixel {

namespace {

constexpr float kBaseMapLimit = 4096.0f;
constexpr long kRegionArgument = 32;
constexpr size_t kPrefIdLength = 256;
// How long the cycle waits for the window lock before it looks whether it is being stopped.
constexpr bigtime_t kWindowLockSlice = 10000;

// Takes a BLocker for the scope (the platform has no autolock of its own).
class Hold {
public:
    explicit Hold(BLocker& lock) : fLock(lock) { fLock.Lock(); }
    ~Hold() { fLock.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    BLocker& fLock;
};

bool usableFrame(const BRect& r) {
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
           std::isfinite(r.bottom) && r.IsValid();
}

// The drawing area's size of a surface already valid (Size() would validate it again, which
// for the screen surface can mean a wait).
Point areaOf(const PixelContext& c) {
    return Point(static_cast<float>(c.window_bounds.right - c.window_bounds.left),
                 static_cast<float>(c.window_bounds.bottom - c.window_bounds.top));
}

// Where the backdrop does not reach, the background is white, as without a backdrop.
bool backdropCovers(PixelContext& backdrop, const PixelContext& map) {
    const Point b = backdrop.Size(), m = areaOf(map);
    return b.x >= m.x && b.y >= m.y;
}

// Paints the region white, keeping the foreground encodings that the components left in map.
void paintWhite(PixelContext& map, const LinedRegion& region) {
    const rgba fg = map.fg_color;
    const uint16 fg16 = map.fg_color16;
    const uint32 fg16x2 = map.fg_color16x2, fgIndex4 = map.fg_index4;
    const uint8 fgIndex = map.fg_index;
    map.SetColor(PixelContext::white);
    map.SetLinedRegion(region);
    map.fg_color = fg, map.fg_color16 = fg16, map.fg_color16x2 = fg16x2;
    map.fg_index = fgIndex, map.fg_index4 = fgIndex4;
}

// The background under the region: the backdrop's pixel of the same window position where it
// has one, white elsewhere.
void restoreBackground(PixelContext& map, PixelContext& backdrop, const LinedRegion& region) {
    if (!backdropCovers(backdrop, map) && region.Size() == areaOf(map)) paintWhite(map, region);
    map.CopyLinedRegion(backdrop, region);
}

// A new base map: the backdrop where it reaches, white elsewhere.
void seedBaseMap(PixelContext& map, PixelContext& backdrop) {
    if (!backdropCovers(backdrop, map)) {
        map.SetColors(PixelContext::white, PixelContext::black);
        const Point m = areaOf(map);
        map.FillRect(Point(0, 0), Point(m.x - 1, m.y - 1));
    }
    map.CopyRect(Point(0, 0), Point(0, 0), map.Size(), &backdrop);
}

} // namespace

DirectDisplay::DirectDisplay(const char* title, BRect frame, window_type type, unsigned long flags)
    : BDirectWindow(frame, title, type, static_cast<uint32>(flags), 0), Timed(), context(nullptr),
      basemap(nullptr), backdrop(nullptr), regions{nullptr, nullptr}, current(0), overlay(false),
      prefs(nullptr), fSceneLock("DirectDisplay scene") {
    // The id is the application's signature followed by the title, cut to its buffer.
    char id[kPrefIdLength];
    app_info info{};
    const char* signature = "";
    if (be_app != nullptr && be_app->GetAppInfo(&info) == B_OK) signature = info.signature;
    snprintf(id, sizeof id, "%s%s", signature, title != nullptr ? title : "");
    prefs = new Preference(id);
    prefs->Load();
    BRect stored;
    // A damaged record must not give the window a frame it cannot have.
    if (prefs->FindRect("win_frame", &stored) == B_OK && usableFrame(stored)) {
        MoveTo(stored.left, stored.top);
        ResizeTo(stored.Width(), stored.Height());
    }
    allocContext();
}

DirectDisplay::~DirectDisplay() {
    // The timer first: nothing below may run under a cycle.
    Stop();
    Hide();
    Sync();
    if (prefs->ReplaceRect("win_frame", Frame()) != B_OK) prefs->AddRect("win_frame", Frame());
    prefs->Save();
    delete prefs;
    prefs = nullptr;
    components.clear();
    // Released after the thread has stopped and the window is disconnected.
    delete regions[0];
    delete regions[1];
    delete backdrop;
    delete basemap;
    delete context;
}

void DirectDisplay::allocContext() {
    if (context != nullptr) return;
    if (BDirectWindow::SupportsWindowMode(B_MAIN_SCREEN_ID)) {
        context = new DirectPixelContext();
        return;
    }
    kuv::detail::Print("window mode not supported, bad!\n");
    context = new Bitmap(Bounds(), B_RGBA32, false, true);
}

color_space DirectDisplay::screenSpace() {
    Hold screen(*context);
    if (context->pixel_valid) return context->pixel_type;
    return BScreen(B_MAIN_SCREEN_ID).ColorSpace();
}

bool DirectDisplay::screenSize(Point& size) {
    Hold screen(*context);
    if (!context->pixel_valid) return false;
    size = Point(static_cast<float>(context->window_bounds.right - context->window_bounds.left),
                 static_cast<float>(context->window_bounds.bottom - context->window_bounds.top));
    return true;
}

void DirectDisplay::setBackdropMap(PixelContext* map, bool resize) {
    if (map == nullptr || map == backdrop) {
        kuv::detail::Print("setBackdropMap(): no map, or the current backdrop: refused\n");
        return;
    }
    const color_space space = screenSpace();
    Point size;
    {
        Lock();
        Hold scene(fSceneLock);
        delete backdrop;
        backdrop = nullptr;
        if (map->pixel_type == space) {
            backdrop = map;
        } else {
            kuv::detail::Print("backdrop map has wrong ColorSpace, copying, disposing of old\n");
            Bitmap* copy = new Bitmap(BRect(1, 1, map->pixel_w, map->pixel_h), space, false, true);
            copy->CopyRect(Point(0, 0), Point(0, 0), copy->Size(), map);
            delete map;
            backdrop = copy;
        }
        size = backdrop->Size();
        Unlock();
    }
    if (!resize) return;
    // Before the first connection the window's own size stands for the surface's.
    Point screen;
    if (!screenSize(screen)) screen = Point(Bounds().Width() + 1, Bounds().Height() + 1);
    if (screen != size && size.x > 0 && size.y > 0) ResizeTo(size.x - 1, size.y - 1);
}

void DirectDisplay::SetOverlayScreen(bool on) {
    if (auto* direct = dynamic_cast<DirectPixelContext*>(context)) direct->fakeFullscreen(on);
    Lock();
    {
        Hold scene(fSceneLock);
        finalUndraw();
        delete backdrop;
        backdrop = nullptr;
        Point s;
        if (on) {
            Hold screen(*context);
            if (context->AssertPixelInfo()) s = context->Size();
        }
        if (s.x > 0 && s.y > 0)
            backdrop = new Bitmap(BRect(1, 1, s.x, s.y), screenSpace(), false, true);
    }
    Unlock();
    overlay = on;
}

void DirectDisplay::addDisplayComponent(DisplayComponent& component) {
    Hold scene(fSceneLock);
    components.push_back(&component);
}

void DirectDisplay::removeDisplayComponent(DisplayComponent& component) {
    Hold scene(fSceneLock);
    components.erase(std::remove(components.begin(), components.end(), &component),
                     components.end());
}

void DirectDisplay::undrawRegion(const LinedRegion& region) {
    restoreBackground(*context, *backdrop, region);
}

void DirectDisplay::finalUndraw() {
    Hold scene(fSceneLock);
    if (backdrop == nullptr || regions[0] == nullptr || regions[1] == nullptr) return;
    Hold screen(*context);
    if (!context->pixel_valid) return;
    // The region copy reads the backdrop by window position, wherever the window lies.
    undrawRegion(*regions[current]);
    undrawRegion(*regions[1 - current]);
}

PixelContext* DirectDisplay::getBaseMap() {
    return basemap;
}

PixelContext* DirectDisplay::getContext() {
    return context;
}

void DirectDisplay::DirectConnected(direct_buffer_info* info) {
    allocContext();
    if (auto* direct = dynamic_cast<DirectPixelContext*>(context)) direct->DirectConnected(info);
}

void DirectDisplay::MessageReceived(BMessage* message) {
    BDirectWindow::MessageReceived(message);
}

void DirectDisplay::FrameResized(float, float) {
    BMessageQueue* queue = MessageQueue();
    queue->Lock();
    while (BMessage* resized = queue->FindMessage(B_WINDOW_RESIZED, 0)) {
        queue->RemoveMessage(resized);
        delete resized;
    }
    queue->Unlock();
}

bool DirectDisplay::QuitRequested() {
    Stop();
    BWindow::QuitRequested();
    if (be_app != nullptr) be_app->PostMessage(B_QUIT_REQUESTED);
    return true;
}

void DirectDisplay::StopRequested() {
    if (auto* direct = dynamic_cast<DirectPixelContext*>(context)) direct->AbandonWait();
}

bool DirectDisplay::lockWindowForCycle() {
    while (LockWithTimeout(kWindowLockSlice) != B_OK)
        if (quit) return false;
    return true;
}

void DirectDisplay::Cycle() {
    // 1: waits for the connection (abandoned by Stop()); the wait lets the surface's lock go,
    // so that the connection thread can change the description it guards.
    if (context == nullptr) return;
    {
        Hold screen(*context);
        if (!context->AssertPixelInfo()) return;
    }
    {
        Hold scene(fSceneLock);
        for (DisplayComponent* c : components) c->Advance();
    }

    Point s;
    if (!lockWindowForCycle()) return;
    if (!screenSize(s)) { // disconnected meanwhile: the next cycle waits for it
        Unlock();
        return;
    }
    if (basemap != nullptr && basemap->Size() != s) {
        delete basemap;
        basemap = nullptr;
    }
    // The backdrop changes only under both the window and the scene lock: either suffices here.
    if (basemap == nullptr && s.x < kBaseMapLimit && s.y < kBaseMapLimit) {
        basemap = new Bitmap(BRect(0, 0, s.x - 1, s.y - 1), screenSpace(), false, true);
        if (backdrop == nullptr) {
            basemap->Clear();
        } else {
            seedBaseMap(*basemap, *backdrop);
            if (!overlay) {
                Hold screen(*context);
                if (context->pixel_valid)
                    context->CopyRect(Point(0, 0), Point(0, 0), basemap->Size(), basemap);
            }
        }
        const Point b = basemap->Size();
        kuv::detail::Print("DisplayWindow::Cycle(): new basemap (%f/%f) is (%f/%f)\n", s.x, s.y,
                           b.x, b.y);
    }
    Unlock();
    if (basemap == nullptr) return;

    {
        Hold scene(fSceneLock);
        for (LinedRegion*& r : regions)
            if (r == nullptr) r = new LinedRegion(s, kRegionArgument);
        LinedRegion& now = *regions[current];
        LinedRegion& before = *regions[1 - current];
        if (backdrop == nullptr) {
            basemap->SetColors(PixelContext::white, PixelContext::black);
            basemap->SetLinedRegion(before);
        }
        now.Reset(s);
        for (DisplayComponent* c : components) c->Lock();
        for (DisplayComponent* c : components) c->AddToRegion(&now);
        now.Monochromize();
        if (overlay && backdrop != nullptr) {
            Hold screen(*context);
            if (context->pixel_valid)
                context->CopyLinedRegionOverlay_PrepareBasemap(*backdrop, *basemap, before, now);
        } else if (backdrop != nullptr) {
            restoreBackground(*basemap, *backdrop, before);
        }
        for (DisplayComponent* c : components) c->Draw(basemap);
        for (DisplayComponent* c : components) c->Unlock();
    }

    // Quitting: the frame is dropped, the screen keeps the last one.
    if (!lockWindowForCycle()) return;
    {
        Hold screen(*context);
        // A screen that went away or changed size since the base map was made gets nothing.
        if (context->pixel_valid) {
            LinedRegion& now = *regions[current];
            LinedRegion& before = *regions[1 - current];
            if (overlay && backdrop != nullptr)
                context->CopyLinedRegionOverlay_Commit(*backdrop, *basemap, before, now);
            else
                context->CopyLinedRegionUpdating(*basemap, now, before);
        }
    }
    Unlock();
    current = 1 - current;
}

} // namespace pixel
} // namespace kuv
