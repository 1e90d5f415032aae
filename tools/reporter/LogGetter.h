#pragma once
// One run of the support reporter: writes its own log describing the
// installation (configuration entries of the engine and of every installed
// product, their VST and AU plug-ins, the engine bundle's version, time,
// size and digests), moves the log files of the engine and of the products
// into the reporter's folder, and packs them into "Kelt logs <user>.tar.gz"
// on the desktop. One thread; a progress window shows each step.
//
// Log lines go to standard output, which the reporter's ConsoleLogger sends
// into <data folder>/Vantor/KeltReporter/KeltReporter.log while it is open.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LogFiles.h"
#include "PxProgressDialog.h"
#include "VTC/ConsoleLogger.h"

namespace vantor {

// An installed product as listed under "Products" in "com.vantor.kelt".
struct Product {
    std::string name;  // its key under "Products"
    std::string product;
    std::string vendor;
    std::string base_dir;
};

class LogGetter {
public:
    LogGetter();
    virtual ~LogGetter();
    LogGetter(const LogGetter&) = delete;
    LogGetter& operator=(const LogGetter&) = delete;

    // The whole run; the archive's path, or "" when the run failed (the
    // failure is then shown in a message window, standard error without a
    // display). A run that made the archive but could not gather every log
    // names those logs in a message window too. Stops before touching any
    // file when the data folder, the reporter's folder or the Desktop is
    // missing. Gathered logs are copied into the reporter's folder, and leave
    // their own folders only once the archive holding them is complete and
    // on disk: a failed run keeps every log where it was (and its copy in the
    // reporter's folder).
    std::string run();
    // Whether the last run gathered every log it found (a log that could not
    // be copied stays in its folder and is not in the archive).
    bool gatheredAll() const { return _notGathered.empty(); }

    void logRegKeysValue();
    // The "Converters" section for the given converter names.
    void logConverters(const std::vector<std::string>& names);
    void logFilesInfo();
    void getLogs();
    // The archive's path, or "" when it could not be made.
    std::string compressLogs();
    std::string compressBigLog();
    // Removes the temporaries that killed runs left in the reporter's folder
    // and, of the archive's files, on the Desktop (only those whose writer
    // process is gone).
    void removeStaleTemporaries();

    static std::string getConfigName(const std::string& vendor, const std::string& product);
    // The value at CONFIG_LEVEL_APP ("" when missing), logged.
    std::string getRegKeyValue(const std::string& config, const std::string& key);
    std::string getRegKeyValue(const std::string& config, const std::vector<std::string>& keyPath);

    const std::vector<std::string>& enginePaths() const { return _enginePaths; }
    const std::vector<Product>& products() const { return _products; }

private:
    void step(const std::string& text);
    bool foldersUsable();
    // Copies the "*.log" files of _usrPath/below... into the reporter's
    // folder.
    void moveLogs(const std::vector<std::string>& below);
    std::string freeLogName(const std::string& name) const;
    // Shows why the run failed; answers "".
    std::string fail(const std::string& what);

    std::unique_ptr<ConsoleLogger> logger;
    std::unique_ptr<PxProgressDialog> dialog;
    std::string _userName;
    std::string _appPath;
    std::string _usrPath;
    std::string _logName;
    std::vector<std::string> _enginePaths;
    std::vector<Product> _products;
    // Names taken in the reporter's folder by this run (its own log and the
    // copies made so far).
    std::set<std::string> _taken;
    // The logs copied by this run, removed from their folders once archived.
    std::vector<CopiedLog> _gathered;
    // The logs this run found but could not copy.
    std::vector<std::string> _notGathered;
};

}  // namespace vantor
