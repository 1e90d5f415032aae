#pragma once
// The editor the host sees: turns the host's editor calls into the engine's
// editor opcodes. The engine editor is created lazily and destroyed on every
// close, so each opening of the host's window gets a fresh one. All calls
// come on the host's user-interface thread.
#include <string>

#include "EngineEditor.h"
#include "EngineSession.h"
#include "platform/vst2/AEffEditor.h"

class SuperInitHacker;

class FakeEditor : public AEffEditor {
public:
    // session: the plug-in's engine session, which outlives the editor.
    FakeEditor(AudioEffect* effect, vantor::EngineSession& session, const std::string& setupPath,
               SuperInitHacker* initHook);
    ~FakeEditor() override;

    bool getRect(ERect** rect) override;
    // parentWindow: the host's X11 Window id, handed to the engine unchanged.
    bool open(void* parentWindow) override;
    void close() override;
    void idle() override;
    void draw(ERect* rect) override;
    virtual void noOperation() {}

    void guiInit();

private:
    ERect _rect{};
    vantor::EngineSession& _session;
    vantor::EngineEditor _editor;  // ended (detached, destroyed) with this object
    SuperInitHacker* _initHook;
    char _setupPath[512];
};
