// KeltReporter: after the user confirms the warning, gathers the
// installation's configuration, versions, digests and log files into
// "Kelt logs <user>.tar.gz" on the desktop.
#include <clocale>
#include <string>

#include "LogGetter.h"
#include "VTC/PlatformMessages.h"

// KELT_REPORTER_WEB_ADDRESS comes from the build (a cache setting).

namespace {

std::string warningText() {
    return std::string("WARNING:\n") +
           "- Logs should only be generated following a request from support staff. If support staff did not ask "
           "for logs, press [Cancel].\n\n" +
           "- Make sure you have reproduced the issue right before running this tool. If a technical issue did not "
           "occur, press [Cancel].\n\n\n" +
           "IMPORTANT:\n" +
           "- For support information specific to your product, please look at your user's manual or visit your "
           "product's website.\n" +
           "- For general KELT support information, please visit " + KELT_REPORTER_WEB_ADDRESS + ".\n\n" +
           "By clicking [OK], this tool will produce a log file named \"Kelt logs (yourname).tar.gz\" on your "
           "desktop." +
           "This file will contains all the events from your last session using an KELT product.\n";
}

}  // namespace

int main() {
    // Dates in file names follow the user's conventions; numbers stay in the
    // C locale.
    std::setlocale(LC_TIME, "");
    try {
        if (popupModalOkCancelWindow(nullptr, "Kelt Reporter", warningText())) {
            vantor::LogGetter getter;
            getter.run();
        }
    } catch (...) {
        // Nothing to report to: the run's result is the archive itself.
    }
    return 0;
}
