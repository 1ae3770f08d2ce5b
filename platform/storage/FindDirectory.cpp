/*
 * Picks a directory from the environment with a fixed or password-database fallback, trims it,
 * creates it on request and hands it to BPath. The path argument is only set in the last step, so
 * earlier errors leave it unchanged.
 */
#include "platform/storage/FindDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/storage/StorageDefs.h"

namespace {

const char* absoluteVariable(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::string homeDirectory() {
    if (const char* home = absoluteVariable("HOME")) return home;
    // The entry's strings live in buffer; returning std::string copies the directory before buffer
    // goes out of scope.
    struct passwd entry, *result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    return "/";
}

// mkdir -p, each new level private to the user.
status_t createPath(const std::string& path) {
    struct stat st;
    // Ends the recursion at the deepest level that exists. For "/home/u/.config/x" with only
    // "/home/u" present, ".config" is made first, then "x".
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? B_OK : B_NOT_A_DIRECTORY;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        status_t status = createPath(path.substr(0, slash));
        if (status != B_OK) return status;
    }
    // Another process may create the level after the stat above, so EEXIST counts as success.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return storage_status_for_errno(errno);
    return B_OK;
}

} // namespace

status_t find_directory(directory_which which, BPath* path, bool createIt, BVolume*) {
    if (path == nullptr) return B_BAD_VALUE;
    std::string dir;
    switch (which) {
    case B_USER_SETTINGS_DIRECTORY:
        // A home of "/" gives "//.config" here, which BPath::SetTo() reduces to "/.config".
        if (const char* config = absoluteVariable("XDG_CONFIG_HOME"))
            dir = config;
        else
            dir = homeDirectory() + "/.config";
        break;
    case B_COMMON_TEMP_DIRECTORY:
        if (const char* tmp = absoluteVariable("TMPDIR"))
            dir = tmp;
        else
            dir = "/tmp";
        break;
    case B_USER_DIRECTORY:
        dir = homeDirectory();
        break;
    default:
        return B_BAD_VALUE;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The limit counts the terminating NUL, so 1023 characters is the longest accepted path.
    // Checking here keeps an overlong path from being created.
    if (dir.size() >= B_PATH_NAME_LENGTH) return B_NAME_TOO_LONG;
    if (createIt) {
        status_t status = createPath(dir);
        if (status != B_OK) return status;
    }
    return path->SetTo(dir.c_str());
}
