#pragma once
// The reporter's progress window: a small modal GTK window with the current
// step's text and a bar of `steps` steps. Main thread only; events are
// handled only inside step(), which lets the window redraw while the caller
// works on. Without a display (or when GTK cannot start) nothing is shown
// and nothing is printed, but the count is kept all the same.
#include <cstdint>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace vantor {

class PxProgressDialogBase {
public:
    virtual void step(const std::string& text) = 0;
    virtual void setprogress(int32_t n) = 0;
    virtual ~PxProgressDialogBase() = default;
};

class PxProgressDialog : public PxProgressDialogBase {
public:
    // `parent` and `mode` are not used.
    PxProgressDialog(const std::string& title, void* parent, int32_t steps, int mode);
    ~PxProgressDialog() override;
    PxProgressDialog(const PxProgressDialog&) = delete;
    PxProgressDialog& operator=(const PxProgressDialog&) = delete;

    // One step further; shows `text` (kept as it was when the text is not
    // valid UTF-8) and handles pending events. The bar stays full once the
    // count has passed the maximum.
    void step(const std::string& text) override;
    void setprogress(int32_t n) override;

    int32_t value() const { return value_; }
    int32_t maximum() const { return maximum_; }
    // The bar's fraction: value / maximum, within 0 and 1.
    double fraction() const;
    // The shown text; the window, null when none is shown.
    const std::string& text() const { return text_; }
    GtkWidget* window() const { return window_; }

private:
    void showValue();

    GtkWidget* window_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* label_ = nullptr;
    int32_t maximum_;
    int32_t value_ = 0;
    std::string text_;
};

}  // namespace vantor
