// The toolkit's own state, without a display: no widget is made, so every
// rule here is the C++ object's.
#include <gdk/gdk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VNG/Application.h"
#include "VNG/Geometry.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeChoice.h"
#include "VNG/NativeListControl.h"
#include "VNG/NativeSlider.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"

using namespace vantor::VNG;

namespace {

// Records every notification as one line.
struct Recorder : WindowListener,
                  PanelListener,
                  VNGButtonListener,
                  SliderListener,
                  ChoiceListener,
                  ListControlCheckboxListener {
    // Sets recorders apart that write into one shared vector, so a test can check the order in
    // which several listeners were told.
    std::string tag;
    // Borrowed, and written to as late as the window's destructor, which tells its listeners that
    // it is closing; the vector must outlive the window.
    std::vector<std::string>* lines;
    bool allowClose = true;
    Recorder(std::string t, std::vector<std::string>* out) : tag(std::move(t)), lines(out) {}
    void say(std::string const& s) { lines->push_back(tag + " " + s); }

    void windowClosing(unsigned id) override { say("closing " + std::to_string(id)); }
    bool windowCanClose(unsigned id) override {
        say("canClose " + std::to_string(id));
        return allowClose;
    }
    void panelMouseDown(unsigned id, Point const& p, unsigned b, unsigned m) override {
        say("down " + std::to_string(id) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " b" +
            std::to_string(b) + " m" + std::to_string(m));
    }
    void buttonClicked(unsigned id) override { say("clicked " + std::to_string(id)); }
    void buttonToggled(unsigned id, bool s) override { say("toggled " + std::to_string(id) + " " + (s ? "1" : "0")); }
    void sliderValueChanged(unsigned id, unsigned v) override {
        say("slider " + std::to_string(id) + " " + std::to_string(v));
    }
    void choiceValueChanged(unsigned id, unsigned i, std::string const& t) override {
        say("choice " + std::to_string(id) + " " + std::to_string(i) + " " + t);
    }
    void listControlCheckboxValueChanged(unsigned id, unsigned row, bool c) override {
        say("row " + std::to_string(id) + " " + std::to_string(row) + " " + (c ? "1" : "0"));
    }
};

// The caller owns the window and ends it with delete or showModal. The 300 by 200 size is what the
// status bar test computes its label positions from.
Window* newWindow() { return new Window(Point{50, 50}, Size{300, 200}, kWindowNormal, 0, "Test", "test"); }

}  // namespace

TEST(VngListeners, IdsStartAtOneAndAreNeverReused) {
    std::vector<std::string> lines;
    Recorder a("a", &lines), b("b", &lines), c("c", &lines);
    Window* window = newWindow();
    Panel panel(window, nullptr, Point{0, 0}, Size{10, 10}, 7, "p");
    NativeSlider slider(window, nullptr, Point{}, Size{}, 0, 10, 0, "s", 8);

    struct Case {
        const char* what;
        std::vector<unsigned> ids;
        bool removedUnknown;
    };
    std::vector<Case> cases;
    // a gets 1 and b gets 2; after 1 is removed, c gets 3 and not the freed 1. A caller that still
    // holds an old id therefore can't remove somebody else's listener: removing 1 again answers
    // false, like the unknown 99.
    auto run = [&](const char* what, auto add, auto remove) {
        Case k{what, {}, true};
        k.ids.push_back(add(&a));
        k.ids.push_back(add(&b));
        EXPECT_TRUE(remove(1u));
        k.ids.push_back(add(&c));
        k.removedUnknown = remove(1u) || remove(99u);
        EXPECT_EQ(k.ids, (std::vector<unsigned>{1, 2, 3})) << what;
        EXPECT_FALSE(k.removedUnknown) << what;
    };
    run("window", [&](Recorder* r) { return window->addWindowListener(r); },
        [&](unsigned id) { return window->removeWindowListener(id); });
    run("panel", [&](Recorder* r) { return panel.addPanelListener(r); },
        [&](unsigned id) { return panel.removePanelListener(id); });
    run("slider", [&](Recorder* r) { return slider.addSliderListener(r); },
        [&](unsigned id) { return slider.removeSliderListener(id); });
    // b and c are still registered and hear the closing, so the recorders and lines have to be
    // alive here. The panel and the slider, being locals, are destroyed after their window.
    delete window;
}

