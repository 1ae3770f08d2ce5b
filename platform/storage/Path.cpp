#include "platform/storage/Path.h"

#include <unistd.h>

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
    fPath.clear();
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
    if (full.size() >= B_PATH_NAME_LENGTH) return fStatus = B_NAME_TOO_LONG;
    fPath = std::move(full);
    return fStatus = B_OK;
}

void BPath::Unset() {
    fPath.clear();
    fStatus = B_NO_INIT;
}

status_t BPath::Append(const char* path, bool normalize) {
    if (fStatus != B_OK) return fStatus;
    if (path == nullptr || path[0] == '/') return B_BAD_VALUE;
    std::string current = fPath;
    status_t status = SetTo(current.c_str(), path, normalize);
    if (status != B_OK) {
        // A refused append keeps the path it had.
        fPath = current;
        fStatus = B_OK;
    }
    return status;
}

const char* BPath::Leaf() const {
    if (fStatus != B_OK) return nullptr;
    return fPath.c_str() + fPath.find_last_of('/') + 1;
}

status_t BPath::GetParent(BPath* parent) const {
    if (parent == nullptr) return B_BAD_VALUE;
    if (fStatus != B_OK) return fStatus;
    if (fPath == "/") return B_ENTRY_NOT_FOUND;
    size_t slash = fPath.find_last_of('/');
    return parent->SetTo(slash == 0 ? "/" : fPath.substr(0, slash).c_str());
}

bool BPath::operator==(const BPath& other) const {
    return fStatus == other.fStatus && fPath == other.fPath;
}
