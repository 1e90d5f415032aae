/*
 * Hosts one VST 2 plug-in in this process: loads its library, sends it opcodes through dispatch
 * and audio through processBlock, and answers the calls it makes back. Those calls arrive at
 * hostEntry, which finds the VstPlugin they belong to and passes them to hostCall, where some are
 * logged in recorded_. mutex_ guards that log and the block's time, and must not be held while the
 * plug-in runs, since its callbacks take it. The order is load, resume, repeated processBlock,
 * suspend; the destructor closes the editor and stops processing if the caller has not.
 */
#include "testhosts/VstHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vsthost {

namespace {

// The plug-in being created: its first host calls come before its record
// exists (or before the host has seen it).
thread_local VstPlugin* g_loading = nullptr;

// The effect's user field leads back to its VstPlugin, but load sets it only after the entry point
// returns, so earlier calls fall back on g_loading. With neither, the version question still gets
// kVstVersion, as plug-ins commonly give up when told 0.
VstIntPtr hostEntry(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    VstPlugin* host = (effect && effect->user) ? static_cast<VstPlugin*>(effect->user) : g_loading;
    if (!host) return opcode == audioMasterVersion ? kVstVersion : 0;
    return host->hostCall(opcode, index, value, ptr, opt);
}

// Writes exactly size bytes, since strncpy pads short text with zeros, so ptr must have room for
// them all. Longer text is cut at size - 1 characters. size must be at least 1.
void copyText(void* ptr, const std::string& text, size_t size) {
    if (!ptr) return;
    char* out = static_cast<char*>(ptr);
    std::strncpy(out, text.c_str(), size - 1);
    out[size - 1] = 0;
}

// The zeroed buffer turns an unanswered question into an empty string, and the forced last zero
// ends an answer that came without one, at 255 characters.
std::string askText(VstPlugin& p, VstInt32 opcode, VstInt32 index = 0) {
    char buf[256] = {0};
    p.dispatch(opcode, index, 0, buf);
    buf[sizeof buf - 1] = 0;
    return buf;
}

}  // namespace

// The transport is captured by value, so the script stays usable after the caller's copy is gone.
// At 44100 Hz and 120 BPM, sample 88200 is 2 seconds in, hence 4 quarter notes past startPpq.
TimeInfoScript rollingTransport(const Transport& tr) {
    return [tr](int64_t, int64_t samplePos, double rate, VstTimeInfo& t) {
        std::memset(&t, 0, sizeof t);
        t.samplePos = static_cast<double>(samplePos);
        t.sampleRate = rate;
        t.nanoSeconds = samplePos / rate * 1e9;
        t.tempo = tr.tempo;
        // When stopped, ppqPos stays at startPpq while samplePos and nanoSeconds go on.
        t.ppqPos = tr.startPpq + (tr.playing ? samplePos / rate * tr.tempo / 60.0 : 0.0);
        // The bar's length in quarter notes: 6/8 gives 6 * 4 / 8 = 3, so ppqPos 7.5 lies in the
        // bar that starts at 6.
        double bar = tr.numerator * 4.0 / tr.denominator;
        t.barStartPos = bar > 0 ? std::floor(t.ppqPos / bar) * bar : 0.0;
        t.cycleStartPos = tr.loopStart;
        t.cycleEndPos = tr.loopEnd;
        t.timeSigNumerator = tr.numerator;
        t.timeSigDenominator = tr.denominator;
        // validFlags come from the caller, so a test can withhold fields; the state bits are added
        // here whatever it says.
        t.flags = tr.validFlags | (tr.playing ? kVstTransportPlaying : 0) | (tr.loop ? kVstTransportCycleActive : 0) |
                  (samplePos == 0 ? kVstTransportChanged : 0);
        return true;
    };
}

