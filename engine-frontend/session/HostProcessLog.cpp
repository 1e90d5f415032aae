/*
 * Counts plug-in instances in and out and ties one heap-allocated logger to that count; leaving
 * only lowers the count, so the file stays open until closeIfUnused is called afterwards.
 */
#include "HostProcessLog.h"

namespace vantor {

std::string hostLogPath(const std::string& folder, const std::string& stem, const std::string& hostPath,
                        const std::string& suffix) {
    if (hostPath.empty()) return "";
    std::string host = hostPath;
    const size_t slash = host.rfind('/');
    if (slash != std::string::npos) host = host.substr(slash + 1);
    const size_t dot = host.rfind('.');
    if (dot != std::string::npos) host = host.substr(0, dot);
    return folder + "/" + stem + "_" + host + suffix + ".log";
}

bool HostProcessLog::enter(const std::string& path, ConsoleLogger::Form form) {
    // The count rises before the other tests, so a call that opens nothing still needs its
    // matching leave.
    if (++_count != 1 || path.empty() || _logger != nullptr) return true;
    _logger = new ConsoleLogger(form);
    _logger->init(path);
    return _logger->good();
}

void HostProcessLog::leave() {
    if (_count > 0) --_count;
}

void HostProcessLog::closeIfUnused() {
    if (_count != 0 || _logger == nullptr) return;
    delete _logger;
    _logger = nullptr;
}

}  // namespace vantor
