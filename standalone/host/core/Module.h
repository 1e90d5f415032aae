#pragma once
// The units of the standalone's processing graph. `Contextual` only remembers
// the host context; `Module` adds the one virtual interface every graph unit
// shares, with harmless defaults so that each unit overrides only what it
// does.
//
// Threads: init, setDSPInfo, start, stop, the editor and the state calls run
// on the main thread; processStereo, processMIDIStereo and setSyncInfo on the
// audio or offline render thread, where an override must not allocate, block
// or log.
#include <vector>

#include "Context.h"
#include "EngineProtocol.h"

namespace vantor {

// The MIDI events of one block, in non-decreasing frame offset.
using MIDIEventList = std::vector<MIDIEvent>;

class Contextual {
public:
    virtual ~Contextual() = default;
    virtual const Context* getContext() const { return _context; }
    virtual void setContext(const Context* context) { _context = context; }

protected:
    const Context* _context = nullptr;
};

class Module : public Contextual {
public:
    Module() = default;
    ~Module() override = default;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Stores context and settings, calls initialize(), answers true.
    virtual bool init(const Context* context, const DSPInfo* dsp) {
        setContext(context);
        _dsp = dsp;
        initialize();
        return true;
    }
    virtual void initialize() {}
    virtual void setDSPInfo(const DSPInfo* dsp) { _dsp = dsp; }
    virtual void start() {}
    virtual void stop() {}
    virtual long showUI(void* /*parent*/) { return 0; }
    virtual long closeUI(bool) { return 0; }
    virtual bool isUIShown() { return false; }
    virtual bool saveChunk(unsigned char** /*data*/, long& /*size*/) { return false; }
    virtual long saveChunkEnd() { return 0; }
    virtual bool loadChunk(unsigned char* /*data*/, long /*size*/) { return false; }
    virtual void setSyncInfo(QESyncInfo* /*sync*/, double) {}
    virtual void processStereo(float** /*inputs*/, float** /*outputs*/, unsigned long /*frames*/,
                               bool /*accumulate*/) {}
    virtual void processMIDIStereo(const MIDIEventList& /*events*/, float** /*inputs*/, float** /*outputs*/,
                                   unsigned long /*frames*/, bool /*accumulate*/) {}

    const DSPInfo* getDSPInfo() const { return _dsp; }
    unsigned numAudioInputs() const { return _numInputs; }
    unsigned numAudioOutputs() const { return _numOutputs; }

protected:
    const DSPInfo* _dsp = nullptr;
    unsigned _numInputs = 0;
    unsigned _numOutputs = 0;
};

}  // namespace vantor
