#pragma once
// The temporaries a program writes beside the files it replaces
// (".<name>.<pid>-<n>.tmp", see createTemporaryAt) and how none is left
// behind when a run is stopped.
//
// Live temporaries: ReplacingFile records each temporary it holds in a
// process-wide table of fixed size (no allocation, so a signal handler can
// walk it) from its creation until it is renamed into place or removed.
// removeTemporariesOnTermination() installs handlers for the termination
// signals (interrupt, terminate, hang-up, quit) that remove every recorded
// temporary and then end the process by the same signal with its default
// action, so the run ends at once and its exit status still says which
// signal stopped it. What was already renamed into place stays whole.
//
// Stale temporaries: a temporary whose writer was killed outright (SIGKILL,
// a power loss) cannot be removed by its writer. removeStaleTemporaries()
// removes, in one folder, the regular files named exactly like temporaries
// whose writer process no longer exists; a program calls it when it starts,
// for the folders it writes.
//
// Threads: recordTemporary and forgetTemporary may be called from any
// thread; the table is a set of atomic slots. removeLiveTemporaries is
// async-signal-safe.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Records the temporary `name` (relative to the open folder `folder`, or to
// the working folder with AT_FDCWD). Answers a record number for
// forgetTemporary, or -1 when the table is full or the name too long (the
// temporary is then only removed by its owner or a later sweep).
int recordTemporary(int folder, const std::string& name);
// Drops a record (-1 is ignored). Called once the temporary was renamed
// into place or removed.
void forgetTemporary(int record);
// Removes every recorded temporary. Async-signal-safe.
void removeLiveTemporaries();

// Installs the removing handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT,
// each only where the signal has its default action (a signal the program
// was started with ignored stays ignored). Answers false when a handler
// could not be installed.
bool removeTemporariesOnTermination();

// Splits a temporary's file name ".<target>.<pid>-<n>.tmp" (pid and n
// decimal). False for any other name.
bool parseTemporaryName(const std::string& name, std::string& target, pid_t& pid);

// Whether the process `pid` is gone: no process has that number. A number
// in use (by any user) counts as alive, even if it was reused.
bool writerIsGone(pid_t pid);

// Removes from `folder` every regular file (links are never followed or
// removed) named as a temporary whose target `ours` accepts and whose
// writer is gone. Answers how many were removed.
size_t removeStaleTemporaries(const std::string& folder, const std::function<bool(const std::string& target)>& ours);

}  // namespace platform
