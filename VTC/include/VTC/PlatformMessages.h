#pragma once
// Modal message windows, the common random source, a millisecond sleep and
// a millisecond clock.
//
// Message windows. Each window blocks the calling thread until it is
// answered; run them on the application's main thread. Buttons: "OK" for
// the message window, "Yes" then "No", "Ok" then "Cancel"; the first button
// is the default, and closing the window counts as the second button. The
// question windows answer true unless the second button ended them.
//
// How a window is shown, in this order:
//  1. KELT_MESSAGE_WINDOWS set to "console", "first" or "second" (tests and
//     headless runs): no window; the text goes to standard error as one line
//     and the answer is the default (console, first) or the second button.
//  2. No display (neither DISPLAY nor WAYLAND_DISPLAY set): the same, with
//     the default answer.
//  3. A presenter installed by the program (programs linking
//     platform_msgwin get the GTK one) shows the window in process.
//  4. Otherwise, for code that must not load GTK (plug-in bundles), the
//     alert program KeltAlert is started with an argument vector from the
//     program's folder or the folder of the shared object carrying this
//     code (or its ../bin) and its answer is awaited.
//  5. When nothing could show it: the standard-error line and the default.
// The standard-error line goes through std::cerr, so a log file capturing
// it receives it.
#include <string>

#include "platform/MessageWindowHook.h"

void popupModalMessageWindow(void* owner, const std::string& title, const std::string& text);
bool popupModalYesNoWindow(void* owner, const std::string& title, const std::string& text);
bool popupModalOkCancelWindow(void* owner, const std::string& title, const std::string& text);

// The same with NUL-terminated UTF-8 texts (a null text counts as empty).
void popupModalMessageWindowCocoa(void* owner, const char* title, const char* text);
bool popupModalYesNoWindowCocoa(void* owner, const char* title, const char* text);
bool popupModalOkCancelWindowCocoa(void* owner, const char* title, const char* text);

namespace vantor {

// The window kinds, the presenter's answers and its type are the platform
// layer's (platform/MessageWindowHook.h), under the names this library has
// always given them.
using platform::MessageWindowKind;
using platform::MessageWindowAnswer;
using platform::kMessageNotShown;
using platform::kMessageFirstButton;
using platform::kMessageSecondButton;
using platform::MessageWindowPresenter;

// Installs (or, with nullptr, removes) the in-process presenter.
void setMessageWindowPresenter(MessageWindowPresenter presenter);

// Shows one window the way described above; answers kMessageFirstButton or
// kMessageSecondButton.
int showMessageWindow(MessageWindowKind kind, const char* title, const char* text);

// A message window at the error level: returns once the user dismissed it.
void showStopAlert(const std::string& title, const std::string& text);

}  // namespace vantor

// The common random source: the C library's rand()/srand() generator, whose
// outputs run from 0 to 2147483647. One shared, unsynchronised state: with
// the same seed the same calls give the same values. Each value function
// consumes one output.
void Psrand(unsigned long seed);  // seeded with the low 32 bits
double PUrand();                  // 0.0 .. 1.0, both reachable
double PBrand();                  // -1.0 .. 1.0, both reachable
float PUrandf();                  // PUrand() rounded to float
float PBrandf();                  // PBrand() rounded to float

// Suspends the calling thread for `ms` milliseconds; 0, or -1 when the sleep
// failed or was interrupted by a signal.
int PmilliSleep(unsigned long ms);

// Milliseconds since the machine started (monotonic clock, fractions kept).
double PTimeMilli();

namespace vantor {
using ::PBrand;
using ::PBrandf;
using ::PmilliSleep;
using ::popupModalMessageWindow;
using ::popupModalMessageWindowCocoa;
using ::popupModalOkCancelWindow;
using ::popupModalOkCancelWindowCocoa;
using ::popupModalYesNoWindow;
using ::popupModalYesNoWindowCocoa;
using ::Psrand;
using ::PTimeMilli;
using ::PUrand;
using ::PUrandf;
}  // namespace vantor
