// Engine state files (".kelt" documents and "default.kelt"): exactly the
// bytes of the engine's state block, nothing around them.
//
// Reading takes regular files only, opened without blocking (a FIFO or a
// folder named x.kelt neither hangs nor allocates a wild size). Writing goes
// to a temporary file beside the target, checks every byte and the close,
// then renames and syncs the folder (platform::ReplacingFile): a failed save
// leaves the old document whole, and a saved one survives a power loss. A
// document keeps its permission bits; a new one gets 644 less the umask.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantor::samplerapp {

enum class StateRead {
    Ok,
    CannotOpen,  // missing, unreadable, or not a regular file
    Empty,       // nothing could be read (a file of 0 bytes)
    TooLarge,    // more than the engine can take in one block
};

// The most bytes one state block may carry to the engine.
constexpr size_t kMaxStateBytes = 0x7FFFFFFF;

// `error`, when given, receives the errno of a file that could not be
// opened (ENODEV for one that is not a regular file).
StateRead readStateFile(std::string const& path, std::vector<unsigned char>& bytes, int* error = nullptr);

// What a user reads about a read that was not Ok, and about a document the
// engine refused.
std::string stateReadReason(StateRead read, int error);
constexpr char const* kRefusedDocumentReason = "it is not a document of this instrument (the engine refused it)";

// Tells the user that a document could not be opened: a message window
// (standard error, which the log takes, without a display) naming the file
// and the reason.
void showDocumentNotOpened(std::string const& path, std::string const& reason);

enum class StateWrite {
    Ok,
    CannotCreate,  // no file could be made beside the target, or it could not take the target's place
    CannotWrite,   // the bytes could not all be written and closed
    NotOwner,      // the file there is another user's, whom this run may not give the new one to
};

// Anything but Ok leaves an existing file untouched.
StateWrite writeStateFile(std::string const& path, const unsigned char* data, size_t size);

// Whose the file at path is ("user NAME (UID) and group NAME (GID)"), for
// the message of a NotOwner write; empty when there is no file.
std::string stateFileOwner(std::string const& path);

}  // namespace vantor::samplerapp