// The toolkit's modifier bits are 2 for Shift, 4 for Control, 8 for Alt and 16 for Super or Meta.
// They add up, so Shift with Super is 18; Caps Lock has no bit, which is why the last row stops at
// 2 + 4 + 8 + 16 = 30.
TEST(VngGeometry, ModifiersAndButtons) {
    struct Row {
        unsigned state;
        unsigned modifiers;
    };
    for (const Row& r : std::vector<Row>{
             {0, 0},
             {GDK_SHIFT_MASK, 2},
             {GDK_CONTROL_MASK, 4},
             {GDK_MOD1_MASK, 8},
             {GDK_SUPER_MASK, 16},
             {GDK_META_MASK, 16},
             {GDK_SHIFT_MASK | GDK_SUPER_MASK, 18},
             {GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_LOCK_MASK, 30},
         })
        EXPECT_EQ(modifiersFromState(r.state), r.modifiers) << r.state;

    // X numbers the buttons left 1, middle 2, right 3, while the toolkit has left 0, right 1,
    // middle 2, so subtracting one would be wrong for 2 and 3. The side buttons 8 and 9 pass
    // through unchanged.
    struct ButtonRow {
        unsigned x;
        unsigned button;
    };
    for (const ButtonRow& r : std::vector<ButtonRow>{{1, 0}, {3, 1}, {2, 2}, {8, 8}, {9, 9}})
        EXPECT_EQ(buttonFromNumber(r.x), r.button) << r.x;

    // Here the button is taken from the state mask instead of a button number. The result is
    // signed because 0 already means the left button; -1 says that none is held, and modifier bits
    // don't count.
    EXPECT_EQ(heldButtonFromState(GDK_BUTTON1_MASK | GDK_SHIFT_MASK), 0);
    EXPECT_EQ(heldButtonFromState(GDK_BUTTON3_MASK), 1);
    EXPECT_EQ(heldButtonFromState(GDK_BUTTON2_MASK), 2);
    EXPECT_EQ(heldButtonFromState(GDK_SHIFT_MASK), -1);
}

TEST(VngGeometry, CreationPointToScreenCoordinates) {
    const DisplayHeightLookup display900 = [](Point const& p, float& h) {
        if (p.x < 0 || p.x >= 1440 || p.y < 0 || p.y >= 900) return false;
        h = 900;
        return true;
    };
    const DisplayHeightLookup none = [](Point const&, float&) { return false; };
    struct Row {
        Point in;
        DisplayHeightLookup lookup;
        Point out;
    };
    for (const Row& r : std::vector<Row>{
             {{50, 50}, display900, {50, 850}},
             // x left of the display: looked up at x 0, kept as it is
             {{-20, 100}, display900, {-20, 800}},
             {{50, 50}, none, {50, 50}},
             {{50, 950}, display900, {50, 950}},
         }) {
        // On a display, y is measured from the other edge: 900 - 50 = 850. Where the lookup finds
        // no display, as for y 950 or with none, the point comes back unchanged.
        const Point p = convertPointOrigin2(r.in, r.lookup);
        EXPECT_EQ(p.x, r.out.x);
        EXPECT_EQ(p.y, r.out.y);
    }
    // The content rectangle of a window made at (50, 50), 350 high, on a
    // 900-pixel display starts at 900 - 50 - 350.
    const Point top = convertPointOrigin2(Point{50, 50}, display900);
    EXPECT_EQ(top.y - 350, 500);
    EXPECT_EQ(bottomFromTop(50, 350, 900), 500);
    // Both conversions fit the same subtraction, height minus edge minus size, and undo each
    // other: 900 - 500 - 350 = 50.
    EXPECT_EQ(topFromBottom(500, 350, 900), 50);
}

