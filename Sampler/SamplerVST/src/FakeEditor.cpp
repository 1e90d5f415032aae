/*
 * Answers the host's window calls by passing the handle of one engine editor to the session.
 * getRect and open first run forceInit, because the engine instance may not exist yet; idle and
 * draw do not start it and give up without one. Each of these four calls guiInit when there is no
 * handle, so the engine editor appears on whichever comes first. close ends that editor, and a
 * later call makes a new one.
 */
#include "FakeEditor.h"

#include <cstring>

#include "FrontEndLog.h"
#include "SuperInitHacker.h"
#include "VTC/FileTools.h"

FakeEditor::FakeEditor(AudioEffect* effect, vantor::EngineSession& session, const std::string& setupPath,
                       SuperInitHacker* initHook)
    : AEffEditor(effect), _session(session), _editor(session), _initHook(initHook) {
    // The plug-in refuses a data folder whose setup path does not fit.
    std::memset(_setupPath, 0, sizeof _setupPath);
    std::string converted = VNGSConv(setupPath);
    // Copies at most 511 bytes; the zeros written before supply the terminator.
    std::memcpy(_setupPath, converted.data(), std::min(converted.size(), sizeof _setupPath - 1));
}

FakeEditor::~FakeEditor() {
    KLOG_I_OBJ(this, " GUI dtor");
    // An editor the host left open ends with the engine editor object.
}

void FakeEditor::guiInit() {
    KLOG_I_OBJ(this, " GUI init");
    _editor.create(_setupPath);
}

bool FakeEditor::getRect(ERect** rect) {
    KLOG_I_OBJ(this, " GUI getRect");
    // Does nothing once start-up has run. After it the entry and the instance can still be
    // missing, hence the two tests that follow.
    _initHook->forceInit();
    if (!_session.entry()) return false;
    if (!_session.instance()) {
        KLOG_E("What?  cant this host call resume at least ONCE before gui getRect?");
        return false;
    }
    if (!_editor.handle()) guiInit();
    long height = 0, width = 0;
    _session.editorSize(_editor.handle(), &height, &width);
    // The host is given the address of this member, not a copy, so it must outlive the call; the
    // next getRect overwrites it.
    _rect.top = 0;
    _rect.left = 0;
    _rect.bottom = static_cast<VstInt16>(height);
    _rect.right = static_cast<VstInt16>(width);
    *rect = &_rect;
    return true;
}

bool FakeEditor::open(void* parentWindow) {
    KLOG_I_OBJ(this, " GUI open " << parentWindow);
    _initHook->forceInit();
    if (!_session.instance()) {
        KLOG_E("What?  cant this host call resume at least ONCE before GUI OPEN?");
        return false;
    }
    if (!_editor.handle()) guiInit();
    // A failed open returns before attach(), so the editor is not marked as attached, but its
    // handle is kept for the next try.
    if (!_session.editorOpen(_editor.handle(), parentWindow).ok()) return false;
    _editor.attach();
    return true;
}

void FakeEditor::close() {
    KLOG_I_OBJ(this, " GUI close in");
    if (!_editor.handle() || !_session.instance()) return;
    // The host's close ends the editor with a detach, attached or not.
    _editor.end(vantor::EngineEditor::Detach::Unconditional);
    KLOG_I_OBJ(this, " GUI close out");
}

void FakeEditor::idle() {
    if (!_session.entry()) return;
    if (!_session.instance()) {
        KLOG_E("What?  cant this host call resume at least ONCE before GUI IDLE?");
        return;
    }
    if (!_editor.handle()) guiInit();
    _session.editorIdle(_editor.handle());
}

void FakeEditor::draw(ERect* rect) {
    if (!_session.entry()) return;
    if (!_editor.handle()) guiInit();
    if (!_session.instance()) {
        KLOG_E("What?  cant this host call resume at least ONCE before GUI draw?");
        return;
    }
    // Without a rectangle from the host the engine gets four zeros as bounds.
    if (rect)
        _session.editorDraw(_editor.handle(), rect->top, rect->left, rect->bottom, rect->right);
    else
        _session.editorDraw(_editor.handle(), 0, 0, 0, 0);
}
