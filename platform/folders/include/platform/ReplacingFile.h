#pragma once
// A file that replaces another one whole or not at all.
//
// create() makes a new file beside the target, in the same folder, under a
// hidden name of its own (createTemporaryBeside). The caller writes all of
// the new contents through fd(); commit() then syncs the file, renames it
// over the target and syncs the folder, so that after a power loss the
// target is either the old file or the complete new one. A file never
// committed (an error on the way, abandon(), or destruction) is removed and
// the target stays as it was.
//
// The new file takes the permission bits of the regular file it replaces
// (a private 600 file stays 600), and at commit() its owner and group, so a
// privileged run never takes over another user's file; where the writer may
// not give it that owner (someone else's file in a folder the writer can
// write), commit() refuses with EPERM and the file stays as it was. A new
// target gets `newFileMode` less the umask and the writer's owner. A link
// at the target's name is replaced by the file, never followed: callers
// that must keep a link resolve it first, callers that must refuse one
// check before create(). A target with other hard links loses them: the
// name given gets the new file, the other names keep the old one.
//
// A file that can be made again need not be synced on its own:
// syncLater() hands its sync to a FileSystemSync shared by a batch of files.
//
// While a new file exists under its temporary name it is recorded among the
// process's live temporaries (Temporaries.h), so a program that removes
// them on termination signals leaves none behind; a way of ending a
// replacement drops the record once the name is gone (dropRecord).
//
// Failures answer false with errno set; the object then holds nothing.
// One object per file, on one thread.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {

class FileSystemSync;

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Starts a file that will replace `path`. An object that already holds
    // a file abandons it first.
    bool create(const std::string& path, mode_t newFileMode = 0666);
    // The same for `name` (which may hold folders) relative to the open
    // folder `folder`, or to the working folder with AT_FDCWD. The folder
    // descriptor must stay open until commit() or abandon().
    bool createAt(int folder, const std::string& name, mode_t newFileMode = 0666);

    // The new file, open for writing; -1 when none is held.
    int fd() const { return fd_; }
    // Name of the new file (relative to the folder given to createAt).
    const std::string& temporaryName() const { return temporary_; }
    bool holdsFile() const { return fd_ >= 0; }
    // A buffered stream for writing the new file, over a descriptor of its
    // own (close-on-exec); the caller closes it (fclose) before commit().
    // Null with errno set when none can be made.
    FILE* openStream();

    // Gives the file the replaced file's owner, syncs it, closes it, renames
    // it over the target and syncs the folder. False with errno set when a
    // step up to the rename fails: the new file is removed and the target
    // left alone. True once the rename is done, even when the folder's sync
    // then fails: the new contents are in place but may not survive a power
    // loss, and folderSyncError() says why.
    bool commit();
    // Drops the new file; the target stays as it was.
    void abandon();
    // After a commit() that answered true: 0 when the folder was synced as
    // well, else the errno of the folder's open or sync.
    int folderSyncError() const { return folderSyncError_; }

    // From now on commit() renames without syncing the file or its folder
    // and adds the file's file system to `sync` (which must outlive the
    // commit); the caller calls sync->syncAll() before it reports the file
    // as written. Null, the default, syncs at each commit.
    void syncLater(FileSystemSync* sync) { syncLater_ = sync; }

private:
    // Creates the temporary and records it, with termination signals held.
    int createAndRecordTemporary(int folder, const std::string& name, mode_t newFileMode);
    // Forgets the record of the temporary (renamed or removed by now).
    void dropRecord();

    int folder_ = -1;  // not owned
    int fd_ = -1;
    std::string temporary_;
    std::string target_;
    std::string folderPart_;  // the folder of target_, relative to folder_
    int folderSyncError_ = 0;
    FileSystemSync* syncLater_ = nullptr;  // not owned
    // Among the live temporaries; -1 when none. Outside a call it is
    // -1 whenever fd_ is: whatever closes fd_ drops the record too.
    int record_ = -1;
};

// "user NAME (UID) and group NAME (GID)" of a file's owner, for the message
// of a commit() refused with EPERM; the names are left out where the system
// has none.
std::string ownerOf(const struct stat& st);

}  // namespace platform