// Listeners are asked in the order they were added and the first false settles the answer, so c
// isn't asked while b refuses.
TEST(VngWindow, CanCloseStopsAtTheFirstRefusal) {
    std::vector<std::string> lines;
    Recorder a("a", &lines), b("b", &lines), c("c", &lines);
    b.allowClose = false;
    Window* window = newWindow();
    window->setId(4);
    window->addWindowListener(&a);
    window->addWindowListener(&b);
    window->addWindowListener(&c);
    EXPECT_FALSE(window->canClose());
    EXPECT_EQ(lines, (std::vector<std::string>{"a canClose 4", "b canClose 4"}));
    b.allowClose = true;
    lines.clear();
    EXPECT_TRUE(window->canClose());
    EXPECT_EQ(lines.size(), 3u);
    lines.clear();
    // Deleting doesn't ask for permission: the recorders hear closing without a canClose before
    // it.
    delete window;
    EXPECT_EQ(lines, (std::vector<std::string>{"a closing 4", "b closing 4", "c closing 4"}));
}

// The constructors enter the controls in the window's map by themselves, so the lookup finds first
// without a call to addChildControl. The later control with id 5 does not displace it.
TEST(VngWindow, ChildMapKeepsTheFirstControlOfAnId) {
    Window* window = newWindow();
    EXPECT_EQ(window->getId(), kNoId);
    NativeStaticText first(window, nullptr, Point{}, Size{}, "one", "", 5);
    NativeStaticText second(window, nullptr, Point{}, Size{}, "two", "", 5);
    NativeStaticText unnamed(window, nullptr, Point{}, Size{}, "none", "", kNoId);
    EXPECT_EQ(window->findChildControl(5), &first);
    EXPECT_EQ(window->findChildControl(kNoId), nullptr);
    EXPECT_FALSE(window->addChildControl(5, &second));
    EXPECT_FALSE(window->addChildControl(kNoId, &unnamed));
    delete window;
}

TEST(VngWindow, StatusBarLabelsSplitTheContentWidth) {
    Window* window = newWindow();
    window->createStatusBar(3);
    const auto& items = window->statusBarItems();
    ASSERT_EQ(items.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // Width 300 over 3 labels gives 100 each, at x 0, 100 and 200; a bar 20 high in a window
        // 200 high starts at y 180.
        EXPECT_EQ(items[i]->getOrigin().x, 100.0f * i);
        EXPECT_EQ(items[i]->getOrigin().y, 180.0f);
        EXPECT_EQ(items[i]->getSize().width, 100.0f);
        EXPECT_EQ(items[i]->getSize().height, 20.0f);
        EXPECT_EQ(items[i]->getId(), kNoId);
    }
    // The setStatusBarItems call below replaces middle with b. Index 3 is one past the last label
    // and is ignored, as is the surplus d.
    window->setStatusBarItem(1, "middle");
    window->setStatusBarItem(3, "ignored");
    window->setStatusBarItems({"a", "b", "c", "d"});
    EXPECT_EQ(items[0]->getLabel(), "a");
    EXPECT_EQ(items[2]->getLabel(), "c");
    window->setStatusBarItems({"x"});
    EXPECT_EQ(items[0]->getLabel(), "x");
    EXPECT_EQ(items[1]->getLabel(), "b");
    delete window;
}

TEST(VngWindow, ShowModalWithoutDisplayClosesAndKeepsTheCode) {
    std::vector<std::string> lines;
    Recorder a("a", &lines);
    Window* window = newWindow();
    window->addWindowListener(&a);
    // The code is stored before any loop runs. Without a display showModal has no loop to wait in,
    // so it answers the stored 7 at once and deletes the window, which is why there is no delete
    // here.
    window->endModal(7);
    EXPECT_EQ(window->showModal(), 7u);
    EXPECT_EQ(lines, (std::vector<std::string>{"a closing " + std::to_string(kNoId)}));
}

