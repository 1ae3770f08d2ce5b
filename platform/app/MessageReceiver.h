// The receiving end of a program's messages: listens under the program's signature, takes
// connections from programs of the same user only, and hands each message to a handler.
//
// Run() serves all connections on the calling thread, and hands each message to the handler
// there or, with Limits::threadPerMessage, on a thread of its own. A peer that sends garbage,
// hangs up in the middle of a message, runs as another user or passes a limit (see Limits) loses
// its connection, the others carry on; each connection closed for a limit is one line on the
// platform's message stream (kuv::detail::PrintError).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/Export.h"
#include "Message.h"

namespace kuv::platform {

class KUV_EXPORT MessageReceiver {
public:
    // Handles one message. When the sender waits for it, *reply is sent back (it starts as an
    // empty message with what B_REPLY); otherwise reply is null.
    typedef std::function<void(const BMessage& message, BMessage* reply)> Handler;
    // Bytes a handler leaves at the start of FlatReply::bytes, for the receiver's frame header.
    static constexpr size_t kFrameRoom = 8;
    // What a FrameHandler may give in place of a reply message.
    struct FlatReply {
        // kFrameRoom bytes of the handler's choice, then a whole flattened message, sent as it is
        // in place of *reply. Empty: *reply is sent.
        std::vector<char> bytes;
        // Takes the share of the memory budget a reply of size bytes needs (in place of any
        // share taken before); false when it does not fit. Called before making a large reply.
        std::function<bool(size_t size)> reserve;
        // Set by a handler that could not get its share: the connection is closed with a line
        // (its peer may try again later or elsewhere) and no reply is sent.
        bool refused = false;
    };
    // The same as Handler, for a handler that may give its reply already flattened, and take its
    // share of the memory budget first. flat is null when reply is.
    typedef std::function<void(const BMessage& message, BMessage* reply, FlatReply* flat)>
        FrameHandler;

    // The command of the reply a handler starts from.
    static constexpr uint32 B_REPLY = four_char_code("RPLY");

    // What the peers of one receiver may hold of it.
    struct Limits {
        // Connections served at once. A new one past it takes the place of the connection idle
        // longest; only when every connection is in the middle of a message is it refused.
        size_t maxConnections = 256;
        // Bytes of messages in flight over all connections: arriving, being handled, or replies
        // not yet taken. A message (or reply) that would pass it closes its connection. Those of
        // 64 KiB or less are not counted (each connection may hold that much besides), so small
        // requests are served whatever large ones hold. Handling takes memory besides, up to
        // about ten times a message of many tiny fields.
        size_t memoryBudget = 64 * 1024 * 1024;
        // What a message past 64 KiB is charged, in multiples of its size: the message as it
        // arrives, and the copies its handling makes (the message built from it, what the
        // handler makes of it), so that the budget bounds them too. At most 16.
        size_t messageCopies = 1;
        // A connection that sends nothing for this long between messages is closed.
        bigtime_t idleTimeout = 30000000;
        // A message must arrive whole, and its reply be taken, within this long.
        bigtime_t transferTimeout = 10000000;
        // Each message handled on a thread of its own, so that a slow one holds up only its own
        // connection (a connection has one message handled at a time, in order); the handler
        // must then be safe to call on several threads at once.
        bool threadPerMessage = false;
        // With threadPerMessage, threads at work at once: a message past it waits, whole, for
        // one to finish (its connection is not read meanwhile), so that the memory handlers use
        // stays bounded whatever the number of connections.
        size_t maxThreads = 8;
    };

    // Claims the signature (the claim is a lock beside the socket, so the roster can tell a
    // running program from a socket file a dead one left). When the program was started by
    // BRoster::Launch, the launcher is told once the receiver is listening (or, when it cannot be,
    // that it ends).
    explicit MessageReceiver(const char* signature);
    ~MessageReceiver();

    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;

    // B_OK when listening; B_ALREADY_RUNNING when another process holds the signature;
    // B_BAD_VALUE for an invalid signature; B_PERMISSION_DENIED when the socket directory is
    // not safe; other errors of the socket.
    status_t InitCheck() const { return fStatus; }

    // Sets the limits for the next Run().
    void SetLimits(const Limits& limits) { fLimits = limits; }
    const Limits& GetLimits() const { return fLimits; }

    // Serves connections until Quit() (B_OK) or until idleTimeout microseconds pass with no
    // message arriving, handled or answered (B_TIMED_OUT; B_INFINITE_TIMEOUT waits for ever).
    // Connections still open then are closed. Returns once every handler call has returned.
    status_t Run(const Handler& handler, bigtime_t idleTimeout = B_INFINITE_TIMEOUT);
    status_t Run(const FrameHandler& handler, bigtime_t idleTimeout = B_INFINITE_TIMEOUT);
    // Makes Run() return. Safe from any thread and from a signal handler.
    void Quit();

private:
    struct Client;
    struct Session;

    void reportLaunch(bool ready);

    std::string fSignature;
    Limits fLimits;
    std::string fPath;
    int fListenFd = -1;
    int fLockFd = -1;
    int fQuitPipe[2] = {-1, -1};
    status_t fStatus = B_NO_INIT;
};

} // namespace kuv::platform
