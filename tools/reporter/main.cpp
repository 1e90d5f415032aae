// KeltReporter: after the user confirms the warning, gathers the
// installation's configuration, versions, digests and log files into
// "Kelt logs <user>.tar.gz" on the desktop.
//
// Exit status: 0 when the archive was made (its path is printed on standard
// output) or the user cancelled; 3 when the archive was made (path printed)
// but some logs could not be gathered (they were shown, and stay in their
// folders); 1 when the run failed (the failure was shown); 2 for an argument
// it does not know.
//
// A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT ends at once and
// removes the temporaries of the copies and archives it was writing; every
// log stays in its folder and an earlier archive stays whole. Temporaries
// left by a run that was killed outright are removed by the next run.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>

#include "LogGetter.h"
#include "VTC/PlatformMessages.h"
#include "platform/Temporaries.h"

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

const char* const kUsage =
    "usage: KeltReporter [--help]\n"
    "After you confirm the warning, writes a log describing the Kelt installation (the\n"
    "configuration \"com.vantor.kelt\": \"base_dir\", \"path\" (the engine), \"Products\" with\n"
    "each product's \"vendor\" and \"product\", \"Converters\"; each product's plug-ins; the\n"
    "engine's version, size and MD5 digests), moves the *.log files of the engine and\n"
    "of every product out of their folders into Vantor/KeltReporter in your data folder,\n"
    "and packs them into \"Kelt logs <user>.tar.gz\" on your Desktop, whose path it prints.\n"
    "Logs leave their folders only once the archive holding them is complete.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) {
            std::cerr << "KeltReporter: unknown argument " << argv[i] << "\n" << kUsage;
            return 2;
        }
    }
    if (argc > 1) {
        std::cout << kUsage;
        return 0;
    }
    // Dates in file names follow the user's conventions; numbers stay in the
    // C locale.
    std::setlocale(LC_TIME, "");
    platform::removeTemporariesOnTermination();
    try {
        if (!popupModalOkCancelWindow(nullptr, "Kelt Reporter", warningText())) return 0;
        vantor::LogGetter getter;
        getter.removeStaleTemporaries();
        const std::string archive = getter.run();
        if (archive.empty()) return 1;
        std::cout << archive << std::endl;
        return getter.gatheredAll() ? 0 : 3;
    } catch (const std::exception& e) {
        std::cerr << "KeltReporter: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "KeltReporter: unexpected failure" << std::endl;
    }
    return 1;
}