// Clicks are made by calling onButtonClicked with no widget behind it, so the on or off state has
// to be kept in the object. Three clicks from off give 1, 0, 1; a plain button reports clicked and
// carries no state.
TEST(VngButton, ToggleStateIsTheControlsOwn) {
    std::vector<std::string> lines;
    Recorder r("r", &lines);
    NativeButton toggle(nullptr, nullptr, Point{}, Size{}, "t", true, "", 3);
    NativeButton plain(nullptr, nullptr, Point{}, Size{}, "p", false, "", 4);
    toggle.addButtonListener(&r);
    plain.addButtonListener(&r);
    for (int i = 0; i < 3; ++i) toggle.onButtonClicked();
    plain.onButtonClicked();
    plain.onButtonClicked();
    EXPECT_EQ(lines, (std::vector<std::string>{"r toggled 3 1", "r toggled 3 0", "r toggled 3 1", "r clicked 4",
                                               "r clicked 4"}));
}

TEST(VngSlider, CurrentValueComesOnlyFromSetValue) {
    std::vector<std::string> lines;
    Recorder a("a", &lines), b("b", &lines);
    NativeSlider slider(nullptr, nullptr, Point{}, Size{}, 0, 100, 0, "", 9);
    slider.addSliderListener(&a);
    const unsigned bId = slider.addSliderListener(&b);

    struct Step {
        int set;
        unsigned excluded;
        std::vector<std::string> heard;
        int current;
    };
    for (const Step& s : std::vector<Step>{
             {150, kNoId, {"a slider 9 100", "b slider 9 100"}, 100},
             // 150 differs from the stored 100: clamped and told again
             {150, kNoId, {"a slider 9 100", "b slider 9 100"}, 100},
             {100, kNoId, {}, 100},
             {-5, bId, {"a slider 9 0"}, 0},
             {40, 1, {"b slider 9 40"}, 40},
         }) {
        // The requested number is compared with the stored value before clamping: 100 against 100
        // is no change and tells nobody, while 150 is a change although it ends at 100 again. -5
        // ends at 0.
        lines.clear();
        slider.setValue(s.set, s.excluded);
        EXPECT_EQ(lines, s.heard) << s.set;
        EXPECT_EQ(slider.getCurrentValue(), s.current) << s.set;
        EXPECT_EQ(slider.getValue(), s.current) << s.set;
    }

    // The wheel: shown value plus the delta, towards zero.
    struct Wheel {
        int from;
        double delta;
        int to;
    };
    // 10 + 2.5 = 12.5 is cut to 12 and 10 - 0.7 = 9.3 to 9. Results outside the range are clamped:
    // -1 to 0 and 102 to 100.
    for (const Wheel& w : std::vector<Wheel>{{10, 2.5, 12}, {10, -0.7, 9}, {10, 1, 11}, {0, -1, 0}, {99, 3, 100}}) {
        slider.setValue(w.from, kNoId);
        slider.scrollWheel(w.delta);
        EXPECT_EQ(slider.getCurrentValue(), w.to) << w.from << " " << w.delta;
    }
}

