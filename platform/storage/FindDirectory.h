// Where the well-known directories are on this system.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"
#include "Path.h"

class BVolume;

// The directories find_directory knows.
enum directory_which {
    B_COMMON_TEMP_DIRECTORY = 2014,
    B_USER_DIRECTORY = 3000,
    B_USER_SETTINGS_DIRECTORY = 3006,
};

// Sets path to the directory: the user settings directory is $XDG_CONFIG_HOME, else
// $HOME/.config (the home directory from the password database when HOME is unset); the common
// temporary directory is $TMPDIR, else /tmp; the user directory is $HOME. Variables holding a
// relative path are ignored. With createIt, missing directories are created (mode 0700).
// B_BAD_VALUE for an unknown directory or a null path, B_NAME_TOO_LONG for a path longer than
// B_PATH_NAME_LENGTH, or the error of the creation. volume is ignored: there is one volume.
KUV_EXPORT status_t find_directory(directory_which which, BPath* path, bool createIt = false,
                                   BVolume* volume = nullptr);
