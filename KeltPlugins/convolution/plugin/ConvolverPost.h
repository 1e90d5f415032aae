#pragma once
// raro::ConvolverPost: the frame of both convolution reverbs. Two audio
// inputs and outputs processed in place, the wet and dry mix set by
// controllers 0 (dry level), 1 (wet level) and 2 (wet scale), the lock
// between the audio thread and the control calls, and the way an impulse
// response reaches the plug-in: the engine loads the file at the rate the
// plug-in asks for (HOST_OP_LOAD_AUDIO_FILE) and frees it again
// (HOST_OP_RELEASE_AUDIO_FILE). A subclass supplies the convolver engine.
//
// Threads
// - process() runs on the engine's audio thread. It only try-locks `mutex`;
//   when a control call holds it, the block goes out dry (input x dry
//   level, silence with the default dry level 0), for as long as that call
//   runs: setDSPInfo holds the lock while the engine loads the response and
//   the convolver is built, which for a long response takes a while. It
//   allocates nothing and never blocks.
// - init, setDSPInfo, setCustomDataPtr, start, stop and destruction come
//   from the engine's control side, one at a time, and may run while
//   process() runs on the audio thread. setDSPInfo holds the lock for its
//   whole run, setCustomDataPtr only while it swaps the engine, stop while
//   it clears the history.
//
// Controller values are used as they come (no scaling), within two guards
// that keep the output finite: a NaN is dropped (the level keeps its value)
// and a level beyond +-kMaxLevel is taken as +-kMaxLevel. The last event of
// a block for a controller wins and applies to the whole block.
#include <string>
#include <vector>

#include "KeltPlugin.h"
#include "plugin/Mutex.h"

namespace raro {

namespace sdk = vantor::KELTPluginSDK;

class ConvolverPost : public sdk::EffectPlugin {
public:
    explicit ConvolverPost(sdk::Host* host);
    ~ConvolverPost() override;

    void start() override;
    void stop() override;
    void setDSPInfo(sdk::DSPInfo* info) override;
    void process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out,
                 const sdk::SyncInfo* sync) override;
    int getChunk(void** data) override;
    void setChunk(unsigned char* data, unsigned int size) override;
    // A block of kind 0xF113 whose changed byte is set: load the path at
    // +544 and swap in the engine built from it. A block too short for its
    // path, or whose path has no NUL within size bytes, is ignored.
    void setCustomDataPtr(unsigned char* block, unsigned int size) override;

    // The rate (Hz) at which the engine is to deliver the response.
    virtual unsigned long getDesiredIRSampleRate() = 0;
    // Under the lock, before the wet buffers are made again.
    virtual void dspInfoChanged(const sdk::DSPInfo& info) = 0;
    // Builds a pending engine from a loaded, usable file; true on success.
    virtual bool initConvEngineFromHaf(const sdk::HostAudioFile* file) = 0;
    // Under the lock: the pending engine becomes current (none when there
    // is none), the old one is ended.
    virtual void assignConvEngine() = 0;
    virtual void ProcessMIDI(const sdk::HDMIDIEvents* events) = 0;
    // Audio thread, under the lock: the wet signal of frames frames (at most
    // the setDSPInfo block size); false when there is no current engine.
    virtual bool Convolve(const float* const* in, int frames, float* wetLeft, float* wetRight) = 0;
    // Under the lock: clears the current engine's history.
    virtual void Reset() = 0;

    // Whether the engine's answer to a load has a usable shape: loaded, 1
    // to 32 channels, each counted channel present, at least one frame.
    static bool fileUsable(const sdk::HostAudioFile* file);

    // Limits on the responses the reverbs take, checked when a response
    // arrives (setDSPInfo, setCustomDataPtr), before any convolver is built.
    //
    // Length: at most kMaxResponseSeconds of frames at the rate the response
    // was delivered in (the convolution rate; rates above kMaxResponseRate
    // count as that rate). A longer response is cut to it, with one log
    // line, so the copies and the convolvers of a response stay bounded:
    // cost grows with the length, and a 10-minute stereo response at
    // 44.1 kHz took 3.0 to 3.4 GB and 10 to 11 s to build.
    static constexpr double kMaxResponseSeconds = 60.0;
    static constexpr double kMaxResponseRate = 768000.0;
    // Samples: finite and within +-kMaxResponseSample (+80 dB above full
    // scale). One NaN or infinite sample, or one that overflows the wet
    // sum, would make every later output sample non-finite, dry part
    // included (NaN x 0 is NaN): such a response is refused like a file the
    // engine could not load, with an "E:" log line.
    static constexpr float kMaxResponseSample = 1.0e4f;

    // The frames of a usable file the reverbs convolve: its frame count,
    // cut to the length limit at its rate.
    static unsigned long responseFrames(const sdk::HostAudioFile* file);
    // Why the engine's answer to a load cannot be used ("" when it can):
    // its shape (fileUsable) or a sample within responseFrames that is not
    // finite or beyond kMaxResponseSample.
    static std::string responseProblem(const sdk::HostAudioFile* file);
    // Reads a whole piece as a number into value; false leaves it alone.
    static bool readNumber(const std::string& piece, float& value);

    // Levels (controllers 0 to 2, the init text's levels): at most kMaxLevel
    // either way (+80 dB), so that input x dry level and wet x wet scale x
    // wet level stay finite for audio input and a usable response (samples
    // within kMaxResponseSample). One infinite or NaN level would make every
    // output sample non-finite, and NaN flows on into whatever follows the
    // reverb.
    static constexpr float kMaxLevel = 1.0e4f;
    // The level a controller value sets: NaN keeps `current`, anything else
    // is bounded to +-kMaxLevel.
    static float levelFrom(float value, float current);

    // For tests: the current levels.
    float getDryLevel() const { return dryLevel; }
    float getWetLevel() const { return wetLevel; }
    float getWetScale() const { return wetScale; }
    const std::string& getIrPath() const { return irPath; }

protected:
    // Splits the init text at "|": piece 0 is the path, 1 the dry level, 2
    // the wet level (finite numbers only, bounded as levelFrom does; other
    // pieces leave their member alone, with a warning line for a number
    // that is not finite). Returns the pieces for the plug-in's own.
    std::vector<std::string> InitFromExtra(const char* text);
    // Releases and deletes the current request, then sends a new one for
    // irPath at getDesiredIRSampleRate().
    void updateHaf();
    // Releases (when loaded) and deletes the current request.
    void dropHaf();
    // Controllers 0 to 2, shared by the reverbs' ProcessMIDI: sets the dry
    // level, wet level or wet scale through levelFrom; false for any other
    // controller number.
    bool takeLevel(int controller, float value);
    // After updateHaf: true when the request holds a usable response (a
    // cut one is logged); otherwise logs why it cannot be used and drops
    // the request.
    bool takeResponse();

    sdk::HostAudioFile* hostAudioFile = nullptr;
    sdk::Mutex mutex;
    float* wetLeft = nullptr;
    float* wetRight = nullptr;
    float wetScale = 0.5f;
    float wetLevel = 0.1f;
    float dryLevel = 0.0f;
    std::string irPath;

private:
    void freeWet();
    // Frames each wet buffer holds (0 without buffers).
    int wetFrames = 0;
};

}  // namespace raro
