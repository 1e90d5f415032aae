#pragma once
// The GTK 3 form of the common library's message windows. Programs (never
// plug-in bundles) link platform_msgwin, which installs this presenter when
// the program starts, so popupModalMessageWindow and friends show a real
// dialog; the alert program KeltAlert shows the same dialog for processes
// that must not load GTK themselves.
//
// GTK is initialised on first use, on the calling thread, without its
// locale change (number formatting stays locale-independent); a program
// that runs GTK itself should call gtk_disable_setlocale() before gtk_init.
// The dialog is only shown from the thread that may use GTK: another thread
// gets kMessageNotShown and the common library falls back to KeltAlert.
#include "platform/MessageWindowHook.h"

namespace platform {

// Shows a modal warning dialog with the title as its message and the text
// as its secondary text: "OK"; "Yes", "No"; or "Ok", "Cancel". The first
// button is the default; closing the dialog counts as the second button.
// Answers kMessageFirstButton, kMessageSecondButton, or
// kMessageNotShown when GTK cannot be used here (no display, wrong thread).
int showGtkMessageWindow(MessageWindowKind kind, const char* title, const char* text);

// Installs showGtkMessageWindow as the common library's presenter (done
// automatically at start-up; calling it again is harmless).
void installGtkMessageWindows();

}  // namespace platform
