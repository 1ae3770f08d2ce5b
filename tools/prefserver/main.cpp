// The preference server: keeps the records of Preference for all programs of its user, in the
// same files that Preference falls back to, so either path reads what the other wrote.
//
// Usage: prefserver [--idle-exit=SECONDS]   (0, the default, serves until SIGTERM)

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/app/MessageReceiver.h"
#include "platform/support/Messages.h"
#include "prefs/Preference.h"

namespace {

BMessageReceiver* receiver = nullptr;

void onSignal(int) {
    if (receiver != nullptr) receiver->Quit();
}

void handle(const BMessage& message, BMessage* reply) {
    // The record carries the transfer fields that name its files.
    Preference record(nullptr);
    static_cast<BMessage&>(record) = message;
    BMessage stored;
    status_t status;
    switch (message.what) {
    case Preference::kSaveCode:
        status = record.saveFiles();
        break;
    case Preference::kUseCode:
        status = record.useFiles();
        break;
    case Preference::kLoadCode:
        status = record.loadFiles(&stored);
        break;
    default:
        status = B_BAD_VALUE;
        break;
    }
    if (reply == nullptr) return;
    if (status != B_OK) {
        *reply = BMessage(Preference::kReplyFailed);
        reply->AddInt32("_prefserver:status", status);
    } else if (message.what == Preference::kLoadCode) {
        *reply = std::move(stored);
    } else {
        *reply = BMessage(Preference::kReplyDone);
    }
}

} // namespace

int main(int argc, char** argv) {
    bigtime_t idle = B_INFINITE_TIMEOUT;
    for (int i = 1; i < argc; i++) {
        char* end = nullptr;
        if (strncmp(argv[i], "--idle-exit=", 12) == 0) {
            long seconds = strtol(argv[i] + 12, &end, 10);
            if (end != argv[i] + 12 && *end == '\0' && seconds >= 0 && seconds <= 86400 * 365) {
                if (seconds > 0) idle = bigtime_t(seconds) * 1000000;
                continue;
            }
        }
        kuv::detail::PrintError("usage: %s [--idle-exit=SECONDS]\n", argv[0]);
        return 2;
    }

    BMessageReceiver server(Preference::servername);
    status_t status = server.InitCheck();
    // Another copy serves already: nothing to do.
    if (status == B_ALREADY_RUNNING) return 0;
    if (status != B_OK) {
        kuv::detail::PrintError("prefserver: cannot receive messages: %s\n",
                                strerror_status(status));
        return 1;
    }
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

    status = server.Run(handle, idle);
    receiver = nullptr;
    return status == B_OK || status == B_TIMED_OUT ? 0 : 1;
}
