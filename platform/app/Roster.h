// Finds, watches and starts programs by their signature.
//
// Programs are registered by small regular files "<anything>.app" (the first 4 KiB are read;
// links, FIFOs and devices are skipped) holding lines "Signature=<type/sub>"
// and "Exec=<program>" (a relative Exec is taken from the file's directory). They are looked
// for in KuvPixel/apps under the data directory of the prefix this library is installed in,
// the data directory it was built for, $XDG_DATA_HOME (else ~/.local/share) and each of
// $XDG_DATA_DIRS (else /usr/local/share:/usr/share). When KUV_APP_PATH is set, its
// colon-separated directories are the only ones searched; an empty value finds nothing.
// All members may be called from any thread.
#pragma once

#include "../storage/Path.h"
#include "../support/Export.h"
#include "AppDefs.h"
#include "Message.h"

class KUV_EXPORT BRoster {
public:
    BRoster() = default;

    // True when a program with the signature runs and holds its claim on the signature.
    bool IsRunning(const char* signature) const;
    // The process id of the running program with the signature, or B_BAD_PORT_ID.
    team_id TeamFor(const char* signature) const;
    // The registered program for the signature. B_BAD_VALUE for an invalid signature,
    // B_LAUNCH_FAILED when none is registered or the program is not an executable file.
    status_t FindApp(const char* signature, BPath* app) const;
    // Starts the registered program, detached from the caller (own session, standard input and
    // output on /dev/null, standard error appended to "<signature>.log" in the per-user socket
    // directory, cut when it passes 64 KiB; working directory "/"), and waits until it receives
    // messages (10 s at most);
    // then sends it initialMessage when given. *appTeam (may be null) receives its process id.
    // B_ALREADY_RUNNING (with *appTeam set) when it runs already; B_LAUNCH_FAILED when it is
    // not registered or ends before it is ready; B_TIMED_OUT; B_BAD_VALUE.
    status_t Launch(const char* signature, BMessage* initialMessage = nullptr,
                    team_id* appTeam = nullptr) const;
};

// The roster of this process.
extern KUV_EXPORT const BRoster* be_roster;
