// kelt-host effect BUNDLE ID [options]
//
// Drives one effect the way the engine does: init text, DSP settings, the
// plug-in's default events at the first block, then one process call per
// block with controllers and notes at their frames, an optional transport
// tempo, audio from a WAV file (or silence) in and out. Every output event
// is listed on standard output with its absolute sample position:
//   SAMPLE<TAB>STATUS<TAB>DATA1<TAB>VALUE      (status in hex, e.g. 0x90)
// Every call is checked (buffer and event-list guards, finite output, event
// frames inside the block, no allocation while processing). An audio file
// the plug-in asks for (a reverb's impulse response) that the engine cannot
// load or the plug-in does not take ends the run with its reason (exit 2).
// --help lists the init texts of the effect bundles.
#include "EffectCommand.h"

#include <cstring>  // allegro.h uses memcpy without including it

#include <allegro.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "testhosts/AllocationCounter.h"
#include "testhosts/PluginHost.h"

namespace {

namespace sdk = vantor::KELTPluginSDK;

// The defaults and limits named here are set separately in effectCommand and the libraries behind
// it; change both together.
const char* kEffectUsage =
    "usage: kelt-host effect BUNDLE ID [options]\n"
    "  --init TEXT         init text of the instance (default: none)\n"
    "  --rate HZ           sample rate (default 44100)\n"
    "  --block N           frames per process call (default 256)\n"
    "  --seconds S         length (default: the input file's, else 1)\n"
    "  --tempo BPM         pass a transport record with this tempo\n"
    "  --cc FRAME:NUM:VAL  a controller at an absolute frame (repeatable)\n"
    "  --events FILE       events as text, one a line: FRAME on NOTE VEL | FRAME off NOTE |\n"
    "                      FRAME cc NUM VAL (velocities and values as floats; # comments)\n"
    "  --midi FILE         notes of a Standard MIDI File (times by its tempo map)\n"
    "                      (at one frame, controllers are sent before notes)\n"
    "  --file PATH         a file path as custom data (kind 0xF113) after the DSP settings\n"
    "  --in WAV            audio input (default silence)\n"
    "  --out WAV           audio output (float WAV)\n"
    "  --no-defaults       do not send the plug-in's default events\n"
    "  --no-checks         skip the checks around every call\n"
    "  --help              this text\n"
    "init texts (--init) of the effect bundles:\n"
    "  lumbrel.so, com.Halvoren.Kelt.Convolver.Simple:  IR|dry|wet\n"
    "  lumbrel.so, com.Halvoren.Kelt.Convolver.Room:    IR|dry|wet[|predelay|lenA|lenB]\n"
    "      IR the impulse response (an audio file); dry level (default 0: no dry\n"
    "      signal), wet level (default 0.1; the wet scale, controller 2, is 0.5);\n"
    "      predelay 0..1 gives 0 to 0.5 s; lenA, lenB length factors (default 1).\n"
    "      Levels and factors are controllers 0 to 5 too. A response that cannot\n"
    "      be used is an error (exit 2).\n"
    "  arpeggiator.so, com.Vantor.Arpeggiator:  low:N|high:N|p_offset:N|active:N|\n"
    "      keys taken (default 0 to 127), first parameter controller, the controller\n"
    "      that switches it on (each piece ends with \"|\")\n"
    "  grellin.so, com.Vantor.SID.6581.Filter and com.Vantor.SID.8580.Filter: none\n"
    "      (controllers 71 resonance, 74 cutoff, 79/80/81 low/band/high mix, 0..1)\n"
    "  The README's \"Trying it by hand\" has examples.\n";

int help() {
    std::fputs(kEffectUsage, stdout);
    return 0;
}

// Returns the exit code so that a caller can report and leave in one statement. The usage text
// follows only for code 2, the default.
int fail(const std::string& why, int code = 2) {
    std::fprintf(stderr, "kelt-host: %s\n", why.c_str());
    if (code == 2) std::fputs(kEffectUsage, stderr);
    return code;
}

// The whole string must be a number: "1.5x" stops at x and is refused, and 1e999 is refused
// through errno. out is written only on success. strtod also takes "nan" and "inf", so callers
// that need a finite value test for it themselves.
bool toDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

// Both limits are included. Base 10 is fixed, so "0x10" stops at the x and is refused. out keeps
// its value on failure.
bool toLong(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// frame is absolute, counted from the start of the run. The event's own frameOffset stays 0 until
// the block loop knows which block the event falls in.
struct TimedEvent {
    long long frame;
    sdk::HDMIDIEvent event;
};

// Zeroing first gives fields not set here, such as frameOffset, a known value.
sdk::HDMIDIEvent makeEvent(int status, int data1, float value) {
    sdk::HDMIDIEvent e;
    std::memset(&e, 0, sizeof e);
    e.status = status;
    e.data1 = data1;
    e.value = value;
    return e;
}

// Over a million million frames, about 288 days at 44100 Hz, yet far from overflowing the 64-bit
// sums made with positions.
constexpr long long kMaxFrame = 1LL << 40;

bool parseCC(const std::string& s, TimedEvent& out) {
    const auto a = s.find(':');
    const auto b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return false;
    long long frame, number;
    double value;
    if (!toLong(s.substr(0, a), 0, kMaxFrame, frame) || !toLong(s.substr(a + 1, b - a - 1), INT32_MIN, INT32_MAX, number) ||
        !toDouble(s.substr(b + 1), value))
        return false;
    out = {frame, makeEvent(0xB0, static_cast<int>(number), static_cast<float>(value))};
    return true;
}

// Appends to events, so several lists and other event options add up. After an error the events
// read before the bad line remain in the vector; effectCommand ends the run in that case.
bool readEventList(const std::string& path, std::vector<TimedEvent>& events, std::string& error) {
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(f, line)) {
        ++lineNo;
        const auto hash = line.find('#');
        // The comment goes before the line is split, so "4800 on 60 0.8 # lead" reads as four
        // words.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string frameText, kind, a, b;
        // Blank lines and lines holding only a comment are skipped, but they have been counted, so
        // the number in an error message matches the file.
        if (!(in >> frameText)) continue;
        in >> kind >> a >> b;
        long long frame, number;
        double value = 0;
        // Words missing from the line leave empty strings, which the converters refuse. So "on"
        // and "cc" need a fourth word, while "off" does without one.
        bool ok = toLong(frameText, 0, kMaxFrame, frame) && toLong(a, INT32_MIN, INT32_MAX, number);
        if (ok && kind == "on")
            ok = toDouble(b, value), events.push_back({frame, makeEvent(0x90, static_cast<int>(number), static_cast<float>(value))});
        else if (ok && kind == "off")
            events.push_back({frame, makeEvent(0x80, static_cast<int>(number), 0.0f)});
        else if (ok && kind == "cc")
            ok = toDouble(b, value), events.push_back({frame, makeEvent(0xB0, static_cast<int>(number), static_cast<float>(value))});
        else
            ok = false;
        if (!ok) {
            error = path + ":" + std::to_string(lineNo) + ": cannot read the event";
            return false;
        }
    }
    return true;
}

// Takes only the notes of the file, as a pair of on and off events for each. They are appended
// track by track and not in time order; effectCommand sorts them afterwards.
bool readMidiFile(const std::string& path, double rate, std::vector<TimedEvent>& events, std::string& error) {
    {
        // Opened once just to tell a file that cannot be opened from one that is not a MIDI file.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            error = "cannot read " + path;
            return false;
        }
    }
    Alg_seq seq(path.c_str(), true);
    if (seq.get_read_error() != 0) {
        error = path + " is not a readable Standard MIDI File";
        return false;
    }
    // Allegro may hold times in beats. This applies the tempo map, and it must come before time
    // and duration are multiplied by the rate below.
    seq.convert_to_seconds();
    for (int t = 0; t < seq.tracks(); ++t) {
        Alg_track* track = seq.track(t);
        for (long i = 0; i < track->length(); ++i) {
            Alg_event* e = (*track)[static_cast<int>(i)];
            if (!e->is_note()) continue;
            Alg_note* n = static_cast<Alg_note*>(e);
            const int note = static_cast<int>(std::lround(n->pitch));
            // At 48000 Hz a note at 0.5 s lasting 0.25 s gives on at frame 24000 and off at 36000.
            // Rounding the end time itself, not the duration, keeps rounding errors from adding
            // up.
            const long long on = std::llround(n->time * rate);
            const long long off = std::llround((n->time + n->dur) * rate);
            // Loudness is on the MIDI scale to 127, while events carry a float: 127 becomes 1.0
            // and 64 about 0.504.
            events.push_back({on, makeEvent(0x90, note, n->loud / 127.0f)});
            events.push_back({off, makeEvent(0x80, note, 0.0f)});
        }
    }
    return true;
}