std::unique_ptr<VstPlugin> VstPlugin::load(const std::string& path, const HostSettings& settings,
                                           std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return std::unique_ptr<VstPlugin>();
    };
    // RTLD_NOW brings missing symbols up here as a load error instead of at a later call, and
    // RTLD_LOCAL keeps the plug-in's symbols from libraries loaded after it.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return fail("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
    // Older Linux plug-ins (Debian's DPF builds among them) export the same
    // entry as "main".
    if (!entry) entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "main"));
    if (!entry) {
        dlclose(library);
        return fail("no VSTPluginMain (or main) in " + path);
    }
    std::unique_ptr<VstPlugin> plugin(new VstPlugin(settings));
    plugin->library_ = library;
    // Set around the entry point alone, on this thread, so callbacks made during creation reach
    // the new object.
    g_loading = plugin.get();
    AEffect* effect = entry(hostEntry);
    g_loading = nullptr;
    if (!effect) return fail("the plug-in answered no effect: " + path);
    if (effect->magic != kEffectMagic) {
        std::ostringstream text;
        text << "wrong magic 0x" << std::hex << effect->magic << " in " << path;
        return fail(text.str());  // a record we cannot trust is never called
    }
    if (!effect->dispatcher || !effect->processReplacing || !effect->setParameter || !effect->getParameter)
        return fail("the plug-in's record lacks an entry: " + path);
    // Set only once the magic and the function pointers have passed, because the destructor
    // dispatches to the plug-in as soon as effect_ is there. user follows at once, so that
    // callbacks made from effClose or effOpen find this object.
    plugin->effect_ = effect;
    effect->user = plugin.get();
    if (effect->numInputs < 0 || effect->numInputs > kMaxChannels || effect->numOutputs < 0 ||
        effect->numOutputs > kMaxChannels) {
        std::ostringstream text;
        text << "absurd channel counts " << effect->numInputs << " in / " << effect->numOutputs << " out in "
             << path;
        return fail(text.str());  // the destructor closes it
    }
    // effOpen precedes the other opcodes. The plug-in is handed back not yet resumed, so the
    // caller must call resume before processBlock.
    plugin->dispatch(effOpen);
    plugin->setSampleRate(static_cast<float>(settings.sampleRate > 0 ? settings.sampleRate : 44100));
    plugin->setBlockSize(static_cast<VstInt32>(settings.blockSize > 0 ? settings.blockSize : 512));
    return plugin;
}

// Takes things down in order: editor, processing, then the plug-in itself, since nothing may be
// dispatched after effClose. The display goes last because closeEditor still needs it.
VstPlugin::~VstPlugin() {
    if (effect_) {
        closeEditor();
        if (resumed_) suspend();
        dispatch(effClose);
        effect_ = nullptr;
    }
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    // The library stays loaded: plug-ins may leave threads or handlers behind.
}

// Without an effect it answers 0, the same as a plug-in that does not handle the opcode.
VstIntPtr VstPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

// Runs on whichever thread the plug-in calls from, often inside a dispatch or processReplacing
// made by this host. Changes to recorded_ are therefore made under the lock, which ends with the
// case.
VstIntPtr VstPlugin::hostCall(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case audioMasterVersion:
            return settings_.version;
        case audioMasterAutomate: {
            std::lock_guard<std::mutex> lock(mutex_);
            recorded_.automation.emplace_back(index, opt);
            return 1;
        }
        // effect_ is still null while the entry point runs, so the answer is then 0.
        case audioMasterCurrentId:
            return effect_ ? effect_->uniqueID : 0;
        case audioMasterIdle:
            return 1;
        case audioMasterWantMidi: {
            std::lock_guard<std::mutex> lock(mutex_);
            ++recorded_.wantMidi;
            return 1;
        }
        case audioMasterGetTime: {
            std::lock_guard<std::mutex> lock(mutex_);
            ++recorded_.timeInfoAsked;
            // Points at the host's own record, which processBlock fills once per block, so
            // repeated questions within a block see the same time. The answer is null when there
            // is no script or the script returned false.
            return blockTimeValid_ ? reinterpret_cast<VstIntPtr>(&blockTime_) : 0;
        }
        case audioMasterProcessEvents: {
            auto* list = static_cast<VstEvents*>(ptr);
            if (!list) return 0;
            std::lock_guard<std::mutex> lock(mutex_);
            for (VstInt32 i = 0; i < list->numEvents; ++i) {
                const VstEvent* e = list->events[i];
                // Copied, because the list belongs to the plug-in. block_ advances only after
                // processReplacing, so an event sent while block 3 runs is tagged 3. Null entries
                // and other event types are passed over.
                if (e && e->type == kVstMidiType)
                    recorded_.events.push_back({block_, *reinterpret_cast<const VstMidiEvent*>(e)});
            }
            return 1;
        }
        case audioMasterIOChanged: {
            std::lock_guard<std::mutex> lock(mutex_);
            ++recorded_.ioChanged;
            return 1;
        }
        case audioMasterSizeWindow: {
            std::lock_guard<std::mutex> lock(mutex_);
            recorded_.sizeWindow.emplace_back(index, static_cast<VstInt32>(value));
            return 1;
        }
        // The answer comes from the settings, not from rate_, so it can differ on purpose from the
        // rate the plug-in was last given.
        case audioMasterGetSampleRate:
            return settings_.sampleRate;
        case audioMasterGetBlockSize:
            return settings_.blockSize;
        case audioMasterGetCurrentProcessLevel:
            return processLevel_;
        case audioMasterGetVendorString:
            copyText(ptr, settings_.vendor, kVstMaxVendorStrLen);
            return 1;
        case audioMasterGetProductString:
            copyText(ptr, settings_.product, kVstMaxProductStrLen);
            return 1;
        case audioMasterGetVendorVersion:
            return settings_.vendorVersion;
        case audioMasterCanDo: {
            if (!ptr) return 0;
            std::string text(static_cast<const char*>(ptr));
            std::lock_guard<std::mutex> lock(mutex_);
            recorded_.canDoAsked.push_back(text);
            auto it = settings_.canDo.find(text);
            // In VST 2, -1 is a definite no and 0 means don't know; a text missing from the table
            // gets the no.
            return it == settings_.canDo.end() ? -1 : it->second;
        }
        case audioMasterUpdateDisplay: {
            std::lock_guard<std::mutex> lock(mutex_);
            ++recorded_.displayUpdates;
            return 1;
        }
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
            return 1;
        default:
            (void)value;
            return 0;
    }
}

