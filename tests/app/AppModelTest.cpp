// The application's pieces that need no display: chooser filters and
// results, reference counts, progress redraw rules, the menu walk, the
// document extension rule and the strips' display names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileChoosers.h"
#include "Menus.h"
#include "VNG/PFileSelector.h"
#include "VNG/PxProgressDialog.h"

using namespace vantor;
using namespace vantor::samplerapp;

TEST(FileChooserModel, AllowedTypesFromFilters) {
    struct Row {
        std::vector<PFileExtension> filters;
        std::vector<AllowedType> types;
    };
    // The types come back in the order of the filters, and a filter with neither extension nor
    // MIME type yields no entry at all, which is not the same as an empty one.
    const std::vector<Row> rows = {
        {{PFileExtension("MID", "mid", "", 0), PFileExtension("MIDI", "midi", "", 0)},
         {{false, "mid"}, {false, "midi"}}},
        // A MIME type the system knows wins over the extension; an alias too.
        {{PFileExtension("MID", "mid", "audio/midi", 0)}, {{true, "audio/midi"}}},
        {{PFileExtension("MID", "mid", "audio/x-midi", 0)}, {{true, "audio/x-midi"}}},
        // An unknown one (or an OS type, meaningless here) falls back to the extension.
        {{PFileExtension("KEL", "kelt", "application/x-no-such-kelt-type", 0)}, {{false, "kelt"}}},
        {{PFileExtension("AIFF", "aiff", "", 0x41494646)}, {{false, "aiff"}}},
        {{PFileExtension("NONE", "", "", 0)}, {}},
        {{}, {}},
    };
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(allowedTypes(rows[i].filters), rows[i].types) << "row " << i;
    // A letter becomes a set of both cases, so mid also matches MID. A digit stays as it is, and a
    // star is put in brackets because a bare one would match any run of characters.
    EXPECT_EQ(caseInsensitivePattern("mid"), "*.[mM][iI][dD]");
    EXPECT_EQ(caseInsensitivePattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(caseInsensitivePattern("a*b"), "*.[aA][*][bB]");
}

namespace {

// The count lives outside the object because it is read after the object has deleted itself. Tests
// reset it before use, as it carries over from one to the next.
int g_deleted = 0;
std::vector<std::string> g_messages;

struct CountedTarget : PBaseObject {
    ~CountedTarget() override { ++g_deleted; }
    bool notify(PBaseObject*, char const* message) override {
        g_messages.emplace_back(message);
        return true;
    }
};

}  // namespace

TEST(FileChooserModel, ReferenceCountsAndSelectedFiles) {
    g_deleted = 0;
    auto* target = new CountedTarget;
    // A new object starts with one reference, so this makes two. The first forget leaves one and
    // the object stays alive, the second drops the last one and deletes it, and after that the
    // pointer must not be used.
    target->remember();
    EXPECT_EQ(target->refCount(), 2);
    target->forget();
    EXPECT_EQ(g_deleted, 0);
    target->forget();
    EXPECT_EQ(g_deleted, 1);

    // Without a display there is no chooser: callers get nothing and never wait.
    EXPECT_EQ(PFileSelectorCocoa::create(nullptr, 0), nullptr);
    EXPECT_EQ(selectMIDIFile(nullptr), "");
    EXPECT_EQ(selectAudioFile(nullptr), "");
    EXPECT_EQ(selectFile("Load", "kelt", true), "");

    struct Row {
        int style;
        int code;
        std::vector<std::string> paths;
        int count;
    };
    // With style 0 every path is kept, while style 1 takes only the first of two. The empty second
    // path under style 2 does not count either. A code of 0 means that the panel was cancelled, so
    // its path is ignored.
    for (const Row& r : std::vector<Row>{{0, 1, {"/a.mid", "/b.mid"}, 2},
                                         {0, 0, {"/a.mid"}, 0},
                                         {1, 1, {"/take.aiff", "/other.aiff"}, 1},
                                         {2, 1, {"/folder", ""}, 1}}) {
        g_messages.clear();
        auto* chooser = new PCocoaFileSelector(nullptr, r.style);
        chooser->openPanelDidEnd(r.code, r.paths);
        EXPECT_EQ(chooser->getNumSelectedFiles(), r.count) << r.style << "/" << r.code;
        // An index outside the list answers an empty string. Both edges are probed: -1 and the
        // count itself, which for the cancelled row is index 0.
        EXPECT_EQ(chooser->getSelectedFile(-1), "");
        EXPECT_EQ(chooser->getSelectedFile(r.count), "");
        if (r.count) {
            EXPECT_EQ(chooser->getSelectedFile(0), r.paths[0]);
        }
        // A second run appends.
        chooser->openPanelDidEnd(r.code, r.paths);
        // The list is not cleared between runs, so two runs with two paths leave four entries. A
        // caller that uses a chooser again finds the old results in front of the new ones.
        EXPECT_EQ(chooser->getNumSelectedFiles(), 2 * r.count);
        EXPECT_TRUE(g_messages.empty()) << "no target was given";
        chooser->forget();
    }
}

TEST(ProgressDialogModel, RefreshIntervals) {
    struct Row {
        int steps;
        int interval;
    };
    // The rows sit on both sides of each change: 10 and 11, then 99, 100 and 101, then 999 and
    // 1000. Exactly 100 steps get the interval 100, although 99 gets 5 and 101 gets 10. Zero and
    // negative totals get 100 as well.
    for (const Row& r : std::vector<Row>{{8, 100}, {10, 100}, {11, 5}, {50, 5}, {99, 5}, {100, 100}, {101, 10},
                                         {500, 10}, {999, 10}, {1000, 100}, {0, 100}, {-3, 100}})
        EXPECT_EQ(progressRefreshInterval(r.steps), r.interval) << r.steps;
}

TEST(ProgressDialogModel, CountsThatRedrawAtOnce) {
    {
        // A total of 50 gives an interval of 5, so of the counts 1 to 12 only 5 and 10 redraw at
        // once.
        PxProgressDialog dialog("Rendering", nullptr, 50, 0);
        for (int i = 1; i <= 12; ++i) dialog.step("block " + std::to_string(i));
        // Counts 5 and 10 redraw text and bar at once.
        EXPECT_EQ(dialog.cocoa()->immediateTextRedraws(), 2);
        EXPECT_EQ(dialog.cocoa()->immediateBarRedraws(), 2);
        // Text that is not UTF-8 leaves the text alone; the bar still moves.
        for (int i = 13; i <= 15; ++i) dialog.step(std::string("bad \xff"));
        // Count 15 is the next multiple of 5. The bar goes from 2 to 3 redraws there, while the
        // text stays at 2 because the invalid string is not shown.
        EXPECT_EQ(dialog.cocoa()->immediateTextRedraws(), 2);
        EXPECT_EQ(dialog.cocoa()->immediateBarRedraws(), 3);
    }
    {
        PxProgressDialog dialog("Rendering", nullptr, 100, 0);
        // A total of 100 gives an interval of 100, so setting 50 does not redraw at once and
        // setting 100 does.
        dialog.setprogress(50);
        EXPECT_EQ(dialog.cocoa()->immediateBarRedraws(), 0);
        dialog.setprogress(100);
        EXPECT_EQ(dialog.cocoa()->immediateBarRedraws(), 1);
        // Progress may also be set backwards. The step after it counts on from 10, and the dialog
        // and its inner window must agree on 11.
        dialog.setprogress(10);
        dialog.step("x");
        EXPECT_EQ(dialog.count(), 11u);
        EXPECT_EQ(dialog.cocoa()->count(), 11);
    }
    {
        PxProgressDialog dialog("Rendering", nullptr, 8, 0);
        // A total of 8 has an interval of 100, and steps beyond the total still count. The 99
        // steps here redraw nothing at once, and the hundredth does.
        for (int i = 0; i < 99; ++i) dialog.step("s");
        EXPECT_EQ(dialog.cocoa()->immediateBarRedraws(), 0);
        dialog.step("s");
        EXPECT_EQ(dialog.cocoa()->immediateBarRedraws(), 1);
    }
    // A sheet needs a parent and mode 1.
    EXPECT_FALSE(PxProgressDialogCocoa("t", nullptr, 100, 1).isSheet());
    int parent = 0;
    // The two checks each meet one condition and miss the other: mode 1 without a parent above, a
    // parent with mode 0 here.
    EXPECT_FALSE(PxProgressDialogCocoa("t", &parent, 100, 0).isSheet());
}

namespace {

// Each command notes its name, so the list shows which commands ran and in what order.
struct Commands : MenuTarget {
    std::vector<std::string> heard;
    void showPrefs() override { heard.push_back("prefs"); }
    void renderOffline() override { heard.push_back("render"); }
    void loadFile() override { heard.push_back("load"); }
    void saveFile() override { heard.push_back("save"); }
    void saveAsDefault() override { heard.push_back("default"); }
};

}  // namespace

TEST(MenuModel, InstallMenusBindsByKeyAndNamesTheProduct) {
    Commands commands;
    // The model is a copy held by the test, so rows can be added freely. They must be added before
    // installMenus, which walks the rows that are there when it is called.
    MenuModel menu = cocoaMenuModel();
    // Extra rows: a shifted key, a product_name title with key "s", a
    // top-level item and a deeper submenu that the walk leaves alone.
    menu[0].submenu.push_back({"Save Copy", "S", MenuAction::NoAction, nullptr, {}});
    menu[0].submenu.push_back({"Back up product_name", "s", MenuAction::NoAction, nullptr, {}});
    menu[0].submenu.push_back({"Export", "", MenuAction::NoAction, nullptr, {{"Deep product_name", "d", MenuAction::NoAction, nullptr, {}}}});
    menu.push_back({"product_name tools", "r", MenuAction::NoAction, nullptr, {}});
    menu[1].submenu.push_back({"Defaults", "D", MenuAction::NoAction, nullptr, {}});
    // In the submenus, a title that contains product_name is renamed and the item's key is then
    // not looked at. Other items are bound by their key in either case. "Back up product_name"
    // thus keeps no action in spite of its "s", while "Save Copy" with "S" becomes a save.
    installMenus(menu, &commands, "blipforge");

    struct Row {
        std::string title;
        MenuAction action;
        bool boundToTarget;
    };
    const std::vector<Row> file = {
        {"Open...", MenuAction::LoadFile, true},
        {"Save...", MenuAction::SaveFile, true},
        {"Save as Default", MenuAction::SaveAsDefault, true},
        {"Render Offline...", MenuAction::RenderOffline, true},
        {"Preferences...", MenuAction::ShowPrefs, true},
        {"Quit blipforge", MenuAction::Quit, false},
        {"Save Copy", MenuAction::SaveFile, true},
        {"Back up blipforge", MenuAction::NoAction, false},
        {"Export", MenuAction::NoAction, false},
    };
    // The loop indexes both lists together, so a different length has to end the test here.
    ASSERT_EQ(menu[0].submenu.size(), file.size());
    for (size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(menu[0].submenu[i].title, file[i].title);
        EXPECT_EQ(menu[0].submenu[i].action, file[i].action) << file[i].title;
        EXPECT_EQ(menu[0].submenu[i].target == &commands, file[i].boundToTarget) << file[i].title;
    }
    EXPECT_EQ(menu[0].submenu[8].submenu[0].title, "Deep product_name");
    EXPECT_EQ(menu[0].submenu[8].submenu[0].action, MenuAction::NoAction);
    EXPECT_EQ(menu[1].submenu[0].title, "About blipforge");
    EXPECT_EQ(menu[1].submenu[0].action, MenuAction::About);
    EXPECT_EQ(menu[1].submenu[1].action, MenuAction::SaveAsDefault);
    EXPECT_EQ(menu[2].title, "product_name tools");
    EXPECT_EQ(menu[2].action, MenuAction::NoAction);

    // Every item is performed, including Quit and those without an action. Only the bound ones
    // reach the target, and "save" is heard twice because "Save Copy" was bound to the same
    // command.
    for (const auto& item : menu[0].submenu) performMenuItem(item);
    EXPECT_EQ(commands.heard,
              (std::vector<std::string>{"load", "save", "default", "render", "prefs", "save"}));

    // No other item of the shipped menu uses the five keys in either case.
    MenuModel shipped = cocoaMenuModel();
    int bound = 0;
    // This runs on a fresh model without the extra rows, so the count shows how many items of the
    // real menu are bound to the target.
    installMenus(shipped, &commands, "blipforge");
    for (const auto& top : shipped)
        for (const auto& item : top.submenu) bound += item.target == &commands;
    EXPECT_EQ(bound, 5);
}

TEST(DocumentFiles, ExtensionRuleAndDisplayNames) {
    struct Row {
        const char* chosen;
        const char* answer;
    };
    // The comparison minds the case, so song.KELT gets a second extension. A dot in a folder name
    // does not count as one, and song.kelt2 is left as it is.
    for (const Row& r : std::vector<Row>{{"song", "song.kelt"},
                                         {"song.kelt", "song.kelt"},
                                         {"song.KELT", "song.KELT.kelt"},
                                         {"take.1/song", "take.1/song.kelt"},
                                         {"song.kelt2", "song.kelt2"},
                                         {"/music/a.b.kelt", "/music/a.b.kelt"}})
        EXPECT_EQ(withExtension(r.chosen, "kelt"), r.answer) << r.chosen;

    struct Name {
        const char* path;
        const char* shown;
    };
    // The rows fit cutting at the last dot first and then keeping what follows the last slash:
    // take.1/song becomes take, and /a/b.c/ becomes /a/b and then b. A backslash is not taken as a
    // separator.
    for (const Name& n : std::vector<Name>{{"/music/songs/intro.mid", "intro"},
                                           {"take.1/song", "take"},
                                           {"/music/noext", "noext"},
                                           {"plain", "plain"},
                                           {"/a/b.c/", "b"},
                                           {"C:\\music\\x.mid", "C:\\music\\x"}})
        EXPECT_EQ(displayName(n.path), n.shown) << n.path;
}
