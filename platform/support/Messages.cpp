#include "platform/support/Messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kuv {
namespace {

enum class Route { streams, allOut, allErr, off };

struct Router {
    std::mutex lock; // one message at a time, so that lines never interleave
    bool envRead = false;
    Route envRoute = Route::streams;
    MessageSink sink = nullptr;
    void* context = nullptr;
    bool silenced = false;
};

// Never destroyed: lines printed by other objects' destructors at exit still find it.
Router& router() {
    static Router* r = new Router;
    return *r;
}

// Set while this thread runs the sink: a line the sink itself prints goes to the default streams
// instead of back into the sink (and into the router's lock, which this thread holds).
thread_local bool inSink = false;

Route routeFromEnvironment() {
    const char* v = std::getenv("KUV_MESSAGES");
    if (v == nullptr) return Route::streams;
    if (std::strcmp(v, "stdout") == 0) return Route::allOut;
    if (std::strcmp(v, "stderr") == 0) return Route::allErr;
    if (std::strcmp(v, "off") == 0) return Route::off;
    // Empty is as unset; anything else is a typo worth one line, which goes where the default
    // sends the platform's lines.
    if (v[0] != '\0') {
        char line[160];
        int n = std::snprintf(line, sizeof line,
                              "KUV_MESSAGES \"%.40s\" is not one of stdout, stderr, off: the "
                              "default streams are used\n",
                              v);
        if (n > 0) {
            std::fwrite(line, 1, std::strlen(line), stderr);
            std::fflush(stderr);
        }
    }
    return Route::streams;
}

void writeTo(FILE* f, const char* text, size_t n) {
    std::fwrite(text, 1, n, f);
    std::fflush(f);
}

void route(MessageStream stream, const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::vector<char> large; // only for the rare line longer than the stack buffer
    const char* text = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        large.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);

    if (inSink) {
        writeTo(stream == MessageStream::out ? stdout : stderr, text, static_cast<size_t>(n));
        return;
    }
    Router& r = router();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.envRead) {
        r.envRoute = routeFromEnvironment();
        r.envRead = true;
    }
    if (r.silenced) return;
    if (r.sink != nullptr) {
        struct Inside {
            Inside() { inSink = true; }
            ~Inside() { inSink = false; }
        } inside;
        r.sink(stream, text, r.context);
        return;
    }
    switch (r.envRoute) {
    case Route::off:
        return;
    case Route::allOut:
        writeTo(stdout, text, static_cast<size_t>(n));
        return;
    case Route::allErr:
        writeTo(stderr, text, static_cast<size_t>(n));
        return;
    case Route::streams:
        writeTo(stream == MessageStream::out ? stdout : stderr, text, static_cast<size_t>(n));
        return;
    }
}

} // namespace

void SetMessageSink(MessageSink sink, void* context) {
    Router& r = router();
    std::lock_guard<std::mutex> hold(r.lock);
    r.sink = sink;
    r.context = context;
}

void SetMessagesSilenced(bool silenced) {
    Router& r = router();
    std::lock_guard<std::mutex> hold(r.lock);
    r.silenced = silenced;
}

namespace detail {

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    route(MessageStream::out, format, args);
    va_end(args);
}

void PrintError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    route(MessageStream::err, format, args);
    va_end(args);
}

} // namespace detail
} // namespace kuv
