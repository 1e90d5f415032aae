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
    if (!_blackBoxEngine) return;
    // An editor still attached to the instance is detached before it goes.
    if (_attached && _blackBoxGui) _blackBoxEngine->guiClose(_blackBoxGui);
    _blackBoxEngine->guiDestroy(_blackBoxGui);
}

int32_t CTemplateCustomUI::Init() {
    KLOG_I(" CTemplateCustomUI::Init()");
    if (_blackBoxEngine) _blackBoxEngine->guiCreate(&_blackBoxGui);
    return 1;
}

int32_t CTemplateCustomUI::Open(void* window) {
    KLOG_I(" CTemplateCustomUI::Open()");
    _window = window;
    if (!_blackBoxEngine) return 1;
    if (!_blackBoxGui) {
        KLOG_I("CTemplateCustomUI::Open recreating _blackBoxGui");
        _blackBoxEngine->guiCreate(&_blackBoxGui);
    }
    _blackBoxEngine->guiOpen(_blackBoxGui, window);
    _attached = true;
    return 1;
}

int32_t CTemplateCustomUI::Close() {
    KLOG_I("CTemplateCustomUI::Close()");
    if (_blackBoxEngine && _window && _blackBoxGui) {
        _blackBoxEngine->guiClose(_blackBoxGui);
        _blackBoxEngine->guiDestroy(_blackBoxGui);
        _blackBoxGui = nullptr;
        _attached = false;
    }
    return 0;
}

void CTemplateCustomUI::Idle() {
    if (_blackBoxEngine && _blackBoxGui) _blackBoxEngine->guiIdle(_blackBoxGui);
}

void CTemplateCustomUI::Draw(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (_blackBoxEngine && _blackBoxGui) _blackBoxEngine->guiDraw(_blackBoxGui, left, top, right, bottom);
}

void CTemplateCustomUI::GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) {
    KLOG_I("GetRect");
    if (!_blackBoxEngine) return;
    if (!_blackBoxGui) {
        KLOG_I("CTemplateCustomUI::GetRect recreating _blackBoxGui");
        _blackBoxEngine->guiCreate(&_blackBoxGui);
    }
    _blackBoxEngine->guiGetRect(_blackBoxGui, left, top, right, bottom);
}

void CTemplateCustomUI::SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    KLOG_I("CTemplateCustomUI::SetRect()");
    if (_blackBoxEngine) _blackBoxEngine->guiSetRect(_blackBoxGui, left, top, right, bottom);
}

void CTemplateNoUIView::DrawView(const Rect* area) {
    if (_customUI && area) _customUI->Draw(area->left, area->top, area->right, area->bottom);
}

void CTemplateNoUIView::ClickView(const EventRecord* event) {
    if (_customUI && event) _customUI->MouseDown(event->where.h, event->where.v);
}

CCustomView* NewNoUIView() { return new CTemplateNoUIView; }
