/*
 * Builds the main window around the engine's own editor, puts a MIDI player strip and a recorder
 * strip under it, and keeps them running from a GLib timer. The timer, the offline notice and the
 * two closing notices share the module and window pointers, which are cleared when either one
 * goes, so callbacks test them before use. Showing the window ends by loading a start-up document:
 * the one named on the command line, or else a default.
 */
#include "SMPLModuleGUI.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "AudioFileRecorderGUI.h"
#include "DialogWindows.h"
#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "MIDIFilePlayerGUI.h"
#include "MainWindow.h"
#include "Menus.h"
#include "SMPLModule.h"
#include "SamplerApplication.h"
#include "SamplerCocoaApplication.h"
#include "StateFiles.h"
#include "VNG/Application.h"
#include "VNG/NativeSlider.h"
#include "VNG/Panel.h"
#include "VTC/FileTools.h"
#include "VTC/System.h"
#include "VTC/ConsoleLoggerMacro.h"

namespace vantor {

using samplerapp::hostOpcode;

SMPLModuleGUI::SMPLModuleGUI() = default;

SMPLModuleGUI::~SMPLModuleGUI() {
    // The timer source holds a bare pointer to this object, so it has to go before the object
    // does, or the next tick would run on freed memory.
    if (_timer) g_source_remove(_timer);
}

namespace {

// The X window id of a widget's own window, made native (a foreign window
// can only be the child of a native one).
unsigned long nativeWindowId(void* widget) {
    if (!widget) return 0;
    // Realizing creates the GdkWindow; without it, a widget not yet shown would have none and the
    // result would be 0.
    gtk_widget_realize(GTK_WIDGET(widget));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(widget));
    // A display that is not X11, such as Wayland, has no XID to give, so the caller gets 0.
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    gdk_window_ensure_native(window);
    // The engine opens its own connection: the window must exist on the
    // server before it hears of it.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(widget)));
    return gdk_x11_window_get_xid(window);
}

}  // namespace

long SMPLModuleGUI::showUI(SMPLModule& module, void*) {
    if (!module.engineEntry()) return 0;
    _module = &module;
    module.createEditor();

    const ProductConf& conf = samplerapp::conf();
    // 650 by 350 is only a provisional size; the editor reports its real one further down.
    _mainWindow = new VNG::MainWindow(&module, VNG::Point{50, 50}, VNG::Size{650, 350}, VNG::kWindowNormal,
                                      VNG::kWindowMiniaturizable,
                                      std::string(conf.vendorName) + " " + conf.productName, "DIZEDI");
    _mainWindow->addWindowListener(this);
    samplerapp::setDialogParent(_mainWindow);
    new VNG::Panel(_mainWindow, nullptr, VNG::Point{0, 0}, VNG::Size{650, 350}, 0, "DIZEDI");
    if (const samplerapp::MenuModel* menus = samplerapp::applicationMenus())
        _mainWindow->setMenuBar(samplerapp::buildMenuBar(*menus, _mainWindow->getHandle()));

    // The engine's editor takes the content panel's X window as its parent.
    const unsigned long parent = nativeWindowId(_mainWindow->getControlForEmbedding());
    long height = 0, width = 0;
    // The strips and the final window size depend on the height and width filled in here, so the
    // editor has to open before either is set.
    module.openEditor(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), &height, &width);

    // The extra 40 units of height hold the two strips: an editor 600 high gives a client area of
    // 640, with the strips placed at y = 600.
    _mainWindow->setClientSize(VNG::Size{static_cast<float>(width), static_cast<float>(height + 40)});
    _mainWindow->centre();
    auto* player = new MIDIFilePlayerGUI(_mainWindow, VNG::Point{0, static_cast<float>(height)}, module.baseDir());
    auto* recorder =
        new AudioFileRecorderGUI(_mainWindow, VNG::Point{465, static_cast<float>(height)}, module.baseDir());
    _mainWindow->setStrips(player, recorder);
    _mainWindow->show(true);

    // The test keeps a second call from starting a second timer while one is running, whose id
    // would then be lost.
    if (!_timer) _timer = g_timeout_add(50, reinterpret_cast<GSourceFunc>(loopTimerFunc), this);
    loadDefaultChunk(module);
    return 0;
}

int SMPLModuleGUI::loopTimerFunc(void* self) {
    static_cast<SMPLModuleGUI*>(self)->idle();
    // Any other answer would make GLib destroy the source while _timer still held its id.
    return G_SOURCE_CONTINUE;
}

