#pragma once
// The host context every module of the standalone's processing graph is bound
// to: the current DSP settings, the clock whose listeners run before and after
// every processed block, and the GUI and non-GUI idle hooks.
//
// Threads: the settings are replaced only while audio is stopped (main
// thread) and read without a lock by the audio or offline render thread. The
// clock ticks run on the audio/offline thread and take "ClockPre"/"ClockPost"
// with a blocking lock, so adding or removing a clock listener briefly holds
// up the block in flight. The GUI idle generator is main-thread only.
#include <cstdint>
#include <vector>

#include "Threads.h"

namespace vantor {

// The host's sample rate and block size and what follows from them.
class DSPInfo {
public:
    // A rate not in supportedSampleRates() becomes 44100; the block size is
    // taken as given. The offline flag starts cleared.
    DSPInfo(long sampleRate, long blockSize);
    virtual ~DSPInfo() = default;

    // Appends 22050, 44100, 48000, 64000, 88200, 96000, 192000 in this order.
    void listSupportedSampleRates(std::vector<int>& rates) const;

    double sampleRate;         // Hz
    int64_t sampleRateInt;     // the same rate
    double samplePeriod;       // 1 / sampleRate, seconds
    uint64_t blockSize;        // frames per block
    double blockDuration;      // blockSize * samplePeriod, seconds
    double blockSizeInverse;   // 1 / blockSize, computed in single precision
    uint8_t offline;           // 1 while rendering offline
};

class GUIIdleListener {
public:
    virtual ~GUIIdleListener() = default;
    virtual void guiIdle(double milliseconds) = 0;
};

class NonGUIIdleListener {
public:
    virtual ~NonGUIIdleListener() = default;
    virtual void nonGUIIdle() = 0;
};

class ClockListener {
public:
    virtual ~ClockListener() = default;
    // samplePosition: samples the context processed before the current block.
    virtual void clockTick(unsigned long long samplePosition, bool preGraph) = 0;
};

// Turns a free-running caller (a UI timer) into ticks at a fixed rate: update
// answers true once a period has passed since the last tick; any excess over
// the period is dropped, and one call never counts more than one period.
class TimerRectifier {
public:
    // Seconds since some fixed start; the default reads the system probe's
    // CPU time (which stands still until the probe measured the CPU).
    using TimeSource = double (*)();

    explicit TimerRectifier(double ratePerSecond, TimeSource now = nullptr);
    virtual ~TimerRectifier() = default;

    virtual bool update();
    virtual bool update(double& elapsed);

    double period() const { return _period; }

private:
    double read() const;

    TimeSource _now;
    double _period;
    double _lastTime;
    double _accumulated = 0.0;
    double _lastDelta = 0.0;
    double _currentTime = 0.0;
};

class GUIIdleGenerator {
public:
    explicit GUIIdleGenerator(double rate, TimerRectifier::TimeSource now = nullptr);
    virtual ~GUIIdleGenerator();

    // A null listener is ignored; the same listener may be added twice.
    void addGUIIdleListener(GUIIdleListener* l);
    // Removes the first occurrence; false for null or absent.
    bool removeGUIIdleListener(GUIIdleListener* l);
    // Calls every listener with the elapsed milliseconds when a period passed.
    void fireGUIIdle();

private:
    std::vector<GUIIdleListener*> _listeners;
    TimerRectifier* _timer;
};

class NonGUIIdleGenerator {
public:
    NonGUIIdleGenerator();
    virtual ~NonGUIIdleGenerator() = default;

    void addNonGUIIdleListener(NonGUIIdleListener* l);
    bool removeNonGUIIdleListener(NonGUIIdleListener* l);
    void fireNonGUIIdle();

private:
    std::vector<NonGUIIdleListener*> _listeners;
    MutexOLD _lock{"NONGUIIdle"};
};

class Clock {
public:
    Clock() = default;
    virtual ~Clock();

    void addPreGraphClockListener(ClockListener* l);
    void addPostGraphClockListener(ClockListener* l);
    bool removePreGraphClockListener(ClockListener* l);
    bool removePostGraphClockListener(ClockListener* l);
    void firePreGraphClockTick(unsigned long long position);
    void firePostGraphClockTick(unsigned long long position);

private:
    std::vector<ClockListener*> _post;
    std::vector<ClockListener*> _pre;
    MutexOLD _preLock{"ClockPre"};
    MutexOLD _postLock{"ClockPost"};
};

class Context {
public:
    virtual ~Context() = default;
    virtual void addGUIIdleListener(GUIIdleListener* l) const = 0;
    virtual void addNonGUIIdleListener(NonGUIIdleListener* l) const = 0;
    virtual void addPreGraphClockListener(ClockListener* l) const = 0;
    virtual void addPostGraphClockListener(ClockListener* l) const = 0;
    virtual bool removeGUIIdleListener(GUIIdleListener* l) const = 0;
    virtual bool removeNonGUIIdleListener(NonGUIIdleListener* l) const = 0;
    virtual bool removePreGraphClockListener(ClockListener* l) const = 0;
    virtual bool removePostGraphClockListener(ClockListener* l) const = 0;
    virtual const DSPInfo* getDSPInfo() const = 0;
};

// The one implementation of Context. init() must run before anything else.
class Instance : public Context, public GUIIdleListener {
public:
    Instance() = default;
    ~Instance() override;

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void addGUIIdleListener(GUIIdleListener* l) const override;
    void addNonGUIIdleListener(NonGUIIdleListener* l) const override;
    void addPreGraphClockListener(ClockListener* l) const override;
    void addPostGraphClockListener(ClockListener* l) const override;
    bool removeGUIIdleListener(GUIIdleListener* l) const override;
    bool removeNonGUIIdleListener(NonGUIIdleListener* l) const override;
    bool removePreGraphClockListener(ClockListener* l) const override;
    bool removePostGraphClockListener(ClockListener* l) const override;
    const DSPInfo* getDSPInfo() const override;

    void guiIdle(double) override {}

    // Settings 44100 Hz / 512 frames, a 60 Hz GUI idle generator, the
    // non-GUI idle generator and the clock.
    void init();
    // Replaces the settings (audio stopped); earlier DSPInfo pointers die.
    void resetDSP(long sampleRate, long blockSize);
    void setOffline(bool offline);

    void firePreGraphClockTick(unsigned long long position);
    void firePostGraphClockTick(unsigned long long position);
    void fireGUIIdle();
    void fireNonGUIIdle();

private:
    GUIIdleGenerator* _guiIdle = nullptr;
    NonGUIIdleGenerator* _nonGuiIdle = nullptr;
    Clock* _clock = nullptr;
    DSPInfo* _dsp = nullptr;
};

}  // namespace vantor