// channels 0 stands for no input file; length, counted in frames and not in samples, then avoids
// dividing by zero.
struct Audio {
    int channels = 0;
    std::vector<float> frames;  // interleaved
    long long length() const { return channels ? static_cast<long long>(frames.size()) / channels : 0; }
};

// rate is only compared with the file's rate. Nothing is resampled, so a 48000 Hz file processed
// at 44100 Hz gets a note and keeps its samples as they are.
bool readWav(const std::string& path, double rate, Audio& a, std::string& error) {
    // libsndfile expects the format field to be 0 when opening most files for reading.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (std::fabs(info.samplerate - rate) > 0.5)
        std::fprintf(stderr, "kelt-host: note: %s is at %d Hz, processed as %g Hz\n", path.c_str(), info.samplerate, rate);
    a.channels = info.channels;
    a.frames.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, a.frames.data(), info.frames);
    sf_close(f);
    // The read may deliver fewer frames than the header announced; cutting the vector keeps
    // length() to what was really read.
    a.frames.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    return true;
}

// data is interleaved and channels must be at least 1, since the frame count is found by dividing
// by it: 512 floats in 2 channels are 256 frames.
bool writeWav(const std::string& path, double rate, int channels, const std::vector<float>& data, std::string& error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t n = static_cast<sf_count_t>(data.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_float(f, data.data(), n) == n;
    // sf_close stands first in the condition so that the file is closed even after a short write.
    // Its result counts too, as an error may only show when the file is finished.
    if (sf_close(f) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// After the calls that may ask for an audio file (an impulse response):
// false with the reason when one was asked for and none is held now.
// Either the engine could not load it, or the plug-in released it at once
// because it cannot use it (its log line says why).
bool responseInUse(const platform::AudioFileHost& files, std::string& error) {
    if (files.requests() == 0 || files.outstanding() > 0) return true;
    // The host's own reason comes first. If it has none, the refusal is taken to be the plug-in's.
    error = !files.lastError().empty() ? files.lastError()
                                       : "the plug-in did not take the impulse response (its log line says why)";
    return false;
}

// An impulse response that cannot be used ends the run: exit 2.
int unusableResponse(const std::string& why) {
    std::fprintf(stderr, "kelt-host: unusable impulse response: %s\n", why.c_str());
    return 2;
}

}  // namespace

// Parses the options, loads the input, sets up the effect, runs it block by block, then reports.
// Returns 0 when no fault was logged or help was asked for, 1 when faults were logged, and 2 when
// the options, files, bundle or response cannot be used.
int effectCommand(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return help();
    if (args.size() < 2) return fail("effect takes a bundle path and a plug-in id");
    const std::string bundlePath = args[0], id = args[1];
    std::string init, inPath, outPath, filePath, error;
    bool haveInit = false, defaults = true, checks = true, haveTempo = false;
    // A negative length means that --seconds was not given.
    double rate = 44100, seconds = -1, tempo = 120;
    long long block = 256;
    std::vector<TimedEvent> events;

    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-defaults") {
            defaults = false;
            continue;
        }
        if (a == "--no-checks") {
            checks = false;
            continue;
        }
        if (a == "--help" || a == "-h") return help();
        // The options without a value have been dealt with above, so whatever is left must be
        // followed by one.
        if (i + 1 >= args.size()) return fail("option " + a + " needs a value");
        const std::string& v = args[++i];
        TimedEvent te;
        if (a == "--init") {
            init = v;
            haveInit = true;
        } else if (a == "--rate") {
            if (!toDouble(v, rate) || !(rate >= platform::AudioFileHost::kMinServedRate && rate <= platform::AudioFileHost::kMaxServedRate))
                return fail("bad sample rate: " + v);
        } else if (a == "--block") {
            if (!toLong(v, 1, 65536, block)) return fail("bad block size: " + v);
        } else if (a == "--seconds") {
            if (!toDouble(v, seconds) || !(seconds > 0 && seconds <= 3600)) return fail("bad length: " + v);
        } else if (a == "--tempo") {
            if (!toDouble(v, tempo) || !std::isfinite(tempo)) return fail("bad tempo: " + v);
            haveTempo = true;
        } else if (a == "--cc") {
            if (!parseCC(v, te)) return fail("bad controller (FRAME:NUMBER:VALUE): " + v);
            events.push_back(te);
        } else if (a == "--events") {
            if (!readEventList(v, events, error)) return fail(error);
        } else if (a == "--midi") {
            if (!readMidiFile(v, rate, events, error)) return fail(error);
        } else if (a == "--file") {
            filePath = v;
        } else if (a == "--in") {
            inPath = v;
        } else if (a == "--out") {
            outPath = v;
        } else {
            return fail("unknown option " + a);
        }
    }

    Audio input;
    if (!inPath.empty() && !readWav(inPath, rate, input, error)) return fail(error);
    // 2.5 seconds at 44100 Hz are 110250 frames. Without --seconds the input sets the length, and
    // without input it is one second.
    const long long total =
        seconds > 0 ? std::llround(seconds * rate) : (input.channels ? input.length() : std::llround(rate));

    auto bundle = platform::PluginBundle::open(bundlePath, error);
    if (!bundle) return fail(error);
    // Declared after the bundle and before the effect: locals are destroyed in reverse order, so
    // the effect goes first, while the host and the library it uses are still there.
    platform::AudioFileHost fileHost;
    auto fx = platform::EffectInstance::create(*bundle, id, fileHost.host(), error);
    if (!fx) return fail(error);
    platform::HostChecks hc;
    if (!checks) hc = platform::HostChecks{false, false, false, false};
    fx->setChecks(hc);

    // An --init with an empty text is passed as an empty string; only a missing option becomes
    // null.
    fx->init(haveInit ? init.c_str() : nullptr);
    fx->setDSPInfo(rate, static_cast<int>(block));
    // The response that counts is the last one named: the init text's, or
    // the --file one that replaces it.
    if (!filePath.empty() && !fx->setCustomDataPath(filePath)) return fail("bad file path: " + filePath);
    if (!responseInUse(fileHost, error)) return unusableResponse(error);
    const int ins = fx->numAudioIns();
    const int outs = fx->numAudioOuts();
    auto list = std::make_unique<sdk::HDMIDIEvents>();
    if (defaults) {
        fx->getDefaults(*list);
        std::vector<TimedEvent> first;
        // The plug-in writes this count, so it is limited to the size of the array before
        // indexing.
        const uint64_t n = std::min<uint64_t>(list->numEvents, sdk::kMaxHDMIDIEvents);
        for (uint64_t k = 0; k < n; ++k) first.push_back({0, list->events[k]});
        // Put in front so that the stable sort keeps the defaults ahead of the user's controllers
        // at frame 0. A --cc 0:74:0.5 thus arrives after a default for controller 74.
        events.insert(events.begin(), first.begin(), first.end());
    }
    // In frame order; at one frame the controllers (the defaults first) come
    // before the notes, so a plug-in is set up before it plays.
    auto rank = [](const TimedEvent& e) { return e.event.status == 0xB0 || e.event.status == 0 ? 0 : 1; };
    // Stability matters: events with equal frame and rank keep the order in which they were given.
    std::stable_sort(events.begin(), events.end(), [&](const TimedEvent& a, const TimedEvent& b) {
        return a.frame != b.frame ? a.frame < b.frame : rank(a) < rank(b);
    });

    auto in = std::make_unique<sdk::HDMIDIEvents>();
    auto out = std::make_unique<sdk::HDMIDIEvents>();
    sdk::SyncInfo sync;
    std::vector<float> rendered;
    if (outs > 0) rendered.reserve(static_cast<size_t>(total) * static_cast<size_t>(outs));
    size_t next = 0;
    long long deferred = 0;
    fx->start();
    for (long long pos = 0; pos < total; pos += block) {
        // The last block may be shorter: 44100 frames in blocks of 256 make 172 full blocks and
        // one of 68.
        const int frames = static_cast<int>(std::min(block, total - pos));
        // Clears only the leading count, which relies on numEvents being the first member. Old
        // events stay in the array but lie beyond the count.
        std::memset(in.get(), 0, sizeof(uint64_t));
        // The end of the block is excluded: with blocks of 256, an event at frame 256 goes to the
        // second block with offset 0. Events at or after total are not sent.
        while (next < events.size() && events[next].frame < pos + frames) {
            if (in->numEvents == sdk::kMaxHDMIDIEvents) {
                // Counts blocks that overflowed, not the events held back. next is not advanced,
                // so the waiting events lead the following block.
                ++deferred;  // the rest of this block's events wait for the next block
                break;
            }
            sdk::HDMIDIEvent e = events[next].event;
            // An event held back from an earlier block lies before pos and moves to the block's
            // first frame: frame 100 at pos 256 would give -156 and becomes 0.
            e.frameOffset = static_cast<int32_t>(std::max(0LL, events[next].frame - pos));
            in->events[in->numEvents++] = e;
            ++next;
        }
        // The same channel buffers take the input and, after process, hold the output, so they
        // must be refilled for each block. Channels beyond the effect's inputs, and frames past
        // the end of the file, get silence.
        for (int c = 0; c < fx->channelCount(); ++c) {
            float* ch = fx->channel(c);
            for (int i = 0; i < frames; ++i) {
                const long long at = pos + i;
                // When the file has fewer channels than the effect has inputs, its last channel is
                // repeated: a mono file feeds both inputs of a stereo effect.
                ch[i] = (c < ins && input.channels && at < input.length())
                            ? input.frames[static_cast<size_t>(at * input.channels + std::min(c, input.channels - 1))]
                            : 0.0f;
            }
        }
        std::memset(&sync, 0, sizeof sync);
        sync.samplePos = static_cast<double>(pos);
        sync.sampleRate = rate;
        sync.tempo = tempo;
        // Position in quarter notes: frame 44100 at 44100 Hz and 120 BPM gives 1 * 120 / 60 = 2.
        // The record is filled for each block but handed over only with --tempo.
        sync.ppqPos = static_cast<double>(pos) / rate * tempo / 60.0;
        sync.playing = 1;
        fx->process(frames, in.get(), out.get(), haveTempo ? &sync : nullptr);
        // The second condition keeps the loop inside the array if the reported count exceeds it.
        for (uint64_t k = 0; k < out->numEvents && k < sdk::kMaxHDMIDIEvents; ++k) {
            const sdk::HDMIDIEvent& e = out->events[k];
            // Nine significant digits are enough to read the same float back.
            std::printf("%lld\t0x%02X\t%d\t%.9g\n", pos + e.frameOffset, static_cast<unsigned>(e.status), e.data1,
                        static_cast<double>(e.value));
        }
        // Interleaves the channels frame by frame, the layout writeWav expects.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < outs; ++c) rendered.push_back(fx->channel(c)[i]);
    }
    fx->stop();
    // Pushes the event list out before the notes below, so the order holds when both streams go to
    // one place.
    std::fflush(stdout);

    if (deferred) std::fprintf(stderr, "kelt-host: note: %lld blocks had more than 1024 input events\n", deferred);
    if (!outPath.empty()) {
        if (outs < 1) {
            std::fprintf(stderr, "kelt-host: note: %s has no audio output; %s not written\n", id.c_str(), outPath.c_str());
        } else if (!writeWav(outPath, rate, outs, rendered, error)) {
            // A failed write ends the run with 2 before the fault list below is printed.
            return fail(error);
        }
    }
    std::fprintf(stderr, "kelt-host: %s: %lld frames at %g Hz in blocks of %lld\n", id.c_str(), total, rate, block);
    if (checks && !platform::allocationCounterAvailable())
        std::fprintf(stderr, "kelt-host: note: heap allocation check unavailable in this build\n");
    // Fault lines go to standard error, which leaves the event list on standard output readable by
    // other programs.
    const auto& log = fx->violations();
    if (log.total() > 0) {
        for (const auto& line : log.describe(id)) std::fprintf(stderr, "kelt-host: FAULT: %s\n", line.c_str());
        return 1;
    }
    return 0;
}
