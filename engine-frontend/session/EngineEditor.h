#pragma once
// One engine editor of a session's instance, from creation to its end. The
// end is the same for every front end: an editor that is attached while its
// instance lives is detached first, then it is destroyed and its handle is
// gone. The end runs once, on end() or with the object.
//
// Threads: the front end's user-interface thread only. The session must
// outlive the editor.
#include <cstdint>

#include "EngineSession.h"

namespace vantor {

class EngineEditor {
public:
    explicit EngineEditor(EngineSession& session) : _session(session) {}
    ~EngineEditor() { end(); }
    EngineEditor(const EngineEditor&) = delete;
    EngineEditor& operator=(const EngineEditor&) = delete;

    // QSE_GUI_CREATE for the instance from the setup file; the handle, or
    // null. A live editor is ended first.
    void* create(const char* setupPath);
    // An editor created elsewhere becomes this one's (a live one is ended
    // first); attached says whether it may be attached to the instance.
    void adopt(void* handle, bool attached);
    void* handle() const { return _handle; }
    bool attached() const { return _attached; }

    // QSE_GUI_ATTACH of the editor to the instance: attached when the engine
    // answered 0.
    EngineAnswer attach();
    // QSE_GUI_DETACH while the instance lives; no longer attached either way.
    void detach();
    // Which editors the end detaches while the instance lives: those
    // attached, or every one (a host whose close always sends the detach).
    enum class Detach { IfAttached, Unconditional };
    // Detached (by the rule, only while the instance lives), then destroyed;
    // the handle is null afterwards. Nothing without a handle.
    void end(Detach rule = Detach::IfAttached);

private:
    EngineSession& _session;
    void* _handle = nullptr;
    bool _attached = false;
};

}  // namespace vantor
