/*
 * Sends messages to the program listening under a signature, over one connection that copies of a
 * messenger share. The constructor connects; each send builds its frame first, then holds the
 * link's lock while it writes and, when a reply is wanted, reads it. A failure during that
 * exchange breaks the link for every copy, and nothing here reconnects: a new messenger has to be
 * made.
 */
#include "platform/app/Messenger.h"

#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/app/detail/AppLink.h"

namespace {

// A live listener answers connect() at once; the wait covers a full backlog.
constexpr bigtime_t kConnectTimeout = 2000000;

} // namespace

// Counted by hand: it starts at 1 for the messenger that makes it, and whichever messenger takes
// refs to 0 deletes it, which closes the socket.
struct BMessenger::Link {
    std::atomic<int32> refs{1}; // the messengers sharing it
    int fd = -1;
    std::mutex lock;
    bool broken = false; // guarded by lock

    ~Link() {
        if (fd >= 0) close(fd);
    }
};

BMessenger::BMessenger() = default;

BMessenger::BMessenger(const char* signature, team_id team, status_t* result) {
    int fd = -1;
    pid_t peer = -1;
    status_t status = app_link::Connect(signature, kConnectTimeout, &fd, &peer);
    // A team of -1 accepts whichever process answers. On a mismatch no Link owns fd yet, so it is
    // closed here.
    if (status == B_OK && team != -1 && peer != team) {
        close(fd);
        status = B_BAD_PORT_ID;
    }
    if (status == B_OK) {
        fLink = new Link;
        fLink->fd = fd;
        fTeam = peer;
    }
    if (result != nullptr) *result = status;
}

BMessenger::BMessenger(const BMessenger& other) : fLink(other.fLink), fTeam(other.fTeam) {
    if (fLink != nullptr) fLink->refs.fetch_add(1, std::memory_order_relaxed);
}

BMessenger& BMessenger::operator=(const BMessenger& other) {
    // Adding before releasing keeps self-assignment sound: a sole owner goes 1, 2, 1, where the
    // other order would reach 0 and delete the link still in use.
    if (other.fLink != nullptr) other.fLink->refs.fetch_add(1, std::memory_order_relaxed);
    if (fLink != nullptr && fLink->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete fLink;
    fLink = other.fLink;
    fTeam = other.fTeam;
    return *this;
}

BMessenger::~BMessenger() {
    if (fLink != nullptr && fLink->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete fLink;
}

bool BMessenger::IsValid() const {
    if (!fLink) return false;
    // Waits for an exchange in progress on any copy, so this can block as long as that send does.
    std::lock_guard<std::mutex> guard(fLink->lock);
    if (fLink->broken) return false;
    struct pollfd p = {fLink->fd, POLLIN | POLLRDHUP, 0};
    // A zero time-out only samples the socket; a poll that itself fails says nothing about the
    // peer, so the link still counts as valid.
    if (poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) == 0;
}

status_t BMessenger::SendMessage(const BMessage* message, BMessage* reply,
                                 bigtime_t deliveryTimeout, bigtime_t replyTimeout) const {
    if (message == nullptr || reply == nullptr) return B_BAD_VALUE;
    if (!fLink) return B_BAD_PORT_ID;
    // The delivery time-out is for the target taking the message, not for flattening it here.
    std::vector<char> frame;
    status_t status = app_link::MakeFrame(*message, app_link::kWantsReply, &frame);
    if (status != B_OK) return status;
    // Held until the reply is read, so that copies on other threads cannot take each other's
    // replies.
    std::lock_guard<std::mutex> guard(fLink->lock);
    if (fLink->broken) return B_BAD_PORT_ID;
    status = app_link::WriteFrame(fLink->fd, frame, app_link::Deadline(deliveryTimeout));
    if (status == B_OK) {
        BMessage answer;
        uint32 flags = 0;
        status = app_link::ReadFrame(fLink->fd, &answer, &flags, app_link::Deadline(replyTimeout));
        if (status == B_BAD_DATA || status == B_NOT_SUPPORTED ||
            (status == B_OK && (flags & app_link::kIsReply) == 0))
            status = B_BAD_REPLY;
        if (status == B_OK) *reply = std::move(answer);
    }
    // A late or half-read reply would answer the next message: the connection is done.
    if (status != B_OK) {
        fLink->broken = true;
        // Not close(): the descriptor stays reserved until the last messenger lets go, so its
        // number cannot be reused under another copy.
        shutdown(fLink->fd, SHUT_RDWR);
    }
    return status;
}

status_t BMessenger::SendMessage(uint32 command, BMessage* reply) const {
    BMessage message(command);
    return SendMessage(&message, reply);
}

status_t BMessenger::SendMessage(const BMessage* message, bigtime_t deliveryTimeout) const {
    if (message == nullptr) return B_BAD_VALUE;
    if (!fLink) return B_BAD_PORT_ID;
    std::vector<char> frame;
    status_t status = app_link::MakeFrame(*message, 0, &frame);
    if (status != B_OK) return status;
    std::lock_guard<std::mutex> guard(fLink->lock);
    if (fLink->broken) return B_BAD_PORT_ID;
    status = app_link::WriteFrame(fLink->fd, frame, app_link::Deadline(deliveryTimeout));
    // After a partly written frame, the peer would take the next one's bytes for the rest of it.
    if (status != B_OK) {
        fLink->broken = true;
        shutdown(fLink->fd, SHUT_RDWR);
    }
    return status;
}

status_t BMessenger::SendMessage(uint32 command) const {
    BMessage message(command);
    return SendMessage(&message);
}
