#include "platform/app/MessageReceiver.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/support/Messages.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Messages and replies this small are not charged to the memory budget: a connection holds a
// read's worth anyway, and small requests are then served however large ones fill the budget.
constexpr size_t kUncharged = kReadChunk;

// Bytes of messages and replies handled since memory was last given back to the system past
// which it is given back once the server is idle again: a burst of large records leaves the heap
// at its peak otherwise.
constexpr size_t kTrimAfter = 4 * 1024 * 1024;

int seconds(bigtime_t t) {
    return int(std::min<bigtime_t>((t + 500000) / 1000000, INT32_MAX));
}

} // namespace

namespace kuv::platform {

struct MessageReceiver::Client {
    enum State { kReading, kHandling, kReplying };
    uint64 id = 0;
    int fd = -1;
    State state = kReading;
    bool dropped = false;
    bool queued = false;   // a whole message waits for a handler thread (state kHandling)
    std::vector<char> in;  // bytes of frames not yet handled
    std::vector<char> out; // reply bytes not yet sent
    size_t sent = 0;
    size_t charge = 0;          // bytes of the memory budget held: the frame or reply in flight
    bigtime_t lastActivity = 0; // last byte received or sent, or last message handled
    bigtime_t frameStart = 0;   // when the first byte of a frame still incomplete came

    ~Client() {
        if (fd >= 0) close(fd);
    }
};

// The state of one Run(): the connections, the budget they hold, and the messages handled on
// threads of their own, whose answers come back through a queue and a wake-up pipe.
struct MessageReceiver::Session {
    struct Answer {
        uint64 id;
        std::vector<char> frame; // empty when no reply was wanted
        bool failed;             // the handler could not run: the connection is closed
        bool refused = false;    // the reply could not have its share of the budget
        size_t reserved = 0;     // bytes of the budget the handler took for the reply
    };

    const MessageReceiver& owner;
    const FrameHandler& handler;
    const Limits& limits;
    std::vector<std::unique_ptr<Client>> clients;
    // Bytes of the budget held: connections' charges and handlers' reservations (these are
    // taken on handler threads, hence atomic; every other change is on the loop's thread).
    std::atomic<size_t> used{0};
    bigtime_t lastUse = 0; // last message received, handled or answered
    uint64 nextId = 1;
    int wake[2] = {-1, -1};
    std::mutex lock;
    std::vector<Answer> answers; // guarded by lock
    std::unordered_map<uint64, std::thread> workers;
    std::deque<uint64> waiting; // connections with a message queued for a thread, in order
    size_t sinceTrim = 0;       // bytes of large messages and replies since the last trim

    Session(const MessageReceiver& o, const FrameHandler& h, const Limits& l)
        : owner(o), handler(h), limits(l) {}

    ~Session() {
        // Every handler call returns before Run() does.
        for (auto& [id, worker] : workers) worker.join();
        for (int fd : wake)
            if (fd >= 0) close(fd);
    }

    // Closes c; with a reason, one line says why.
    [[gnu::format(printf, 3, 4)]] void drop(Client& c, const char* format, ...) {
        if (c.dropped) return;
        if (format != nullptr) {
            char why[256];
            va_list args;
            va_start(args, format);
            vsnprintf(why, sizeof why, format, args);
            va_end(args);
            kuv::detail::PrintError("%s: %s\n", owner.fSignature.c_str(), why);
        }
        used -= c.charge;
        c.charge = 0;
        c.dropped = true;
        close(c.fd);
        c.fd = -1;
    }

    // Takes bytes of the budget for c in place of what it held; false (c dropped) when they do
    // not fit.
    // Takes bytes of the budget when they fit.
    bool take(size_t bytes) {
        size_t now = used.load();
        do {
            if (bytes > limits.memoryBudget - std::min(now, limits.memoryBudget)) return false;
        } while (!used.compare_exchange_weak(now, now + bytes));
        return true;
    }

    bool charge(Client& c, size_t bytes, const char* what) {
        used -= c.charge;
        c.charge = 0;
        if (!take(bytes)) {
            drop(c,
                 "closed a connection: its %s of %zu bytes would pass the %zu bytes allowed "
                 "for messages in flight",
                 what, bytes, limits.memoryBudget);
            return false;
        }
        c.charge = bytes;
        return true;
    }

