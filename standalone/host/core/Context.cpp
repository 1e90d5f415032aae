/*
 * Keeps the current DSP settings and passes clock ticks and idle calls on to registered listeners.
 * Instance owns one object for each of these jobs, made by init, and forwards its calls to them;
 * before init those calls do nothing. Listeners are held as plain pointers and are not owned. GUI
 * idle calls pass through a rate limiter and walk a copy of the list, while non-GUI idle calls and
 * clock ticks walk the live list under its lock, so their callbacks must not add to or remove from
 * that same list.
 */
#include "Context.h"

#include <algorithm>
#include <sstream>

#include "CoreLog.h"

#include "VTC/System.h"

namespace vantor {

namespace {

const int kSupportedRates[] = {22050, 44100, 48000, 64000, 88200, 96000, 192000};

// The system probe's seconds clock. It reads 0.0 until the probe has
// measured the CPU, which the standalone never asks for: its GUI idle
// generator then never ticks.
double cpuSeconds() {
    double seconds = 0.0;
    System::getTimefromCPU(seconds);
    return seconds;
}

std::string addressText(const void* p) {
    std::ostringstream s;
    s << p;
    std::string t = s.str();
    // The lines read "0x" followed by the address; the stream already gives it.
    if (t.rfind("0x", 0) == 0) t.erase(0, 2);
    return t;
}

// A listener added twice takes two removals: one call erases the first match and keeps the order
// of the rest.
template <class L>
bool removeFirst(std::vector<L*>& list, L* l) {
    if (l == nullptr) return false;
    auto it = std::find(list.begin(), list.end(), l);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- DSPInfo

DSPInfo::DSPInfo(long rate, long block) {
    corelog::info("DSPInfo ctor");
    bool known = std::find(std::begin(kSupportedRates), std::end(kSupportedRates), rate) != std::end(kSupportedRates);
    // Done before anything is derived, so the period and duration follow the replaced rate: 12345
    // with 441 frames gives 44100 and 441 / 44100 = 0.01 s.
    if (!known) rate = 44100;
    sampleRate = static_cast<double>(rate);
    sampleRateInt = rate;
    samplePeriod = 1.0 / sampleRate;
    blockSize = static_cast<uint64_t>(block);
    blockSizeInverse = static_cast<double>(1.0f / static_cast<float>(blockSize));
    blockDuration = static_cast<double>(blockSize) * samplePeriod;
    offline = 0;
    std::ostringstream eps;
    // 17 digits are enough to restore a double exactly; the value goes only to the log.
    eps.precision(17);
    eps << 16.666666666666668 * samplePeriod;
    corelog::info("PpqEpsilon:" + eps.str());
    corelog::info("Using SampleRate:" + std::to_string(rate));
    corelog::info("Using BufferSize:" + std::to_string(blockSize));
}

void DSPInfo::listSupportedSampleRates(std::vector<int>& rates) const {
    rates.insert(rates.end(), std::begin(kSupportedRates), std::end(kSupportedRates));
}

// ---------------------------------------------------------------- TimerRectifier

TimerRectifier::TimerRectifier(double ratePerSecond, TimeSource now)
    : _now(now ? now : &cpuSeconds), _period(1.0 / ratePerSecond) {
    // Reads through _now, which the initializer list has set, so the first update measures from
    // construction.
    _lastTime = read();
}

double TimerRectifier::read() const { return _now(); }

bool TimerRectifier::update() {
    double scratch = 0.0;
    return update(scratch);
}

// Adds up time until a period is reached. At 50 per second the period is 20 ms: a call after 12 ms
// stores 12 and answers false, one 12 ms later answers true with an elapsed time of 24 ms and
// starts again from 0. elapsed is written on false too, with the sum so far.
bool TimerRectifier::update(double& elapsed) {
    double now = read();
    // A clock that steps back counts as no time passed, and _lastTime stays at the highest
    // reading, so no span is counted twice.
    if (_lastTime > now) now = _lastTime;
    _currentTime = now;
    double delta = now - _lastTime;
    _lastTime = now;
    // After a 500 ms pause with a 20 ms period only 20 ms count, so elapsed stays below two
    // periods.
    if (delta > _period) delta = _period;
    _lastDelta = delta;
    elapsed = _accumulated + delta;
    if (elapsed >= _period) {
        _accumulated = 0.0;
        return true;
    }
    _accumulated += delta;
    return false;
}

// ---------------------------------------------------------------- idle generators

GUIIdleGenerator::GUIIdleGenerator(double rate, TimerRectifier::TimeSource now)
    : _timer(new TimerRectifier(rate, now)) {}

GUIIdleGenerator::~GUIIdleGenerator() { delete _timer; }

void GUIIdleGenerator::addGUIIdleListener(GUIIdleListener* l) {
    if (l != nullptr) _listeners.push_back(l);
}

bool GUIIdleGenerator::removeGUIIdleListener(GUIIdleListener* l) { return removeFirst(_listeners, l); }

void GUIIdleGenerator::fireGUIIdle() {
    double elapsed = 0.0;
    if (!_timer->update(elapsed)) return;
    double ms = elapsed * 1000.0;
    // A listener may remove itself from its callback: walk a copy.
    std::vector<GUIIdleListener*> now = _listeners;
    // A listener removed by an earlier one in this walk is still called once more, so it must
    // outlive the walk.
    for (GUIIdleListener* l : now) l->guiIdle(ms);
}

NonGUIIdleGenerator::NonGUIIdleGenerator() = default;

void NonGUIIdleGenerator::addNonGUIIdleListener(NonGUIIdleListener* l) {
    if (l == nullptr) return;
    bool locked = _lock.lock();
    _listeners.push_back(l);
    if (locked) _lock.unlock();
}

bool NonGUIIdleGenerator::removeNonGUIIdleListener(NonGUIIdleListener* l) {
    bool locked = _lock.lock();
    bool removed = removeFirst(_listeners, l);
    if (locked) _lock.unlock();
    return removed;
}

void NonGUIIdleGenerator::fireNonGUIIdle() {
    bool locked = _lock.lock();
    for (NonGUIIdleListener* l : _listeners) l->nonGUIIdle();
    if (locked) _lock.unlock();
}

// ---------------------------------------------------------------- Clock

Clock::~Clock() {
    bool locked = _preLock.lock();
    _pre.clear();
    if (locked) _preLock.unlock();
    locked = _postLock.lock();
    _post.clear();
    if (locked) _postLock.unlock();
}

void Clock::addPreGraphClockListener(ClockListener* l) {
    if (l == nullptr) return;
    bool locked = _preLock.lock();
    _pre.push_back(l);
    if (locked) _preLock.unlock();
}

void Clock::addPostGraphClockListener(ClockListener* l) {
    if (l == nullptr) return;
    bool locked = _postLock.lock();
    _post.push_back(l);
    if (locked) _postLock.unlock();
}

// Waits for a pre-graph tick under way, because the tick holds this lock throughout; after that
// the removed entry gets no more calls.
bool Clock::removePreGraphClockListener(ClockListener* l) {
    bool locked = _preLock.lock();
    bool removed = removeFirst(_pre, l);
    if (locked) _preLock.unlock();
    return removed;
}

bool Clock::removePostGraphClockListener(ClockListener* l) {
    bool locked = _postLock.lock();
    bool removed = removeFirst(_post, l);
    if (locked) _postLock.unlock();
    return removed;
}

// Pre and post lists have separate locks, so a pre-graph tick does not hold up changes to the
// post-graph listeners.
void Clock::firePreGraphClockTick(unsigned long long position) {
    bool locked = _preLock.lock();
    for (ClockListener* l : _pre) l->clockTick(position, true);
    if (locked) _preLock.unlock();
}

void Clock::firePostGraphClockTick(unsigned long long position) {
    bool locked = _postLock.lock();
    for (ClockListener* l : _post) l->clockTick(position, false);
    if (locked) _postLock.unlock();
}

// ---------------------------------------------------------------- Instance

Instance::~Instance() {
    corelog::info("Instance::dtor() 0x" + addressText(this) + " in");
    // Deleting null does nothing, so an instance that never ran init can be destroyed too.
    delete _dsp;
    delete _guiIdle;
    delete _nonGuiIdle;
    delete _clock;
    corelog::info("Instance::dtor() 0x" + addressText(this) + " out");
}

// Each part is made only if absent: a second call keeps the settings and the registered listeners.
void Instance::init() {
    corelog::info("Instance::init() 0x" + addressText(this) + " in");
    if (_dsp == nullptr) _dsp = new DSPInfo(44100, 512);
    if (_guiIdle == nullptr) _guiIdle = new GUIIdleGenerator(60);
    if (_nonGuiIdle == nullptr) _nonGuiIdle = new NonGUIIdleGenerator();
    if (_clock == nullptr) _clock = new Clock();
    corelog::info("Instance::init() 0x" + addressText(this) + " out");
}

// The new settings start with offline cleared, so setOffline must follow this call, not precede
// it. Clock and idle listeners stay registered.
void Instance::resetDSP(long sampleRate, long blockSize) {
    corelog::info("Instance::resetStaticDSP() 0x" + addressText(this) + " in");
    corelog::info("with " + std::to_string(sampleRate) + ", " + std::to_string(blockSize));
    delete _dsp;
    _dsp = new DSPInfo(sampleRate, blockSize);
    corelog::info("Instance::resetStaticDSP() 0x" + addressText(this) + " out");
}

void Instance::setOffline(bool offline) {
    if (_dsp) _dsp->offline = offline ? 1 : 0;
}

// Null before init; the object stays owned here and is valid until the next resetDSP.
const DSPInfo* Instance::getDSPInfo() const { return _dsp; }

void Instance::addGUIIdleListener(GUIIdleListener* l) const {
    if (_guiIdle) _guiIdle->addGUIIdleListener(l);
}
void Instance::addNonGUIIdleListener(NonGUIIdleListener* l) const {
    if (_nonGuiIdle) _nonGuiIdle->addNonGUIIdleListener(l);
}
void Instance::addPreGraphClockListener(ClockListener* l) const {
    if (_clock) _clock->addPreGraphClockListener(l);
}
void Instance::addPostGraphClockListener(ClockListener* l) const {
    if (_clock) _clock->addPostGraphClockListener(l);
}
bool Instance::removeGUIIdleListener(GUIIdleListener* l) const {
    return _guiIdle ? _guiIdle->removeGUIIdleListener(l) : false;
}
bool Instance::removeNonGUIIdleListener(NonGUIIdleListener* l) const {
    return _nonGuiIdle ? _nonGuiIdle->removeNonGUIIdleListener(l) : false;
}
bool Instance::removePreGraphClockListener(ClockListener* l) const {
    return _clock ? _clock->removePreGraphClockListener(l) : false;
}
bool Instance::removePostGraphClockListener(ClockListener* l) const {
    return _clock ? _clock->removePostGraphClockListener(l) : false;
}

void Instance::firePreGraphClockTick(unsigned long long position) {
    if (_clock) _clock->firePreGraphClockTick(position);
}
void Instance::firePostGraphClockTick(unsigned long long position) {
    if (_clock) _clock->firePostGraphClockTick(position);
}
void Instance::fireGUIIdle() {
    if (_guiIdle) _guiIdle->fireGUIIdle();
}
void Instance::fireNonGUIIdle() {
    if (_nonGuiIdle) _nonGuiIdle->fireNonGUIIdle();
}

}  // namespace vantor
