// kelt-host: lists the plug-ins of a bundle and renders a generator voice
// to a WAV file, the way the engine drives it, with every check on.
//
//   kelt-host list BUNDLE
//   kelt-host render BUNDLE ID [options]
//   kelt-host effect BUNDLE ID [options]   (EffectCommand.cpp)
//
// Exit status: 0 success, 1 a plug-in fault was found, 2 usage or I/O error.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EffectCommand.h"
#include "platform/FileIO.h"
#include "testhosts/PluginHost.h"

namespace {

// Runs one command per call: it prints a bundle's plug-in list, hands over to effectCommand, or
// renders one generator voice to a mono WAV file. main picks the command by its first word and
// passes the rest on. render turns the options into VoiceSettings, opens the bundle, creates the
// instance, prepares the voice and pulls blocks until the length is reached or the voice ends. The
// samples collect in memory and are written to disk only after the voice has stopped. The value
// answered by the chosen function becomes the exit status.
const char* kUsage =
    "usage: kelt-host list BUNDLE\n"
    "       kelt-host render BUNDLE ID [options]\n"
    "       kelt-host effect BUNDLE ID [options]   (kelt-host effect --help: its options\n"
    "                                               and the effect bundles' init texts)\n"
    "render options:\n"
    "  --note N            MIDI note of the voice (69 = A4 = 440 Hz; default 60)\n"
    "  --freq HZ           frequency of the voice instead of a note\n"
    "  --rate HZ           sample rate (default 44100)\n"
    "  --block N           frames per render call (default 512)\n"
    "  --seconds S         length to render (default 1)\n"
    "  --init TEXT         init text of the instance (a pattern file for the generators)\n"
    "  --text TEXT         session text of the voice (default: none)\n"
    "  --loop MODE         loop mode 0..3 (default 2)\n"
    "  --loop-start N      loop start step (mode 3)\n"
    "  --loop-end N        loop end step (mode 3)\n"
    "  --start-offset X    first pattern step\n"
    "  --const A,B,C,D,E   constant parameters: leak, chip clock, divider factor, min and max divider\n"
    "  --custom FILE       custom data bytes of the voice (kind 0x5759)\n"
    "  --mod A[,B,C,D]     modulation input values\n"
    "  --out PATH          output WAV file (default out.wav)\n"
    "  --format F          float (default) or 16\n"
    "  --no-checks         skip the checks around every call\n";

// Prints the reason, when there is one, and then the whole usage text. It answers 2 so that a
// caller can report and leave with a single return.
int usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "kelt-host: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Takes the whole string or nothing. In "12x" the parse stops before the terminator, "1e400" sets
// errno, and "inf" and "nan", which strtod accepts, fail isfinite. out is written only on success,
// so a default survives a bad value.
bool parseDouble(const std::string& s, double& out) {
    // strtod would answer 0 for an empty string with end already on the terminator, which the test
    // below would take for a valid number.
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Reads base 10 only, so "010" is ten and "0x10" is refused at the x. Both bounds are inclusive,
// and out changes only on success.
bool parseLong(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Reads a comma-separated list. "0.5,2" yields 0.5 and 2 with count 2, and elements past count
// keep what they held before. An empty part, as in "1,,2" or after a trailing comma, fails, and so
// does one value more than maxCount. Values ahead of the bad one have been stored by then, so
// callers must give up on false.
bool parseFloats(const std::string& s, float* out, int maxCount, int& count) {
    count = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t comma = s.find(',', pos);
        std::string part = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        double v;
        if (count >= maxCount || !parseDouble(part, v)) return false;
        out[count++] = static_cast<float>(v);
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

int listBundle(const std::string& path) {
    std::string error;
    auto bundle = platform::PluginBundle::open(path, error);
    if (!bundle) {
        std::fprintf(stderr, "kelt-host: %s\n", error.c_str());
        return 2;
    }
    // The list goes to standard output with tabs between the fields, while errors go to standard
    // error, so a script can read the ids from a pipe.
    for (const auto& p : bundle->list())
        std::printf("%lu\t%s\t%s\t%s\n", p.index, p.id.c_str(), p.name.c_str(),
                    platform::displayMenuPath(p.menuPath).c_str());
    return 0;
}

// Options are checked completely before the bundle is opened, so a typing mistake never loads
// plug-in code. Bundle, instance and voice are locals created in that order, and are therefore
// destroyed in reverse: voice, instance, bundle.
int render(const std::string& path, const std::string& id, const std::vector<std::string>& args) {
    platform::VoiceSettings vs;
    double note = 60, freq = 0, seconds = 1;
    bool haveInit = false, checks = true, pcm16 = false;
    std::string init, out = "out.wav", customFile;
    vs.loopMode = 2;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // This option takes no value, so it has to be handled before the check below demands one.
        if (a == "--no-checks") {
            checks = false;
            continue;
        }
        if (i + 1 >= args.size()) return usage("option " + a + " needs a value");
        // Steps i onto the value, so the loop's own increment then moves to the next option.
        const std::string& v = args[++i];
        long long n;
        double d;
        int count;
        if (a == "--note") {
            if (!parseDouble(v, note) || note < 0 || note > 127) return usage("bad note: " + v + " (allowed: 0 to 127)");
        } else if (a == "--freq") {
            if (!parseDouble(v, freq) || freq <= 0) return usage("bad frequency: " + v + " (allowed: Hz above 0)");
        } else if (a == "--rate") {
            if (!parseDouble(v, d) || d < 1000 || d > 768000) return usage("bad sample rate: " + v + " (allowed: 1000 to 768000 Hz)");
            vs.sampleRate = d;
        } else if (a == "--block") {
            if (!parseLong(v, 1, 65536, n)) return usage("bad block size: " + v + " (allowed: 1 to 65536 frames)");
            vs.maxFrames = static_cast<int>(n);
        } else if (a == "--seconds") {
            if (!parseDouble(v, seconds) || seconds <= 0 || seconds > 3600) return usage("bad length: " + v + " (allowed: seconds above 0, at most 3600)");
        } else if (a == "--init") {
            init = v;
            haveInit = true;
        } else if (a == "--text") {
            vs.sessionText = v;
        } else if (a == "--loop") {
            if (!parseLong(v, 0, 255, n)) return usage("bad loop mode: " + v + " (allowed: 0 to 255)");
            vs.loopMode = static_cast<std::uint8_t>(n);
        } else if (a == "--loop-start") {
            if (!parseLong(v, 0, 0xFFFFFFFFLL, n)) return usage("bad loop start: " + v + " (allowed: 0 to 4294967295)");
            vs.loopStart = static_cast<std::uint32_t>(n);
        } else if (a == "--loop-end") {
            if (!parseLong(v, 0, 0xFFFFFFFFLL, n)) return usage("bad loop end: " + v + " (allowed: 0 to 4294967295)");
            vs.loopEnd = static_cast<std::uint32_t>(n);
        } else if (a == "--start-offset") {
            if (!parseDouble(v, vs.startOffset)) return usage("bad start offset: " + v + " (allowed: a finite number)");
        } else if (a == "--const") {
            if (!parseFloats(v, vs.constParams, 5, count)) return usage("bad constant parameters: " + v + " (allowed: up to 5 numbers, comma separated)");
        } else if (a == "--mod") {
            if (!parseFloats(v, vs.modInputs, 4, count)) return usage("bad modulation values: " + v + " (allowed: up to 4 numbers, comma separated)");
        } else if (a == "--custom") {
            customFile = v;
        } else if (a == "--out") {
            out = v;
        } else if (a == "--format") {
            if (v == "16")
                pcm16 = true;
            else if (v != "float")
                return usage("format must be float or 16: " + v);
        } else {
            return usage("unknown option " + a);
        }
    }
    // freq stays 0 unless --freq was given, as that option refuses 0 and below. A frequency
    // therefore wins over a note, whichever comes first on the command line.
    vs.pitchRatio = freq > 0 ? platform::pitchRatioForFrequency(freq) : platform::pitchRatioForNote(note);

    std::string error;
    if (!customFile.empty() && !platform::loadCustomDataFile(customFile, vs, error)) {
        std::fprintf(stderr, "kelt-host: %s\n", error.c_str());
        return 2;
    }
    auto bundle = platform::PluginBundle::open(path, error);
    if (!bundle) {
        std::fprintf(stderr, "kelt-host: %s\n", error.c_str());
        return 2;
    }
    auto instance = platform::GeneratorInstance::create(*bundle, id, error);
    if (!instance) {
        std::fprintf(stderr, "kelt-host: %s\n", error.c_str());
        return 2;
    }
    // A generator's init does not report a pattern file it could not read
    // (the voice then plays its session text), so the tool looks first.
    if (haveInit && !init.empty()) {
        struct stat info;
        // The file is opened only to learn whether it can be; the descriptor is closed again and
        // the instance gets the path as its init text.
        const int fd = platform::openRegularFile(init, info);
        if (fd < 0) {
            std::fprintf(stderr, "kelt-host: cannot read pattern file %s: %s\n", init.c_str(),
                         errno == ENODEV ? "not a regular file" : std::strerror(errno));
            return 2;
        }
        ::close(fd);
    }
    instance->init(haveInit ? init.c_str() : "");

    platform::GeneratorVoice voice;
    platform::HostChecks hc;
    // The four flags switch together: --no-checks clears them all, and otherwise HostChecks keeps
    // its defaults. They are set before prepare, so they already apply to that call.
    if (!checks) hc = platform::HostChecks{false, false, false, false};
    voice.setChecks(hc);
    if (!voice.prepare(*instance, vs, error)) {
        std::fprintf(stderr, "kelt-host: %s\n", error.c_str());
        return 2;
    }

    // Length in frames, rounded to the nearest: 0.5 s at 44100 Hz is 22050. The largest allowed
    // values, 3600 s at 768000 Hz, give 2764800000, which needs more than 32 bits.
    const long long total = std::llround(seconds * vs.sampleRate);
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(total));
    voice.start();
    bool ended = false;
    while (static_cast<long long>(samples.size()) < total) {
        // The last block is cut to what remains. One second at 44100 Hz in blocks of 512 is 86
        // full blocks, or 44032 frames, and then one of 68. The result never exceeds maxFrames,
        // the size the voice was prepared for.
        int frames = static_cast<int>(std::min<long long>(vs.maxFrames, total - static_cast<long long>(samples.size())));
        int r = voice.render(frames);
        // Copied before r is looked at, so the block in which the voice ends is kept in full. The
        // file can then be shorter than the requested length, but it ends on a whole block.
        samples.insert(samples.end(), voice.output(), voice.output() + frames);
        if (r == 0) {
            ended = true;
            break;
        }
    }
    // Reached both when the length is complete and when the voice ended by itself, so each start
    // has its end.
    voice.end();

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    // The header holds a whole number, so a fractional rate is rounded here, while the voice was
    // rendered at the exact one.
    info.samplerate = static_cast<int>(std::lround(vs.sampleRate));
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* snd = sf_open(out.c_str(), SFM_WRITE, &info);
    if (!snd) {
        std::fprintf(stderr, "kelt-host: cannot write %s: %s\n", out.c_str(), sf_strerror(nullptr));
        return 2;
    }
    // Without clipping, samples beyond full scale would wrap around when converted to 16 bits.
    // Float files keep such samples as they are.
    if (pcm16) sf_command(snd, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t wrote = sf_writef_float(snd, samples.data(), static_cast<sf_count_t>(samples.size()));
    int closeErr = sf_close(snd);
    // The file is mono, so frames and samples are the same count. Closing can still fail while the
    // last data and the header are written, hence the second test.
    if (wrote != static_cast<sf_count_t>(samples.size()) || closeErr != 0) {
        std::fprintf(stderr, "kelt-host: cannot write %s\n", out.c_str());
        return 2;
    }

    std::fprintf(stderr, "kelt-host: %s: %zu frames at %g Hz%s -> %s\n", id.c_str(), samples.size(), vs.sampleRate,
                 ended ? " (voice ended by itself)" : "", out.c_str());
    if (checks && !platform::GeneratorVoice::allocationCheckAvailable())
        std::fprintf(stderr, "kelt-host: note: heap allocation check unavailable in this build\n");
    // Faults are reported after the file is written, so a render that found some still leaves its
    // audio to listen to, with exit status 1.
    const auto& log = voice.violations();
    if (log.total() > 0) {
        for (const auto& line : log.describe(id)) std::fprintf(stderr, "kelt-host: FAULT: %s\n", line.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "list") {
        if (args.size() != 2) return usage("list takes one bundle path");
        return listBundle(args[1]);
    }
    // Only the command word is dropped, so effectCommand sees BUNDLE as its first argument.
    if (args[0] == "effect") return effectCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args[0] == "render") {
        // The command, the bundle and the id fill the first three places, and whatever follows is
        // passed on as options.
        if (args.size() < 3) return usage("render takes a bundle path and a plug-in id");
        return render(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    }
    return usage("unknown command " + args[0]);
}
