#include "prefs/Preference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/Roster.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/storage/Directory.h"
#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"
#include "platform/storage/ReplacementFile.h"

namespace {

const char kPrefIdField[] = "_prefserver:prefid";
const char kUserField[] = "_prefserver:user";
const char kStatusField[] = "_prefserver:status";

constexpr bigtime_t kSaveDeliveryTimeout = 2000000;
constexpr bigtime_t kLoadTimeout = 3000000;

status_t errnoStatus() {
    return storage_status_for_errno(errno);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

void splitPath(const char* path, std::string* dir, std::string* name) {
    const char* slash = strrchr(path, '/');
    *dir = slash == path ? std::string("/") : std::string(path, size_t(slash - path));
    *name = slash + 1;
}

// Opens a directory without following a link in its place (refused: B_PERMISSION_DENIED).
int openDirectory(const std::string& dir, status_t* status) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    int error = errno;
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        *status = B_PERMISSION_DENIED;
    else
        *status = storage_status_for_errno(error);
    return -1;
}

// Whether no other user can replace the entries of the open directory: it is this user's or
// root's, and sticky or written by its owner alone. A sticky directory of another user is not
// enough: its owner may rename the records in it.
status_t checkSafe(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return B_PERMISSION_DENIED;
    bool owned = st.st_uid == geteuid() || st.st_uid == 0;
    bool safe = owned && ((st.st_mode & S_ISVTX) || !(st.st_mode & (S_IWGRP | S_IWOTH)));
    return safe ? B_OK : B_PERMISSION_DENIED;
}

// Opens a directory that passes checkSafe(); the last component is never followed.
int openSafeDirectory(const std::string& dir, status_t* status) {
    int fd = openDirectory(dir, status);
    if (fd < 0) return -1;
    *status = checkSafe(fd);
    if (*status == B_OK) return fd;
    close(fd);
    return -1;
}

// Gives "PrefServer" the mode it needs when it is ours, then checks it: the settings one loses
// any group and other bits (never gains a bit: one the user made read-only stays so), the shared
// one we just made becomes sticky and open to all, like the temporary directory itself.
status_t prepareDirectory(int fd, bool shared, bool created) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errnoStatus();
    if (st.st_uid == geteuid()) {
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = shared ? (created ? (S_ISVTX | 0777) : mode) : (mode & ~mode_t(077));
        if (wanted != mode && fchmod(fd, wanted) != 0) return errnoStatus();
    }
    return checkSafe(fd);
}

// A directory whose owner took away its own write permission is left read-only, also for root.
status_t checkWritable(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errnoStatus();
    return (st.st_mode & S_IWUSR) ? B_OK : B_PERMISSION_DENIED;
}

