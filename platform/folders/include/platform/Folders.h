#pragma once
// Where the user's and the machine's folders are, computed from the
// environment on every call (nothing is cached, so a test can move HOME or
// any XDG variable between calls). Paths carry no trailing '/'.
// Thread-safe as long as nobody changes the environment at the same time.
#include <string>

namespace platform {

// $HOME, else the password database's home folder, else "/".
std::string homeFolder();

// Per-user application data ("Application Support"): $XDG_DATA_HOME when it
// is absolute, else $HOME/.local/share.
std::string applicationSupportFolder();

// $XDG_DESKTOP_DIR when it is absolute, else the XDG_DESKTOP_DIR entry of
// the desktop's user-dirs.dirs (in the user's configuration folder; a
// translated name such as "Schreibtisch" lives only there), else
// $HOME/Desktop.
std::string desktopFolder();

// $TMPDIR when it is absolute, else /tmp.
std::string temporaryFolder();

// The user's preference files: ${XDG_CONFIG_HOME:-$HOME/.config}/preferences
// (XDG_CONFIG_HOME only when absolute).
std::string userPreferencesFolder();

// The all-users preference files: the first absolute entry of
// $XDG_CONFIG_DIRS (default /etc/xdg) followed by /preferences.
std::string systemPreferencesFolder();

// Absolute path of the running program (/proc/self/exe), "" when unknown.
std::string executablePath();

// The folder that holds the running program, "" when unknown.
std::string executableFolder();

// The running program's file name.
std::string processName();

}  // namespace platform
