// The address of another program, by signature, and the way to send it messages.
//
// A messenger holds one connection to its target; copies share it. It may be used from
// several threads: sends over one connection take turns.
#pragma once

#include "../support/Export.h"
#include "AppDefs.h"
#include "Message.h"

class KUV_EXPORT BMessenger {
public:
    // An invalid messenger.
    BMessenger();
    // Connects to the running program with the signature (and, when team is not -1, that
    // process). *result (may be null): B_OK, B_BAD_VALUE for an invalid signature,
    // B_BAD_PORT_ID when no such program runs, B_PERMISSION_DENIED when it runs as another user.
    explicit BMessenger(const char* signature, team_id team = -1, status_t* result = nullptr);
    BMessenger(const BMessenger& other);
    BMessenger& operator=(const BMessenger& other);
    ~BMessenger();

    // True while the target is connected and has not gone away.
    bool IsValid() const;
    // The target's process id, or -1.
    team_id Team() const { return fTeam; }

    // Sends message and waits for the reply: up to deliveryTimeout for the message to be taken
    // and then up to replyTimeout for the reply (B_INFINITE_TIMEOUT: no limit). B_BAD_PORT_ID
    // when the target is not there or goes away, B_TIMED_OUT, B_BAD_REPLY for a malformed reply,
    // B_BAD_VALUE for a null message or reply or one too large to send. After a failure to send
    // or receive the messenger is invalid.
    status_t SendMessage(const BMessage* message, BMessage* reply,
                         bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                         bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;
    status_t SendMessage(uint32 command, BMessage* reply) const;
    // Sends message without waiting for a reply.
    status_t SendMessage(const BMessage* message,
                         bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT) const;
    status_t SendMessage(uint32 command) const;

private:
    struct Link;
    // Shared by the copies, counted in the link itself.
    Link* fLink = nullptr;
    team_id fTeam = -1;
};
