// kelt-play: renders a short phrase through a Kelt engine (by default the
// stand-in engine next to this program, playing `pulse` generator voices)
// into a WAV file, driving the engine the way the standalone does: version,
// create, audio settings, start, one QSE_PROCESS call per block, stop,
// destroy.
//
// Exit status: 0 written; 1 a bad value, a voice that cannot be made as
// asked, a phrase that rendered silence or an I/O error (no file is left);
// 2 a command line that cannot be read (the usage follows the reason).
#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "testhosts/PluginHost.h"

namespace {

// Command-line options become an event timeline that is pushed block by block through a
// dynamically loaded engine and out to a sound file. Voice choices travel through environment
// variables, so main sets these first, then works out from the same variables which voice to
// expect and test-builds it before loading the engine. Rendering walks an absolute frame position,
// handing over the events that fall in each block and interleaving the two returned channels.
// Failures before the output opens return at once; later ones are kept in a status so that
// closing, engine teardown and removal of the output still happen.
struct Options {
    std::string engine;
    std::string out;
    std::string bundle;
    // Kept apart from the path so that main can tell an absent --bundle from one given an empty
    // value.
    bool bundleGiven = false;
    bool tone = false;
    // Empty means no --generator was given; main then falls back to the environment and after that
    // to kDefaultGenerator.
    std::string generator;
    std::string sessionText;
    // Lets an empty session text count as a deliberate choice that is still passed on.
    bool sessionGiven = false;
    std::string dataPath = ".";
    // Rate and block are long so that parseLong can write straight into them; their ranges keep
    // the later casts to int32_t lossless.
    long rate = 44100;
    long block = 512;
    std::vector<int> notes = {60, 64, 67, 72, 67, 64, 60};
    double noteSeconds = 0.25;
    // No option changes this; it adds rendering time after the last note-off so a release can be
    // heard.
    double tailSeconds = 0.25;
    int velocity = 100;
    bool floatSamples = false;
};

constexpr const char* kDefaultGenerator = "com.Vantor.Pulse";

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kelt-play -o OUT.wav [options]\n"
                 "Plays a phrase through a Kelt engine and writes what it plays to OUT.wav.\n"
                 "  --engine PATH         engine shared object (default: ../lib/keltengine.so beside this program)\n"
                 "  --bundle PATH         generator bundle for the voices (default: the engine's choice)\n"
                 "  --tone                plain tone voices, no generator bundle\n"
                 "  --generator ID        generator id (default com.Vantor.Pulse)\n"
                 "  --session-text TEXT   session text of every voice\n"
                 "  --data DIR            data folder handed to the engine (default .)\n"
                 "  --rate HZ             sample rate (default 44100)\n"
                 "  --block FRAMES        block size (default 512)\n"
                 "  --notes N,N,...       MIDI notes played one after another (default 60,64,67,72,67,64,60)\n"
                 "  --note-seconds S      length of each note (default 0.25)\n"
                 "  --velocity V          note-on velocity 1-127 (default 100)\n"
                 "  --float               32-bit float samples (default 16-bit PCM)\n"
                 "Set KELT_ENGINE_LOG=FILE to have the stand-in engine log every call it receives.\n");
}

// The reason, then the usage; status 2.
int usageError(const std::string& why) {
    std::fprintf(stderr, "kelt-play: %s\n", why.c_str());
    usage(stderr);
    return 2;
}

// Clears the list first, so given notes replace the default phrase instead of extending it. An
// empty item fails, as in "60,,64", but one trailing comma passes: after "60,64," start equals the
// text size and the loop ends. Empty text fails through the final check. On failure the list may
// be left partly filled, which is harmless as main exits then.
bool parseNotes(const std::string& text, std::vector<int>& notes) {
    notes.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        long n = std::strtol(item.c_str(), &end, 10);
        // The end pointer must reach the terminator, so "60x" is refused. Numbers too big for long
        // are clamped by strtol and fall to the range check.
        if (item.empty() || *end != '\0' || n < 0 || n > 127) return false;
        notes.push_back(static_cast<int>(n));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !notes.empty();
}

