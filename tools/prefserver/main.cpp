// The preference server: keeps the records of Preference for all programs of its user, in the
// same files that Preference falls back to, so either path reads what the other wrote.
//
// Usage: prefserver [--idle-exit=SECONDS]
// It ends after SECONDS without a request (0: serves until SIGTERM). The default is 60 when the
// roster started it (on a program's first transfer), so that no server outlives its programs for
// long, and 0 when started by hand.
//
// Each request is handled on a thread of its own: a slow or huge one (a 16 MiB record of tiny
// fields takes about a second) delays only its own client. The receiver's limits (connections,
// memory for requests in flight, idle and stalled connections) bound what any client can hold.
// It writes one line on standard error for whatever ends it: idle time, a signal, an error.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/app/MessageReceiver.h"
#include "platform/support/Messages.h"
#include "prefs/Preference.h"
#include "tools/prefserver/PrefServer.h"

namespace {

kuv::platform::MessageReceiver* receiver = nullptr;
volatile sig_atomic_t endingSignal = 0;

void onSignal(int signal) {
    endingSignal = signal;
    if (receiver != nullptr) receiver->Quit();
}

// How long a server the roster started waits for a request before it ends.
constexpr long kLaunchedIdleExit = 60;

} // namespace

int main(int argc, char** argv) {
    // BRoster::Launch hands the started program the descriptor to report readiness on.
    bool launched = getenv("KUV_READY_FD") != nullptr;
    bigtime_t idle = launched ? bigtime_t(kLaunchedIdleExit) * 1000000 : B_INFINITE_TIMEOUT;
    for (int i = 1; i < argc; i++) {
        char* end = nullptr;
        if (strncmp(argv[i], "--idle-exit=", 12) == 0) {
            long seconds = strtol(argv[i] + 12, &end, 10);
            if (end != argv[i] + 12 && *end == '\0' && seconds >= 0 && seconds <= 86400 * 365) {
                idle = seconds > 0 ? bigtime_t(seconds) * 1000000 : B_INFINITE_TIMEOUT;
                continue;
            }
        }
        kuv::detail::PrintError("usage: %s [--idle-exit=SECONDS]\n", argv[0]);
        return 2;
    }

    kuv::platform::MessageReceiver server(Preference::servername);
    status_t status = server.InitCheck();
    // Another copy serves already: nothing to do.
    if (status == B_ALREADY_RUNNING) {
        kuv::detail::PrintError("prefserver: ended: another server runs already\n");
        return 0;
    }
    if (status != B_OK) {
        kuv::detail::PrintError("prefserver: ended: cannot receive messages: %s\n",
                                strerror_status(status));
        return 1;
    }
    server.SetLimits(kuv::prefserver::ServerLimits());
    receiver = &server;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A write over the file size limit fails and is answered as such instead of killing us.
    signal(SIGXFSZ, SIG_IGN);

    // Every end says why in one line.
    try {
        status = server.Run(kuv::prefserver::HandleRequest, idle);
    } catch (const std::exception& e) {
        receiver = nullptr;
        kuv::detail::PrintError("prefserver: ended: %s\n", e.what());
        return 1;
    }
    receiver = nullptr;
    if (status == B_OK && endingSignal != 0)
        kuv::detail::PrintError("prefserver: ended on signal %d (%s)\n", int(endingSignal),
                                strsignal(endingSignal));
    else if (status == B_OK)
        kuv::detail::PrintError("prefserver: ended: asked to quit\n");
    else if (status == B_TIMED_OUT)
        kuv::detail::PrintError("prefserver: ended: no request for %lld s\n",
                                static_cast<long long>(idle / 1000000));
    else
        kuv::detail::PrintError("prefserver: ended: %s\n", strerror_status(status));
    return status == B_OK || status == B_TIMED_OUT ? 0 : 1;
}
