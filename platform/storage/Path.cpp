/*
 * Builds absolute paths in a fixed buffer. SetTo() is where a path gets composed: it prefixes the
 * working directory if needed, joins the leaf and passes the text through tidy(). Append() and
 * GetParent() go through it too, so a set path starts with '/' and has no trailing slash except
 * for the root itself, which Leaf() and GetParent() rely on.
 */
#include "platform/storage/Path.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/storage/StorageDefs.h"

namespace {

// Joins components into "/a/b"; with normalize, "." goes and ".." removes its predecessor.
std::string tidy(const std::string& path, bool normalize) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty()) continue;
        if (normalize && part == ".") continue;
        // At the root ".." has nothing to remove and is dropped: "/a/../../b" becomes "/b".
        if (normalize && part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

} // namespace

BPath::BPath(const char* dir, const char* leaf, bool normalize) {
    SetTo(dir, leaf, normalize);
}

status_t BPath::SetTo(const char* dir, const char* leaf, bool normalize) {
    // The buffer is cleared before dir is read, so dir and leaf must not point into this object's
    // own path.
    fPath[0] = '\0';
    if (dir == nullptr || dir[0] == '\0' || (leaf != nullptr && leaf[0] == '/'))
        return fStatus = B_BAD_VALUE;
    std::string full;
    if (dir[0] != '/') {
        char cwd[B_PATH_NAME_LENGTH];
        if (getcwd(cwd, sizeof cwd) == nullptr) return fStatus = B_NAME_TOO_LONG;
        full = cwd;
        full += '/';
    }
    full += dir;
    if (leaf != nullptr && leaf[0] != '\0') {
        full += '/';
        full += leaf;
    }
    full = tidy(full, normalize);
    // Measured after tidying, so repeated slashes do not count against the limit; the NUL needs
    // the last byte.
    if (full.size() >= B_PATH_NAME_LENGTH) return fStatus = B_NAME_TOO_LONG;
    std::memcpy(fPath, full.c_str(), full.size() + 1);
    return fStatus = B_OK;
}

void BPath::Unset() {
    fPath[0] = '\0';
    fStatus = B_NO_INIT;
}

status_t BPath::Append(const char* path, bool normalize) {
    if (fStatus != B_OK) return fStatus;
    if (path == nullptr || path[0] == '/') return B_BAD_VALUE;
    // SetTo() clears fPath, so the copy serves both as its input and for restoring the path.
    const std::string current = fPath;
    status_t status = SetTo(current.c_str(), path, normalize);
    if (status != B_OK) {
        // A refused append keeps the path it had.
        std::memcpy(fPath, current.c_str(), current.size() + 1);
        fStatus = B_OK;
    }
    return status;
}

const char* BPath::Leaf() const {
    if (fStatus != B_OK) return nullptr;
    // A set path contains a '/', so the search cannot return null; for "/" the result is the empty
    // string after it.
    return std::strrchr(fPath, '/') + 1;
}

status_t BPath::GetParent(BPath* parent) const {
    if (parent == nullptr) return B_BAD_VALUE;
    if (fStatus != B_OK) return fStatus;
    if (std::strcmp(fPath, "/") == 0) return B_ENTRY_NOT_FOUND;
    const size_t slash = size_t(std::strrchr(fPath, '/') - fPath);
    // For "/a" the slash is at 0 and the parent is "/"; for "/a/b" it is at 2, giving "/a". The
    // temporary string outlives the call, so parent may be this object.
    return parent->SetTo(slash == 0 ? "/" : std::string(fPath, slash).c_str());
}

bool BPath::operator==(const BPath& other) const {
    // A failed SetTo() leaves an empty path, so two objects with the same error compare equal.
    return fStatus == other.fStatus && std::strcmp(fPath, other.fPath) == 0;
}
