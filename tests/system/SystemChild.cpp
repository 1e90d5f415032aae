// Runs one operation of the common library or the system probe in a process
// of its own, for tests that need a fresh process (process-wide state,
// resource limits) or a process without GTK.
//
//   system_child nofile                 raise the open-file limit, print "soft hard"
//   system_child init METHOD            System::init twice, then "TimerMethod=N"
//   system_child tempdir OTHER          getTempDir and a makeTempFileName(".tmp"),
//                                       getTempDir again after TMPDIR=OTHER, then
//                                       two more names
//   system_child popup KIND TITLE TEXT  show a message window, print "answer=0|1"
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"
#include "VTC/System.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "nofile") {
        vantor::System::setMaxFileHandles();
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        std::cout << static_cast<unsigned long long>(rl.rlim_cur) << " " << static_cast<unsigned long long>(rl.rlim_max)
                  << std::endl;
        return 0;
    }
    if (mode == "init" && argc == 3) {
        unsigned method = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        vantor::System::init(method);
        vantor::System::init(method);
        std::cout << "TimerMethod=" << vantor::System::TimerMethod << std::endl;
        return 0;
    }
    if (mode == "tempdir" && argc == 3) {
        std::cout << getTempDir() << "\n";
        std::cout << makeTempFileName(".tmp") << "\n";
        setenv("TMPDIR", argv[2], 1);
        std::cout << getTempDir() << "\n";
        std::cout << makeTempFileName(".tmp") << "\n";
        std::cout << makeTempFileName(".tmp") << std::endl;
        return 0;
    }
    if (mode == "popup" && argc == 5) {
        std::string kind = argv[2];
        bool answer = true;
        if (kind == "yesno")
            answer = popupModalYesNoWindow(nullptr, argv[3], argv[4]);
        else if (kind == "okcancel")
            answer = popupModalOkCancelWindow(nullptr, argv[3], argv[4]);
        else
            popupModalMessageWindow(nullptr, argv[3], argv[4]);
        std::cout << "answer=" << (answer ? 0 : 1) << std::endl;
        return 0;
    }
    std::cerr << "system_child: bad arguments" << std::endl;
    return 64;
}
