// The SDL2 presenter. SDL2 only: the SDL 1.2 headers on the library's include path must never
// meet these in one file, hence the SDL2/ prefix.
//
// SDL2 is loaded when a presenter is asked for, not linked: linked, it would bring its audio,
// X11 and D-Bus libraries into every program that uses this library.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/kernel/OS.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"
#include "platform/server/detail/Presenter.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace platform {

namespace {

constexpr bigtime_t kFramePeriod = 1000000 / 60;

// clang-format off
#define KUV_SDL_FUNCTIONS(X)                                                                       \
    X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_WasInit) X(SDL_Quit)            \
    X(SDL_GetError) X(SDL_GetCurrentVideoDriver) X(SDL_GetDisplayUsableBounds)                     \
    X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_CreateRenderer) X(SDL_DestroyRenderer)          \
    X(SDL_CreateTexture) X(SDL_DestroyTexture) X(SDL_SetTextureBlendMode)                          \
    X(SDL_RenderSetLogicalSize) X(SDL_PollEvent) X(SDL_UpdateTexture) X(SDL_SetRenderDrawColor)    \
    X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderPresent)
// clang-format on

// The SDL2 functions the presenter calls, from the library loaded once for the process (never
// unloaded: SDL may leave handlers and threads of its own behind).
struct Sdl {
#define KUV_SDL_POINTER(name) decltype(&::name) name = nullptr;
    KUV_SDL_FUNCTIONS(KUV_SDL_POINTER)
#undef KUV_SDL_POINTER
    std::string error; // why loading failed; empty when loaded

    static const Sdl& get() {
        static const Sdl sdl = load();
        return sdl;
    }

private:
    static Sdl load() {
        Sdl s;
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            s.error = e != nullptr ? e : "libSDL2-2.0.so.0 cannot be loaded";
            return s;
        }
#define KUV_SDL_LOOKUP(name)                                                                       \
    s.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                               \
    if (s.name == nullptr && s.error.empty()) s.error = "libSDL2 has no " #name;
        KUV_SDL_FUNCTIONS(KUV_SDL_LOOKUP)
#undef KUV_SDL_LOOKUP
        return s;
    }
};

// Threads: the constructor and destructor run on the application's thread, everything SDL on
// the presenter's own thread. quit is an atomic; the start-up report is guarded by reportLock.
class SdlPresenter : public Presenter {
public:
    explicit SdlPresenter(std::function<void()> onClose) : onClose(std::move(onClose)) {}

    ~SdlPresenter() override {
        quit = true;
        if (thread.joinable()) thread.join();
    }

    // Starts the thread and waits until it has opened the window (true) or given up.
    bool start() {
        thread = std::thread([this] {
#if defined(__SANITIZE_ADDRESS__)
            // SDL and the libraries it loads (D-Bus, X extensions) keep some memory until the
            // process ends, some of it in libraries unloaded by then; not this library's leaks.
            __lsan_disable();
#endif
            run();
#if defined(__SANITIZE_ADDRESS__)
            __lsan_enable();
#endif
        });
        std::unique_lock<std::mutex> guard(reportLock);
        reported.wait(guard, [this] { return state != 0; });
        return state > 0;
    }

private:
    void report(int result, const char* why) {
        if (why != nullptr)
            kuv::detail::PrintError("KUV_PRESENT=sdl: the screen cannot be shown: %s\n", why);
        std::lock_guard<std::mutex> guard(reportLock);
        state = result;
        reported.notify_all();
    }

