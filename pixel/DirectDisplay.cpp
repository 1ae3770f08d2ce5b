#include "pixel/DirectDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pixel/Bitmap.h"
#include "pixel/DirectPixelContext.h"
#include "pixel/DisplayComponent.h"
#include "pixel/LinedRegion.h"
#include "pixel/detail/RegionOps.h"
#include "pixel/detail/RegionWalk.h"
#include "platform/app/Application.h"
#include "platform/interface/Screen.h"
#include "platform/support/Autolock.h"
#include "platform/support/LockOrder.h"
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

bool usableFrame(const BRect& r) {
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
           std::isfinite(r.bottom) && r.IsValid();
}

// Where the backdrop does not reach, the background is white, as without a backdrop.
bool backdropCovers(PixelContext& backdrop, const PixelContext& map) {
    const Point b = backdrop.Size(), m = detail::windowSize(map);
    return b.x >= m.x && b.y >= m.y;
}

// Paints the region white; the foreground colour that the components left in map stays.
void paintWhite(PixelContext& map, const LinedRegion& region) {
    if (!detail::readyToDraw(map)) return;
    detail::fillRegion(map, region, detail::colourRunOf(map, PixelContext::white));
}

// The background under the region: the backdrop's pixel of the same window position where it
// has one, white elsewhere.
void restoreBackground(PixelContext& map, PixelContext& backdrop, const LinedRegion& region) {
    if (!backdropCovers(backdrop, map) && region.Size() == detail::windowSize(map))
        paintWhite(map, region);
    map.CopyLinedRegion(backdrop, region);
}

// A new base map: the backdrop where it reaches, white elsewhere.
void seedBaseMap(PixelContext& map, PixelContext& backdrop) {
    if (!backdropCovers(backdrop, map)) {
        map.SetColors(PixelContext::white, PixelContext::black);
        const Point m = detail::windowSize(map);
        map.FillRect(Point(0, 0), Point(m.x - 1, m.y - 1));
    }
    map.CopyRect(Point(0, 0), Point(0, 0), map.Size(), &backdrop);
}

// Rectangles (screen coordinates) that cover the union of two regions of a window at (dx, dy):
// spans that overlap from one line to the next grow one rectangle, so that each moving
// component gives about one. At most kMaxDirectChanges; beyond that a span joins the
// rectangle nearest to it. open is scratch memory.
void changedAreas(const LinedRegion& a, const LinedRegion& b, int32 dx, int32 dy,
                  std::vector<clipping_rect>& out, std::vector<clipping_rect>& open) {
    constexpr size_t kMost = kuv::platform::kMaxDirectChanges;
    out.clear();
    open.clear();
    const long lines = static_cast<long>(std::min(a.Size().y, b.Size().y));
    // The rectangle of list whose columns come nearest to [from, to] (0: they overlap or touch).
    auto nearest = [](std::vector<clipping_rect>& list, int32 from, int32 to, int64& distance) {
        clipping_rect* best = nullptr;
        distance = INT64_MAX;
        for (clipping_rect& r : list) {
            const int64 gap = std::max<int64>(
                0, std::max<int64>(int64(r.left) - to - 1, int64(from) - r.right - 1));
            if (gap < distance) best = &r, distance = gap;
            if (gap == 0) break;
        }
        return best;
    };
    auto add = [&](int32 y, int32 from, int32 to) {
        int64 distance;
        clipping_rect* r = nearest(open, from, to, distance);
        if (distance > 0 && open.size() + out.size() < kMost) {
            open.push_back(clipping_rect{from, y, to, y});
            return;
        }
        if (r == nullptr) r = nearest(out, from, to, distance);
        r->left = std::min(r->left, from);
        r->right = std::max(r->right, to);
        r->bottom = std::max(r->bottom, y);
    };
    for (long y = 0; y < lines; ++y) {
        for (const LinedRegion* region : {&a, &b})
            for (const LNode* n = region->FirstInLine(y); n != nullptr; n = n->Next())
                if (n->to >= n->from) add(int32(y), n->from, n->to);
        // Rectangles that did not grow on this line are done.
        for (size_t i = 0; i < open.size();) {
            if (open[i].bottom < y) {
                out.push_back(open[i]);
                open[i] = open.back();
                open.pop_back();
            } else {
                ++i;
            }
        }
    }
    out.insert(out.end(), open.begin(), open.end());
    for (clipping_rect& r : out) r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
}

} // namespace

