// The probes' private home: settings, temporary files and sockets in a fresh directory, so that
// they meet only the server they start, and that server is found in the given apps directory.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/support/Messages.h"

namespace kuvprobe {

// The home's path, or an empty string when no directory could be made.
inline std::string MakeHome(const char* apps) {
    char root[] = "/tmp/kuvprobe-XXXXXX";
    if (mkdtemp(root) == nullptr) return std::string();
    const std::string r = root;
    for (const char* sub : {"/config", "/tmp", "/run"}) mkdir((r + sub).c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
    setenv("TMPDIR", (r + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
    setenv("USER", "probe", 1);
    setenv("KUV_APP_PATH", apps, 1);
    kuv::SetMessagesSilenced(true);
    signal(SIGPIPE, SIG_IGN);
    return r;
}

} // namespace kuvprobe
