#pragma once
// The in-process presenter of modal message windows: one slot that a
// program's GUI layer fills (the GTK presenter of platform_msgwin) and the
// common library's message windows ask first. Kept apart from GTK so that
// plug-in bundles, which never load GTK, can carry it.
//
// Threads: the slot is atomic; set it once at start-up.
namespace platform {

// Stop: a message window at the error level ("OK" only), for failures that
// end the program.
enum class MessageWindowKind { Message = 0, YesNo = 1, OkCancel = 2, Stop = 3 };

// What a presenter answers: which button ended the window, or that it could
// not show one (the caller then tries the next way).
enum MessageWindowAnswer { kMessageNotShown = -1, kMessageFirstButton = 0, kMessageSecondButton = 1 };

using MessageWindowPresenter = int (*)(MessageWindowKind kind, const char* title, const char* text);

// Installs (or, with nullptr, removes) the presenter; answers the one installed.
void setMessageWindowPresenter(MessageWindowPresenter presenter);
MessageWindowPresenter messageWindowPresenter();

}  // namespace platform
