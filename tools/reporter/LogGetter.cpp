#include "LogGetter.h"

#include <sys/stat.h>

#include <ctime>
#include <iostream>

#include "BundleInfo.h"
#include "PluginInfo.h"
#include "TarFile.h"
#include "VTC/Compress.h"
#include "VTC/Config.h"
#include "VTC/ConsoleLoggerMacro.h"
#include "VTC/FileLister.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"
#include "VTC/StringTools.h"

namespace vantor {
namespace {

const char* const kTitle = "Kelt Reporter";
const char* const kTarName = "Kelt logs.tar";
const char* const kLogPattern = "*.log";

std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) text += ".";
        text += keys[i];
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Only these are gathered, deleted or archived: the lister matches every
// name that contains ".log" and also lists folders and links.
bool isLogFile(const std::string& path) {
    struct stat st;
    return endsWith(getFileFromPath(path), ".log") && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::set<std::string> logFilesUnder(const std::string& folder) {
    std::set<std::string> listed, logs;
    FileLister(folder, kLogPattern, listed, true);
    for (const std::string& path : listed)
        if (isLogFile(path)) logs.insert(path);
    return logs;
}

// The rule that the per-user data folder applies to vendor and product
// names: the name must be one plain ASCII folder name.
bool usableFolderName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == 0 || c >= 0x80) return false;
    return true;
}

}  // namespace

LogGetter::LogGetter() : _userName(getUserName()), _logName("KeltReporter.log") {
    // The data folder is looked up once the reporter's folder inside it has
    // been made: the lookup answers only folders that exist.
    _appPath = setUserPathVendorProduct("Vantor", "KeltReporter");
    _usrPath = getUserPath();
}

LogGetter::~LogGetter() = default;

std::string LogGetter::getConfigName(const std::string& vendor, const std::string& product) {
    return "com." + vendor + "." + product;
}

void LogGetter::step(const std::string& text) {
    if (dialog) dialog->step(text);
}

bool LogGetter::foldersUsable() {
    std::string missing;
    if (_usrPath.empty())
        missing = "Cannot find the user's data folder.";
    else if (_appPath.empty())
        missing = "Cannot create the folder Vantor/KeltReporter in " + _usrPath + ".";
    else if (getUserDesktop().empty())
        missing = "Cannot find the Desktop folder.";
    if (missing.empty()) return true;
    popupModalMessageWindow(nullptr, kTitle, missing + " No logs were gathered.");
    return false;
}

void LogGetter::run() {
    if (!foldersUsable()) return;
    dialog = std::make_unique<PxProgressDialog>(kTitle, nullptr, 6, 0);
    step("create ConsoleLogger");
    logger = std::make_unique<ConsoleLogger>();
    logger->init(_appPath + "/" + _logName);
    KLOG_I("_usrPath : " << _usrPath);
    KLOG_I("_appPath : " << _appPath);
    logRegKeysValue();
    logFilesInfo();
    getLogs();
    // Closing the log writes its footer and end mark, so the archive holds
    // the finished file.
    logger.reset();
    compressLogs();
    dialog.reset();
}

std::string LogGetter::getRegKeyValue(const std::string& config, const std::string& key) {
    return getRegKeyValue(config, std::vector<std::string>{key});
}

std::string LogGetter::getRegKeyValue(const std::string& config, const std::vector<std::string>& keyPath) {
    const std::string key = joined(keyPath);
    step("getRegKeyValue(" + config + ", " + key + ")");
    KLOG_I("    config : " << config);
    KLOG_I("    key    : " << key);
    std::string value;
    if (readConfigStringValue(config, keyPath, value, CONFIG_LEVEL_APP)) {
        KLOG_I("    value  : " << value);
    } else {
        value.clear();
        KLOG_I("    Not found.");
    }
    KLOG_I("");
    return value;
}

