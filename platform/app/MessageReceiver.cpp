#include "platform/app/MessageReceiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

} // namespace

struct BMessageReceiver::Client {
    int fd = -1;
    std::vector<char> in;  // bytes of frames not yet handled
    std::vector<char> out; // reply bytes not yet sent
    size_t sent = 0;

    ~Client() {
        if (fd >= 0) close(fd);
    }
};

BMessageReceiver::BMessageReceiver(const char* signature) {
    if (pipe2(fQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fQuitPipe[0] = fQuitPipe[1] = -1;
        fStatus = B_NO_MORE_FDS;
        reportLaunch(false);
        return;
    }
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

BMessageReceiver::~BMessageReceiver() {
    if (fListenFd >= 0) {
        close(fListenFd);
        unlink(fPath.c_str());
    }
    if (fLockFd >= 0) close(fLockFd);
    for (int fd : fQuitPipe)
        if (fd >= 0) close(fd);
}

void BMessageReceiver::reportLaunch(bool ready) {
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

void BMessageReceiver::Quit() {
    if (fQuitPipe[1] < 0) return;
    char byte = 'q';
    // Only write(): this runs in signal handlers. A full pipe already says the same.
    ssize_t n = write(fQuitPipe[1], &byte, 1);
    (void)n;
}

bool BMessageReceiver::serve(Client& c, const Handler& handler) {
    size_t pos = 0;
    bool ok = true;
    while (c.out.empty() && c.in.size() - pos >= app_link::kFrameHeaderSize) {
        size_t length = 0;
        uint32 flags = 0;
        if (app_link::ParseFrameHeader(c.in.data() + pos, &length, &flags) != B_OK ||
            (flags & app_link::kIsReply)) {
            ok = false;
            break;
        }
        if (c.in.size() - pos - app_link::kFrameHeaderSize < length) break;
        BMessage message;
        if (message.Unflatten(c.in.data() + pos + app_link::kFrameHeaderSize, ssize_t(length)) !=
            B_OK) {
            ok = false;
            break;
        }
        pos += app_link::kFrameHeaderSize + length;
        if ((flags & app_link::kWantsReply) == 0) {
            handler(message, nullptr);
            continue;
        }
        BMessage reply(B_REPLY);
        handler(message, &reply);
        ssize_t size = reply.FlattenedSize();
        if (size < 0 || size_t(size) > BMessage::kMaxFlattenedSize) {
            reply = BMessage(B_REPLY);
            size = reply.FlattenedSize();
        }
        c.out.resize(app_link::kFrameHeaderSize + size_t(size));
        app_link::MakeFrameHeader(c.out.data(), size_t(size), app_link::kIsReply);
        reply.Flatten(c.out.data() + app_link::kFrameHeaderSize, size);
        // Most replies fit the socket at once; only the rest waits for the next round.
        ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ok = false;
            break;
        }
        c.sent = w > 0 ? size_t(w) : 0;
        if (c.sent == c.out.size()) {
            c.out.clear();
            c.sent = 0;
        }
    }
    c.in.erase(c.in.begin(), c.in.begin() + ptrdiff_t(pos));
    if (c.in.capacity() > 4 * kReadChunk && c.in.size() < kReadChunk) c.in.shrink_to_fit();
    return ok;
}

status_t BMessageReceiver::Run(const Handler& handler, bigtime_t idleTimeout) {
    if (fStatus != B_OK) return fStatus;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<struct pollfd> polls;
    std::vector<char> chunk(kReadChunk);
    bigtime_t idleSince = system_time();

    for (;;) {
        polls.clear();
        polls.push_back({fQuitPipe[0], POLLIN, 0});
        polls.push_back({fListenFd, POLLIN, 0});
        for (const auto& c : clients) {
            // Replies go out before more requests are read, so a peer that never reads
            // cannot make us hold more than one reply for it.
            short events = c->out.empty() ? POLLIN : POLLOUT;
            polls.push_back({c->fd, events, 0});
        }
        int timeout = -1;
        if (clients.empty() && idleTimeout != B_INFINITE_TIMEOUT) {
            bigtime_t left = idleSince + idleTimeout - system_time();
            if (left <= 0) return B_TIMED_OUT;
            timeout = int(std::min<bigtime_t>((left + 999) / 1000, 1 << 30));
        }
        int n = poll(polls.data(), polls.size(), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return B_ERROR;
        if (polls[0].revents) return B_OK;

        std::vector<bool> drop(clients.size(), false);
        for (size_t i = 0; i < clients.size(); i++) {
            Client& c = *clients[i];
            short revents = polls[i + 2].revents;
            if (revents == 0) continue;
            if (!c.out.empty()) {
                if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    drop[i] = true;
                    continue;
                }
                ssize_t w = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    drop[i] = true;
                    continue;
                }
                if (w > 0 && (c.sent += size_t(w)) == c.out.size()) {
                    c.out.clear();
                    c.sent = 0;
                }
                // Requests that came with the last one are served before reading more.
                if (c.out.empty()) drop[i] = !serve(c, handler);
                continue;
            }
            ssize_t r = recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                drop[i] = true;
                continue;
            }
            if (r > 0) c.in.insert(c.in.end(), chunk.data(), chunk.data() + r);
            drop[i] = !serve(c, handler);
        }
        for (size_t i = clients.size(); i-- > 0;)
            if (drop[i]) clients.erase(clients.begin() + ptrdiff_t(i));

        if (polls[1].revents & POLLIN) {
            for (;;) {
                int fd = accept4(fListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                uid_t uid = 0;
                if (app_link::PeerCredentials(fd, nullptr, &uid) != B_OK || uid != geteuid() ||
                    clients.size() >= kMaxConnections) {
                    close(fd);
                    continue;
                }
                auto c = std::make_unique<Client>();
                c->fd = fd;
                clients.push_back(std::move(c));
            }
        }
        if (!clients.empty()) idleSince = system_time();
    }
}
