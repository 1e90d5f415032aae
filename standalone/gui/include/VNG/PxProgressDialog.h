// A progress window for a long task run from the main thread's timers: a
// title, one line of text and a bar, no buttons; it cannot be closed by the
// user and goes when its owner deletes it.
//
// The bar and text redraw with the next pass of the event loop, and at once
// (before the call returns) on every count that is a multiple of the refresh
// interval, so they stay current while the main thread is busy.
//
// Without a display the window is not made; the counts still work.
// Main thread only.
#pragma once

#include <string>

namespace vantor {

class PxProgressDialogBase {
public:
    virtual void step(std::string const& text) = 0;
    virtual void setprogress(unsigned long count) = 0;
    virtual ~PxProgressDialogBase() = default;
};

// Steps between immediate redraws: 5 for 11-99 steps, 10 for 101-999,
// 100 otherwise (10 or fewer, exactly 100, 1000 or more).
int progressRefreshInterval(int steps);

class PxProgressDialogCocoa {
public:
    // Mode 1 with a parent window (a GtkWindow*) puts the dialog over its
    // parent; otherwise it is centred on the screen and kept above.
    PxProgressDialogCocoa(char const* title, void* parentWindow, int steps, int mode);
    virtual ~PxProgressDialogCocoa();
    virtual void step(char const* text);
    virtual void setprogress(int count);

    int count() const { return _count; }
    int refreshInterval() const { return _refreshInterval; }
    bool isSheet() const { return _sheet; }
    // Redraws done at once so far (tests read these).
    int immediateTextRedraws() const { return _textRedraws; }
    int immediateBarRedraws() const { return _barRedraws; }
    void* window() const { return _window; }

private:
    void paintNow();

    void* _window = nullptr;    // GtkWindow*
    void* _bar = nullptr;       // GtkProgressBar*
    void* _text = nullptr;      // GtkLabel*
    int _steps;
    int _count = 0;
    int _refreshInterval;
    bool _sheet;
    int _textRedraws = 0;
    int _barRedraws = 0;
};

class PxProgressDialog : public PxProgressDialogBase {
public:
    PxProgressDialog(std::string const& title, void* parentWindow, unsigned long steps, int mode);
    void step(std::string const& text) override;
    void setprogress(unsigned long count) override;
    ~PxProgressDialog() override;

    unsigned long long count() const { return _count; }
    PxProgressDialogCocoa* cocoa() const { return _cocoa; }

private:
    PxProgressDialogCocoa* _cocoa;
    unsigned long long _steps;
    unsigned long long _count = 0;
};

}  // namespace vantor
