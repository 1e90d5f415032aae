/*
 * Carries window events to the engine's own editor, asking the wrapper for the current handle
 * instead of keeping a copy. Construction creates the editor, Close ends it, and a later Open or
 * GetRect creates another, so one object can serve several openings of the window. Without an
 * engine wrapper the requests do nothing, and GetRect leaves the caller's four values as they
 * were.
 */
#include "TemplateCustomUI.h"

#include "BlackBoxEngine.h"
#include "FrontEndLog.h"

CTemplateCustomUI::CTemplateCustomUI(ITemplateProcess* process)
    : ITemplateCustomUI(process), _blackBoxEngine(process ? process->GetBlackBoxEngine() : nullptr) {
    KLOG_I("CTemplateCustomUI()");
    Init();
}

CTemplateCustomUI::~CTemplateCustomUI() {
    KLOG_I("~CTemplateCustomUI()");
    // The wrapper detaches an editor still attached before it destroys it.
    if (_blackBoxEngine) _blackBoxEngine->guiDestroy(blackBoxGui());
}

void* CTemplateCustomUI::blackBoxGui() const { return _blackBoxEngine ? _blackBoxEngine->editor() : nullptr; }

void CTemplateCustomUI::createBlackBoxGui() {
    void* created = nullptr;
    _blackBoxEngine->guiCreate(&created);
}

int32_t CTemplateCustomUI::Init() {
    KLOG_I(" CTemplateCustomUI::Init()");
    if (_blackBoxEngine) createBlackBoxGui();
    return 1;
}

int32_t CTemplateCustomUI::Open(void* window) {
    KLOG_I(" CTemplateCustomUI::Open()");
    _window = window;
    if (!_blackBoxEngine) return 1;
    // Close destroys the editor, so a window opened again needs a new one before guiOpen can
    // attach it.
    if (!blackBoxGui()) {
        KLOG_I("CTemplateCustomUI::Open recreating _blackBoxGui");
        createBlackBoxGui();
    }
    _blackBoxEngine->guiOpen(blackBoxGui(), window);
    return 1;
}

int32_t CTemplateCustomUI::Close() {
    KLOG_I("CTemplateCustomUI::Close()");
    // Only Open sets _window, so a Close before the first Open keeps the editor made at
    // construction. The editor is detached first and destroyed second.
    if (_blackBoxEngine && _window && blackBoxGui()) {
        _blackBoxEngine->guiClose(blackBoxGui());
        _blackBoxEngine->guiDestroy(blackBoxGui());
    }
    return 0;
}

void CTemplateCustomUI::Idle() {
    // Between a Close and the next Open there is no handle, and idle calls in that time are
    // dropped.
    if (void* gui = blackBoxGui()) _blackBoxEngine->guiIdle(gui);
}

void CTemplateCustomUI::Draw(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (void* gui = blackBoxGui()) _blackBoxEngine->guiDraw(gui, left, top, right, bottom);
}

void CTemplateCustomUI::GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) {
    KLOG_I("GetRect");
    if (!_blackBoxEngine) return;
    // The size can be asked for while no editor exists, for instance after a Close, so one is
    // created just to measure it.
    if (!blackBoxGui()) {
        KLOG_I("CTemplateCustomUI::GetRect recreating _blackBoxGui");
        createBlackBoxGui();
    }
    _blackBoxEngine->guiGetRect(blackBoxGui(), left, top, right, bottom);
}

void CTemplateCustomUI::SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    KLOG_I("CTemplateCustomUI::SetRect()");
    if (_blackBoxEngine) _blackBoxEngine->guiSetRect(blackBoxGui(), left, top, right, bottom);
}

void CTemplateNoUIView::DrawView(const Rect* area) {
    if (_customUI && area) _customUI->Draw(area->left, area->top, area->right, area->bottom);
}

void CTemplateNoUIView::ClickView(const EventRecord* event) {
    if (_customUI && event) _customUI->MouseDown(event->where.h, event->where.v);
}

CCustomView* NewNoUIView() { return new CTemplateNoUIView; }
