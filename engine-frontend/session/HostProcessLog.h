#pragma once
// The log file a plug-in front end shares among its instances in one host
// process: the first instance counted in opens it, named after the host,
// and it is closed once the last has been counted out. The front end keeps
// one (constant-initialised, never destroyed with the process: a host that
// ends with instances alive leaves the file as the logger left it).
//
// Threads: the host's set-up thread, where instances are made and
// destroyed; nothing here locks.
#include <string>

#include "VTC/ConsoleLogger.h"

namespace vantor {

// The file's path: folder + "/" + stem + "_" + the host's name (after its
// last '/', without its last extension) + suffix + ".log". The stem is the
// product and the format's part ("blipforgeVST"); "" without a host path.
std::string hostLogPath(const std::string& folder, const std::string& stem, const std::string& hostPath,
                        const std::string& suffix = "");

class HostProcessLog {
public:
    // Counts one instance in. The first opens the log at path, in the
    // logger form given, unless path is empty or a log is open. Answers
    // false only when that open failed.
    bool enter(const std::string& path, ConsoleLogger::Form form);
    // Counts one instance out (never below none).
    void leave();
    // Closes the log once no instance is counted.
    void closeIfUnused();
    int count() const { return _count; }
    bool open() const { return _logger != nullptr; }

private:
    int _count = 0;
    ConsoleLogger* _logger = nullptr;
};

}  // namespace vantor