TEST(VngChoice, ItemsTitlesAndData) {
    std::vector<std::string> lines;
    Recorder a("a", &lines), b("b", &lines);
    NativeChoice choice(nullptr, nullptr, Point{}, Size{}, "Title", {"A", "B"}, "", 12, kSizeRegular);
    choice.addChoiceListener(&a);
    const unsigned bId = choice.addChoiceListener(&b);
    EXPECT_EQ(choice.getValue(), 0);
    EXPECT_EQ(choice.appendChoice("C"), 2u);
    int marker = 0;
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(choice.getChoiceData(i), nullptr);
    choice.setChoiceData(1, &marker);
    choice.setChoiceData(3, &marker);  // out of range: nothing stored
    EXPECT_EQ(choice.getChoiceData(1), &marker);
    EXPECT_EQ(choice.getChoiceData(3), nullptr);

    choice.setValue(2u, bId);
    EXPECT_EQ(lines, (std::vector<std::string>{"a choice 12 2 C"}));
    lines.clear();
    choice.setValue(std::string("B"), kNoId);
    EXPECT_EQ(lines, (std::vector<std::string>{"a choice 12 1 B", "b choice 12 1 B"}));
    lines.clear();
    choice.setValue(std::string("Z"), kNoId);
    choice.setValue(7u, kNoId);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(choice.getStringValue(), "B");

    choice.removeChoice(0u);
    EXPECT_EQ(choice.getString(0), "B");
    // The data moves with its item: B goes from index 1 to 0 and keeps the marker.
    EXPECT_EQ(choice.getChoiceData(0), &marker);
    EXPECT_EQ(choice.getNumberOfItems(), 2u);
    choice.changeChoice(1, "C2");
    choice.changeChoice(5, "nowhere");
    unsigned index = 99;
    EXPECT_TRUE(choice.findChoice("C2", index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(choice.hasChoice("C"));
    choice.removeChoice(std::string("missing"));
    EXPECT_EQ(choice.getNumberOfItems(), 2u);
    choice.removeAllChoices();

    // Nothing selected, indexes past the items: nothing read, nothing told.
    EXPECT_EQ(choice.getValue(), -1);
    EXPECT_EQ(choice.getStringValue(), "");
    EXPECT_EQ(choice.getString(0), "");
    choice.valueUpdated();
    choice.setValue(0u, kNoId);
    EXPECT_TRUE(lines.empty());

    // An empty choice shows the first item appended.
    NativeChoice empty(nullptr, nullptr, Point{}, Size{}, "Audio Device", {}, "", 13, kSizeRegular);
    EXPECT_EQ(empty.getValue(), -1);
    empty.appendChoice("dummy:playback");
    EXPECT_EQ(empty.getValue(), 0);
    EXPECT_EQ(empty.getStringValue(), "dummy:playback");
}

TEST(VngListControl, RowsInOrderAndUserClicks) {
    std::vector<std::string> lines;
    Recorder r("r", &lines);
    NativeListControl list(nullptr, nullptr, Point{}, Size{}, kListCheckboxes, "", 10005);
    list.addListControlCheckboxListener(&r);
    list.addItemCheckbox("in 1", false);
    list.addItemCheckbox("in 2", true);
    list.addItemCheckbox(std::string("bad \xff name"), false);
    ASSERT_EQ(list.rowCount(), 3u);
    EXPECT_EQ(list.rowLabel(1), "in 2");
    EXPECT_TRUE(g_utf8_validate(list.rowLabel(2).c_str(), -1, nullptr)) << "labels are made valid UTF-8";
    // This is the path of a user's click, which changes the row and tells the listeners.
    // addItemCheckbox told nobody, even for the row added as checked, and row 3 is one past the
    // end.
    list.setRowStateFromUser(1, false);
    list.setRowStateFromUser(0, true);
    list.setRowStateFromUser(3, true);  // no such row
    EXPECT_EQ(lines, (std::vector<std::string>{"r row 10005 1 0", "r row 10005 0 1"}));
    EXPECT_TRUE(list.rowState(0));
    EXPECT_FALSE(list.rowState(1));
}

TEST(VngApplication, WillTerminateRunsTerminateOnceThenDeletes) {
    // A local class can't use its function's automatic variables, so the counters are static, and
    // they are reset below because a repeated run in the same process would find the old counts.
    static int terminated = 0;
    static int destroyed = 0;
    struct App : Application {
        bool terminate() override {
            ++terminated;
            return Application::terminate();
        }
        ~App() override { ++destroyed; }
    };
    terminated = destroyed = 0;
    auto* app = new App;
    // runLoop deletes the application on its way out, so app must not be used after this call;
    // destroyed counts that deletion.
    EXPECT_TRUE(app->runLoop());  // no display: the loop ends at once
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Application::running(), nullptr);
    terminateApplication();  // nothing running: nothing happens
}