DirectDisplay::DirectDisplay(const char* title, BRect frame, window_type type, unsigned long flags)
    : BDirectWindow(frame, title, type, static_cast<uint32>(flags), 0), Timed(), context(nullptr),
      basemap(nullptr), backdrop(nullptr), regions{nullptr, nullptr}, current(0), overlay(false),
      prefs(nullptr), fSceneLock("DirectDisplay scene") {
    SetLockRank(fSceneLock, kuv::platform::kLockDisplayScene);
    fChanged.reserve(kuv::platform::kMaxDirectChanges);
    fOpenAreas.reserve(kuv::platform::kMaxDirectChanges);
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
        fDirect = new DirectPixelContext();
        context = fDirect;
        return;
    }
    kuv::detail::Print("window mode not supported, bad!\n");
    context = new Bitmap(Bounds(), B_RGBA32, false, true);
}

color_space DirectDisplay::screenSpace() {
    BAutolock screen(context);
    if (context->pixel_valid) return context->pixel_type;
    return BScreen(B_MAIN_SCREEN_ID).ColorSpace();
}

bool DirectDisplay::screenSize(Point& size) {
    BAutolock screen(context);
    if (!context->pixel_valid) return false;
    size = detail::windowSize(*context);
    return true;
}

// The analysis cannot see that fDirect, when set, is context itself.
bool DirectDisplay::lockScreen() KUV_NO_THREAD_SAFETY_ANALYSIS {
    if (fDirect != nullptr) return fDirect->LockPixels(false);
    context->Lock();
    if (context->pixel_valid) return true;
    context->Unlock();
    return false;
}

void DirectDisplay::unlockScreen(bool wrote) KUV_NO_THREAD_SAFETY_ANALYSIS {
    if (fDirect == nullptr) {
        context->Unlock();
    } else if (wrote) {
        fDirect->UnlockPixels();
    } else {
        fDirect->UnlockPixels(nullptr, 0);
    }
}

void DirectDisplay::unlockScreen(const LinedRegion& now,
                                 const LinedRegion& before) KUV_NO_THREAD_SAFETY_ANALYSIS {
    if (fDirect == nullptr) {
        context->Unlock();
        return;
    }
    if (!fDirect->ChangesWatched()) {
        fDirect->UnlockPixels(nullptr, 0);
        return;
    }
    changedAreas(now, before, fDirect->window_bounds.left, fDirect->window_bounds.top, fChanged,
                 fOpenAreas);
    fDirect->UnlockPixels(fChanged.data(), static_cast<int32>(fChanged.size()));
}

void DirectDisplay::setBackdropMap(PixelContext* map, bool resize) {
    if (map == nullptr) {
        kuv::detail::Print("setBackdropMap(): no map, or the current backdrop: refused\n");
        return;
    }
    const color_space space = screenSpace();
    Point size;
    Lock();
    {
        BAutolock scene(fSceneLock);
        if (map == backdrop) {
            kuv::detail::Print("setBackdropMap(): no map, or the current backdrop: refused\n");
            scene.Unlock();
            Unlock();
            return;
        }
        ++fSceneChanges;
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
    }
    Unlock();
    if (!resize) return;
    // Before the first connection the window's own size stands for the surface's.
    Point screen;
    if (!screenSize(screen)) screen = Point(Bounds().Width() + 1, Bounds().Height() + 1);
    if (screen != size && size.x > 0 && size.y > 0) ResizeTo(size.x - 1, size.y - 1);
}

