#pragma once
// Where the user's and the system's folders are, the running program's name,
// and handing a web address or a document to the desktop's default
// application. Every function answers a POSIX path (or name) in UTF-8 by
// value and reports failure only by an empty result. Nothing survives from
// one call to the next except the cached temporary folder.
//
// On this platform Application Support is $XDG_DATA_HOME (when absolute) or
// $HOME/.local/share, the Desktop $XDG_DESKTOP_DIR, the desktop's
// user-dirs.dirs entry or $HOME/Desktop, and the temporary-items folder
// $TMPDIR or /tmp.
#include <string>

// The user's Application Support folder when it exists, else "".
std::string getUserPath();

// The user's Desktop folder when it exists, else "".
std::string getUserDesktop();

// The user's temporary-items folder, created (mode 0700) when missing; ""
// when it can be neither found nor created. The first successful answer is
// kept for the life of the process; a failed lookup is tried again on the
// next call.
std::string getTempDir();

// getTempDir() + "/vng" + the monotonic clock in nanoseconds + `suffix`
// (give the extension with its dot). The name is reserved by creating an
// empty file (mode 0600, never through a symbolic link, never one that
// existed before), so open it for writing without O_EXCL. When the folder
// is unusable the name is answered all the same, without a file; with an
// empty temporary folder it starts with "/".
std::string makeTempFileName(const std::string& suffix);

// The short login name of the user running the process, "" when unknown.
std::string getUserName();

// The per-user data folder <Application Support>/<vendor>/<product>, with
// the vendor and product folders created when missing (the Application
// Support folder itself too, as the desktop's base folders are). Answers ""
// when a folder can be neither found nor created, or when a name is empty,
// longer than 255 characters, not pure ASCII, or not a plain folder name
// ("." , ".." or containing '/'). A vendor folder made before a failure
// stays. Nothing is stored: every call repeats the lookups.
std::string setUserPathVendorProduct(const std::string& vendor, const std::string& product);

// Always "".
std::string getSandboxResourcePath();

// The running process's name (a name, not a path; inside a plug-in, the
// host's). When it cannot be had, writes "CopyProcessName failed or gave
// empty name, dummy case" and a line end to standard error and answers
// "dummy", so the answer is never empty. `unused` is ignored.
std::string PGetCurrentApplicationPath(void* unused = nullptr);

// Opens `url` with the user's default application for it (xdg-open, started
// with an argument vector, never through a shell). A text that is not an
// ASCII URL with a scheme is ignored; no failure is reported and the call
// does not wait for the application.
void startBrowser(const std::string& url);

// Opens the file at `path` with the user's default application for its type
// (a file:// URL handed to xdg-open). Nothing is reported.
void startEditor(const std::string& path);

namespace vantor {
using ::getSandboxResourcePath;
using ::getTempDir;
using ::getUserDesktop;
using ::getUserName;
using ::getUserPath;
using ::makeTempFileName;
using ::PGetCurrentApplicationPath;
using ::setUserPathVendorProduct;
using ::startBrowser;
using ::startEditor;
}  // namespace vantor
