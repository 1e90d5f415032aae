#pragma once
// The RTAS plug-in's handle on one engine instance: finds the data folder
// and the engine through the front ends' engine session, creates and starts
// the instance, owns the process-wide log file, and forwards processing,
// state and editor requests through the session.
//
// Threads: process runs on the host's audio thread and allocates, locks and
// logs nothing (unless the engine reports an error); the chunk requests run
// on the host's save/restore thread; everything else on its set-up and
// user-interface threads. Nothing here locks.
#include <cstdint>

#include "EngineProtocol.h"

struct BlackBoxEngineData;

class BlackBoxEngine {
public:
    BlackBoxEngine(int sampleRate, int maxBlockSize);
    virtual ~BlackBoxEngine();
    BlackBoxEngine(const BlackBoxEngine&) = delete;
    BlackBoxEngine& operator=(const BlackBoxEngine&) = delete;

    int getNumAudioIns();
    int getNumAudioOuts();
    int getNumMultiAudioIns();
    int getNumMultiAudioOuts();

    // Both 0: the product block's stereo counts.
    void init(int numInputs, int numOutputs);
    void close();
    void log(const char* text);

    void process(float** inputs, float** outputs, int frames, EngineEventBlock* events, float tempo);
    void scheduleChange(float value, int blockSize);
    // 0 when the engine took the state (or there is no engine instance to send it to).
    int setChunk(const void* data, int bytes);
    void getChunkSize(uint32_t* size);
    void* getChunk(uint32_t* size);

    // The engine editor: one per engine, held here from guiCreate to
    // guiDestroy (or close, which ends one the view left behind). The editor
    // requests take the handle the view shows; the held editor's attached
    // state changes only through its own handle.
    void guiCreate(void** editorOut);
    void guiOpen(void* editor, void* parentView);
    void fixTopOffset_OSX(int topOffset);
    void guiIdle(void* editor);
    void guiDraw(void* editor, int16_t left, int16_t top, int16_t right, int16_t bottom);
    void guiGetRect(void* editor, int16_t* left, int16_t* top, int16_t* right, int16_t* bottom);
    void guiSetRect(void* editor, int16_t left, int16_t top, int16_t right, int16_t bottom);
    void guiClose(void* editor);
    void guiDestroy(void* editor);

    // True while an engine instance exists.
    bool hasInstance() const;
    // The engine editor, or null when there is none.
    void* editor() const;

private:
    void info(const char* text);

    BlackBoxEngineData* _data;
    bool _counted = false;  // this engine is counted in the shared log
};
