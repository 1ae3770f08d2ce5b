// libFuzzer target: a preference file read and merged by Load. The first byte chooses the file
// (the current value or the saved one), whether the header is made right, and which fields the
// record holds before; the rest is the file. Whatever the file, Load leaves no transfer field,
// keeps what 'load', and a Load that fails before the merge leaves the record as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "prefs/Preference.h"

namespace {

std::string settingsFile, tempFile;

void writeFile(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (!data.empty() && write(fd, data.data(), data.size()) != ssize_t(data.size())) abort();
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string root = kuvfuzz::MakeHome();
    settingsFile = root + "/config/PrefServer/pref0:fuzz:fuzz:app";
    tempFile = root + "/tmp/PrefServer/pref0:fuzz:fuzz:app";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode & 2) kuvfuzz::FixFlattened(&file);
    const bool current = mode & 1;
    writeFile(current ? tempFile : settingsFile, file);
    unlink((current ? settingsFile : tempFile).c_str());

    Preference p("fuzz/app");
    if (mode & 4) {
        p.AddRect("win_frame", BRect(1, 2, 3, 4));
        p.AddRect("win_frame", BRect(5, 6, 7, 8));
        p.AddString("title", "before");
        p.AddInt32("kind", 7);
    }
    BMessage before(p);
    const status_t status = p.Load();
    if (p.what != Preference::kLoadCode) abort();
    if (p.HasData("_prefserver:prefid", B_ANY_TYPE) || p.HasData("_prefserver:user", B_ANY_TYPE))
        abort();
    // Nothing read: the record is untouched (a merge that failed part way may have added).
    if (status != B_OK && status != B_ERROR) {
        if (p.CountNames(B_ANY_TYPE) != before.CountNames(B_ANY_TYPE)) abort();
        BRect r;
        if ((mode & 4) && (p.FindRect("win_frame", 1, &r) != B_OK || r != BRect(5, 6, 7, 8)))
            abort();
    }
    // A merge replaces or adds items, never removes one: both frames are still there.
    if (status == B_OK && (mode & 4)) {
        BRect r;
        if (p.FindRect("win_frame", 1, &r) != B_OK) abort();
    }
    return 0;
}
