#pragma once
// The log file of one deliverable. init opens it (keeping a copy of a
// previous log that was not closed cleanly), writes a header, and from then on
// the log holds every log line of the process; the destructor writes a footer
// and the end mark '@' (0x40) as the very last byte, which tells the next run
// that this log was closed cleanly.
//
// Two forms:
// - Capturing (the standalone, the RTAS front end, the reporter): standard
//   output and standard error are pointed at the log file until the logger
//   is destroyed. Their shared buffer is locked, so threads may print at the
//   same time; a log line is written with one call and is never torn. C
//   stdio (printf, fprintf) writes to the file descriptors and stays on the
//   console.
// - OwnStream (the VST front end): the log is an own stream published as
//   g_pluginStream; log lines go there and the standard streams are left
//   alone.
//
// Create, init once, destroy at shutdown from the owning thread (init and the
// destructor swap the standard streams' buffers and must not race with
// anything that changes them). The log file's folder must exist.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

// Microseconds since the machine started (CLOCK_MONOTONIC, the clock of uS).
std::uint64_t myMS();

// The own-stream logger's stream; null while no own-stream logger is open.
// Write log lines through ConsoleLoggerMacro.h rather than to the stream
// itself, so that lines from several threads stay whole.
extern std::fstream* g_pluginStream;

namespace vantor {

using ::g_pluginStream;
using ::myMS;

class ConsoleLogger {
public:
    enum Form { Capturing, OwnStream };

    explicit ConsoleLogger(Form form = Capturing);
    virtual ~ConsoleLogger();

    ConsoleLogger(const ConsoleLogger&) = delete;
    ConsoleLogger& operator=(const ConsoleLogger&) = delete;

    // Opens the log at `path`. The capturing form always answers true (a log
    // that cannot be opened leaves the standard streams as they were); the
    // own-stream form answers false when its stream cannot be opened.
    bool init(const std::string& path);

    // Capturing form: always true. Own-stream form: the stream has no error.
    bool good() const;

    // The text of the local time as asctime writes it, without the line end
    // ("Thu Aug  5 09:03:07 2010").
    static std::string timeStamp();

private:
    class LockedBuffer;

    void saveUnfinishedLog(const std::string& stamp) const;
    void writeHeader(const std::string& stamp);

    std::string path_;
    std::streambuf* previousOut_ = nullptr;
    std::streambuf* previousErr_ = nullptr;
    std::ofstream log_;
    std::fstream own_;
    Form form_;
    bool opened_ = false;
    std::unique_ptr<LockedBuffer> shared_;
};

}  // namespace vantor