void DirectDisplay::SetOverlayScreen(bool on) {
    if (fDirect != nullptr) fDirect->fakeFullscreen(on);
    Lock();
    {
        BAutolock scene(fSceneLock);
        ++fSceneChanges;
        finalUndraw();
        delete backdrop;
        backdrop = nullptr;
        Point s;
        if (on) {
            BAutolock screen(context);
            if (context->AssertPixelInfo()) s = context->Size();
        }
        if (s.x > 0 && s.y > 0)
            backdrop = new Bitmap(BRect(1, 1, s.x, s.y), screenSpace(), false, true);
        // Under both locks, with the backdrop: a cycle reads the mode and its backdrop together.
        overlay = on;
    }
    Unlock();
}

void DirectDisplay::addDisplayComponent(DisplayComponent& component) {
    BAutolock scene(fSceneLock);
    components.push_back(&component);
}

void DirectDisplay::removeDisplayComponent(DisplayComponent& component) {
    BAutolock scene(fSceneLock);
    components.erase(std::remove(components.begin(), components.end(), &component),
                     components.end());
}

void DirectDisplay::undrawRegion(const LinedRegion& region) {
    restoreBackground(*context, *backdrop, region);
}

void DirectDisplay::finalUndraw() {
    BAutolock scene(fSceneLock);
    if (backdrop == nullptr || regions[0] == nullptr || regions[1] == nullptr) return;
    if (!lockScreen()) return;
    // The region copy reads the backdrop by window position, wherever the window lies.
    undrawRegion(*regions[current]);
    undrawRegion(*regions[1 - current]);
    unlockScreen(true);
}

// Read without the scene lock: a caller on the timer thread holds it already, and one with
// the timer stopped needs none.
PixelContext* DirectDisplay::getBaseMap() KUV_NO_THREAD_SAFETY_ANALYSIS {
    return basemap;
}

PixelContext* DirectDisplay::getContext() {
    return context;
}

void DirectDisplay::DirectConnected(direct_buffer_info* info) {
    allocContext();
    if (fDirect != nullptr) fDirect->DirectConnected(info);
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
    if (fDirect != nullptr) fDirect->AbandonWait();
}

bool DirectDisplay::lockWindowForCycle() KUV_NO_THREAD_SAFETY_ANALYSIS {
    while (LockWithTimeout(kWindowLockSlice) != B_OK)
        if (quit) return false;
    return true;
}

// One frame, step by step; the numbers are those of the cycle's list in DirectDisplay.h.
void DirectDisplay::Cycle() {
    if (!awaitScreen()) return; // 1
    advanceComponents();        // 2
    CycleFrame frame;
    if (!prepareBaseMap(frame)) return; // 3-7
    composeFrame(frame);                // 8-16
    showFrame(frame);                   // 17-19
}

bool DirectDisplay::awaitScreen() {
    // Waits for the connection (abandoned by Stop()); the wait lets the surface's lock go, so
    // that the connection thread can change the description it guards.
    if (context == nullptr) return false;
    BAutolock screen(context);
    return context->AssertPixelInfo();
}

void DirectDisplay::advanceComponents() {
    BAutolock scene(fSceneLock);
    for (DisplayComponent* c : components) c->Advance();
}

bool DirectDisplay::prepareBaseMap(CycleFrame& frame) {
    if (!lockWindowForCycle()) return false;
    bool ready;
    {
        BAutolock scene(fSceneLock);
        ready = replaceBaseMap(frame);
    }
    Unlock();
    return ready;
}

bool DirectDisplay::replaceBaseMap(CycleFrame& frame) {
    // The mode and the backdrop are read once here, and the rest of the cycle keeps to what it
    // read; a switch meanwhile is seen at step 17 by the count.
    frame.overlay = overlay;
    frame.sceneChanges = fSceneChanges;
    if (!screenSize(frame.size)) return false; // disconnected meanwhile: the next cycle waits
    const Point s = frame.size;
    if (basemap != nullptr && basemap->Size() != s) {
        delete basemap;
        basemap = nullptr;
    }
    if (basemap == nullptr && s.x < kBaseMapLimit && s.y < kBaseMapLimit) {
        basemap = new Bitmap(BRect(0, 0, s.x - 1, s.y - 1), screenSpace(), false, true);
        seedNewBaseMap(frame);
        const Point b = basemap->Size();
        kuv::detail::Print("DisplayWindow::Cycle(): new basemap (%f/%f) is (%f/%f)\n", s.x, s.y,
                           b.x, b.y);
    }
    return basemap != nullptr;
}

