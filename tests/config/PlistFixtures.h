#pragma once
// Property-list fixtures for the configuration tests, written and judged by
// Python's plistlib so that our reader and writer are checked against an
// independent implementation of the format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestEnv.h"

namespace fixtures {

// A temporary HOME whose all-users Preferences folder is <home>/sys/preferences
// and whose user Preferences folder is <home>/.config/preferences.
class PrefsHome {
public:
    PrefsHome() { setenv("XDG_CONFIG_DIRS", (home_.path() + "/sys").c_str(), 1); }

    std::string path() const { return home_.path(); }
    std::string userDir() const { return home_.path() + "/.config/preferences"; }
    std::string systemDir() const { return home_.path() + "/sys/preferences"; }
    std::string userFile(const std::string& id) const { return userDir() + "/" + id + ".plist"; }
    std::string systemFile(const std::string& id) const { return systemDir() + "/" + id + ".plist"; }

    // Runs a Python script and answers its standard output (and error).
    std::string python(const std::string& script) {
        const std::string file = home_.path() + "/script" + std::to_string(scripts_++) + ".py";
        testenv::writeFile(file, script);
        testenv::RunResult r = testenv::run(testenv::python() + " " + file);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    // Writes `literal` (a Python expression) as a property list, keeping the
    // dictionaries' order.
    void writePlist(const std::string& file, const std::string& literal, bool binary = false) {
        python("import plistlib, os, datetime\n"
               "p = r'" + file + "'\n"
               "os.makedirs(os.path.dirname(p), exist_ok=True)\n"
               "open(p, 'wb').write(plistlib.dumps(" + literal + ", fmt=plistlib." +
               (binary ? "FMT_BINARY" : "FMT_XML") + ", sort_keys=False))\n");
    }

    // The file as plistlib reads it, as sorted JSON; "missing" when absent.
    std::string readPlist(const std::string& file) {
        return python("import plistlib, json, os\n"
                      "p = r'" + file + "'\n"
                      "print(json.dumps(plistlib.load(open(p, 'rb')), sort_keys=True, default=repr)"
                      " if os.path.exists(p) else 'missing')\n");
    }

    // A Python literal in the same JSON form as readPlist.
    std::string asJson(const std::string& literal) {
        return python("import json, datetime\nprint(json.dumps(" + literal + ", sort_keys=True, default=repr))\n");
    }

private:
    testenv::ScopedHome home_;
    int scripts_ = 0;
};

}  // namespace fixtures
