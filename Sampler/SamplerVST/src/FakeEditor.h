#pragma once
// The editor the host sees: turns the host's editor calls into the engine's
// editor opcodes. The engine editor is created lazily and destroyed on every
// close, so each opening of the host's window gets a fresh one. All calls
// come on the host's user-interface thread.
#include <string>

#include "EngineProtocol.h"
#include "platform/vst2/AEffEditor.h"

class SuperInitHacker;

class FakeEditor : public AEffEditor {
public:
    FakeEditor(AudioEffect* effect, KeltOpcodeProc entry, const std::string& setupPath, SuperInitHacker* initHook);
    ~FakeEditor() override;

    bool getRect(ERect** rect) override;
    // parentWindow: the host's X11 Window id, handed to the engine unchanged.
    bool open(void* parentWindow) override;
    void close() override;
    void idle() override;
    void draw(ERect* rect) override;
    virtual void noOperation() {}

    void guiInit();
    void setEngineInstance(void* instance) { _engineInstance = instance; }

private:
    int32_t callEngine(void* handle, int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                       int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f);

    ERect _rect{};
    void* _editorHandle = nullptr;
    void* _engineInstance = nullptr;
    KeltOpcodeProc _engineEntry;
    SuperInitHacker* _initHook;
    char _setupPath[512];
    bool _attached = false;
};
