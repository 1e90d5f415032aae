#pragma once
// Lets the editor start its plug-in's engine before the host asks for the
// editor's size or opens it: forceInit runs the plug-in's lazy start-up when
// it has not run yet. Called on the host's user-interface thread.
class SuperInitHacker {
public:
    virtual ~SuperInitHacker() = default;
    virtual void forceInit() = 0;
};
