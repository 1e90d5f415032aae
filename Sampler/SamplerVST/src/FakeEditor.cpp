#include "FakeEditor.h"

#include <cstring>

#include "SuperInitHacker.h"
#include "VTC/FileTools.h"
#include "VstLog.h"

FakeEditor::FakeEditor(AudioEffect* effect, KeltOpcodeProc entry, const std::string& setupPath,
                       SuperInitHacker* initHook)
    : AEffEditor(effect), _engineEntry(entry), _initHook(initHook) {
    // The plug-in refuses a data folder whose setup path does not fit.
    std::memset(_setupPath, 0, sizeof _setupPath);
    std::string converted = VNGSConv(setupPath);
    std::memcpy(_setupPath, converted.data(), std::min(converted.size(), sizeof _setupPath - 1));
}

FakeEditor::~FakeEditor() {
    KLOG_I_OBJ(this, " GUI dtor");
    if (_engineEntry && _editorHandle) {
        // An editor the host left open is detached before it goes.
        if (_attached && _engineInstance) callEngine(_engineInstance, QSE_GUI_DETACH, _editorHandle);
        callEngine(_editorHandle, QSE_GUI_DESTROY);
    }
}

int32_t FakeEditor::callEngine(void* handle, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1, int32_t i2,
                               int32_t i3, float f) {
    int32_t rc = _engineEntry(handle, opcode, p1, p2, p3, i1, i2, i3, f);
    KLOG_ENGINE_ERROR(rc);
    return rc;
}

void FakeEditor::guiInit() {
    KLOG_I_OBJ(this, " GUI init");
    if (_engineEntry) callEngine(nullptr, QSE_GUI_CREATE, _setupPath, &_editorHandle, _engineInstance);
}

bool FakeEditor::getRect(ERect** rect) {
    KLOG_I_OBJ(this, " GUI getRect");
    _initHook->forceInit();
    if (!_engineEntry) return false;
    if (!_engineInstance) {
        KLOG_E("What?  cant this host call resume at least ONCE before gui getRect?");
        return false;
    }
    if (!_editorHandle) guiInit();
    long height = 0, width = 0;
    callEngine(_editorHandle, QSE_GUI_SIZE_GET, &height, &width);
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
    if (!_engineInstance) {
        KLOG_E("What?  cant this host call resume at least ONCE before GUI OPEN?");
        return false;
    }
    if (!_engineEntry) return false;
    if (!_editorHandle) guiInit();
    if (callEngine(_editorHandle, QSE_GUI_OPEN, parentWindow) != 0) return false;
    if (callEngine(_engineInstance, QSE_GUI_ATTACH, _editorHandle) == 0) _attached = true;
    return true;
}

void FakeEditor::close() {
    KLOG_I_OBJ(this, " GUI close in");
    if (!_editorHandle || !_engineInstance) return;
    if (_engineEntry) {
        callEngine(_engineInstance, QSE_GUI_DETACH, _editorHandle);
        callEngine(_editorHandle, QSE_GUI_DESTROY);
        _editorHandle = nullptr;
        _attached = false;
    }
    KLOG_I_OBJ(this, " GUI close out");
}

void FakeEditor::idle() {
    if (!_engineEntry) return;
    if (!_engineInstance) {
        KLOG_E("What?  cant this host call resume at least ONCE before GUI IDLE?");
        return;
    }
    if (!_editorHandle) guiInit();
    callEngine(_editorHandle, QSE_GUI_IDLE);
}

void FakeEditor::draw(ERect* rect) {
    if (!_engineEntry) return;
    if (!_editorHandle) guiInit();
    if (!_engineInstance) {
        KLOG_E("What?  cant this host call resume at least ONCE before GUI draw?");
        return;
    }
    if (rect)
        callEngine(_editorHandle, QSE_GUI_DRAW, nullptr, nullptr, nullptr, rect->top, rect->left, rect->bottom,
                   static_cast<float>(rect->right));
    else
        callEngine(_editorHandle, QSE_GUI_DRAW);
}