void DirectDisplay::seedNewBaseMap(const CycleFrame& frame) {
    if (backdrop == nullptr) {
        // White, the background the cycle restores: cleared bytes would show black wherever a
        // component's area reaches past what it draws, until a later cycle whitens it.
        basemap->SetColor(PixelContext::white);
        const Point s = basemap->Size();
        basemap->FillRect(Point(0, 0), Point(s.x - 1, s.y - 1));
        return;
    }
    seedBaseMap(*basemap, *backdrop);
    if (frame.overlay || !lockScreen()) return;
    context->CopyRect(Point(0, 0), Point(0, 0), basemap->Size(), basemap);
    unlockScreen(true);
}

void DirectDisplay::composeFrame(const CycleFrame& frame) {
    BAutolock scene(fSceneLock);
    makeRegions(frame.size);
    LinedRegion& now = *regions[current];
    LinedRegion& before = *regions[1 - current];
    if (backdrop == nullptr) whitenPrevious(before);
    now.Reset(frame.size);
    lockComponents();
    collectAreas(now);
    restoreUnderPrevious(frame, before, now);
    drawComponents();
    unlockComponents();
}

void DirectDisplay::makeRegions(Point size) {
    for (LinedRegion*& r : regions)
        if (r == nullptr) r = new LinedRegion(size, kRegionArgument);
}

void DirectDisplay::whitenPrevious(const LinedRegion& before) {
    basemap->SetColors(PixelContext::white, PixelContext::black);
    basemap->SetLinedRegion(before);
}

// The components' locks are taken here and given back in unlockComponents, which the analysis
// does not follow.
void DirectDisplay::lockComponents() KUV_NO_THREAD_SAFETY_ANALYSIS {
    for (DisplayComponent* c : components) c->Lock();
}

void DirectDisplay::collectAreas(LinedRegion& now) {
    for (DisplayComponent* c : components) c->AddToRegion(&now);
    now.Monochromize();
}

void DirectDisplay::restoreUnderPrevious(const CycleFrame& frame, const LinedRegion& before,
                                         const LinedRegion& now) {
    if (backdrop == nullptr) return; // whitenPrevious has done it
    if (!frame.overlay) {
        restoreBackground(*basemap, *backdrop, before);
        return;
    }
    // Reads the screen (what other programs drew meanwhile) and writes nothing there.
    if (!lockScreen()) return;
    context->CopyLinedRegionOverlay_PrepareBasemap(*backdrop, *basemap, before, now);
    unlockScreen(false);
}

void DirectDisplay::drawComponents() {
    for (DisplayComponent* c : components) c->Draw(basemap);
}

void DirectDisplay::unlockComponents() KUV_NO_THREAD_SAFETY_ANALYSIS {
    for (DisplayComponent* c : components) c->Unlock();
}

void DirectDisplay::showFrame(const CycleFrame& frame) {
    // Quitting: the frame is dropped, the screen keeps the last one.
    if (!lockWindowForCycle()) return;
    {
        BAutolock scene(fSceneLock);
        // A mode or backdrop switched since the frame was begun: it is not shown, and the next
        // cycle starts over from the new state.
        if (fSceneChanges == frame.sceneChanges) {
            copyToScreen(frame);
            current = 1 - current;
        }
    }
    Unlock();
}

void DirectDisplay::copyToScreen(const CycleFrame& frame) {
    // A screen that went away since the base map was made gets nothing.
    if (!lockScreen()) return;
    const LinedRegion& now = *regions[current];
    const LinedRegion& before = *regions[1 - current];
    if (frame.overlay && backdrop != nullptr)
        context->CopyLinedRegionOverlay_Commit(*backdrop, *basemap, before, now);
    else
        context->CopyLinedRegionUpdating(*basemap, now, before);
    unlockScreen(now, before);
}

} // namespace pixel
} // namespace kuv
