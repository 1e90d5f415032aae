#pragma once
// What a processing thread calls around every block it renders: the device
// manager fires the context's clock listeners and counts the samples. The
// offline render thread knows the manager only through this.
//
// Threads: both are called on the processing thread (the audio callback
// or the offline render thread), never on the main thread.
namespace vantor {

class Context;

class BlockHooks {
public:
    virtual void preGraph(const Context* context) = 0;
    virtual void postGraph(const Context* context) = 0;

protected:
    ~BlockHooks() = default;
};

}  // namespace vantor