void LogGetter::logRegKeysValue() {
    KLOG_I("Scan Registry:");
    step("Scan Registry");
    const std::string kelt = getConfigName("vantor", "kelt");
    KLOG_I("");

    getRegKeyValue(kelt, "base_dir");
    KLOG_I("");
    std::string enginePath = getRegKeyValue(kelt, "path");
    if (!enginePath.empty()) _enginePaths.push_back(enginePath);
    KLOG_I("");

    KLOG_I("  Listing Products:");
    step("Listing Products");
    step("listConfigKeys(" + kelt + ", Products...)");
    std::vector<std::string> names;
    listConfigKeys(kelt, "Products", names, CONFIG_LEVEL_APP);
    for (const std::string& name : names) _products.push_back(Product{name, "", "", ""});

    for (Product& p : _products) {
        KLOG_I("");
        KLOG_I("  " << p.name);
        std::string value = getRegKeyValue(kelt, {"Products", p.name, "product"});
        if (!value.empty()) p.product = value;
        value = getRegKeyValue(kelt, {"Products", p.name, "vendor"});
        if (!value.empty()) p.vendor = value;
        value = getRegKeyValue(getConfigName(p.vendor, p.product), "base_dir");
        if (!value.empty()) p.base_dir = value;
        KLOG_I("");

        std::vector<PluginInfo> plugins;
        KLOG_I("    Listing plugins VST");
        step("Listing plugins VST");
        if (listVSTPathVersion(p.vendor, p.product, plugins)) {
            for (const PluginInfo& info : plugins) {
                KLOG_I("      id      : " << info.id);
                KLOG_I("      path    : " << info.path);
                KLOG_I("      version : " << info.version);
                KLOG_I("");
            }
        } else {
            KLOG_I("      no VST seems to be installed.");
        }

        plugins.clear();
        KLOG_I("    Listing plugins AU");
        step("Listing plugins AU");
        if (listAUPathVersion(p.vendor, p.product, plugins)) {
            for (const PluginInfo& info : plugins) {
                KLOG_I("      id      : " << info.id);
                KLOG_I("      path    : " << info.path);
                KLOG_I("      version : " << info.version);
                KLOG_I("");
            }
        } else {
            KLOG_I("      no AU seems to be installed.");
        }
    }

    KLOG_I("");
    KLOG_I("  Listing Converters:");
    step("Listing Converters:");
    step("listConfigKeys(" + kelt + ", Converters...)");
    std::vector<std::string> converters;
    listConfigStringKeys(kelt, "Converters", converters, CONFIG_LEVEL_APP);
    logConverters(converters);
    KLOG_I("");
}

void LogGetter::logConverters(const std::vector<std::string>& names) {
    const std::string kelt = getConfigName("vantor", "kelt");
    for (const std::string& name : names) {
        KLOG_I("  " << name);
        const std::string file = getRegKeyValue(kelt, {"Converters", name});
        if (fileExists(file, true)) {
            step("Get " + name + " converter time");
            KLOG_I("    Time    : " << getFileTimeDetails(file));
            step("Get " + name + " converter size");
            KLOG_I("    Size    : " << fileSize(file));
            step("Get " + name + " converter MD5");
            KLOG_I("    MD5     : " << PcalcMD5(file));
        } else {
            KLOG_E("    File not found! (" << file << ")");
        }
        KLOG_I("");
    }
}

void LogGetter::logFilesInfo() {
    KLOG_I("Kelt info:");
    KLOG_I("");
    step("Getting Kelt info");
    for (const std::string& path : _enginePaths) {
        KLOG_I("  " << path);
        step("Get Kelt version");
        KLOG_I("  Version : " << MacGetBundleVersion(path));
        step("Get Kelt time");
        KLOG_I("  Time    : " << getFileTimeDetails(path));
        step("Get Kelt size");
        KLOG_I("  Size    : " << GetFolderSize(path));
        step("Get Kelt MD5");
        KLOG_I("  MD5     : " << MacGetBundleMD5(path));
    }
    KLOG_I("");
}

void LogGetter::getLogs() {
    KLOG_I("Getting Logs:");
    step("Getting Logs");
    KLOG_I("");

    step("deleting old logs");
    for (const std::string& path : logFilesUnder(_appPath))
        if (getFileFromPath(path) != _logName) PDeleteFile(path);
    _taken.clear();
    _taken.insert(_logName);

    KLOG_I("  Kelt:");
    step("listing kelt logs");
    moveLogs(_usrPath + "/Vantor/Kelt");
    KLOG_I("");

    for (const Product& p : _products) {
        KLOG_I("  " << p.name << ":");
        if (!usableFolderName(p.vendor) || !usableFolderName(p.product)) {
            KLOG_E("    vendor \"" << p.vendor << "\" and product \"" << p.product
                                   << "\" do not name a log folder; no logs gathered");
        } else {
            const std::string folder = _usrPath + "/" + p.vendor + "/" + p.product;
            step("listing " + p.vendor + " " + p.product + " logs");
            if (folder == _appPath)
                KLOG_E("    " << folder << " is the reporter's own folder; no logs gathered");
            else
                moveLogs(folder);
        }
        KLOG_I("");
    }
}

