#pragma once
// The editor side of the plug-in: the two interfaces that keep it apart
// from the library classes, the editor object that drives the engine's own
// editor through the engine wrapper, and the library view that forwards
// drawing and clicks to it. User-interface thread only.
#include <cstdint>

#include "platform/rtas/CCustomView.h"

class BlackBoxEngine;
class ITemplateCustomUI;

// What the editor may ask of the process.
class ITemplateProcess {
public:
    virtual ~ITemplateProcess() = default;
    virtual int32_t SetControl(int32_t index, int32_t value) = 0;
    virtual int32_t GetControl(int32_t index, int32_t* value) = 0;
    virtual int32_t GetControlQuery(int32_t index, int32_t* answer) = 0;
    virtual void SetCustomUI(ITemplateCustomUI* customUI) = 0;
    virtual int32_t BeginControlEdit(int32_t index) = 0;
    virtual int32_t EndControlEdit(int32_t index) = 0;
    virtual int32_t RunIdle(int32_t value) = 0;
    virtual uint32_t GetReserved() = 0;
    virtual int16_t UseResourceFile() = 0;
    virtual int32_t RestoreResourceFile(int16_t file) = 0;
    virtual BlackBoxEngine* GetBlackBoxEngine() = 0;
};

// What the process and the view ask of the editor. Rectangles go as
// left, top, right, bottom.
class ITemplateCustomUI {
public:
    explicit ITemplateCustomUI(ITemplateProcess* process) : _process(process) {}
    virtual ~ITemplateCustomUI() = default;
    virtual int32_t Init() = 0;
    virtual int32_t Open(void* window) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t ControlViewRequest(int32_t index) = 0;
    virtual void Idle() = 0;
    virtual void Draw(int16_t left, int16_t top, int16_t right, int16_t bottom) = 0;
    virtual void GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) = 0;
    virtual void SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) = 0;
    virtual void HighlightRequest(int32_t kind, int16_t a, int16_t b) = 0;
    virtual void PointRequest(int16_t h, int16_t v, int32_t* answer) = 0;
    virtual int32_t MouseDown(int16_t h, int16_t v) = 0;

protected:
    ITemplateProcess* _process;  // not owned
};

// Drives the engine editor from its construction (which creates it) to its
// destruction. The engine wrapper holds the editor (its handle and whether
// it is attached); this object asks it for the handle each time.
class CTemplateCustomUI : public ITemplateCustomUI {
public:
    explicit CTemplateCustomUI(ITemplateProcess* process);
    ~CTemplateCustomUI() override;
    int32_t Init() override;
    int32_t Open(void* window) override;
    int32_t Close() override;
    int32_t ControlViewRequest(int32_t) override { return 0; }
    void Idle() override;
    void Draw(int16_t left, int16_t top, int16_t right, int16_t bottom) override;
    void GetRect(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) override;
    void SetRect(int16_t left, int16_t top, int16_t right, int16_t bottom) override;
    void HighlightRequest(int32_t, int16_t, int16_t) override {}
    void PointRequest(int16_t, int16_t, int32_t*) override {}
    int32_t MouseDown(int16_t, int16_t) override { return 0; }

private:
    // The engine editor the wrapper holds, or null.
    void* blackBoxGui() const;
    // Asks the wrapper for a new engine editor.
    void createBlackBoxGui();

    void* _window = nullptr;
    BlackBoxEngine* _blackBoxEngine;  // not owned
};

// A library view with no drawing of its own: forwards to the editor object.
class CTemplateNoUIView : public CCustomView {
public:
    void DrawView(const Rect* area) override;
    void ClickView(const EventRecord* event) override;
    CTemplateNoUIView* SetCustomUI(ITemplateCustomUI* customUI) {
        _customUI = customUI;
        return this;
    }

private:
    ITemplateCustomUI* _customUI = nullptr;  // not owned
};

CCustomView* NewNoUIView();
