#include "StateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SamplerApplication.h"
#include "VTC/PlatformMessages.h"
#include "VTC/System.h"
#include "VTC/ConsoleLoggerMacro.h"

#include "platform/FileIO.h"
#include "platform/ReplacingFile.h"

namespace vantor::samplerapp {

StateRead readStateFile(std::string const& path, std::vector<unsigned char>& bytes, int* error) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return StateRead::CannotOpen;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = ENODEV;
        ::close(fd);
        return StateRead::CannotOpen;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxStateBytes) {
        ::close(fd);
        return StateRead::TooLarge;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return done == 0 ? StateRead::Empty : StateRead::Ok;
}

StateWrite writeStateFile(std::string const& path, const unsigned char* data, size_t size) {
    if (data == nullptr && size != 0) return StateWrite::CannotWrite;
    // Whole or not at all, synced with its folder: a document saved just
    // before a power loss is the new one or the old one, never a mix.
    platform::ReplacingFile file;
    if (!file.create(path, 0644)) return StateWrite::CannotCreate;
    // Synced here as well as by commit(), so that a full disk reads as a
    // failed write and only a failed rename as a failed creation.
    if (!platform::writeAll(file.fd(), data, size) || ::fsync(file.fd()) != 0) return StateWrite::CannotWrite;
    if (!file.commit()) return errno == EPERM ? StateWrite::NotOwner : StateWrite::CannotCreate;
    return StateWrite::Ok;
}

std::string stateFileOwner(std::string const& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::string();
    return platform::ownerOf(st);
}

std::string stateReadReason(StateRead read, int error) {
    switch (read) {
        case StateRead::CannotOpen:
            return error == ENODEV ? "it is not a regular file" : error != 0 ? std::strerror(error) : "it cannot be read";
        case StateRead::Empty: return "the file is empty";
        case StateRead::TooLarge: return "the file is too large to be a document";
        case StateRead::Ok: break;
    }
    return {};
}

void showDocumentNotOpened(std::string const& path, std::string const& reason) {
    const std::string text = "The document \"" + path + "\" could not be opened: " + reason + ".";
    KLOG_E(text);
    popupModalMessageWindow(nullptr, conf().productName, text);
}

}  // namespace vantor::samplerapp
