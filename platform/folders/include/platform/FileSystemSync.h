#pragma once
// One sync for many replaced files.
//
// Files that can be made again from what they were made of (a conversion's
// outputs) need not be synced one by one: each is renamed into place
// unsynced (ReplacingFile::syncLater) and the file systems they went to are
// synced once, with syncfs, before the files are reported as written. Until
// then a power loss may leave any of them old, new or empty; after a true
// syncAll() every one is complete on disk.
//
// One descriptor is kept open per file system (a dup of the first one
// added there). One object per batch, on one thread.
//
// syncfs reports a write-back error (EIO, ENOSPC of delayed allocation) of
// the files since the descriptor was opened from Linux 5.8 on; earlier
// kernels answer success for them.
#include <sys/types.h>

#include <utility>
#include <vector>

namespace platform {

class FileSystemSync {
public:
    FileSystemSync() = default;
    ~FileSystemSync();
    FileSystemSync(const FileSystemSync&) = delete;
    FileSystemSync& operator=(const FileSystemSync&) = delete;

    // Adds the file system that holds the open file or folder `fd`. False
    // with errno set when it cannot be kept.
    bool add(int fd);
    // Syncs every file system added so far (each is tried). False with
    // errno set when any sync fails: then what went there may not be on
    // disk. The file systems stay added.
    bool syncAll();
    bool empty() const { return fileSystems_.empty(); }

private:
    std::vector<std::pair<dev_t, int>> fileSystems_;  // device, descriptor held on it
};

}  // namespace platform
