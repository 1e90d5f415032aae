/*
 * Tracks one editor handle and whether it is attached, so that end can detach before it destroys
 * and does nothing on a second call.
 */
#include "EngineEditor.h"

namespace vantor {

void* EngineEditor::create(const char* setupPath) {
    end();
    void* handle = nullptr;
    _session.editorCreate(setupPath, &handle);
    _handle = handle;
    return _handle;
}

void EngineEditor::adopt(void* handle, bool attached) {
    // Adopting the handle already held must not destroy it; only the attached flag changes.
    if (handle != _handle) end();
    _handle = handle;
    _attached = handle != nullptr && attached;
}

EngineAnswer EngineEditor::attach() {
    const EngineAnswer answer = _session.editorAttach(_handle);
    if (answer.ok()) _attached = true;
    return answer;
}

void EngineEditor::detach() {
    // The session sends the detach only while the instance lives.
    if (_handle != nullptr) _session.editorDetach(_handle);
    _attached = false;
}

void EngineEditor::end(Detach rule) {
    if (_handle == nullptr) return;
    if (_attached || rule == Detach::Unconditional) detach();
    // Destroying needs only the entry, so it still goes out after the instance is gone.
    _session.editorDestroy(_handle);
    _handle = nullptr;
    _attached = false;
}

}  // namespace vantor
