/*
 * Maps an application signature to a Unix-domain socket path in a per-user directory, connects to
 * the application listening there and carries messages over the connection as frames. SocketPath
 * is the common entry: Connect and Claimed both get their path from it, so the signature and the
 * directory are checked before either touches a file. A frame is a header with length and flags,
 * followed by the flattened message. Timeouts are turned into absolute deadlines once, so the
 * repeated waits of one transfer share a single limit.
 */
#include "platform/app/detail/AppLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/OS.h"

namespace app_link {

namespace {

// A relative or empty value counts as unset, so the result never depends on the current directory.
const char* absoluteVariable(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Milliseconds to wait in poll() until the deadline, rounded up; -1 for none.
int pollTimeout(bigtime_t deadline) {
    if (deadline == B_INFINITE_TIMEOUT) return -1;
    bigtime_t left = deadline - system_time();
    if (left <= 0) return 0;
    // Rounding down would turn the last fraction of a millisecond into 0, and poll() would report
    // a timeout before the deadline. With 1500 microseconds left, (1500 + 999) / 1000 gives 2.
    return int(std::min<bigtime_t>((left + 999) / 1000, INT_MAX));
}

// Waits for events on fd; B_OK, B_TIMED_OUT or B_BAD_PORT_ID.
status_t waitFor(int fd, short events, bigtime_t deadline) {
    for (;;) {
        struct pollfd p = {fd, events, 0};
        // The timeout is computed anew on each turn, so a wait interrupted by signals still ends
        // at the same deadline.
        int n = poll(&p, 1, pollTimeout(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return B_BAD_PORT_ID;
        if (n == 0) return B_TIMED_OUT;
        if (p.revents & POLLNVAL) return B_BAD_PORT_ID;
        // A hang-up with data still buffered is read first.
        if ((p.revents & events) == 0 && (p.revents & (POLLERR | POLLHUP))) return B_BAD_PORT_ID;
        return B_OK;
    }
}

// Picks the directory, creates it if asked, and returns B_OK only when it is a real directory
// owned by the effective user with mode 0700. The fallback name carries the user id because a
// temporary directory is usually shared between users.
status_t directory(bool create, std::string* dir) {
    if (const char* runtime = absoluteVariable("XDG_RUNTIME_DIR")) {
        *dir = runtime;
        *dir += "/KuvPixel";
    } else {
        const char* tmp = absoluteVariable("TMPDIR");
        *dir = tmp != nullptr ? tmp : "/tmp";
        *dir += "/KuvPixel-" + std::to_string(geteuid());
    }
    // An existing directory is no error here: its owner and mode are checked below in either case.
    if (create && mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return B_PERMISSION_DENIED;
    // The checks and fchmod work on this descriptor, not on the path, so they all concern the same
    // directory even if the name is replaced meanwhile. O_NOFOLLOW refuses a symbolic link as the
    // last component.
    int fd = open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? B_ENTRY_NOT_FOUND : B_PERMISSION_DENIED;
    struct stat st;
    status_t status = B_OK;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        status = B_PERMISSION_DENIED;
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        // Ours but opened up: close it again, or give up on it.
        status = B_PERMISSION_DENIED;
    }
    close(fd);
    return status;
}

} // namespace

bool ValidSignature(const char* signature) {
    if (signature == nullptr) return false;
    // Looking one character past the limit is enough to tell a signature that is too long, without
    // reading it to its end.
    size_t length = strnlen(signature, kMaxSignatureLength + 1);
    if (length == 0 || length > kMaxSignatureLength) return false;
    const char* slash = strchr(signature, '/');
    if (slash == nullptr || slash == signature || slash[1] == '\0' || strchr(slash + 1, '/'))
        return false;
    if (signature[0] == '.') return false;
    for (const char* p = signature; *p != '\0'; p++) {
        char c = *p;
        // The colon is not accepted, so SocketPath can put it in place of the slash without two
        // signatures meeting in one name. strchr would also match a terminating zero, but the loop
        // ends before c can be one.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  strchr("/!#$&.+-^_", c) != nullptr;
        if (!ok) return false;
    }
    return true;
}

status_t SocketPath(const char* signature, bool create, std::string* path) {
    if (!ValidSignature(signature) || path == nullptr) return B_BAD_VALUE;
    std::string dir;
    status_t status = directory(create, &dir);
    if (status != B_OK) return status;
    // Signatures compare without regard to case; '/' cannot be part of a file name.
    std::string name = signature;
    // "application/x-Foo" becomes "application:x-foo".
    for (char& c : name) c = c == '/' ? ':' : char(tolower(uint8(c)));
    *path = dir + "/" + name;
    // The size must stay below the array's, leaving room for the terminating zero that Connect
    // copies along.
    if (path->size() >= sizeof(sockaddr_un::sun_path)) return B_NAME_TOO_LONG;
    return B_OK;
}

// Tells whether some process holds the exclusive lock on the signature's lock file. A file left
// behind without a holder gives false, as does any failure on the way. The probe asks for a shared
// lock, so two probes at once do not take each other for the holder.
bool Claimed(const char* signature) {
    std::string path;
    if (SocketPath(signature, false, &path) != B_OK) return false;
    int fd = open((path + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

status_t PeerCredentials(int fd, pid_t* pid, uid_t* uid) {
    struct ucred cred;
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return B_BAD_PORT_ID;
    if (pid != nullptr) *pid = cred.pid;
    if (uid != nullptr) *uid = cred.uid;
    return B_OK;
}

// On success the caller owns *fd, which is non-blocking; on failure *fd is left alone. A missing
// directory is reported like a missing listener, since nobody can be listening there.
status_t Connect(const char* signature, bigtime_t timeout, int* fd, pid_t* peer) {
    if (fd == nullptr) return B_BAD_VALUE;
    std::string path;
    status_t status = SocketPath(signature, false, &path);
    if (status == B_ENTRY_NOT_FOUND) return B_BAD_PORT_ID;
    if (status != B_OK) return status;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);

    bigtime_t deadline = Deadline(timeout);
    for (;;) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) return B_NO_MORE_FDS;
        if (connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
            pid_t pid = 0;
            uid_t uid = 0;
            // The user id comes from the kernel, not from the peer's data; a listener run by
            // another user is refused before the descriptor is handed out.
            if (PeerCredentials(s, &pid, &uid) != B_OK || uid != geteuid()) {
                close(s);
                return B_PERMISSION_DENIED;
            }
            *fd = s;
            if (peer != nullptr) *peer = pid;
            return B_OK;
        }
        // Saved first, because close() may change errno.
        int error = errno;
        close(s);
        // A full backlog: the listener is alive but busy.
        if (error != EAGAIN && error != EINTR) return B_BAD_PORT_ID;
        // Tested after the attempt, so a timeout of zero still tries once.
        if (system_time() >= deadline) return B_TIMED_OUT;
        snooze(1000);
    }
}

bigtime_t Deadline(bigtime_t timeout) {
    if (timeout == B_INFINITE_TIMEOUT) return B_INFINITE_TIMEOUT;
    bigtime_t now = system_time();
    if (timeout <= 0) return now;
    // Subtracting avoids the overflow that now + timeout could cause. With now at 1000, a timeout
    // of B_INFINITE_TIMEOUT - 500 exceeds B_INFINITE_TIMEOUT - 1000 and becomes infinite.
    return timeout > B_INFINITE_TIMEOUT - now ? B_INFINITE_TIMEOUT : now + timeout;
}

void MakeFrameHeader(char* header, size_t length, uint32 flags) {
    for (int i = 0; i < 4; i++) {
        // Lowest byte first whatever the host's byte order: a length of 300 (0x12C) is stored as
        // 2C 01 00 00.
        header[i] = char(uint32(length) >> (8 * i));
        header[4 + i] = char(flags >> (8 * i));
    }
}

status_t ParseFrameHeader(const char* header, size_t* length, uint32* flags) {
    uint32 len = 0, fl = 0;
    for (int i = 0; i < 4; i++) {
        // Without the uint8 step a byte of 0x80 or more would be sign-extended where char is
        // signed, and would set all the higher bits.
        len |= uint32(uint8(header[i])) << (8 * i);
        fl |= uint32(uint8(header[4 + i])) << (8 * i);
    }
    // A flattened message has at least its 24-byte header.
    if (len < 24 || len > BMessage::kMaxFlattenedSize || (fl & ~kKnownFlags) != 0)
        return B_BAD_DATA;
    *length = len;
    *flags = fl;
    return B_OK;
}

status_t MakeFrame(const BMessage& message, uint32 flags, std::vector<char>* frame) {
    ssize_t size = message.FlattenedSize();
    if (size < 0 || size_t(size) > BMessage::kMaxFlattenedSize) return B_BAD_VALUE;
    try {
        frame->resize(kFrameHeaderSize + size_t(size));
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    MakeFrameHeader(frame->data(), size_t(size), flags);
    return message.Flatten(frame->data() + kFrameHeaderSize, size);
}

// The deadline matters only once the socket's buffer is full, so fd must be non-blocking for it to
// hold. After an error part of the frame may already be out, and the stream can't be continued
// with another frame.
status_t WriteFrame(int fd, const std::vector<char>& frame, bigtime_t deadline) {
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            status_t status = waitFor(fd, POLLOUT, deadline);
            if (status != B_OK) return status;
            continue;
        }
        return B_BAD_PORT_ID;
    }
    return B_OK;
}

status_t WriteFrame(int fd, const BMessage& message, uint32 flags, bigtime_t deadline) {
    std::vector<char> frame;
    status_t status = MakeFrame(message, flags, &frame);
    if (status != B_OK) return status;
    return WriteFrame(fd, frame, deadline);
}

namespace {

// Reads exactly size bytes before the deadline.
status_t readExactly(int fd, char* buffer, size_t size, bigtime_t deadline) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = recv(fd, buffer + done, size - done, 0);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        // Zero means the peer closed the connection; even between two frames this is reported as
        // B_BAD_PORT_ID.
        if (n == 0) return B_BAD_PORT_ID;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return B_BAD_PORT_ID;
        status_t status = waitFor(fd, POLLIN, deadline);
        if (status != B_OK) return status;
    }
    return B_OK;
}

} // namespace

status_t ReadFrame(int fd, BMessage* message, uint32* flags, bigtime_t deadline) {
    char header[kFrameHeaderSize];
    status_t status = readExactly(fd, header, sizeof header, deadline);
    if (status != B_OK) return status;
    size_t length = 0;
    status = ParseFrameHeader(header, &length, flags);
    if (status != B_OK) return status;
    // Grow as the bytes arrive, not as the header claims.
    std::vector<char> payload;
    try {
        // A length of 150000 is read in steps of 65536, 65536 and 18928 bytes, all under the
        // deadline that also covered the header.
        while (payload.size() < length) {
            size_t old = payload.size();
            size_t step = std::min<size_t>(64 * 1024, length - old);
            payload.resize(old + step);
            status = readExactly(fd, payload.data() + old, step, deadline);
            if (status != B_OK) return status;
        }
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return message->Unflatten(payload.data(), ssize_t(payload.size()));
}

} // namespace app_link
