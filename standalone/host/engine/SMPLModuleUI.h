#pragma once
// The engine module's window side, which belongs to the application: the
// host core stays free of any GUI toolkit, and the application installs its
// window side here before the engine module is added (host opcode 330).
//
// Main thread only: showUI through host opcode 332, offline changes through
// the host opcodes that change the graph's settings, the module's deletion
// through 262.
namespace vantor {

class SMPLModule;

class SMPLModuleUI {
public:
    virtual ~SMPLModuleUI() = default;
    // Builds the module's window with the engine's editor; answers 0.
    virtual long showUI(SMPLModule& module, void* parent) = 0;
    // The graph went offline (true) or back to real time (false).
    virtual void offlineChanged(SMPLModule& module, bool offline) = 0;
    // The module is being deleted: nothing may call it afterwards.
    virtual void moduleDeleted(SMPLModule& module) = 0;
};

// Installs the window side (null removes it); not owned.
void setSMPLModuleUI(SMPLModuleUI* ui);
SMPLModuleUI* smplModuleUI();

}  // namespace vantor
