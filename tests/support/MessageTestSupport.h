// Helpers for the messaging, storage and preference suites: an isolated home for each test,
// hand-made flattened messages, and control over programs the roster started.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/app/Message.h"

namespace kuvtest {

// Sets environment variables for its lifetime, then puts the old values back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // value null unsets the variable.
    void Set(const char* name, const char* value);

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> fSaved;
};

// A fresh directory tree under /tmp, with HOME, XDG_CONFIG_HOME, TMPDIR, XDG_RUNTIME_DIR and the
// XDG data directories pointing into it; removed (with everything in it) at the end.
class TestHome {
public:
    TestHome();
    ~TestHome();
    const std::string& Root() const { return fRoot; }
    std::string Config() const { return fRoot + "/config"; }
    std::string Temp() const { return fRoot + "/tmp"; }
    std::string Runtime() const { return fRoot + "/run"; }
    ScopedEnv& Env() { return fEnv; }

private:
    std::string fRoot;
    ScopedEnv fEnv;
};

// Removes a tree; a missing tree is fine.
void RemoveTree(const std::string& path);

// The build tree's registration directory (beside the test executables' directory).
std::string BuildAppDirectory();

// Makes this process adopt the programs its children start detached, so they can be reaped.
void BecomeSubreaper();

// Sends signal to the program running under signature and waits (up to timeout µs) until the
// process has ended; *exitStatus gets its wait status when it was ours to reap. False when no
// such program ran or it did not end in time.
bool StopApp(const char* signature, int signal, int* exitStatus = nullptr,
             long long timeout = 10000000);
// Waits until the process is gone; reaps it when it is ours.
bool WaitGone(pid_t pid, int* exitStatus, long long timeout);

// A flattened message around a hand-made body, with a correct header and checksum.
std::string Flattened(uint32 what, uint32 fieldCount, const std::string& body);
// Little-endian pieces for hand-made bodies.
std::string U32(uint32 v);
std::string U8(uint8 v);
// One field: type, flags, name, count, then the raw rest (sizes and items).
std::string FieldBytes(type_code type, uint8 flags, const std::string& name, uint32 count,
                       const std::string& rest);

// Field-by-field equality of two messages, what included; the first difference in *why.
bool SameMessage(const BMessage& a, const BMessage& b, std::string* why = nullptr);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

// Registrations that are no small regular files, in dir: 0-fifo.app (a FIFO), 1-zero.app (a
// link to /dev/zero) and 2-huge.app (a 2 GiB sparse file). False when one cannot be made.
bool PlantOddRegistrations(const std::string& dir);

} // namespace kuvtest
