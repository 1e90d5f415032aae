#include "VTC/ConsoleLogger.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "VTC/ConsoleLoggerMacro.h"
#include "VTC/StringTools.h"

std::fstream* g_pluginStream = nullptr;

std::uint64_t myMS() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

namespace vantor {

namespace {

// Serialises whole log lines and the publishing of g_pluginStream.
std::mutex& lineMutex() {
    static std::mutex m;
    return m;
}

const std::string kDashes(79, '-');

// Writes text to the current log destination; the caller holds lineMutex.
void writeLocked(const std::string& text) {
    if (g_pluginStream) {
        g_pluginStream->write(text.data(), static_cast<std::streamsize>(text.size()));
        g_pluginStream->flush();
    } else {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout.flush();
    }
}

}  // namespace

// The buffer that standard output and standard error share while a capturing
// logger is open. It keeps no buffer of its own: every call reaches the log
// file's buffer under one mutex, so threads printing at once never race and
// a single write (a whole log line) is never split.
class ConsoleLogger::LockedBuffer : public std::streambuf {
public:
    explicit LockedBuffer(std::streambuf* target) : target_(target) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex_);
        return target_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_->sputn(s, n);
    }
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_->pubsync();
    }

private:
    std::streambuf* target_;
    std::mutex mutex_;
};

void writeLogLine(char level, std::uint64_t time, const std::string& text) {
    std::string line;
    line.reserve(text.size() + 48);
    line += level;
    line += ':';
    line += std::to_string(static_cast<unsigned long>(pthread_self()));
    line += ':';
    line += std::to_string(time);
    line += ':';
    // A line end or another control byte inside the text (a file name, a
    // message from outside) is escaped: a log line is always one line.
    line += PEscapeControlBytes(text);
    line += '\n';
    std::lock_guard<std::mutex> lock(lineMutex());
    writeLocked(line);
}

std::string ConsoleLogger::timeStamp() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = ::time(nullptr);
    struct tm t;
    if (!localtime_r(&now, &t)) return std::string();
    // Written by hand rather than with strftime, whose names follow the locale.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s%3d %02d:%02d:%02d %d", kDays[(t.tm_wday % 7 + 7) % 7],
                  kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buf;
}

ConsoleLogger::ConsoleLogger(Form form) : form_(form) {}

ConsoleLogger::~ConsoleLogger() {
    if (!opened_) return;
    const std::string stamp = timeStamp();
    KLOG_I(kDashes);
    KLOG_I(path_ << " closed on: " << stamp);
    std::lock_guard<std::mutex> lock(lineMutex());
    if (form_ == OwnStream) {
        if (g_pluginStream == &own_) {
            own_.write("@", 1);
            own_.flush();
            // Nothing may write to the stream once it is gone.
            g_pluginStream = nullptr;
        }
        own_.close();
        return;
    }
    std::cout.write("@", 1);
    std::cout.flush();
    std::cout.rdbuf(previousOut_);
    std::cerr.rdbuf(previousErr_);
    log_.close();
}

bool ConsoleLogger::good() const {
    return form_ == Capturing || own_.good();
}

void ConsoleLogger::saveUnfinishedLog(const std::string& stamp) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    if (ec || size == 0) return;
    std::ifstream previous(path_, std::ios::binary);
    if (!previous) return;
    previous.seekg(-1, std::ios::end);
    char last = 0;
    if (!previous.get(last) || last == '@') return;
    previous.close();
    // A failed copy is not fatal: the old log is replaced all the same.
    fs::copy_file(path_, path_ + "_" + stamp + ".log", fs::copy_options::overwrite_existing, ec);
}

void ConsoleLogger::writeHeader(const std::string& stamp) {
    KLOG_I(path_ << " opened on: " << stamp << " BUILD:" << __DATE__);
    KLOG_I(kDashes);
}

bool ConsoleLogger::init(const std::string& path) {
    if (opened_) return good();
    path_ = path;
    std::string stamp = timeStamp();
    std::replace(stamp.begin(), stamp.end(), ':', '_');
    saveUnfinishedLog(stamp);

    if (form_ == OwnStream) {
        own_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
        {
            std::lock_guard<std::mutex> lock(lineMutex());
            g_pluginStream = &own_;
        }
        opened_ = true;
        if (!own_.good()) return false;
        KLOG_I("g_pluginStream:" << static_cast<const void*>(g_pluginStream));
        writeHeader(stamp);
        return true;
    }

    log_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    // Without a log file the standard streams keep their own buffers, so
    // nothing printed is lost and they never get stuck in an error state.
    if (!log_.is_open()) return true;
    shared_ = std::make_unique<LockedBuffer>(log_.rdbuf());
    {
        std::lock_guard<std::mutex> lock(lineMutex());
        std::cout.flush();
        std::cerr.flush();
        previousOut_ = std::cout.rdbuf(shared_.get());
        previousErr_ = std::cerr.rdbuf(shared_.get());
    }
    opened_ = true;
    writeHeader(stamp);
    return true;
}

}  // namespace vantor
