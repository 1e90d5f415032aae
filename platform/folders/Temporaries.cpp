#include "platform/Temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// A slot moves Free -> Filling (one recorder owns it) -> Live, then back to
// Free when forgotten, or to Removing when a signal handler took it (the
// process is ending; the slot is never used again).
enum SlotState : int { Free = 0, Filling = 1, Live = 2, Removing = 3 };

// Temporaries held at once: a program writes a handful of files at a time.
constexpr int kSlots = 64;

// The signal handler changes the slots' states: only a lock-free atomic is
// safe there.
static_assert(std::atomic<int>::is_always_lock_free);

struct Slot {
    std::atomic<int> state{Free};
    int folder = AT_FDCWD;
    char name[PATH_MAX] = {};
};

Slot gSlots[kSlots];

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Removes the temporaries, then ends the process by the same signal.
void onTermination(int signal) {
    const int error = errno;
    removeLiveTemporaries();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    raise(signal);
    errno = error;  // reached only for a signal whose default is to go on
}

bool allDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

int recordTemporary(int folder, const std::string& name) {
    if (name.empty() || name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!gSlots[i].state.compare_exchange_strong(expected, Filling, std::memory_order_acquire)) continue;
        gSlots[i].folder = folder;
        std::memcpy(gSlots[i].name, name.c_str(), name.size() + 1);
        gSlots[i].state.store(Live, std::memory_order_release);
        return i;
    }
    return -1;
}

void forgetTemporary(int record) {
    if (record < 0 || record >= kSlots) return;
    int expected = Live;
    // A slot a signal handler has taken stays taken.
    gSlots[record].state.compare_exchange_strong(expected, Free, std::memory_order_acq_rel);
}

void removeLiveTemporaries() {
    for (Slot& slot : gSlots) {
        int expected = Live;
        if (slot.state.compare_exchange_strong(expected, Removing, std::memory_order_acquire))
            ::unlinkat(slot.folder, slot.name, 0);
    }
}

bool removeTemporariesOnTermination() {
    bool ok = true;
    for (int signal : kTerminationSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            ok = false;
            continue;
        }
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction handler {};
        handler.sa_handler = onTermination;
        // While one signal's removal runs, the others wait: the process
        // ends by the first.
        sigemptyset(&handler.sa_mask);
        for (int other : kTerminationSignals) sigaddset(&handler.sa_mask, other);
        if (sigaction(signal, &handler, nullptr) != 0) ok = false;
    }
    return ok;
}

bool parseTemporaryName(const std::string& name, std::string& target, pid_t& pid) {
    static const std::string kEnd = ".tmp";
    if (name.size() < 1 + 1 + 1 + 1 + 1 + 1 + kEnd.size() || name[0] != '.' ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    const size_t end = name.size() - kEnd.size();
    const size_t dash = name.rfind('-', end - 1);
    if (dash == std::string::npos || !allDigits(name, dash + 1, end)) return false;
    const size_t dot = name.rfind('.', dash - 1);
    if (dot == std::string::npos || dot < 2 || !allDigits(name, dot + 1, dash) || dash - dot - 1 > 9) return false;
    const long number = std::stol(name.substr(dot + 1, dash - dot - 1));
    if (number <= 0) return false;
    target = name.substr(1, dot - 1);
    pid = static_cast<pid_t>(number);
    return true;
}

bool writerIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

size_t removeStaleTemporaries(const std::string& folder, const std::function<bool(const std::string& target)>& ours) {
    // A link at the folder's name is not followed: the sweep removes only
    // what lies in the folder the program writes.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<std::string> stale;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::string target;
        pid_t pid = 0;
        if (!parseTemporaryName(name, target, pid) || pid == self || !ours(target) || !writerIsGone(pid)) continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) stale.push_back(name);
    }
    size_t removed = 0;
    for (const std::string& name : stale)
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    ::closedir(dir);
    return removed;
}

}  // namespace platform