    // The frame that answers a message; see Answer.
    Answer answer(uint64 id, const BMessage& message, bool wantsReply) {
        Answer a{id, {}, false};
        try {
            if (!wantsReply) {
                handler(message, nullptr, nullptr);
                return a;
            }
            BMessage reply(B_REPLY);
            FlatReply flat;
            flat.reserve = [this, &a](size_t size) {
                used -= a.reserved;
                a.reserved = 0;
                if (size <= kUncharged) return true;
                if (!take(size)) return false;
                a.reserved = size;
                return true;
            };
            handler(message, &reply, &flat);
            if (flat.refused) {
                a.refused = true;
                return a;
            }
            static_assert(kFrameRoom == app_link::kFrameHeaderSize, "room for the header");
            if (!flat.bytes.empty()) {
                size_t length = flat.bytes.size() - std::min(flat.bytes.size(), kFrameRoom);
                if (length >= 24 && length <= BMessage::kMaxFlattenedSize) {
                    app_link::MakeFrameHeader(flat.bytes.data(), length, app_link::kIsReply);
                    a.frame = std::move(flat.bytes);
                    return a;
                }
            }
            // A reply too large to send goes as an empty one.
            if (app_link::MakeFrame(reply, app_link::kIsReply, &a.frame) != B_OK &&
                app_link::MakeFrame(BMessage(B_REPLY), app_link::kIsReply, &a.frame) != B_OK)
                a.failed = true;
        } catch (const std::exception&) {
            a.failed = true;
        }
        return a;
    }

    // Sends what c has left of its reply; once it is all gone, serves the frames it sent along.
    void send(Client& c, bigtime_t now) {
        ssize_t w =
            ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            drop(c, nullptr);
            return;
        }
        if (w > 0) {
            c.sent += size_t(w);
            c.lastActivity = now;
        }
        if (c.sent < c.out.size()) return;
        c.out = std::vector<char>();
        c.sent = 0;
        c.state = Client::kReading;
        used -= c.charge;
        c.charge = 0;
        lastUse = now;
        serve(c, now);
    }

    // The answer to c's message has come.
    void finish(Client& c, Answer&& a, bigtime_t now) {
        c.lastActivity = now;
        lastUse = now;
        if (a.failed) {
            release(a);
            drop(c, "closed a connection: its message could not be handled");
            return;
        }
        if (a.refused) {
            release(a);
            drop(c,
                 "closed a connection: its reply would pass the %zu bytes allowed for messages "
                 "in flight",
                 limits.memoryBudget);
            return;
        }
        if (a.frame.empty()) {
            used -= c.charge;
            c.charge = 0;
            c.state = Client::kReading;
            serve(c, now);
            return;
        }
        if (a.frame.size() > kUncharged) sinceTrim += a.frame.size();
        if (a.reserved >= a.frame.size()) {
            // The reply's share was taken before it was made: it replaces the message's.
            used -= c.charge;
            c.charge = a.reserved;
            a.reserved = 0;
        } else {
            release(a);
            if (a.frame.size() > kUncharged && !charge(c, a.frame.size(), "reply")) return;
        }
        c.out = std::move(a.frame);
        c.sent = 0;
        c.state = Client::kReplying;
        send(c, now);
    }

    // Gives back what a handler reserved for a reply that is not sent.
    void release(Answer& a) {
        used -= a.reserved;
        a.reserved = 0;
    }