// Accepts a decimal number only if it uses up the whole text and lies in lo to hi, both included.
// On failure out keeps its old value.
bool parseLong(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::string defaultEngine() {
    char buf[4096];
    // readlink does not terminate what it writes, so one byte of the buffer is held back for the
    // zero added below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // Without a slash in the name, dlopen looks for the engine on the system's library search
    // path.
    if (n <= 0) return "keltengine.so";
    buf[n] = '\0';
    std::string self(buf);
    // For a program at /opt/k/bin/kelt-play this gives /opt/k/bin, and the result is
    // /opt/k/bin/../lib/keltengine.so.
    std::string folder = self.substr(0, self.rfind('/'));
    return folder + "/../lib/keltengine.so";
}

// Returns the exit status as well as printing, so callers can report and leave in one statement.
int fail(const std::string& text) {
    std::fprintf(stderr, "kelt-play: %s\n", text.c_str());
    return 1;
}

// "bad --rate 5 (allowed: ...)"
int badValue(const std::string& option, const std::string& value, const std::string& allowed) {
    return fail("bad " + option + " \"" + value + "\" (allowed: " + allowed + ")");
}

// Keeps the trailing slash so a file name can be appended directly; a bare name yields "./".
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool isFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as one.
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The generator bundle the stand-in engine will use, by its own rule: the
// variable when set (empty: a plain tone), else pulse.so beside the engine
// when there is one. Empty: a plain tone.
std::string engineVoiceBundle(const std::string& engine) {
    // Must run after main has applied --tone or --bundle to the environment. A variable that is
    // set but empty returns here and so skips the search beside the engine, unlike an unset one.
    if (const char* v = std::getenv("KELT_ENGINE_PULSE_BUNDLE")) return v;
    std::string beside = folderOf(engine) + "pulse.so";
    return access(beside.c_str(), R_OK) == 0 ? beside : "";
}

// Makes the voice the engine is asked for once, here, so that a bundle or
// an id that cannot give one is an error instead of a plain tone in its
// place. False with the reason.
bool checkVoice(const std::string& bundlePath, const std::string& generator, std::string& why) {
    std::string error;
    auto bundle = platform::PluginBundle::open(bundlePath, error);
    if (!bundle) {
        why = "cannot use generator bundle " + bundlePath + ": " + error;
        return false;
    }
    // Opening the bundle is not enough: an id it cannot build shows up only when an instance is
    // created.
    auto instance = platform::GeneratorInstance::create(*bundle, generator, error);
    if (!instance) {
        why = "cannot make a " + generator + " voice: " + error;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and advances the loop index through the reference capture,
        // so the value is not read again as an option. It takes that argument even if it starts
        // with a dash. A lambda cannot return from main, hence the exit with status 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) std::exit(usageError(std::string(name) + " needs a value"));
            return argv[++i];
        };
        // Holds the parsed velocity, since parseLong writes a long and the option field is an int.
        long v = 0;
        if (a == "-o" || a == "--out") {
            o.out = value("-o");
        } else if (a == "--engine") {
            o.engine = value("--engine");
        } else if (a == "--bundle") {
            o.bundle = value("--bundle");
            o.bundleGiven = true;
        } else if (a == "--tone") {
            o.tone = true;
        } else if (a == "--generator") {
            o.generator = value("--generator");
        } else if (a == "--session-text") {
            o.sessionText = value("--session-text");
            o.sessionGiven = true;
        } else if (a == "--data") {
            o.dataPath = value("--data");
        } else if (a == "--rate") {
            const char* t = value("--rate");
            if (!parseLong(t, 8000, 384000, o.rate)) return badValue(a, t, "a whole number of Hz from 8000 to 384000");
        } else if (a == "--block") {
            const char* t = value("--block");
            if (!parseLong(t, 1, 8192, o.block)) return badValue(a, t, "a whole number of frames from 1 to 8192");
        } else if (a == "--notes") {
            const char* t = value("--notes");
            if (!parseNotes(t, o.notes)) return badValue(a, t, "MIDI note numbers 0 to 127, comma separated");
        } else if (a == "--note-seconds") {
            const char* t = value("--note-seconds");
            char* end = nullptr;
            o.noteSeconds = std::strtod(t, &end);
            // The range test is written as a negated acceptance so that "nan", which strtod
            // parses, is refused too: comparisons with it are false.
            if (*t == '\0' || *end != '\0' || !(o.noteSeconds > 0.0 && o.noteSeconds <= 60.0))
                return badValue(a, t, "seconds above 0, at most 60");
        } else if (a == "--velocity") {
            const char* t = value("--velocity");
            if (!parseLong(t, 1, 127, v)) return badValue(a, t, "a whole number from 1 to 127");
            o.velocity = static_cast<int>(v);
        } else if (a == "--float") {
            o.floatSamples = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            return usageError("unknown option " + a);
        }
    }
    if (o.out.empty()) return usageError("no output file: give -o OUT.wav");
    // From here on the command line was readable, so conflicts and bad paths give status 1 without
    // the usage.
    if (!isFolder(o.dataPath)) return fail("--data \"" + o.dataPath + "\" is not a folder");
    if (o.tone && o.bundleGiven) return fail("--tone and --bundle exclude each other");
    if (o.engine.empty()) o.engine = defaultEngine();

    // The stand-in engine takes its voice settings from the environment.
    if (o.tone) {
        // Set to empty rather than unset, because unset would let a pulse.so beside the engine be
        // picked up. The final 1 overwrites an inherited value.
        setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
    } else if (o.bundleGiven) {
        if (access(o.bundle.c_str(), R_OK) != 0) return fail("cannot read generator bundle " + o.bundle);
        setenv("KELT_ENGINE_PULSE_BUNDLE", o.bundle.c_str(), 1);
    }
    // Without the option, a value inherited from the caller's environment stays in force and is
    // picked up again below.
    if (!o.generator.empty()) setenv("KELT_ENGINE_GENERATOR", o.generator.c_str(), 1);
    if (o.sessionGiven) setenv("KELT_ENGINE_SESSION_TEXT", o.sessionText.c_str(), 1);

    // Which voice the engine will play, checked before anything is written.
    const std::string voiceBundle = engineVoiceBundle(o.engine);
    std::string generator = o.generator;
    if (generator.empty()) {
        const char* g = std::getenv("KELT_ENGINE_GENERATOR");
        // An empty variable counts as unset here, unlike the bundle variable, where empty has its
        // own meaning.
        generator = (g && *g) ? g : kDefaultGenerator;
    }
    if (voiceBundle.empty()) {
        // Tested before the general message so that the user is told about the conflict, not
        // advised to add a bundle. Only the option is tested; a generator id from the environment
        // is ignored for a plain tone.
        if (!o.generator.empty() && o.tone) return fail("--generator and --tone exclude each other");
        if (!o.generator.empty())
            return fail("--generator " + o.generator + " needs a generator bundle (--bundle PATH); none beside " +
                        o.engine);
        if (o.sessionGiven) return fail("--session-text needs a generator bundle; the plain tone reads none");
    } else {
        std::string why;
        // Uses the same bundle path and id that were resolved for the engine, so a bad pair stops
        // the run before the output file is created or truncated.
        if (!checkVoice(voiceBundle, generator, why)) return fail(why);
    }

    // RTLD_NOW resolves the engine's symbols at load time, so a missing dependency fails here with
    // a message instead of in the middle of rendering. RTLD_LOCAL keeps its symbols from serving
    // later loaded libraries.
    void* lib = dlopen(o.engine.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return fail(std::string("cannot load engine: ") + dlerror());
    auto entry = reinterpret_cast<KeltOpcodeProc>(dlsym(lib, "keltOpcode"));
    if (entry == nullptr) return fail("the engine has no keltOpcode");

    // Zero-filled, so an engine that writes nothing leaves an empty string and compat stays false.
    char version[QSE_VERSION_TEXT_SIZE] = {};
    entry(nullptr, QSE_VERSION_GET, version, nullptr, nullptr, 0, 0, 0, 0.0f);
    bool compat = std::strcmp(version, "1025") == 0;

    // The data path is a borrowed pointer into the options, which live until main returns and so
    // outlast the instance.
    EngineCreateRecord record{0, 2, compat ? 1 : 0, o.dataPath.c_str()};
    void* instance = nullptr;
    entry(nullptr, QSE_INSTANCE_CREATE, &record, &instance, nullptr, 0, 0, 0, 0.0f);
    if (instance == nullptr) return fail("the engine refused to create an instance");
    // Rate and block size are sent before audio starts. The block size is the upper limit for the
    // frame counts passed later, as the last block may be shorter.
    entry(instance, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, static_cast<int32_t>(o.rate),
          static_cast<int32_t>(o.block), 0, 0.0f);
    entry(instance, QSE_AUDIO_START, nullptr, nullptr, nullptr, 1, 0, 0, 0.0f);

    SF_INFO info{};
    info.samplerate = static_cast<int>(o.rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (o.floatSamples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* out = sf_open(o.out.c_str(), SFM_WRITE, &info);
    if (out == nullptr) {
        entry(instance, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
        // With no file handle, sf_strerror(nullptr) gives the reason the last open failed.
        return fail("cannot write " + o.out + ": " + sf_strerror(nullptr));
    }

    // The phrase as (frame, status, note, velocity), in frame order.
    struct Timed {
        // Counted from the start of the phrase, not of a block; the render loop turns it into a
        // block offset.
        long long frame;
        uint8_t status, note, velocity;
    };
    std::vector<Timed> phrase;
    // Rounded once and then multiplied, so notes are evenly spaced. The defaults give 0.25 * 44100
    // = 11025 frames.
    const long long noteFrames = static_cast<long long>(std::llround(o.noteSeconds * static_cast<double>(o.rate)));
    for (size_t n = 0; n < o.notes.size(); ++n) {
        long long at = static_cast<long long>(n) * noteFrames;
        auto note = static_cast<uint8_t>(o.notes[n]);
        phrase.push_back({at, 0x90, note, static_cast<uint8_t>(o.velocity)});
        // Ends one frame before the next note starts, which keeps the list in frame order and
        // releases a repeated note before it is struck again. With the defaults the first note
        // goes off at 11024 and the second goes on at 11025.
        phrase.push_back({at + noteFrames - 1, 0x80, note, 0});
    }
    // The seven default notes plus the tail make 7 * 11025 + 11025 = 88200 frames.
    const long long total = static_cast<long long>(o.notes.size()) * noteFrames +
                            static_cast<long long>(o.tailSeconds * static_cast<double>(o.rate));

    auto* block = new EngineEventBlock();
    std::vector<float> left(static_cast<size_t>(o.block)), right(static_cast<size_t>(o.block));
    std::vector<float> interleaved(static_cast<size_t>(o.block) * 2);
    // The engine writes each channel to its own buffer; these pointers stay valid because the
    // vectors are not resized.
    float* outputs[2] = {left.data(), right.data()};
    // Index of the first event not yet sent. It only moves forward, which relies on the phrase
    // being in frame order.
    size_t next = 0;
    int status = 0;
    // Largest absolute sample over both channels. If it is still exactly zero at the end, the run
    // fails when a bundle voice was expected; a silent plain tone is let through.
    float peak = 0.0f;
    for (long long pos = 0; pos < total; pos += o.block) {
        // Trims the last block: 88200 frames in blocks of 512 take 173 calls, the last with 136
        // frames.
        long long frames = std::min<long long>(o.block, total - pos);
        // The same event block is reused, so the count must be reset or old events would be sent
        // again.
        block->numEvents = 0;
        while (next < phrase.size() && phrase[next].frame < pos + frames &&
               block->numEvents < static_cast<long>(QSE_MAX_EVENTS)) {
            MIDIEvent& e = block->events[block->numEvents++];
            // Clears fields that are not filled below, so nothing from an earlier block's event
            // remains.
            std::memset(&e, 0, sizeof e);
            // In compat mode only the upper four bits are kept. The statuses built above, 0x90 and
            // 0x80, already have zero lower bits, so they pass unchanged.
            e.status = compat ? (phrase[next].status & 0xF0) : phrase[next].status;
            e.data1 = phrase[next].note;
            e.data2 = phrase[next].velocity;
            // The second default note, at frame 11025, falls in the block starting at 10752 and
            // gets offset 273.
            e.frameOffset = static_cast<int32_t>(phrase[next].frame - pos);
            ++next;
        }
        entry(instance, QSE_PROCESS, block, outputs, nullptr, static_cast<int32_t>(frames), 0, 0, 0.0f);
        for (long long i = 0; i < frames; ++i) {
            // The file wants left and right samples alternating, so frame i goes to slots 2i and
            // 2i + 1.
            interleaved[static_cast<size_t>(2 * i)] = left[static_cast<size_t>(i)];
            interleaved[static_cast<size_t>(2 * i + 1)] = right[static_cast<size_t>(i)];
            peak = std::max({peak, std::fabs(left[static_cast<size_t>(i)]), std::fabs(right[static_cast<size_t>(i)])});
        }
        // This call counts frames, not single samples, so it compares with frames although twice
        // as many floats are written. On a short write the loop breaks instead of returning,
        // leaving the cleanup below to run.
        if (sf_writef_float(out, interleaved.data(), frames) != frames) {
            status = fail("short write to " + o.out);
            break;
        }
    }
    delete block;
    // Closing completes the file, so it can fail too. It runs whatever the status, but reports
    // only if no earlier error has been recorded.
    if (sf_close(out) != 0 && status == 0) status = fail("cannot finish " + o.out);

    entry(instance, QSE_AUDIO_STOP, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    entry(instance, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    // The engine is never unloaded, as the front ends do.
    if (status == 0 && peak == 0.0f && !voiceBundle.empty()) {
        // Every voice stayed at one level: nothing it was given (the session
        // text, the engine's init text) moves it.
        status = fail("the phrase rendered silence: " + generator + " never left its rest level" +
                      (o.sessionGiven ? " with the session text \"" + o.sessionText + "\"" : std::string()));
    }
    // Comes after the close and covers a failed write, a failed close and a silent phrase alike.
    if (status != 0) std::remove(o.out.c_str());
    if (status == 0) std::printf("kelt-play: wrote %lld frames at %ld Hz to %s\n", total, o.rate, o.out.c_str());
    return status;
}
