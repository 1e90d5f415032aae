// kelt-configure: writes the current user's engine configuration for a
// build, as an installer would (scripts/kelt-configure.sh runs it with the
// build's engine and data folder):
//   "com.vantor.kelt": "path" = ENGINE, and under "Products" the entry
//     "blipforge" = {vendor "Vantor Sound Design, Inc", product "blipforge"}
//   "com.Vantor Sound Design, Inc.blipforge": "base_dir" = DATA
// Other entries of those files are kept. Each file is changed through the
// preference store, so it is read within the store's limits, written only
// when it was understood, and saved whole or not at all.
//
// Prints one line per file written ("FILE: its top-level keys, sorted"),
// and on standard error a line for what such a save could not keep (the
// folder's sync to disk, other hard links of the file). A file it cannot
// read or write (or that belongs to another user) is left as it is, with one
// line naming it on standard error, and the run stops there. Exit status: 0 when both files
// were written, 1 when one was not, 2 for wrong arguments.
//
// Termination signals (interrupt, terminate, hang-up, quit) are held back
// only while a file is being written, so no half-written temporary is left
// behind; one that arrived meanwhile ends the run once that file is saved,
// before the next one starts. While the run waits for the store's lock (another
// process is changing the file) a signal ends it at once, and one that came
// before the write began ends it without writing. A temporary left by a run
// that was killed outright is removed by the next run.
#include <signal.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/Preferences.h"
#include "platform/Temporaries.h"

namespace {

namespace prefs = platform::prefs;
using prefs::Value;

const char* const kName = "kelt-configure.sh";
const std::string kEngineDomain = "com.vantor.kelt";
const std::string kVendor = "Vantor Sound Design, Inc";
const std::string kProduct = "blipforge";

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminationSignals) sigaddset(&set, s);
    return set;
}

void holdTerminationSignals() {
    const sigset_t held = terminationSignals();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

// A signal that arrived meanwhile takes its course here.
void releaseTerminationSignals() {
    const sigset_t held = terminationSignals();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

// True when a termination signal waits for delivery that will end the run.
// One the run ignores (SIGHUP under nohup) stays pending while blocked, and
// goes without a trace once unblocked.
bool terminationPending() {
    sigset_t pending;
    sigpending(&pending);
    for (int s : kTerminationSignals) {
        struct sigaction action {};
        if (sigismember(&pending, s) && sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            return true;
    }
    return false;
}

// Temporaries of the domains' files left by runs that were killed.
void removeStaleTemporaries(const std::vector<std::string>& domains) {
    for (const std::string& domain : domains) {
        const std::string file = prefs::userFile(domain);
        const size_t slash = file.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = platform::temporaryStem(file.substr(slash + 1));
        platform::removeStaleTemporaries(file.substr(0, slash),
                                         [&](const std::string& target) { return target == name; });
    }
}

void setEngineEntries(Value& root, const std::string& engine) {
    root.set("path", Value::string(engine));
    Value* products = root.find("Products");
    if (!products || !products->is(Value::Kind::Dictionary)) products = &root.set("Products", Value::dictionary());
    Value entry = Value::dictionary();
    entry.set("vendor", Value::string(kVendor));
    entry.set("product", Value::string(kProduct));
    products->set(kProduct, std::move(entry));
}

// The store's reason for a file it would not change, as one line naming it.
std::string refusal(const std::string& file, const std::string& why) {
    const std::string prefix = file + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) {
        const std::string reason = why.substr(prefix.size());
        if (reason == "not a dictionary") return file + " does not hold a dictionary; left as it is";
        return file + " cannot be read (" + reason + "); left as it is";
    }
    return file + " not written (" + (why.empty() ? std::string("unknown reason") : why) + "); left as it is";
}

// Changes one domain's user file; false, with the line printed, when the
// store refuses.
bool update(const std::string& domain, const std::function<void(Value&)>& change) {
    const std::string file = prefs::userFile(domain);
    std::vector<std::string> keys;
    std::string why;
    bool stopped = false;
    const bool ok = prefs::editUserDomain(
        domain,
        [&](Value& root) {
            // The lock is held: from here to the end of the save the
            // signals wait, unless one came already.
            holdTerminationSignals();
            if (terminationPending()) {
                stopped = true;
                return false;
            }
            change(root);
            for (size_t i = 0; i < root.size(); ++i) keys.push_back(root.key(i));
            return true;
        },
        &why);
    releaseTerminationSignals();
    if (stopped) return false;
    if (!ok) {
        std::cout.flush();
        std::cerr << kName << ": " << refusal(file, why) << std::endl;
        return false;
    }
    std::sort(keys.begin(), keys.end());
    std::string line = file + ":";
    for (size_t i = 0; i < keys.size(); ++i) line += (i ? ", " : " ") + keys[i];
    std::cout << line << std::endl;
    // Saved, with something the save could not keep (its sync to disk).
    if (!why.empty()) std::cerr << kName << ": " << why << std::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: kelt-configure ENGINE DATA_FOLDER";
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << usage << std::endl;
        return 0;
    }
    if (argc != 3) {
        std::cerr << usage << std::endl;
        return 2;
    }
    const std::string engine = argv[1], data = argv[2];

    const std::string productDomain = "com." + kVendor + "." + kProduct;
    removeStaleTemporaries({kEngineDomain, productDomain});
    bool ok = update(kEngineDomain, [&](Value& root) { setEngineEntries(root, engine); });
    if (ok) ok = update(productDomain, [&](Value& root) { root.set("base_dir", Value::string(data)); });
    return ok ? 0 : 1;
}