// Writes the record in a new private file that replaces the old one only once complete and
// synced, so the old record stays whole until the new one is, and a writer killed on the way
// leaves nothing behind.
status_t writeRecord(const char* path, const BMessage& record) {
    ssize_t size = record.FlattenedSize();
    std::vector<char> data;
    try {
        data.resize(size_t(size));
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
    status_t status = record.Flatten(data.data(), size);
    if (status != B_OK) return status;

    std::string dir, name;
    splitPath(path, &dir, &name);
    Fd dirFd(openSafeDirectory(dir, &status));
    if (dirFd.fd < 0) return status;
    status = checkWritable(dirFd.fd);
    if (status != B_OK) return status;
    kuv::platform::ReplacementFile file;
    status = file.SetTo(dirFd.fd, name.c_str(), 0600);
    if (status == B_OK) status = file.WriteAll(data.data(), data.size());
    if (status == B_OK) status = file.Commit(true);
    return status;
}

// Reads the bytes of a record file of this user into *data after room bytes; links, other
// users' files, FIFOs and devices are refused, and so is a file larger than a record can be.
status_t readRecordBytes(const char* path, std::vector<char>* data, size_t room,
                         const std::function<bool(size_t)>* reserve = nullptr) {
    std::string dir, name;
    splitPath(path, &dir, &name);
    status_t status;
    Fd dirFd(openSafeDirectory(dir, &status));
    if (dirFd.fd < 0) return status;
    // Non-blocking, so a planted FIFO cannot stall us before it is seen for what it is.
    Fd fd(openat(dirFd.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return errno == ELOOP ? B_PERMISSION_DENIED : errnoStatus();
    struct stat st;
    if (fstat(fd.fd, &st) != 0) return errnoStatus();
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return B_PERMISSION_DENIED;
    if (st.st_size < 0 || uint64(st.st_size) > BMessage::kMaxFlattenedSize) return B_BAD_DATA;
    if (reserve != nullptr && !(*reserve)(room + size_t(st.st_size))) return B_NO_MEMORY;
    try {
        data->assign(room + size_t(st.st_size), '\0');
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
    size_t done = room;
    while (done < data->size()) {
        ssize_t n = read(fd.fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoStatus();
        if (n == 0) break;
        done += size_t(n);
    }
    data->resize(done);
    return done > room ? B_OK : B_BAD_DATA;
}

// Reads a record from a regular file of this user; anything that is not a whole record is
// refused.
status_t readRecord(const char* path, BMessage* record) {
    std::vector<char> data;
    status_t status = readRecordBytes(path, &data, 0);
    if (status != B_OK) return status;
    return record->Unflatten(data.data(), ssize_t(data.size()));
}

// Reads a record file's flattened bytes after room bytes, cut to the record's length, when
// its header and checksum hold.
status_t readFlattened(const char* path, std::vector<char>* data, size_t room,
                       const std::function<bool(size_t)>& reserve) {
    status_t status = readRecordBytes(path, data, room, &reserve);
    if (status != B_OK) return status;
    size_t length = app_link::FlattenedLength(data->data() + room, data->size() - room);
    if (length == 0) return B_BAD_DATA;
    data->resize(room + length);
    return B_OK;
}

// Removes the file when it is this user's (a link is removed, not followed).
status_t removeRecord(const char* path) {
    std::string dir, name;
    splitPath(path, &dir, &name);
    status_t status;
    Fd dirFd(openSafeDirectory(dir, &status));
    if (dirFd.fd < 0) return status;
    struct stat st;
    if (fstatat(dirFd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? B_OK : errnoStatus();
    if (st.st_uid != geteuid()) return B_PERMISSION_DENIED;
    status = checkWritable(dirFd.fd);
    if (status != B_OK) return status;
    if (unlinkat(dirFd.fd, name.c_str(), 0) != 0 && errno != ENOENT) return errnoStatus();
    return B_OK;
}

// Whether a send's status says that no reply came: the message was not taken, the connection
// was lost before the reply, the reply was not whole or did not come in time. A status of the
// message itself (too large to send, no memory to flatten it) would be the same on the files.
bool lostBeforeReply(status_t status) {
    return status == B_BAD_PORT_ID || status == B_TIMED_OUT || status == B_BAD_REPLY;
}

// The status a server reply carries: B_OK unless it reports a failure.
status_t replyStatus(const BMessage& reply) {
    if (reply.what != Preference::kReplyFailed) return B_OK;
    int32 status = B_ERROR;
    if (reply.FindInt32(kStatusField, &status) != B_OK || status == B_OK) status = B_ERROR;
    return status;
}

} // namespace

char Preference::servername[] = "application/x-quorvel-prefserver";

Preference::Preference(const char* id) : prefid(id != nullptr ? strdup(id) : nullptr) {
    pathname[0] = '\0';
}

Preference::~Preference() {
    free(prefid);
}

namespace {

// The registered server program whose start failed after a long wait, or "": the roster gives a
// start up to 10 s, and later transfers do not wait for it again until a server runs or another
// program is registered in its place. A start that fails at once (a server that crashed or was
// killed as it came up) costs nothing to try again, so it is not remembered.
std::mutex failedLaunchLock;
std::string failedLaunch; // guarded by failedLaunchLock

void launchServer() {
    if (be_roster->IsRunning(Preference::servername)) {
        std::lock_guard<std::mutex> guard(failedLaunchLock);
        failedLaunch.clear();
        return;
    }
    BPath app;
    if (be_roster->FindApp(Preference::servername, &app) != B_OK) return;
    {
        std::lock_guard<std::mutex> guard(failedLaunchLock);
        if (failedLaunch == app.Path()) return;
    }
    constexpr bigtime_t kLongWait = 500000;
    const bigtime_t start = system_time();
    status_t status = be_roster->Launch(Preference::servername, nullptr, nullptr);
    if (status != B_OK && status != B_ALREADY_RUNNING && system_time() - start >= kLongWait &&
        !be_roster->IsRunning(Preference::servername)) {
        std::lock_guard<std::mutex> guard(failedLaunchLock);
        failedLaunch = app.Path();
    }
}

} // namespace

void Preference::PrepareTransfer() {
    if (prefid != nullptr) AddString(kPrefIdField, prefid);
    const char* user = getenv("USER");
    AddString(kUserField, user != nullptr ? user : "<Mr.X>");
    launchServer();
    // A connection that still reaches the running server is that same server: keep it.
    if (!messenger.IsValid()) messenger = BMessenger(servername, -1);
}

void Preference::FinishTransfer() {
    RemoveName(kPrefIdField);
    RemoveName(kUserField);
}

status_t Preference::preparePath(bool persistent) {
    pathname[0] = '\0';
    BPath dir;
    // A fresh account may have no settings directory yet; the temporary one is the system's.
    status_t status = find_directory(
        persistent ? B_USER_SETTINGS_DIRECTORY : B_COMMON_TEMP_DIRECTORY, &dir, persistent);
    if (status != B_OK) return status;
    std::string prefDir = std::string(dir.Path()) + "/PrefServer";
    {
        Fd fd(openDirectory(prefDir, &status));
        bool created = false;
        if (fd.fd < 0 && status == B_ENTRY_NOT_FOUND) {
            created = BDirectory(dir.Path()).CreateDirectory("PrefServer", nullptr) == B_OK;
            fd.fd = openDirectory(prefDir, &status);
        }
        if (fd.fd < 0) return status;
        status = prepareDirectory(fd.fd, !persistent, created);
        if (status != B_OK) return status;
    }

    const char* user = nullptr;
    const char* id = nullptr;
    status = FindString(kUserField, 0, &user);
    if (status != B_OK) return status;
    // A record without an id has an empty id part: "pref0:<user>:".
    if (FindString(kPrefIdField, 0, &id) != B_OK) id = "";
    char name[B_FILE_NAME_LENGTH];
    int length = snprintf(name, sizeof name, "pref0:%s:%s", user, id);
    // Too long is refused, never cut: a cut name could be another record's.
    if (length < 0 || size_t(length) >= sizeof name) return B_NAME_TOO_LONG;
    for (char* p = name; *p != '\0'; p++)
        if (*p == '/') *p = ':';
    char full[B_PATH_NAME_LENGTH];
    length = snprintf(full, sizeof full, "%s/%s", prefDir.c_str(), name);
    if (length < 0 || size_t(length) >= sizeof full) return B_NAME_TOO_LONG;
    memcpy(pathname, full, size_t(length) + 1);
    return B_OK;
}

char* Preference::GetPrefsPathName(bool persistent) {
    return preparePath(persistent) == B_OK ? pathname : nullptr;
}

status_t Preference::saveFiles() {
    return saveFiles(*this);
}

status_t Preference::useFiles() {
    return useFiles(*this);
}

status_t Preference::saveFiles(const BMessage& content) {
    status_t status = preparePath(true);
    if (status != B_OK) return status;
    std::string settings = pathname;
    status = writeRecord(settings.c_str(), content);
    // The used value goes only once the saved one is safe.
    if (status == B_OK && preparePath(false) == B_OK) removeRecord(pathname);
    return status;
}

status_t Preference::useFiles(const BMessage& content) {
    status_t status = preparePath(false);
    if (status != B_OK) return status;
    return writeRecord(pathname, content);
}

status_t Preference::loadFiles(BMessage* source) {
    status_t status = preparePath(false);
    if (status == B_OK) status = readRecord(pathname, source);
    if (status == B_OK) return B_OK;
    status = preparePath(true);
    if (status == B_OK) status = readRecord(pathname, source);
    return status;
}

status_t Preference::loadFlattened(std::vector<char>* data, size_t room,
                                   bool (*ask)(void* context, size_t bytes), void* context) {
    const std::function<bool(size_t)> reserve = [ask, context](size_t bytes) {
        return ask == nullptr || ask(context, bytes);
    };
    status_t status = preparePath(false);
    if (status == B_OK) status = readFlattened(pathname, data, room, reserve);
    // Without the memory for the current value, the saved one is no answer either.
    if (status == B_OK || status == B_NO_MEMORY) return status;
    status = preparePath(true);
    if (status == B_OK) status = readFlattened(pathname, data, room, reserve);
    if (status != B_OK) {
        data->clear();
        if (status != B_NO_MEMORY) reserve(0);
    }
    return status;
}

status_t Preference::mergeFrom(const BMessage& source) {
    for (int32 i = 0;; i++) {
        const char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        status_t status = source.GetInfo(B_ANY_TYPE, i, &name, &type, &count);
        if (status == B_BAD_INDEX) return B_OK;
        if (status != B_OK || count == 0) return B_ERROR;
        for (int32 j = 0; j < count; j++) {
            const void* data = nullptr;
            ssize_t size = 0;
            if (source.FindData(name, type, j, &data, &size) != B_OK) return B_ERROR;
            if (HasData(name, type, j))
                ReplaceData(name, type, j, data, size);
            else
                AddData(name, type, data, size, false, 1);
        }
    }
}

status_t Preference::exchange(BMessage* reply, bigtime_t deliveryTimeout, bigtime_t replyTimeout,
                              bool* answered) {
    *answered = false;
    for (int attempt = 0; attempt < 2 && messenger.IsValid(); attempt++) {
        status_t status = messenger.SendMessage(this, reply, deliveryTimeout, replyTimeout);
        if (!lostBeforeReply(status)) {
            *answered = true;
            return status;
        }
        // A server that is there but slow would make a second try double the caller's wait.
        if (status == B_TIMED_OUT) break;
        // The connection went (an idle one the server closed as we reused it, a server that
        // refused it when full, a server that ended): once more on a fresh one.
        if (attempt == 0) messenger = BMessenger(servername, -1);
    }
    return B_OK;
}

status_t Preference::store(uint32 code, status_t (Preference::*viaFiles)()) {
    PrepareTransfer();
    what = code;
    BMessage reply;
    bool answered = false;
    status_t result = exchange(&reply, kSaveDeliveryTimeout, B_INFINITE_TIMEOUT, &answered);
    // The server's own failure is not hidden behind a delivered message.
    if (answered && result == B_OK) result = replyStatus(reply);
    // No reply: the files, exactly as when no server runs.
    if (!answered) result = (this->*viaFiles)();
    FinishTransfer();
    return result;
}

status_t Preference::Save() {
    return store(kSaveCode, &Preference::saveFiles);
}

status_t Preference::Use() {
    return store(kUseCode, &Preference::useFiles);
}

status_t Preference::Load() {
    PrepareTransfer();
    what = kLoadCode;
    BMessage source;
    bool answered = false;
    status_t result = exchange(&source, kLoadTimeout, kLoadTimeout, &answered);
    if (answered && result == B_OK) result = replyStatus(source);
    if (!answered) {
        source.MakeEmpty();
        result = loadFiles(&source);
    }
    // The record's own transfer fields go before the merge: the result is the same (the copies
    // the source brings are removed after it), and an empty record, which has them first, does
    // not move every merged field twice to remove them.
    FinishTransfer();
    if (result == B_OK) result = mergeFrom(source);
    FinishTransfer();
    return result;
}
