/*
 * Shows modal alerts and questions and brings back the button pressed. The popup functions all
 * pass through showMessageWindow, which tries a registered presenter, then the separate KeltAlert
 * program, and last a line on standard error that stands for the first button. An environment
 * variable can force the console answer, and a missing display leads there too. Answers are one of
 * two button codes; a third code says inside this chain that no window appeared.
 */
#include "VTC/PlatformMessages.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "VTC/StringTools.h"
#include "platform/Folders.h"

extern char** environ;

namespace vantor {
namespace {

const char* kindArgument(MessageWindowKind kind) {
    switch (kind) {
        case MessageWindowKind::YesNo: return "yesno";
        case MessageWindowKind::OkCancel: return "okcancel";
        case MessageWindowKind::Stop: return "stop";
        default: return "message";
    }
}

// Any answer but the second gets the first button's label, so a one-button kind reads "OK"
// whatever the answer.
const char* buttonName(MessageWindowKind kind, int answer) {
    switch (kind) {
        case MessageWindowKind::YesNo: return answer == kMessageSecondButton ? "No" : "Yes";
        case MessageWindowKind::OkCancel: return answer == kMessageSecondButton ? "Cancel" : "Ok";
        default: return "OK";
    }
}

bool displayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The window as one line on standard error, with the answer it stands for.
int answerOnConsole(MessageWindowKind kind, const char* title, const char* text, int answer) {
    std::string line = kind == MessageWindowKind::Stop ? "Stop alert: " : "Alert: ";
    line += title;
    line += ": ";
    line += text;
    // One line: the text's line ends become blanks, other control bytes
    // (inside a file name) are escaped.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // Line ends must already be blanks here, or they would come out as a visible \n; a tab becomes
    // \t. The final newline is added after this step so that it stays a real one.
    line = PEscapeControlBytes(line);
    if (kind == MessageWindowKind::Message || kind == MessageWindowKind::Stop)
        line += " [OK]";
    else
        line += std::string(" [") + buttonName(kind, kMessageFirstButton) + "/" +
                buttonName(kind, kMessageSecondButton) + "] -> " + buttonName(kind, answer);
    line += '\n';
    std::cerr << line << std::flush;
    return answer;
}

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// Gives "/a" for "/a/b", "/" for "/a", and an empty string when there is no slash.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// KeltAlert beside the program, beside the shared object that carries this
// code, or in that object's ../bin (bundles in lib/, programs in bin/).
std::string findAlertProgram() {
    const char* name = "/KeltAlert";
    std::string candidate = platform::executableFolder() + name;
    if (executable(candidate)) return candidate;
    Dl_info info;
    // dladdr names the file that holds showMessageWindow, which is the bundle when this code sits
    // in a plug-in. A relative path is not used, since it would depend on the current folder.
    if (dladdr(reinterpret_cast<void*>(&showMessageWindow), &info) && info.dli_fname && info.dli_fname[0] == '/') {
        std::string folder = folderOf(info.dli_fname);
        candidate = folder + name;
        if (executable(candidate)) return candidate;
        candidate = folder + "/../bin" + name;
        if (executable(candidate)) return candidate;
    }
    return std::string();
}

// Runs the alert program and waits for its answer: exit status 0 or 1 is the
// button, anything else means it could not show the window.
int showThroughAlertProgram(MessageWindowKind kind, const char* title, const char* text) {
    std::string program = findAlertProgram();
    if (program.empty()) return kMessageNotShown;
    std::vector<std::string> args = {program, kindArgument(kind), title, text};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return kMessageNotShown;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kMessageNotShown;
    }
    // An alert program ended by a signal has no exit status, so it counts as not shown.
    if (!WIFEXITED(status)) return kMessageNotShown;
    int code = WEXITSTATUS(status);
    if (code == 0) return kMessageFirstButton;
    if (code == 1) return kMessageSecondButton;
    return kMessageNotShown;
}

}  // namespace

void setMessageWindowPresenter(MessageWindowPresenter presenter) { platform::setMessageWindowPresenter(presenter); }

int showMessageWindow(MessageWindowKind kind, const char* title, const char* text) {
    // The console line and the argument list both build std::string objects from these, which a
    // null pointer does not allow.
    if (!title) title = "";
    if (!text) text = "";
    const char* mode = std::getenv("KELT_MESSAGE_WINDOWS");
    // The variable outranks display and presenter alike. With "second", a one-button window still
    // answers with the first button; an unknown value is ignored and the normal order applies.
    if (mode && *mode) {
        if (std::strcmp(mode, "second") == 0)
            return answerOnConsole(kind, title, text,
                                   kind == MessageWindowKind::Message || kind == MessageWindowKind::Stop
                                       ? kMessageFirstButton
                                       : kMessageSecondButton);
        if (std::strcmp(mode, "first") == 0 || std::strcmp(mode, "console") == 0)
            return answerOnConsole(kind, title, text, kMessageFirstButton);
    }
    // Tested before the presenter, so a registered one is not called without a display.
    if (!displayAvailable()) return answerOnConsole(kind, title, text, kMessageFirstButton);
    if (MessageWindowPresenter presenter = platform::messageWindowPresenter()) {
        // Any value other than the two buttons means the presenter gave no answer, and the alert
        // program is tried next.
        int answer = presenter(kind, title, text);
        if (answer == kMessageFirstButton || answer == kMessageSecondButton) return answer;
    }
    int answer = showThroughAlertProgram(kind, title, text);
    if (answer == kMessageFirstButton || answer == kMessageSecondButton) return answer;
    return answerOnConsole(kind, title, text, kMessageFirstButton);
}

// A stop alert has a single button, so the answer is dropped.
void showStopAlert(const std::string& title, const std::string& text) {
    showMessageWindow(MessageWindowKind::Stop, title.c_str(), text.c_str());
}

}  // namespace vantor

void popupModalMessageWindowCocoa(void*, const char* title, const char* text) {
    vantor::showMessageWindow(vantor::MessageWindowKind::Message, title, text);
}

// Anything but the second button counts as yes. Without a display this returns true, unless
// KELT_MESSAGE_WINDOWS is set to "second".
bool popupModalYesNoWindowCocoa(void*, const char* title, const char* text) {
    return vantor::showMessageWindow(vantor::MessageWindowKind::YesNo, title, text) !=
           vantor::kMessageSecondButton;
}

bool popupModalOkCancelWindowCocoa(void*, const char* title, const char* text) {
    return vantor::showMessageWindow(vantor::MessageWindowKind::OkCancel, title, text) !=
           vantor::kMessageSecondButton;
}

void popupModalMessageWindow(void* owner, const std::string& title, const std::string& text) {
    popupModalMessageWindowCocoa(owner, title.c_str(), text.c_str());
}

bool popupModalYesNoWindow(void* owner, const std::string& title, const std::string& text) {
    return popupModalYesNoWindowCocoa(owner, title.c_str(), text.c_str());
}

bool popupModalOkCancelWindow(void* owner, const std::string& title, const std::string& text) {
    return popupModalOkCancelWindowCocoa(owner, title.c_str(), text.c_str());
}
