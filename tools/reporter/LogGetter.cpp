/*
 * Gathers the settings, plugin details and logs of the installed products into one compressed
 * archive on the Desktop, then removes the gathered logs from their folders. run drives it in a
 * fixed order: the configuration scan fills _enginePaths and _products, the later steps read them,
 * and getLogs copies logs into _appPath while recording each success in _gathered and each failed
 * copy in _notGathered. compressLogs packs that folder into a tar file and compressBigLog turns it
 * into the final archive. An empty archive path means failure all the way up, and then no source
 * is deleted.
 */
#include "LogGetter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "BundleInfo.h"
#include "PluginInfo.h"
#include "TarFile.h"
#include "VTC/Compress.h"
#include "VTC/Config.h"
#include "VTC/ConsoleLoggerMacro.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"
#include "VTC/StringTools.h"
#include "platform/FileIO.h"
#include "platform/Temporaries.h"

namespace vantor {
namespace {

const char* const kTitle = "Kelt Reporter";
// compressLogs writes this file and compressBigLog reads it back from the Desktop, so both must
// build the path from the same name.
const char* const kTarName = "Kelt logs.tar";
// Longest file name when the folder does not say (NAME_MAX of the common
// file systems).
constexpr size_t kDefaultNameMax = 255;

// Whether a regular file, or a link (replaced itself, never followed),
// stands at `path`: what a copy may take the place of. True when nothing is
// there.
bool replaceable(const std::string& path) {
    struct stat st;
    // Only ENOENT proves that the place is empty. Any other error, such as a folder that may not
    // be searched, counts as not replaceable.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// Whether nothing at all stands at `path`.
bool vacant(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// An error of 0 means that no cause was recorded; strerror would describe it as a success.
std::string reason(int error) { return error ? std::strerror(error) : "unknown error"; }

// Makes the text form of a key path for the log and the progress line, such as
// "Products.blipforge.vendor". The lookup itself uses the separate keys.
std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) text += ".";
        text += keys[i];
    }
    return text;
}

// The rule that the per-user data folder applies to vendor and product
// names: the name must be one plain ASCII folder name.
bool usableFolderName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // The bytes are taken as unsigned because plain char may be signed, and a byte of 0x80 or more
    // would then be negative and pass the last test.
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

// The dialog exists only while run is working, so a step reported at another time is dropped.
void LogGetter::step(const std::string& text) {
    if (dialog) dialog->step(text);
}

// Runs before the dialog and the log are created, so a missing folder stops the run before
// anything has been deleted or copied. Only the first problem found is shown.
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

// Returns the empty path that stands for failure, so a caller can report and leave in one
// statement. Its promise that no log was removed holds because run deletes sources only after
// compressLogs has returned a path.
std::string LogGetter::fail(const std::string& what) {
    popupModalMessageWindow(nullptr, kTitle,
                            what + " No log was removed from its folder; copies of the gathered logs are in " +
                                _appPath + ".");
    return std::string();
}

std::string LogGetter::run() {
    if (!foldersUsable()) return std::string();
    dialog = std::make_unique<PxProgressDialog>(kTitle, nullptr, 6, 0);
    step("create ConsoleLogger");
    logger = std::make_unique<ConsoleLogger>();
    logger->init(_appPath + "/" + _logName);
    KLOG_I("_usrPath : " << _usrPath);
    KLOG_I("_appPath : " << _appPath);
    // This scan must come first: logFilesInfo reads the engine paths it finds, and getLogs reads
    // the vendor and product names.
    logRegKeysValue();
    logFilesInfo();
    getLogs();
    // Closing the log writes its footer and end mark, so the archive holds
    // the finished file.
    logger.reset();
    // The log is closed by now, so the archive steps report only through the progress dialog and
    // message windows.
    const std::string archive = compressLogs();
    // Only now, with the archive complete and synced, do the gathered logs
    // leave their folders.
    if (!archive.empty()) {
        // The result is not needed here: a source that changed since it was copied simply stays,
        // although the archive holds its earlier state.
        for (const CopiedLog& copied : _gathered) removeCopiedSource(copied);
        // The archive is made, but not whole: the user is told which logs
        // it lacks (main answers a status of its own).
        if (!_notGathered.empty()) {
            std::string text = PEscapeControlBytes(std::to_string(_notGathered.size()) +
                                                   " log file(s) could not be gathered and are not in " + archive +
                                                   "; they stay where they were:");
            // Each path is escaped separately and the line break is added outside the call, so the
            // list keeps one path per line.
            for (const std::string& source : _notGathered) text += "\n" + PEscapeControlBytes(source);
            popupModalMessageWindow(nullptr, kTitle, text);
        }
    }
    dialog.reset();
    return archive;
}

std::string LogGetter::getRegKeyValue(const std::string& config, const std::string& key) {
    return getRegKeyValue(config, std::vector<std::string>{key});
}

// Logs the lookup as well as answering it, so some callers use it just for the entry it leaves in
// the log. An absent key and an empty text both come back as an empty string, and callers treat
// both as not set.
std::string LogGetter::getRegKeyValue(const std::string& config, const std::vector<std::string>& keyPath) {
    const std::string key = joined(keyPath);
    step("getRegKeyValue(" + config + ", " + key + ")");
    KLOG_I("    config : " << config);
    KLOG_I("    key    : " << key);
    std::string value;
    if (readConfigStringValue(config, keyPath, value, CONFIG_LEVEL_APP)) {
        KLOG_I("    value  : " << value);
    } else {
        // Drops anything a failed read may have left in value, so that "not found" is always
        // returned as empty.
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
        // The product name is passed as a key of its own, so a dot in it does not split it into
        // further levels.
        std::string value = getRegKeyValue(kelt, {"Products", p.name, "product"});
        if (!value.empty()) p.product = value;
        value = getRegKeyValue(kelt, {"Products", p.name, "vendor"});
        if (!value.empty()) p.vendor = value;
        // The two values just read name the product's own configuration. Vendor "Vantor Sound
        // Design, Inc" and product "blipforge" lead to "com.Vantor Sound Design, Inc.blipforge",
        // whose "base_dir" is then read.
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

        // The vector is used again for the AU list, so the VST entries must go first.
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

    // What is left here was either archived by an earlier run or copied by a
    // failed one whose sources are still in place: nothing is lost.
    step("deleting old logs");
    // The listing covers subfolders too. The reporter's own log is spared because it is open and
    // still being written.
    for (const std::string& path : listLogFiles(_appPath, {}).files)
        if (getFileFromPath(path) != _logName) PDeleteFile(path);
    _taken.clear();
    // Reserving the log's own name keeps a gathered file from replacing it: a product's
    // "KeltReporter.log" is stored as "KeltReporter_1.log".
    _taken.insert(_logName);
    _gathered.clear();
    _notGathered.clear();

    KLOG_I("  Kelt:");
    step("listing kelt logs");
    moveLogs({"Vantor", "Kelt"});
    KLOG_I("");

    for (const Product& p : _products) {
        KLOG_I("  " << p.name << ":");
        // Both names come from the configuration and become folder levels, so a name such as ".."
        // or one with a slash would lead to a different folder. A product without a vendor or
        // product entry is skipped here as well, since its name is empty.
        if (!usableFolderName(p.vendor) || !usableFolderName(p.product)) {
            KLOG_E("    vendor \"" << p.vendor << "\" and product \"" << p.product
                                   << "\" do not name a log folder; no logs gathered");
        } else {
            const std::string folder = _usrPath + "/" + p.vendor + "/" + p.product;
            step("listing " + p.vendor + " " + p.product + " logs");
            // Gathering this folder would take the reporter's own log and the copies already made
            // as sources, and run would then remove them as originals.
            if (folder == _appPath)
                KLOG_E("    " << folder << " is the reporter's own folder; no logs gathered");
            else
                moveLogs({p.vendor, p.product});
        }
        KLOG_I("");
    }
}

// A copy never replaces a log gathered earlier in this run, nor anything in
// the reporter's folder that is not a plain file: "a.log" then becomes
// "a_1.log", "a_2.log", ... (the smallest free number). The stem is cut (at a
// whole UTF-8 character) where the number would make the name longer than
// the folder takes.
std::string LogGetter::freeLogName(const std::string& name) const {
    // A regular file that this run did not put there counts as free, because copyLogFile may
    // replace it. A link, a folder or a device makes the name unavailable.
    auto isFree = [this](const std::string& candidate) {
        struct stat st;
        return !_taken.count(candidate) &&
               (lstat((_appPath + "/" + candidate).c_str(), &st) != 0 || S_ISREG(st.st_mode));
    };
    if (isFree(name)) return name;
    // pathconf gives -1 when it fails or when there is no fixed limit, and the default is used
    // then.
    const long limit = pathconf(_appPath.c_str(), _PC_NAME_MAX);
    const size_t maxBytes = limit > 0 ? static_cast<size_t>(limit) : kDefaultNameMax;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    const std::string stem = name.substr(0, name.size() - extension.size());
    for (unsigned long n = 1;; ++n) {
        const std::string suffix = "_" + std::to_string(n) + extension;
        // With a limit of 255 and the suffix "_1.log" of 6 bytes, the stem may keep 249 bytes;
        // from "_10.log" on it is one byte less. The extension is never cut, so the copy is still
        // listed as a log.
        std::string candidate = platform::cutUtf8(stem, maxBytes > suffix.size() ? maxBytes - suffix.size() : 0) + suffix;
        if (isFree(candidate)) return candidate;
    }
}

// Only copies; the sources stay in place until run works through _gathered. Folders that could not
// be read are written to the log but do not enter _notGathered, which holds single files.
void LogGetter::moveLogs(const std::vector<std::string>& below) {
    const LogListing found = listLogFiles(_usrPath, below);
    for (const std::string& problem : found.problems) KLOG_E("    " << problem);
    for (const std::string& source : found.files) {
        const std::string file = getFileFromPath(source);
        KLOG_I("    " << source);
        step("copy " + file);
        const std::string name = freeLogName(file);
        const std::string destination = _appPath + "/" + name;
        CopiedLog copied;
        if (!copyLogFile(source, destination, copied)) {
            KLOG_E("error copying file " << source << " to " << destination);
            _notGathered.push_back(source);
            continue;
        }
        // The name is reserved only after a successful copy, so a failed one leaves it free for
        // the next log. Two files called "a.log" from different subfolders end up as "a.log" and
        // "a_1.log".
        _taken.insert(name);
        _gathered.push_back(copied);
    }
}

std::string LogGetter::compressLogs() {
    const std::string desktop = getUserDesktop();
    if (desktop.empty()) return fail("Cannot find the Desktop folder.");
    const std::string tarPath = desktop + "/" + kTarName;
    step(std::string("creating ") + kTarName);
    TarFile tar;
    if (!tar.open(tarPath)) return fail("Cannot create " + tarPath + ": " + std::strerror(errno) + ".");

    step("listing logs");
    std::vector<std::string> logs = listLogFiles(_appPath, {}).files;
    // The reporter's own log first.
    auto own = std::find_if(logs.begin(), logs.end(),
                            [this](const std::string& path) { return getFileFromPath(path) == _logName; });
    // Moves one entry to the front and keeps the order of the rest: a, b, own, z becomes own, a,
    // b, z. It has to happen before names is filled, because names and members are matched to logs
    // by index.
    if (own != logs.end()) std::rotate(logs.begin(), own, own + 1);
    std::vector<std::string> names;
    for (const std::string& path : logs) names.push_back(getFileFromPath(path));
    const std::vector<std::string> members = TarFile::uniqueMemberNames(names);
    for (size_t i = 0; i < logs.size(); ++i) {
        step("Adding " + names[i] + " to tar");
        tar.addFile(logs[i], members[i]);
    }
    // A tar file that could not be written whole is removed; it never
    // replaces an earlier one.
    if (tar.close() != 0) return fail("Cannot write " + tarPath + ": " + reason(errno) + ".");
    return compressBigLog();
}

// The order protects the data: the previous archive is kept first, then the new one is written and
// synced, and only then is the tar file deleted. An error on the way returns early and leaves the
// tar file on the Desktop.
std::string LogGetter::compressBigLog() {
    const std::string desktop = getUserDesktop();
    step("Creating Kelt logs " + _userName + ".tar.gz");
    if (desktop.empty()) return fail("Cannot find the Desktop folder.");
    const std::string tar = desktop + "/" + kTarName;
    const std::string gz = desktop + "/Kelt logs " + _userName + ".tar.gz";

    std::string notice;
    struct stat previous;
    if (lstat(gz.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
        // Keep the previous archive under a name with its date and time.
        time_t when = previous.st_mtime;
        struct tm local {};
        char text[64] = {};
        if (localtime_r(&when, &local)) std::strftime(text, sizeof text, "%x %X", &local);
        std::string slashless, stamp;
        // A slash from the local date format would act as a path separator in the file name.
        // Colons are replaced in the next step, so a time of 14:07:09 becomes 14_07_09.
        PStringReplacer(text, slashless, "/", "-");
        PStringReplacer(slashless, stamp, ":", "_");
        const std::string dated = desktop + "/Kelt logs " + _userName + "(" + stamp + ")";
        std::string copy = dated + ".tar.gz";
        // An earlier copy of the same date is replaced; anything else at
        // that name (a folder of the user's) stays, and the copy takes the
        // first name "<dated>_<n>.tar.gz" where nothing stands.
        if (!replaceable(copy)) {
            std::string other;
            // Tries the numbers 1 to 999 and stops at the first vacant name. Unlike the plain
            // dated name, a numbered one may not replace even a regular file.
            for (unsigned n = 1; n < 1000 && other.empty(); ++n) {
                const std::string candidate = dated + "_" + std::to_string(n) + ".tar.gz";
                if (vacant(candidate)) other = candidate;
            }
            if (other.empty())
                return fail("Cannot keep the previous archive: " + copy + " is not a file; " + tar +
                            " is left as it is.");
            notice = copy + " is not a file and was left as it is; the previous archive was kept as " + other + ".";
            copy = other;
        }
        // The previous archive is copied rather than renamed, so it also remains at its usual name
        // until the new one is written.
        if (PCopyFile(gz, copy, true) != 0)
            return fail("Cannot keep the previous archive as " + copy + "; " + tar + " is left as it is.");
    }

    // Clears an error left by earlier calls, so that a failure without a cause of its own is
    // reported as "unknown error" and not with an unrelated reason.
    errno = 0;
    if (!PGzipFile(tar, gz))
        return fail("Cannot write " + gz + ": " + reason(errno) + "; " + tar + " is left as it is.");
    // The folder entry must be on disk before the tar file goes, and before the returned path lets
    // run delete the original logs.
    if (!syncFolder(desktop)) return fail("Cannot save " + gz + " to disk; " + tar + " is left as it is.");
    step(std::string("delete ") + kTarName);
    PDeleteFile(tar);
    // Shown only now, because the note about the kept archive matters once the new one is
    // complete; on a failure the message from fail appears instead.
    if (!notice.empty()) popupModalMessageWindow(nullptr, kTitle, PEscapeControlBytes(notice));
    return gz;
}

// In the reporter's own folder a temporary for any target may go. The Desktop also holds files of
// other programs, so there the target's first 9 characters must be "Kelt logs", which covers the
// tar file, the archive and its dated copies.
void LogGetter::removeStaleTemporaries() {
    if (!_appPath.empty()) platform::removeStaleTemporaries(_appPath, [](const std::string&) { return true; });
    const std::string desktop = getUserDesktop();
    if (!desktop.empty())
        platform::removeStaleTemporaries(
            desktop, [](const std::string& target) { return target.compare(0, 9, "Kelt logs") == 0; });
}

}  // namespace vantor