    // Handles the complete frames c has sent, one at a time: a frame handled on a thread of its
    // own makes c wait for its answer before the next.
    void serve(Client& c, bigtime_t now) {
        while (!c.dropped && c.state == Client::kReading &&
               c.in.size() >= app_link::kFrameHeaderSize) {
            size_t length = 0;
            uint32 flags = 0;
            if (app_link::ParseFrameHeader(c.in.data(), &length, &flags) != B_OK ||
                (flags & app_link::kIsReply)) {
                drop(c, "closed a connection that sent a malformed message");
                return;
            }
            size_t frame = app_link::kFrameHeaderSize + length;
            const size_t share = frame * std::clamp<size_t>(limits.messageCopies, 1, 16);
            if (frame > kUncharged && c.charge < share &&
                !charge(c, share, share > frame ? "message with its copies" : "message"))
                return;
            if (c.in.size() < frame) return;
            if (limits.threadPerMessage && limits.maxThreads > 0 &&
                workers.size() >= limits.maxThreads) {
                // Whole, it waits for a thread; nothing more is read from c meanwhile.
                c.state = Client::kHandling;
                c.queued = true;
                waiting.push_back(c.id);
                return;
            }
            if (frame > kUncharged) sinceTrim += frame;
            BMessage message;
            if (message.Unflatten(c.in.data() + app_link::kFrameHeaderSize, ssize_t(length)) !=
                B_OK) {
                drop(c, "closed a connection that sent a malformed message");
                return;
            }
            c.in.erase(c.in.begin(), c.in.begin() + ptrdiff_t(frame));
            if (c.in.capacity() > 4 * kReadChunk && c.in.size() < kReadChunk) c.in.shrink_to_fit();
            c.frameStart = c.in.empty() ? 0 : now;
            c.lastActivity = now;
            lastUse = now;
            c.state = Client::kHandling;
            bool wantsReply = (flags & app_link::kWantsReply) != 0;
            if (limits.threadPerMessage && dispatch(c.id, message, wantsReply)) return;
            finish(c, answer(c.id, message, wantsReply), now);
        }
    }

    // Hands a message to a thread of its own; false, with the message as it was, when no thread
    // (or no room to keep one) can be had.
    bool dispatch(uint64 id, BMessage& message, bool wantsReply) {
        std::unordered_map<uint64, std::thread>::iterator slot;
        bool slotMade = false;
        std::shared_ptr<BMessage> held;
        try {
            // Room for the thread first: a started thread that cannot be kept would end the
            // process when it is destroyed.
            slot = workers.try_emplace(id).first;
            slotMade = true;
            held = std::make_shared<BMessage>(std::move(message));
            slot->second = std::thread([this, id, wantsReply, held] {
                Answer a = answer(id, *held, wantsReply);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    answers.push_back(std::move(a));
                }
                char byte = 'a';
                ssize_t n = write(wake[1], &byte, 1);
                (void)n; // a full pipe wakes the loop all the same
            });
            return true;
        } catch (const std::exception&) {
            if (held) message = std::move(*held);
            if (slotMade && !slot->second.joinable()) workers.erase(slot);
            return false;
        }
    }

    void takeAnswers(bigtime_t now) {
        char buffer[256];
        while (read(wake[0], buffer, sizeof buffer) > 0) {
        }
        std::vector<Answer> ready;
        {
            std::lock_guard<std::mutex> guard(lock);
            ready.swap(answers);
        }
        for (Answer& a : ready) {
            auto worker = workers.find(a.id);
            if (worker != workers.end()) {
                worker->second.join();
                workers.erase(worker);
            }
            // A connection that went away meanwhile leaves its answer unsent.
            for (auto& c : clients)
                if (c->id == a.id && !c->dropped) finish(*c, std::move(a), now);
            release(a);
        }
        startWaiting(now);
    }

    // Hands queued messages to the threads that came free, oldest first.
    void startWaiting(bigtime_t now) {
        while (!waiting.empty() && workers.size() < limits.maxThreads) {
            uint64 id = waiting.front();
            waiting.pop_front();
            for (auto& c : clients) {
                if (c->id != id || c->dropped || !c->queued) continue;
                c->queued = false;
                c->state = Client::kReading;
                serve(*c, now);
            }
        }
    }

    // Gives the memory of a burst of large messages back to the system once the burst is over.
    void trimWhenIdle() {
        if (sinceTrim < kTrimAfter || !workers.empty() || used != 0) return;
        sinceTrim = 0;
        malloc_trim(0);
    }

    // Closes the connections that have been silent or stalled too long.
    void expire(bigtime_t now) {
        for (auto& cp : clients) {
            Client& c = *cp;
            if (c.dropped) continue;
            if (c.state == Client::kReplying && now - c.lastActivity >= limits.transferTimeout)
                drop(c, "closed a connection that took none of its reply for %d s",
                     seconds(now - c.lastActivity));
            else if (c.state == Client::kReading && c.frameStart != 0 &&
                     now - c.frameStart >= limits.transferTimeout)
                drop(c, "closed a connection that stopped in the middle of a message for %d s",
                     seconds(now - c.frameStart));
            else if (c.state == Client::kReading && c.frameStart == 0 &&
                     now - c.lastActivity >= limits.idleTimeout)
                drop(c, "closed a connection idle for %d s", seconds(now - c.lastActivity));
        }
    }

    // When the next connection is due to expire.
    bigtime_t nextExpiry() const {
        bigtime_t next = B_INFINITE_TIMEOUT;
        for (const auto& c : clients) {
            if (c->dropped || c->state == Client::kHandling) continue;
            bigtime_t at = c->state == Client::kReplying ? c->lastActivity + limits.transferTimeout
                           : c->frameStart != 0          ? c->frameStart + limits.transferTimeout
                                                         : c->lastActivity + limits.idleTimeout;
            next = std::min(next, at);
        }
        return next;
    }

    // True while some connection is in the middle of a message or its reply.
    bool busy() const {
        for (const auto& c : clients)
            if (!c->dropped && (c->state != Client::kReading || c->frameStart != 0)) return true;
        return !workers.empty();
    }

    void removeDropped() {
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const std::unique_ptr<Client>& c) { return c->dropped; }),
                      clients.end());
    }

    void accept(int listenFd, bigtime_t now) {
        for (;;) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            uid_t uid = 0;
            if (app_link::PeerCredentials(fd, nullptr, &uid) != B_OK || uid != geteuid()) {
                close(fd);
                continue;
            }
            removeDropped();
            if (clients.size() >= limits.maxConnections) {
                // The one idle longest makes room; one in the middle of a message is not cut.
                Client* idlest = nullptr;
                for (auto& c : clients)
                    if (c->state == Client::kReading && c->frameStart == 0 &&
                        (idlest == nullptr || c->lastActivity < idlest->lastActivity))
                        idlest = c.get();
                if (idlest == nullptr) {
                    kuv::detail::PrintError(
                        "%s: refused a connection: all %zu connections are in the middle of a "
                        "message\n",
                        owner.fSignature.c_str(), clients.size());
                    close(fd);
                    continue;
                }
                drop(*idlest,
                     "closed the connection idle longest (%d s) for a new one: %zu "
                     "connections at most",
                     seconds(now - idlest->lastActivity), limits.maxConnections);
                removeDropped();
            }
            auto c = std::make_unique<Client>();
            c->id = nextId++;
            c->fd = fd;
            c->lastActivity = now;
            clients.push_back(std::move(c));
        }
    }
};

