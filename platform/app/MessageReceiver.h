// The receiving end of a program's messages: listens under the program's signature, takes
// connections from programs of the same user only, and hands each message to a handler.
//
// Run() serves all connections on the calling thread; a peer that sends garbage, hangs up in the
// middle of a message or runs as another user loses its connection, the others carry on.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/app/Message.h"
#include "platform/support/Export.h"

class KUV_EXPORT BMessageReceiver {
public:
    // Handles one message. When the sender waits for it, *reply is sent back (it starts as an
    // empty message with what B_REPLY); otherwise reply is null.
    typedef std::function<void(const BMessage& message, BMessage* reply)> Handler;

    static constexpr uint32 B_REPLY = four_char_code("RPLY");
    // Connections served at once; more are closed as they come.
    static constexpr size_t kMaxConnections = 256;

    // Claims the signature (the claim is a lock beside the socket, so the roster can tell a
    // running program from a socket file a dead one left). When the program was started by
    // BRoster::Launch, the launcher is told once the receiver is listening (or, when it cannot be,
    // that it ends).
    explicit BMessageReceiver(const char* signature);
    ~BMessageReceiver();

    BMessageReceiver(const BMessageReceiver&) = delete;
    BMessageReceiver& operator=(const BMessageReceiver&) = delete;

    // B_OK when listening; B_ALREADY_RUNNING when another process holds the signature;
    // B_BAD_VALUE for an invalid signature; B_PERMISSION_DENIED when the socket directory is
    // not safe; other errors of the socket.
    status_t InitCheck() const { return fStatus; }

    // Serves connections until Quit() (B_OK) or, with no connection open, until idleTimeout
    // microseconds pass without one (B_TIMED_OUT; B_INFINITE_TIMEOUT waits for ever).
    status_t Run(const Handler& handler, bigtime_t idleTimeout = B_INFINITE_TIMEOUT);
    // Makes Run() return. Safe from any thread and from a signal handler.
    void Quit();

private:
    struct Client;

    void reportLaunch(bool ready);
    // Handles the complete frames c has sent; false when c is to be dropped.
    bool serve(Client& c, const Handler& handler);

    std::string fPath;
    int fListenFd = -1;
    int fLockFd = -1;
    int fQuitPipe[2] = {-1, -1};
    status_t fStatus = B_NO_INIT;
};