void SMPLModuleGUI::idle() {
    if (!_module) return;
    _module->idleEditor();
    // The editor is still serviced while offline, but the playback position is not polled and the
    // tick count stands still.
    if (_module->offline()) return;
    MIDIFilePlayerGUI* player = _mainWindow ? _mainWindow->player() : nullptr;
    // Counts 0 to 19 only add one, so the position is read on the 21st tick after a reset, about
    // once every 1.05 seconds at 50 ms a tick.
    if (!player || _idleTicks <= 19) {
        ++_idleTicks;
        return;
    }
    double position = 0.0;
    hostOpcode(QE_ENGINE_MIDI_POSITION_GET, &position);
    // A position of exactly 1.0 counts as the end of the file; anything else becomes a whole
    // percentage, so 0.5 puts the slider at 50.
    if (position == 1.0) {
        player->stop();
        player->seek();
    } else {
        player->slider()->setValue(static_cast<int>(position * 100.0), player->sliderListenerId());
    }
    _idleTicks = 0;
}

void SMPLModuleGUI::offlineChanged(SMPLModule&, bool offline) {
    if (!_mainWindow) return;
    if (offline) {
        if (_mainWindow->recorder() && _mainWindow->recorder()->isRecording()) _mainWindow->recorder()->stop();
    } else if (_mainWindow->player()) {
        _mainWindow->player()->reload();
    }
}

void SMPLModuleGUI::moduleDeleted(SMPLModule& module) {
    if (&module != _module) return;
    // No tick may reach a module that is gone.
    if (_timer) g_source_remove(_timer);
    // Zero keeps the destructor from removing the same source again and lets a later showUI start
    // a new one.
    _timer = 0;
    _module = nullptr;
}

bool SMPLModuleGUI::loadDefaultChunk(SMPLModule& module) {
    // The document named on the command line, read whole first: one that
    // cannot be used is told to the user and the default loads instead.
    std::string named, refusal;
    QEStringList args;
    // The first argument is the program itself, so a document needs at least two entries.
    if (hostOpcode(QE_ENGINE_APP_ARGUMENTS_GET, &args) == 0 && args.size() >= 2 && !args[1].empty()) {
        named = args[1];
        if (getFileExtension(named) != "kelt") {
            refusal = "its name does not end in .kelt";
        } else {
            std::vector<unsigned char> bytes;
            int error = 0;
            // Loading the document named on the command line is the job.
            const samplerapp::StateRead read = samplerapp::readStateFile(named, bytes, &error);
            if (read != samplerapp::StateRead::Ok) {
                refusal = samplerapp::stateReadReason(read, error);
            } else {
                if (!module.loadChunk(bytes.data(), static_cast<long>(bytes.size()))) {
                    KLOG_E("load chunk failed for file : " << named);
                    samplerapp::showDocumentNotOpened(named, samplerapp::kRefusedDocumentReason);
                }
                return true;
            }
        }
        KLOG_E("load chunk cannot open file : " << named << " (" << refusal << ")");
    }
    const bool opened = loadStartUpDefault(module);
    // Told once the default is in place, so the user reads it over the
    // window as it will stay.
    if (!refusal.empty()) samplerapp::showDocumentNotOpened(named, refusal);
    return opened;
}

// Tries the user's own default, then the one in the module's base directory. False means neither
// exists or the chosen one cannot be opened; a file that opens but reads as empty or too large
// loads nothing and still gives true.
bool SMPLModuleGUI::loadStartUpDefault(SMPLModule& module) {
    std::string path = samplerapp::SamplerApplication::defaultDocumentPath();
    if (!fileExists(path, true)) {
        KLOG_I("no user default.kelt found, check in app dataPath");
        path = module.baseDir() + "/default.kelt";
    }
    if (!fileExists(path, true)) return false;
    std::vector<unsigned char> bytes;
    const samplerapp::StateRead read = samplerapp::readStateFile(path, bytes);
    if (read == samplerapp::StateRead::CannotOpen) return false;
    if (read == samplerapp::StateRead::Ok) module.loadChunk(bytes.data(), static_cast<long>(bytes.size()));
    return true;
}

void SMPLModuleGUI::windowClosing(unsigned) {
    // Another window may have become the dialog parent since, and that one must stay.
    if (samplerapp::dialogParent() == _mainWindow) samplerapp::setDialogParent(nullptr);
    _mainWindow = nullptr;
}

bool SMPLModuleGUI::windowCanClose(unsigned) {
    // Closing the window quits the whole application, and the false answer leaves the window's end
    // to that shutdown.
    VNG::terminateApplication();
    return false;
}

}  // namespace vantor