PluginInfo VstPlugin::info() {
    PluginInfo i;
    i.name = askText(*this, effGetEffectName);
    i.vendor = askText(*this, effGetVendorString);
    i.product = askText(*this, effGetProductString);
    i.vendorVersion = static_cast<VstInt32>(dispatch(effGetVendorVersion));
    i.category = static_cast<VstInt32>(dispatch(effGetPlugCategory));
    i.uniqueId = effect_->uniqueID;
    i.version = effect_->version;
    i.numInputs = effect_->numInputs;
    i.numOutputs = effect_->numOutputs;
    i.numPrograms = effect_->numPrograms;
    i.numParams = effect_->numParams;
    i.flags = effect_->flags;
    // The cap bounds the number of questions when numParams is huge; i.numParams still reports the
    // full count.
    for (VstInt32 p = 0; p < effect_->numParams && p < 4096; ++p) i.parameterNames.push_back(parameterName(p));
    return i;
}

void VstPlugin::setSampleRate(float rate) {
    // Kept because processBlock hands it to the time script.
    rate_ = rate;
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void VstPlugin::setBlockSize(VstInt32 frames) {
    dispatch(effSetBlockSize, 0, frames);
}

// Power on comes before start of processing, and suspend reverses the two. resumed_ tells the
// destructor whether a suspend is still due.
void VstPlugin::resume() {
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    resumed_ = true;
}

void VstPlugin::suspend() {
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    resumed_ = false;
}

void VstPlugin::processBlock(const std::vector<VstMidiEvent>& events, float** inputs, float** outputs,
                             VstInt32 frames) {
    {
        // The scope ends before the plug-in is called: std::mutex is not recursive, and a hostCall
        // on this same thread would block on it.
        std::lock_guard<std::mutex> lock(mutex_);
        blockTimeValid_ = timeInfo_ && timeInfo_(block_, samplePos_, rate_, blockTime_);
    }
    if (!events.empty()) {
        // Kept in members because a plug-in may read the list until processReplacing returns. The
        // store is filled before addresses are taken, as the assignment can move its elements.
        eventStore_ = events;
        eventPointers_.resize(events.size());
        for (size_t i = 0; i < events.size(); ++i) eventPointers_[i] = reinterpret_cast<VstEvent*>(&eventStore_[i]);
        // The list's pointer array is as long as the events.
        size_t bytes = offsetof(VstEvents, events) + std::max<size_t>(2, events.size()) * sizeof(VstEvent*);
        eventList_.assign(bytes, 0);
        auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
        list->numEvents = static_cast<VstInt32>(events.size());
        std::memcpy(eventList_.data() + offsetof(VstEvents, events), eventPointers_.data(),
                    events.size() * sizeof(VstEvent*));
        // Sent before processReplacing, because deltaFrames refers to the block about to run.
        dispatch(effProcessEvents, 0, 0, list);
    }
    effect_->processReplacing(effect_, inputs, outputs, frames);
    // Advanced only now, so that the time script and recorded events saw this block's own number
    // and start.
    std::lock_guard<std::mutex> lock(mutex_);
    ++block_;
    samplePos_ += frames;
}

std::string VstPlugin::parameterName(VstInt32 index) {
    return askText(*this, effGetParamName, index);
}

std::string VstPlugin::programName() {
    return askText(*this, effGetProgramName);
}

void VstPlugin::setProgramName(const std::string& name) {
    char buf[kVstMaxProgNameLen] = {0};
    copyText(buf, name, sizeof buf);
    dispatch(effSetProgramName, 0, 0, buf);
}

// name is filled even when the answer is false, then usually with an empty string.
bool VstPlugin::programNameIndexed(VstInt32 index, std::string* name) {
    char buf[256] = {0};
    bool ok = dispatch(effGetProgramNameIndexed, index, 0, buf) != 0;
    buf[sizeof buf - 1] = 0;
    if (name) *name = buf;
    return ok;
}

// The plug-in owns the memory behind data, so the bytes are copied at once. Index 1 asks for the
// current program, 0 for the whole bank. No data or a size of 0 or less gives an empty string.
std::string VstPlugin::chunk(bool preset) {
    void* data = nullptr;
    VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (!data || size <= 0) return std::string();
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

VstIntPtr VstPlugin::setChunk(const std::string& bytes, bool preset) {
    std::string copy = bytes;  // the plug-in may keep no pointer to it
    return dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(copy.size()), copy.data());
}

// An empty chunk is no error here: it leaves an empty file.
bool VstPlugin::saveChunk(const std::string& path, bool preset, std::string* error) {
    std::string bytes = chunk(preset);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool VstPlugin::loadChunk(const std::string& path, bool preset, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const VstIntPtr answer = setChunk(bytes.str(), preset);
    if (answer != 0) {
        if (error) *error = "the plug-in refused the chunk from " + path + " (answer " + std::to_string(answer) + ")";
        return false;
    }
    return true;
}

// props must not be null. Zeroed first, so fields the plug-in does not write read as 0 whatever it
// answers.
bool VstPlugin::outputProperties(VstInt32 index, VstPinProperties* props) {
    std::memset(props, 0, sizeof *props);
    return dispatch(effGetOutputProperties, index, 0, props) != 0;
}

bool VstPlugin::inputProperties(VstInt32 index, VstPinProperties* props) {
    std::memset(props, 0, sizeof *props);
    return dispatch(effGetInputProperties, index, 0, props) != 0;
}

// False means no window was made. True can come with a text in error, when the plug-in answered 0
// to effEditOpen, so callers must test the result and not the text.
bool VstPlugin::openEditor(std::string* error) {
    if (!(effect_->flags & effFlagsHasEditor)) {
        if (error) *error = "the plug-in has no editor";
        return false;
    }
    if (!display_) display_ = XOpenDisplay(nullptr);
    if (!display_) {
        if (error) *error = "no X display";
        return false;
    }
    Display* d = static_cast<Display*>(display_);
    ERect* r = nullptr;
    dispatch(effEditGetRect, 0, 0, &r);
    int width = 300, height = 200;
    // An empty or inverted rectangle is ignored: the window is then 300 by 200 and rect_ keeps its
    // earlier value.
    if (r && r->right > r->left && r->bottom > r->top) {
        rect_ = *r;
        width = r->right - r->left;
        height = r->bottom - r->top;
    }
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0);
    XStoreName(d, window_, "kelt-vsthost");
    XMapWindow(d, window_);
    // Makes sure the server has the window before the plug-in gets its id, since the plug-in may
    // use it over an X connection of its own.
    XSync(d, False);
    // Set before effEditOpen, so that closeEditor also cleans up after an answer of 0.
    editorOpen_ = true;
    if (dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window_))) == 0) {
        if (error) *error = "the plug-in refused to open its editor";
        // Some plug-ins answer 0 and open all the same: keep the window.
    }
    XSync(d, False);
    return true;
}

void VstPlugin::idleEditor() {
    if (!editorOpen_) return;
    dispatch(effEditIdle);
    Display* d = static_cast<Display*>(display_);
    // Events are read and dropped, so the queue of the host's connection does not grow.
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
    }
}

// Reads one pixel back from the server as 24 bits. The point must lie inside the mapped window, as
// XGetImage demands. A closed editor or a failed read gives 0, which looks the same as black.
unsigned long VstPlugin::pixelAt(int x, int y) {
    if (!editorOpen_) return 0;
    Display* d = static_cast<Display*>(display_);
    XSync(d, False);
    XImage* image = XGetImage(d, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel & 0xFFFFFF;
}

// The plug-in closes its editor first, while the parent window it drew into still exists. A second
// call does nothing, so the destructor can call it freely.
void VstPlugin::closeEditor() {
    if (!editorOpen_) return;
    dispatch(effEditClose);
    Display* d = static_cast<Display*>(display_);
    XDestroyWindow(d, window_);
    XSync(d, False);
    window_ = 0;
    editorOpen_ = false;
}

}  // namespace vsthost