    void run() {
        ScreenServer& screen = ScreenServer::Get();
        if (!screen.HasFrameBuffer()) {
            report(-1, "there is no frame buffer");
            return;
        }
        const Sdl& sdl = Sdl::get();
        if (!sdl.error.empty()) {
            report(-1, sdl.error.c_str());
            return;
        }
        // The host program keeps its own signal handling.
        sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Subsystem counts are shared with anything else in the process that uses SDL2.
        if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            report(-1, sdl.SDL_GetError());
            return;
        }
        // SDL falls back to drivers that show nothing; only take them when asked for by name.
        const char* driver = sdl.SDL_GetCurrentVideoDriver();
        const char* wanted = std::getenv("SDL_VIDEODRIVER");
        if (driver != nullptr &&
            (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
            (wanted == nullptr || std::strcmp(wanted, driver) != 0)) {
            sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
            report(-1, "there is no display to show it on");
            return;
        }
        const int w = screen.Width(), h = screen.Height();
        int winW = w, winH = h;
        SDL_Rect usable;
        if (sdl.SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
            (w > usable.w || h > usable.h)) {
            const double scale = std::min(double(usable.w) / w, double(usable.h) / h);
            winW = std::max(1, int(w * scale));
            winH = std::max(1, int(h * scale));
        }
        SDL_Window* window =
            sdl.SDL_CreateWindow("KuvPixel screen", SDL_WINDOWPOS_UNDEFINED,
                                 SDL_WINDOWPOS_UNDEFINED, winW, winH, SDL_WINDOW_RESIZABLE);
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        // Copying one picture 60 times a second needs no GL: SDL's own renderer over the
        // window's surface, which also keeps the GL drivers' threads out of the process.
        if (window != nullptr) renderer = sdl.SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (renderer != nullptr) {
            // 32-bit words 0xffRRGGBB (ScreenServer::ReadRects): in memory blue, green, red,
            // alpha, as a 32-bit frame buffer stores its pixels.
            texture = sdl.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                            SDL_TEXTUREACCESS_STREAMING, w, h);
        }
        if (texture == nullptr) {
            report(-1, sdl.SDL_GetError());
        } else {
            sdl.SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
            sdl.SDL_RenderSetLogicalSize(renderer, w, h);
            report(1, nullptr);
            loop(screen, renderer, texture);
        }
        if (texture != nullptr) sdl.SDL_DestroyTexture(texture);
        if (renderer != nullptr) sdl.SDL_DestroyRenderer(renderer);
        if (window != nullptr) sdl.SDL_DestroyWindow(window);
        sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // Last user of SDL in the process: let it free its global state too.
        if (sdl.SDL_WasInit(SDL_INIT_EVERYTHING) == 0) sdl.SDL_Quit();
    }

    // Uploads only what changed on the screen since the last frame; an idle screen is neither
    // read nor shown again (unless the desktop asks the window to be drawn again).
    void loop(ScreenServer& screen, SDL_Renderer* renderer, SDL_Texture* texture) {
        const Sdl& sdl = Sdl::get();
        FrameBuffer& buffer = screen.Buffer();
        buffer.Watch(true); // the first frame takes the whole screen
        std::vector<clipping_rect> changed;
        std::vector<uint32> words;
        bool redraw = true;
        bigtime_t next = system_time();
        while (!quit) {
            SDL_Event e;
            while (sdl.SDL_PollEvent(&e)) {
                if (e.type != SDL_WINDOWEVENT) continue;
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) onClose();
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    e.window.event == SDL_WINDOWEVENT_SHOWN ||
                    e.window.event == SDL_WINDOWEVENT_RESTORED)
                    redraw = true;
            }
            if (buffer.TakeChanges(&changed)) {
                // One read of all the pieces: they come from one moment of the screen.
                screen.ReadRects(changed, &words);
                const uint32* p = words.data();
                for (const clipping_rect& r : changed) {
                    const SDL_Rect area{r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
                    sdl.SDL_UpdateTexture(texture, &area, p, area.w * 4);
                    p += size_t(area.w) * area.h;
                }
                redraw = true;
            }
            if (redraw) {
                sdl.SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
                sdl.SDL_RenderClear(renderer);
                sdl.SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                sdl.SDL_RenderPresent(renderer);
                redraw = false;
            }
            // A fixed rate; a late frame is followed by the next one at once, without catching up.
            next += kFramePeriod;
            const bigtime_t now = system_time();
            if (next < now) next = now;
            snooze(next - now);
        }
        buffer.Watch(false);
    }

    std::function<void()> onClose;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::mutex reportLock;
    std::condition_variable reported;
    int state = 0; // 1 opened, -1 failed; guarded by reportLock
};

} // namespace

std::unique_ptr<Presenter> StartSdlPresenter(std::function<void()> onClose) {
    auto p = std::make_unique<SdlPresenter>(std::move(onClose));
    if (!p->start()) return nullptr;
    return p;
}

} // namespace platform
} // namespace kuv