MessageReceiver::MessageReceiver(const char* signature) {
    if (pipe2(fQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fQuitPipe[0] = fQuitPipe[1] = -1;
        fStatus = B_NO_MORE_FDS;
        reportLaunch(false);
        return;
    }
    if (app_link::ValidSignature(signature)) fSignature = signature;
    fStatus = app_link::SocketPath(signature, true, &fPath);
    if (fStatus == B_OK) {
        // The lock says who owns the name; a socket file left by a dead owner is then stale.
        std::string lock = fPath + ".lock";
        fLockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fLockFd < 0)
            fStatus = B_PERMISSION_DENIED;
        else if (flock(fLockFd, LOCK_EX | LOCK_NB) != 0)
            fStatus = errno == EWOULDBLOCK ? B_ALREADY_RUNNING : B_PERMISSION_DENIED;
    }
    if (fStatus == B_OK) {
        unlink(fPath.c_str());
        fListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, fPath.c_str(), fPath.size() + 1);
        if (fListenFd < 0 ||
            bind(fListenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
            listen(fListenFd, 128) != 0)
            fStatus = B_PERMISSION_DENIED;
    }
    if (fStatus != B_OK && fListenFd >= 0) {
        close(fListenFd);
        fListenFd = -1;
    }
    if (fStatus != B_OK && fStatus != B_ALREADY_RUNNING) fPath.clear();
    reportLaunch(fStatus == B_OK);
}

MessageReceiver::~MessageReceiver() {
    if (fListenFd >= 0) {
        close(fListenFd);
        unlink(fPath.c_str());
    }
    if (fLockFd >= 0) close(fLockFd);
    for (int fd : fQuitPipe)
        if (fd >= 0) close(fd);
}

