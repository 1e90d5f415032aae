// KeltAlert: shows one message window for a process that must not load GTK
// itself (a plug-in bundle inside a host).
//
//   KeltAlert message|yesno|okcancel TITLE TEXT
//
// Exit status: 0 the first button, 1 the second button (or the window was
// closed), 2 no window could be shown, 64 wrong arguments.
#include <cstring>
#include <iostream>

#include "platform/GtkMessageWindow.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: KeltAlert message|stop|yesno|okcancel TITLE TEXT" << std::endl;
        return 64;
    }
    platform::MessageWindowKind kind;
    if (std::strcmp(argv[1], "message") == 0)
        kind = platform::MessageWindowKind::Message;
    else if (std::strcmp(argv[1], "stop") == 0)
        kind = platform::MessageWindowKind::Stop;
    else if (std::strcmp(argv[1], "yesno") == 0)
        kind = platform::MessageWindowKind::YesNo;
    else if (std::strcmp(argv[1], "okcancel") == 0)
        kind = platform::MessageWindowKind::OkCancel;
    else {
        std::cerr << "KeltAlert: unknown window kind " << argv[1] << std::endl;
        return 64;
    }
    switch (platform::showGtkMessageWindow(kind, argv[2], argv[3])) {
        case platform::kMessageFirstButton: return 0;
        case platform::kMessageSecondButton: return 1;
        default: return 2;
    }
}
