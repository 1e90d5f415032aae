// kelt-vsthost: a VST 2 host on the command line.
//
//   kelt-vsthost info PLUGIN [host options]
//   kelt-vsthost render PLUGIN OUT.wav [--rate R] [--block N] [--seconds S]
//        [--note NOTE[:VELOCITY[:START_SECONDS[:LENGTH_SECONDS]]]]... [--midi FILE]
//        [--input IN.wav] [--outputs 0,1,...] [--offline] [--param INDEX=VALUE]...
//        [--chunk-in FILE] [--chunk-out FILE] [--tempo BPM] [--sig N/D] [--ppq START]
//        [--stopped] [--loop START:END] [--time-flags VALIDITY_BITS] [--no-transport]
//        [host options]
//   kelt-vsthost editor PLUGIN [--idle N] [--hold SECONDS] [--pixel X,Y] [host options]
// host options: --host-vendor TEXT --host-product TEXT --host-version N
//               --host-rate N --host-block N --version-answer N
//
// A plug-in that is refused (no entry, no effect, wrong magic, absurd channel
// counts) ends the run with an error before anything is written, and so does
// a --chunk-in file the plug-in does not take (any answer but 0; the error
// names the answer).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "testhosts/VstHost.h"

using namespace vsthost;

namespace {

constexpr char const* kUsage =
    "usage: kelt-vsthost info PLUGIN [host options]\n"
    "       kelt-vsthost render PLUGIN OUT.wav [render options] [host options]\n"
    "       kelt-vsthost editor PLUGIN [editor options] [host options]\n"
    "       kelt-vsthost --help\n"
    "Loads a VST 2 plug-in as a Linux VST 2 host does and checks every call.\n"
    "commands:\n"
    "  info    the plug-in's name, vendor, ids, channels, flags, programs and parameters\n"
    "  render  plays notes or a MIDI file (and an input WAV) through it into OUT.wav\n"
    "  editor  opens its editor in a window of the host, idles it and closes it\n"
    "render options:\n"
    "  --rate R             sample rate (default 44100)\n"
    "  --block N            block size in frames (default 512)\n"
    "  --seconds S          length of the output (default 1)\n"
    "  --note NOTE[:VELOCITY[:START_SECONDS[:LENGTH_SECONDS]]]  a note (repeatable)\n"
    "  --midi FILE          the events of a Standard MIDI file\n"
    "  --input IN.wav       audio into the plug-in's inputs\n"
    "  --outputs 0,1,...    the outputs written\n"
    "  --offline            tell the plug-in it renders offline\n"
    "  --param INDEX=VALUE  set a parameter first (repeatable)\n"
    "  --chunk-in FILE      load the plug-in's state from FILE first\n"
    "  --chunk-out FILE     save its state to FILE afterwards\n"
    "  --tempo BPM, --sig N/D, --ppq START, --stopped, --loop START:END,\n"
    "  --time-flags BITS, --no-transport   the transport the host reports\n"
    "editor options:\n"
    "  --idle N             editor idle calls (default 10)\n"
    "  --hold SECONDS       keep the editor open that long\n"
    "  --pixel X,Y          print the editor's pixel at X,Y\n"
    "host options:\n"
    "  --host-vendor TEXT, --host-product TEXT, --host-version N\n"
    "  --host-rate N, --host-block N   what the host answers when asked\n"
    "  --version-answer N   the host's answer to the VST version question\n"
    "Exit code 0 on success, 1 when the plug-in is refused or a step fails, 2 for a\n"
    "wrong command line.\n";

// Returns the exit code for a wrong command line, so main can write return usage(). The text goes
// to stderr here, but to stdout for --help.
int usage() {
    std::cerr << kUsage;
    return 2;
}

// Reads the id from its highest byte down: 0x4B656C74 gives "Kelt". Bytes outside printable ASCII
// become dots, so the result is four characters long for any id.
std::string fourCC(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

// Bits without a name here are left out of the text; main prints the raw hex value beside it, so
// they still show.
std::string flagNames(VstInt32 flags) {
    std::string s;
    auto add = [&](VstInt32 bit, const char* name) {
        if (flags & bit) s += std::string(s.empty() ? "" : ", ") + name;
    };
    add(effFlagsHasEditor, "editor");
    add(effFlagsCanReplacing, "replacing");
    add(effFlagsProgramChunks, "chunks");
    add(effFlagsIsSynth, "synth");
    add(effFlagsNoSoundInStop, "no sound in stop");
    add(effFlagsCanDoubleReplacing, "double replacing");
    return s;
}

// Accepts the text only if strtod consumed all of it: "48000" passes, "48k" stops at the k and
// fails. out is written even on failure, so check the result first.
bool number(const std::string& text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    // A command and a plug-in path are the least each mode needs; render also takes its output
    // file before the options start.
    if (argc < 3) return usage();
    const std::string mode = argv[1], path = argv[2];
    int at = 3;
    std::string outWav;
    if (mode == "render") {
        if (argc < 4) return usage();
        outWav = argv[at++];
    } else if (mode != "info" && mode != "editor") {
        return usage();
    }

    HostSettings settings;
    RenderRequest request;
    Transport transport;
    bool useTransport = true;
    std::vector<std::pair<int, float>> params;
    std::string chunkIn, chunkOut;
    int idles = 10;
    // Remember whether the host's answers were set by hand, since the defaults depend on --rate
    // and --block, which may come later on the line.
    bool hostRateGiven = false, hostBlockGiven = false;
    // A negative X means that no pixel was asked for.
    int pixelX = -1, pixelY = -1;
    double hold = 0.0;
    for (; at < argc; ++at) {
        std::string opt = argv[at];
        // Moves at onto the value, so the loop's own step then passes over it. The next argument
        // is taken as it is, even if it starts with dashes. Exiting here skips no clean-up of a
        // plug-in, as none is loaded yet.
        auto value = [&]() -> std::string {
            if (at + 1 >= argc) {
                std::cerr << "kelt-vsthost: " << opt << " needs a value\n";
                std::exit(2);
            }
            return argv[++at];
        };
        // Gives a double; options that need whole numbers cast it, which drops the fraction, so
        // --block 512.7 means 512.
        auto num = [&]() {
            std::string v = value();
            double d;
            if (!number(v, &d)) {
                std::cerr << "kelt-vsthost: " << opt << " needs a number, not " << v << "\n";
                std::exit(2);
            }
            return d;
        };
        if (opt == "--host-vendor") settings.vendor = value();
        else if (opt == "--host-product") settings.product = value();
        else if (opt == "--host-version") settings.vendorVersion = static_cast<VstInt32>(num());
        else if (opt == "--host-rate") {
            settings.sampleRate = static_cast<VstIntPtr>(num());
            hostRateGiven = true;
        } else if (opt == "--host-block") {
            settings.blockSize = static_cast<VstIntPtr>(num());
            hostBlockGiven = true;
        }
        else if (opt == "--version-answer") settings.version = static_cast<VstIntPtr>(num());
        else if (opt == "--rate") request.sampleRate = static_cast<float>(num());
        else if (opt == "--block") request.blockSize = static_cast<VstInt32>(num());
        else if (opt == "--seconds") request.seconds = num();
        else if (opt == "--midi") request.midiFile = value();
        else if (opt == "--input") request.inputWav = value();
        else if (opt == "--offline") request.offline = true;
        else if (opt == "--chunk-in") chunkIn = value();
        else if (opt == "--chunk-out") chunkOut = value();
        else if (opt == "--tempo") transport.tempo = num();
        else if (opt == "--ppq") transport.startPpq = num();
        else if (opt == "--stopped") transport.playing = false;
        else if (opt == "--loop") {
            std::string v = value();
            if (std::sscanf(v.c_str(), "%lf:%lf", &transport.loopStart, &transport.loopEnd) != 2) return usage();
            // Turned on only once both ends were read; rollingTransport then adds the cycle flag.
            transport.loop = true;
        } else if (opt == "--time-flags") {
            // Base 0 takes decimal, hex with 0x and octal with a leading 0. The value replaces the
            // default validity bits as a whole; the playing, cycle and changed bits are added by
            // rollingTransport.
            transport.validFlags = static_cast<VstInt32>(std::strtol(value().c_str(), nullptr, 0));
        }
        else if (opt == "--no-transport") useTransport = false;
        else if (opt == "--idle") idles = static_cast<int>(num());
        else if (opt == "--hold") hold = num();
        else if (opt == "--pixel") {
            std::string v = value();
            if (std::sscanf(v.c_str(), "%d,%d", &pixelX, &pixelY) != 2) return usage();
        }
        else if (opt == "--sig") {
            std::string v = value();
            if (std::sscanf(v.c_str(), "%d/%d", &transport.numerator, &transport.denominator) != 2) return usage();
        } else if (opt == "--outputs") {
            // Order is kept and repeats are allowed, as each item becomes one channel of the WAV:
            // 1,0 swaps a stereo pair. A repeated option adds to the list. Range is checked in
            // render, once the plug-in's output count is known.
            std::stringstream list(value());
            std::string item;
            while (std::getline(list, item, ',')) request.outputs.push_back(std::atoi(item.c_str()));
        } else if (opt == "--param") {
            std::string v = value();
            int index;
            float val;
            if (std::sscanf(v.c_str(), "%d=%f", &index, &val) != 2) return usage();
            // Only collected here, as there is no plug-in yet to set them on.
            params.emplace_back(index, val);
        } else if (opt == "--note") {
            Note n;
            double start = 0, length = 0;
            std::string v = value();
            // Fields left out keep the Note's own defaults and a start and length of 0, and render
            // gives a note of length 0 no note-off.
            int fields = std::sscanf(v.c_str(), "%d:%d:%lf:%lf", &n.note, &n.velocity, &start, &length);
            // One field is enough, the note number. Both numbers must fit the seven bits of a MIDI
            // data byte, since render narrows them to unsigned char without a check.
            if (fields < 1 || n.note < 0 || n.note > 127 || n.velocity < 0 || n.velocity > 127) return usage();
            // Seconds become frames, fraction dropped: at 44100, 60:100:0.5:0.25 starts at frame
            // 22050 and lasts 11025, so its note-off falls at 33075.
            n.start = static_cast<int64_t>(start * request.sampleRate);
            n.length = static_cast<int64_t>(length * request.sampleRate);
            request.notes.push_back(n);
        } else {
            std::cerr << "kelt-vsthost: unknown option " << opt << "\n";
            return 2;
        }
    }

    // The host answers the rate it renders at, unless told to answer otherwise.
    if (!hostRateGiven) settings.sampleRate = static_cast<VstIntPtr>(request.sampleRate);
    // Has to follow the option loop, when the final block size is known. With --host-block 256
    // --block 512, load first sets the plug-in to 256 and render then to 512, while its questions
    // go on being answered with 256.
    if (!hostBlockGiven) settings.blockSize = request.blockSize;
    std::string error;
    // From here on the unique_ptr closes the plug-in on each return from main.
    auto plugin = VstPlugin::load(path, settings, &error);
    if (!plugin) {
        std::cerr << "kelt-vsthost: " << error << "\n";
        return 1;
    }

    if (mode == "info") {
        // Asked without resume, as names, counts and flags need no processing.
        PluginInfo i = plugin->info();
        std::cout << "name: " << i.name << "\n"
                  << "vendor: " << i.vendor << "\n"
                  << "product: " << i.product << "\n"
                  << "unique id: 0x" << std::hex << std::setw(8) << std::setfill('0') << i.uniqueId << std::dec
                  << " '" << fourCC(i.uniqueId) << "'\n"
                  << "version: " << i.version << "\n"
                  << "vendor version: " << i.vendorVersion << "\n"
                  << "inputs: " << i.numInputs << "\n"
                  << "outputs: " << i.numOutputs << "\n"
                  << "flags: 0x" << std::hex << i.flags << std::dec << " (" << flagNames(i.flags) << ")\n"
                  << "category: " << i.category << "\n"
                  << "programs: " << i.numPrograms << "\n"
                  << "parameters: " << i.numParams << "\n";
        // Runs over the names gathered, which info caps at 4096, and not over numParams.
        for (size_t p = 0; p < i.parameterNames.size(); ++p)
            std::cout << "parameter " << p << ": " << i.parameterNames[p] << "\n";
        return 0;
    }

    if (mode == "editor") {
        // The editor runs on a plug-in that is switched on, though no audio block is processed in
        // this mode.
        plugin->resume();
        // A plug-in that answered 0 but kept its window gives true here, so the text left in error
        // is not printed and the run goes on.
        if (!plugin->openEditor(&error) && !error.empty()) {
            std::cerr << "kelt-vsthost: " << error << "\n";
            return 1;
        }
        ERect r = plugin->editorRect();
        // std::endl flushes the line, so a script reading the output through a pipe learns the
        // window id while the editor is still open.
        std::cout << "host window: 0x" << std::hex << plugin->hostWindow() << std::dec << " size " << (r.right - r.left)
                  << "x" << (r.bottom - r.top) << std::endl;
        // At 20 ms a round, the default of 10 idles takes about 0.2 seconds.
        for (int i = 0; i < idles; ++i) {
            plugin->idleEditor();
            usleep(20000);
        }
        // Goes on idling so that the editor stays alive, in steps of 50 ms: a hold of 0.12 takes
        // three rounds, about 0.15 seconds.
        for (double waited = 0; waited < hold; waited += 0.05) {
            plugin->idleEditor();
            usleep(50000);
        }
        // Read after the idling, which gives the plug-in time to draw, and before closeEditor,
        // after which pixelAt answers 0.
        if (pixelX >= 0) {
            std::cout << "pixel at " << pixelX << "," << pixelY << ": 0x" << std::hex << std::setw(6)
                      << std::setfill('0') << plugin->pixelAt(pixelX, pixelY) << std::dec << std::endl;
        }
        plugin->closeEditor();
        std::cout << "editor closed" << std::endl;
        return 0;
    }

    // render
    request.outputWav = outWav;
    // Must be in place before the first block. With --no-transport there is no script, and the
    // plug-in gets a null answer when it asks for the time.
    if (useTransport) plugin->setTimeInfo(rollingTransport(transport));
    if (!chunkIn.empty() && !plugin->loadChunk(chunkIn, false, &error)) {
        std::cerr << "kelt-vsthost: " << error << "\n";
        return 1;
    }
    // Applied after the chunk, so that they change the loaded state instead of being overwritten
    // by it. They go in the order given, so the last value for an index wins.
    for (auto [index, val] : params) plugin->setParameter(index, val);
    if (!render(*plugin, request, &error)) {
        std::cerr << "kelt-vsthost: " << error << "\n";
        return 1;
    }
    // Saved after the render, so it holds what the notes and parameters did to the state. The WAV
    // is already written by then and stays if this step fails.
    if (!chunkOut.empty() && !plugin->saveChunk(chunkOut, false, &error)) {
        std::cerr << "kelt-vsthost: " << error << "\n";
        return 1;
    }
    // Taken after the render, so it includes what the plug-in sent during its blocks. The frame
    // count printed is rounded by the same formula as in render, so it matches the file.
    Recorded rec = plugin->recorded();
    std::cout << "rendered " << static_cast<long long>(std::llround(request.seconds * request.sampleRate))
              << " frames; events from the plug-in: " << rec.events.size()
              << "; automation: " << rec.automation.size() << "; display updates: " << rec.displayUpdates << "\n";
    return 0;
}