void MessageReceiver::reportLaunch(bool ready) {
    const char* value = getenv("KUV_READY_FD");
    if (value == nullptr) return;
    char* end = nullptr;
    long fd = strtol(value, &end, 10);
    unsetenv("KUV_READY_FD");
    if (end == value || *end != '\0' || fd < 3 || fd > 1024 || fcntl(int(fd), F_GETFD) < 0) return;
    if (ready) {
        char byte = 'R';
        while (write(int(fd), &byte, 1) < 0 && errno == EINTR) {
        }
    }
    close(int(fd));
}

void MessageReceiver::Quit() {
    if (fQuitPipe[1] < 0) return;
    char byte = 'q';
    // Only write(): this runs in signal handlers. A full pipe already says the same.
    ssize_t n = write(fQuitPipe[1], &byte, 1);
    (void)n;
}

status_t MessageReceiver::Run(const Handler& handler, bigtime_t idleTimeout) {
    return Run(FrameHandler([&handler](const BMessage& message, BMessage* reply, FlatReply*) {
                   handler(message, reply);
               }),
               idleTimeout);
}

status_t MessageReceiver::Run(const FrameHandler& handler, bigtime_t idleTimeout) {
    if (fStatus != B_OK) return fStatus;
    Session session(*this, handler, fLimits);
    if (pipe2(session.wake, O_CLOEXEC | O_NONBLOCK) != 0) return B_NO_MORE_FDS;
    std::vector<struct pollfd> polls;
    std::vector<char> chunk(kReadChunk);
    session.lastUse = system_time();

    for (;;) {
        bigtime_t now = system_time();
        session.expire(now);
        session.removeDropped();
        bigtime_t wakeAt = session.nextExpiry();
        if (idleTimeout != B_INFINITE_TIMEOUT && !session.busy()) {
            if (now - session.lastUse >= idleTimeout) return B_TIMED_OUT;
            wakeAt = std::min(wakeAt, session.lastUse + idleTimeout);
        }
        int timeout = -1;
        if (wakeAt != B_INFINITE_TIMEOUT)
            timeout = int(std::clamp<bigtime_t>((wakeAt - now + 999) / 1000, 0, 1 << 30));

        polls.clear();
        polls.push_back({fQuitPipe[0], POLLIN, 0});
        polls.push_back({fListenFd, POLLIN, 0});
        polls.push_back({session.wake[0], POLLIN, 0});
        for (const auto& c : session.clients) {
            // Replies go out before more requests are read, so a peer that never reads cannot
            // make us hold more than one reply for it; while its message is handled, only its
            // hang-up is watched.
            short events = c->state == Client::kReading    ? POLLIN
                           : c->state == Client::kReplying ? POLLOUT
                                                           : 0;
            polls.push_back({c->fd, events, 0});
        }
        int n = poll(polls.data(), polls.size(), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return B_ERROR;
        if (polls[0].revents) return B_OK;
        now = system_time();
        if (polls[2].revents) session.takeAnswers(now);

        // Clients are only added below, so the poll entries still match.
        size_t polled = polls.size() - 3;
        for (size_t i = 0; i < polled; i++) {
            Client& c = *session.clients[i];
            short revents = polls[i + 3].revents;
            if (revents == 0 || c.dropped) continue;
            if (c.state == Client::kHandling) {
                if (revents & (POLLERR | POLLHUP | POLLNVAL)) session.drop(c, nullptr);
                continue;
            }
            if (c.state == Client::kReplying) {
                if (revents & (POLLERR | POLLHUP | POLLNVAL))
                    session.drop(c, nullptr);
                else
                    session.send(c, now);
                continue;
            }
            ssize_t r = recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                session.drop(c, nullptr);
                continue;
            }
            if (r < 0) continue;
            try {
                c.in.insert(c.in.end(), chunk.data(), chunk.data() + r);
            } catch (const std::bad_alloc&) {
                session.drop(c, "closed a connection: no memory for its message");
                continue;
            }
            if (c.frameStart == 0) c.frameStart = now;
            c.lastActivity = now;
            session.serve(c, now);
        }
        session.removeDropped();
        if (polls[1].revents & POLLIN) session.accept(fListenFd, now);
        session.trimWhenIdle();
    }
}

} // namespace kuv::platform