// A copy never replaces a log gathered earlier in this run, nor anything in
// the reporter's folder that is not a plain file: "a.log" then becomes
// "a_1.log", "a_2.log", ... (the smallest free number).
std::string LogGetter::freeLogName(const std::string& name) const {
    auto isFree = [this](const std::string& candidate) {
        struct stat st;
        return !_taken.count(candidate) &&
               (lstat((_appPath + "/" + candidate).c_str(), &st) != 0 || S_ISREG(st.st_mode));
    };
    if (isFree(name)) return name;
    const std::string stem = name.substr(0, name.size() - 4);
    for (unsigned long n = 1;; ++n) {
        std::string candidate = stem + "_" + std::to_string(n) + ".log";
        if (isFree(candidate)) return candidate;
    }
}

void LogGetter::moveLogs(const std::string& folder) {
    for (const std::string& source : logFilesUnder(folder)) {
        const std::string file = getFileFromPath(source);
        KLOG_I("    " << source);
        step("copy " + file);
        const std::string name = freeLogName(file);
        const std::string destination = _appPath + "/" + name;
        if (PCopyFile(source, destination, true) != 0) {
            KLOG_E("error copying file " << source << " to " << destination);
            continue;
        }
        _taken.insert(name);
        PDeleteFile(source);
    }
}

std::string LogGetter::compressLogs() {
    const std::string desktop = getUserDesktop();
    if (desktop.empty()) {
        std::cerr << "Kelt Reporter: cannot find the Desktop folder; no archive made" << std::endl;
        return std::string();
    }
    const std::string tarPath = desktop + "/" + kTarName;
    step(std::string("creating ") + kTarName);
    TarFile tar;
    if (!tar.open(tarPath)) {
        std::cerr << "Kelt Reporter: cannot create " << tarPath << std::endl;
        return std::string();
    }

    step("listing logs");
    std::set<std::string> logs = logFilesUnder(_appPath);
    for (auto it = logs.begin(); it != logs.end(); ++it) {
        if (getFileFromPath(*it) == _logName) {
            step("Adding " + _logName + " to tar");
            tar.addFile(*it);
            logs.erase(it);
            break;
        }
    }
    for (const std::string& path : logs) {
        step("Adding " + getFileFromPath(path) + " to tar");
        tar.addFile(path);
    }
    // A tar file that could not be written whole must not replace a
    // previous archive.
    if (tar.close() != 0) {
        std::cerr << "Kelt Reporter: cannot write " << tarPath << std::endl;
        return std::string();
    }
    return compressBigLog();
}

std::string LogGetter::compressBigLog() {
    const std::string desktop = getUserDesktop();
    step("Creating Kelt logs " + _userName + ".tar.gz");
    if (desktop.empty()) {
        std::cerr << "Kelt Reporter: cannot find the Desktop folder; no archive made" << std::endl;
        return std::string();
    }
    const std::string tar = desktop + "/" + kTarName;
    const std::string gz = desktop + "/Kelt logs " + _userName + ".tar.gz";

    if (fileExists(gz, true)) {
        // Keep the previous archive under a name with its date and time.
        time_t when = static_cast<time_t>(fileDate(gz));
        struct tm local {};
        char text[64] = {};
        if (localtime_r(&when, &local)) std::strftime(text, sizeof text, "%x %X", &local);
        std::string dated, stamp;
        PStringReplacer(text, dated, "/", "-");
        PStringReplacer(dated, stamp, ":", "_");
        const std::string copy = desktop + "/Kelt logs " + _userName + "(" + stamp + ")" + ".tar.gz";
        if (PCopyFile(gz, copy, true) != 0) {
            std::cerr << "Kelt Reporter: cannot keep the previous archive as " << copy << "; " << tar
                      << " left as it is" << std::endl;
            return std::string();
        }
    }

    if (!PGzipFile(tar, gz)) return std::string();
    step(std::string("delete ") + kTarName);
    PDeleteFile(tar);
    return gz;
}

}  // namespace vantor
