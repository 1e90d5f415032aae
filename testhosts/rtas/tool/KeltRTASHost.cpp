// kelt-rtashost: drives an RTAS bundle through its C table, as a host would.
//
//   kelt-rtashost BUNDLE [options]
//
// Lists the group and its types; unless --list is given, then runs each
// chosen type: creates a process with the rate and block sizes, initialises
// it, loads chunks, sets controls and the tempo, renders blocks with the
// given notes, writes chosen outputs to a WAV file, sends schedule
// notifications, saves chunks, runs the view sequence in an X11 window, and
// deletes the process. Every step's result goes to the report (standard
// output, or --report FILE: plug-ins may capture standard output into their
// own logs). The exit status is 0 when every step answered RTAS_OK, 1 when
// one did not, 2 for a usage or load error.
#include <X11/Xlib.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testhosts/RTASBundle.h"

using testhost::codeText;
using testhost::RTASBundle;
using testhost::statusText;

namespace {

// Drives the types of one bundle through a scripted host session and reports the outcome of the
// steps. parse fills an Options record that is only read afterwards; main opens the bundle and
// passes its table to listGroup and then to runType for each chosen type. runType owns one process
// from creation to deletion and hands its id to the helpers for chunks, rendering and the view.
// Two globals are shared: out, where the report goes, and failed, which any bad step sets and main
// turns into the exit status. Control events gather in the bundle and are printed before it is
// unloaded.
const char* kUsage =
    "usage: kelt-rtashost BUNDLE [options]\n"
    "  --list                 list the group and its types only\n"
    "  --type N               run only type N (repeatable; default: every type)\n"
    "  --rate HZ              sample rate (44100)\n"
    "  --max-block N          maximum block size, 0 for none (512)\n"
    "  --host-block N         the host's block size (the maximum block size)\n"
    "  --attribute N          the process attribute (0)\n"
    "  --block N              frames per render call (the maximum block size, or 512)\n"
    "  --blocks N             blocks to render (0)\n"
    "  --note B:OFF:S:D1:D2   a MIDI message in block B at frame OFF (repeatable, in arrival order)\n"
    "  --tempo BPM            the host's tempo (120)\n"
    "  --tempo-fail STATUS    make the plug-in's tempo query fail with STATUS\n"
    "  --wav FILE             write the rendered outputs (with several types: FILE-N.wav)\n"
    "  --channels A,B,...     outputs to write (0,1)\n"
    "  --control I=V          set control I to position V after init (repeatable)\n"
    "  --load-chunk ID=FILE   hand a chunk record from FILE before rendering (repeatable)\n"
    "  --save-chunk ID=FILE   save a chunk record to FILE after rendering (repeatable)\n"
    "  --schedule VALUE       send a schedule notification (repeatable)\n"
    "  --view                 run the view sequence in an X11 window\n"
    "  --port-top N --port-left N   the port bounds' top-left corner (0, 0)\n"
    "  --view-steps           before each view stage, wait for a line on standard input\n"
    "  --draw T,L,B,R         the area the view draws (the view's rectangle)\n"
    "  --report FILE          write the report to FILE\n";

// A message is pushed just before the block with this number is rendered, and the event's offset
// counts frames within that block. A number at or beyond --blocks is never reached, so such a
// message is not sent.
struct Note {
    long block;
    RTASMIDIEvent event;
};

struct ChunkFile {
    RTASCode id;
    std::string path;
};

// Some defaults mean "not given" and are resolved later, where the values are used: an empty types
// list runs all types, and empty paths write no file.
struct Options {
    std::string bundle;
    bool listOnly = false;
    std::vector<int> types;
    int rate = 44100;
    int maxBlock = 512;
    // -1 stands for "same as maxBlock", because 0 is a value the user may ask for.
    int hostBlock = -1;
    int attribute = 0;
    // 0 lets render choose: maxBlock when it is above 0, otherwise 512.
    int block = 0;
    long blocks = 0;
    std::vector<Note> notes;
    double tempo = 120.0;
    // 0 means the tempo query works; any other value is the status it fails with.
    int tempoFail = 0;
    std::string wav;
    std::vector<int> channels{0, 1};
    std::vector<std::pair<int, int>> controls;
    std::vector<ChunkFile> loads, saves;
    std::vector<float> schedules;
    bool view = false;
    int portTop = 0;
    int portLeft = 0;
    bool viewSteps = false;
    bool haveDraw = false;
    RTASRect draw{};
    std::string report;
};

// main may point this at the report file, and does so before the bundle is loaded, so the whole
// report ends up in one place.
FILE* out = stdout;
// Only ever set to true, so one bad step decides the exit status however many good ones follow.
bool failed = false;

// Writes one report line and remembers a failure, but does not stop anything: the caller decides
// whether the next step still makes sense.
void step(const char* what, int32_t status) {
    std::fprintf(out, "%s: %d (%s)\n", what, status, statusText(status));
    if (status != RTAS_OK) failed = true;
}

// Base 0 accepts hexadecimal and octal as well: "0x90" is 144, and "010" is 8. The value is stored
// even when the answer is false, so callers must test the answer before using it.
bool number(const std::string& s, long* v) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    *v = std::strtol(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// Keeps empty parts, so n separators give n + 1 parts: "1,,2" yields "1", "" and "2", and an empty
// string yields one empty part. Callers rely on this to notice missing fields.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t i = s.find(sep, start);
        // For the last part i is npos, and the huge count is cut by substr to the end of the
        // string.
        parts.push_back(s.substr(start, i - start));
        if (i == std::string::npos) return parts;
        start = i + 1;
    }
}

// Splits at the first '=', so the path may contain more of them: "ABCD=a=b" gives the id ABCD and
// the path "a=b". The id must be exactly four characters and the path must not be empty.
bool parseChunkFile(const std::string& s, ChunkFile* c) {
    const size_t eq = s.find('=');
    return eq != std::string::npos && testhost::parseCode(s.substr(0, eq), &c->id) &&
           !(c->path = s.substr(eq + 1)).empty();
}

// Answers false with an empty error when no argument was given, in which case main prints the
// usage text alone. Later options overwrite earlier ones, except the repeatable ones, which
// append.
bool parse(int argc, char** argv, Options* o, std::string* error) {
    if (argc < 2) return false;
    o->bundle = argv[1];
    if (o->bundle.size() > 1 && o->bundle[0] == '-') {
        *error = "unknown option " + o->bundle + " (the bundle comes first)";
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and moves it onto the value, so the loop goes on with the option
        // after it.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        // Both bounds are inclusive. The ranges passed in also keep the later casts to int from
        // losing anything.
        auto integer = [&](long lo, long hi, long* n) {
            std::string v;
            if (!value(&v)) return false;
            if (!number(v, n) || *n < lo || *n > hi) {
                *error = a + ": not a number in range: " + v;
                return false;
            }
            return true;
        };
        long n = 0;
        std::string v;
        if (a == "--list") {
            o->listOnly = true;
        } else if (a == "--type") {
            if (!integer(0, 1000, &n)) return false;
            o->types.push_back(static_cast<int>(n));
        } else if (a == "--rate") {
            if (!integer(1, 1000000, &n)) return false;
            o->rate = static_cast<int>(n);
        } else if (a == "--max-block") {
            if (!integer(0, 65536, &n)) return false;
            o->maxBlock = static_cast<int>(n);
        } else if (a == "--host-block") {
            if (!integer(0, 65536, &n)) return false;
            o->hostBlock = static_cast<int>(n);
        } else if (a == "--attribute") {
            if (!integer(-32768, 32767, &n)) return false;
            o->attribute = static_cast<int>(n);
        } else if (a == "--block") {
            if (!integer(1, 65536, &n)) return false;
            o->block = static_cast<int>(n);
        } else if (a == "--blocks") {
            if (!integer(0, 100000000, &n)) return false;
            o->blocks = n;
        } else if (a == "--note") {
            if (!value(&v)) return false;
            const auto p = split(v, ':');
            long f[5];
            bool ok = p.size() == 5;
            // Stops at the first bad field. The fields after it then hold no value, and the test
            // below reads them only when ok is still true.
            for (size_t k = 0; ok && k < 5; ++k) ok = number(p[k], &f[k]) && f[k] >= 0;
            if (!ok || f[2] > 255 || f[3] > 255 || f[4] > 255 || f[1] > 0xFFFFFFFFL) {
                *error = "--note wants BLOCK:OFFSET:STATUS:DATA1:DATA2, got " + v;
                return false;
            }
            // For example, 2:64:0x90:60:100 is sent before block 2, at frame 64 of it, as a
            // note-on on the first channel for note 60 with velocity 100.
            Note note{f[0], {}};
            note.event.offset = static_cast<uint32_t>(f[1]);
            note.event.bytes[0] = static_cast<uint8_t>(f[2]);
            note.event.bytes[1] = static_cast<uint8_t>(f[3]);
            note.event.bytes[2] = static_cast<uint8_t>(f[4]);
            note.event.now = static_cast<uint8_t>(o->notes.size());
            o->notes.push_back(note);
        } else if (a == "--tempo") {
            if (!value(&v)) return false;
            char* end = nullptr;
            o->tempo = std::strtod(v.c_str(), &end);
            // Written as a negation so that NaN, which fails every comparison, is refused too. An
            // empty value parses as 0 and is refused the same way.
            if (!end || *end || !(o->tempo > 0)) {
                *error = "--tempo wants a positive number";
                return false;
            }
        } else if (a == "--tempo-fail") {
            if (!integer(-2147483647L, 2147483647L, &n)) return false;
            // 0 is how Options says that no failure was asked for, so it cannot serve as a status
            // here.
            if (n == 0) {
                *error = "--tempo-fail wants a non-zero status";
                return false;
            }
            o->tempoFail = static_cast<int>(n);
        } else if (a == "--wav") {
            if (!value(&o->wav)) return false;
        } else if (a == "--channels") {
            if (!value(&v)) return false;
            // The list replaces the default pair instead of extending it. Order and repeats are
            // kept and become the channel order of the WAV file. An empty value fails in number,
            // so the list always has at least one entry, which render needs when it divides by its
            // size.
            o->channels.clear();
            for (const auto& c : split(v, ',')) {
                if (!number(c, &n) || n < 0 || n > 255) {
                    *error = "--channels wants numbers separated by commas";
                    return false;
                }
                o->channels.push_back(static_cast<int>(n));
            }
        } else if (a == "--control") {
            if (!value(&v)) return false;
            const auto p = split(v, '=');
            long idx, val;
            if (p.size() != 2 || !number(p[0], &idx) || !number(p[1], &val)) {
                *error = "--control wants INDEX=VALUE";
                return false;
            }
            o->controls.emplace_back(static_cast<int>(idx), static_cast<int>(val));
        } else if (a == "--load-chunk" || a == "--save-chunk") {
            if (!value(&v)) return false;
            ChunkFile c;
            if (!parseChunkFile(v, &c)) {
                *error = a + " wants a four-character ID=FILE";
                return false;
            }
            (a == "--load-chunk" ? o->loads : o->saves).push_back(c);
        } else if (a == "--schedule") {
            if (!value(&v)) return false;
            o->schedules.push_back(std::strtof(v.c_str(), nullptr));
        } else if (a == "--view") {
            o->view = true;
        } else if (a == "--port-top") {
            if (!integer(-10000, 10000, &n)) return false;
            o->portTop = static_cast<int>(n);
        } else if (a == "--port-left") {
            if (!integer(-10000, 10000, &n)) return false;
            o->portLeft = static_cast<int>(n);
        } else if (a == "--draw") {
            if (!value(&v)) return false;
            const auto p = split(v, ',');
            long f[4];
            bool ok = p.size() == 4;
            // The limits are those of int16_t, the type of the rectangle's fields, so the casts
            // below keep the values.
            for (size_t k = 0; ok && k < 4; ++k) ok = number(p[k], &f[k]) && f[k] >= -32768 && f[k] <= 32767;
            if (!ok) {
                *error = "--draw wants TOP,LEFT,BOTTOM,RIGHT";
                return false;
            }
            o->draw = RTASRect{static_cast<int16_t>(f[0]), static_cast<int16_t>(f[1]), static_cast<int16_t>(f[2]),
                               static_cast<int16_t>(f[3])};
            o->haveDraw = true;
        } else if (a == "--view-steps") {
            o->viewSteps = true;
        } else if (a == "--report") {
            if (!value(&o->report)) return false;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

// Reports the group and one line for each of its types. When the group query fails, *numTypes
// becomes 0, so main then runs only types that were named with --type.
void listGroup(const RTASPlugInTable& t, int* numTypes) {
    RTASGroupInfo g{};
    // The record is zeroed and states its own length before the call. The other info records in
    // this tool are prepared the same way.
    g.size = sizeof g;
    const int32_t r = t.getGroupInfo(&g);
    step("group", r);
    *numTypes = r == RTAS_OK ? g.numTypes : 0;
    if (r != RTAS_OK) return;
    std::fprintf(out, "group names=\"%s\" version=%d manufacturer=\"%s\" id=0x%08X '%s' types=%d selectors=",
                 g.plugInNames, g.version, g.manufacturerNames, g.manufacturerID, codeText(g.manufacturerID).c_str(),
                 g.numTypes);
    for (int i = 0; i < g.numGroupSelectors; ++i) std::fprintf(out, "%s%d", i ? "," : "", g.groupSelectors[i]);
    std::fprintf(out, "\n");
    for (int i = 0; i < g.numTypes; ++i) {
        RTASTypeInfo ty{};
        ty.size = sizeof ty;
        if (t.getTypeInfo(i, &ty) != RTAS_OK) {
            // The line and the exit status show a general failure here, not the status the table
            // answered; the remaining types are still listed.
            step("type", RTAS_ERR_FAILED);
            continue;
        }
        int32_t setting = 0;
        // The answer is printed in brackets after the setting and does not go through step, so a
        // plug-in that refuses this query does not change the exit status.
        const int32_t q = t.queryType(i, RTAS_QUERY_TYPE_SETTING, &setting);
        std::fprintf(out,
                     "type %d id=0x%08X '%s' product=0x%08X '%s' third=0x%08X '%s' category=0x%X setting=%d "
                     "query32=%d(%d) stream=%d,%d,%d selectors=",
                     i, ty.typeID, codeText(ty.typeID).c_str(), ty.productID, codeText(ty.productID).c_str(),
                     ty.thirdCode, codeText(ty.thirdCode).c_str(), ty.category, ty.typeSetting, setting, q,
                     ty.inputFormat, ty.outputFormat, ty.streamThird);
        for (int k = 0; k < ty.numSelectors; ++k) std::fprintf(out, "%s%d", k ? "," : "", ty.selectors[k]);
        std::fprintf(out, " names=\"%s\" pages=\"%s\"\n", ty.names, ty.pageTableName);
    }
}

// Besides reporting, it fills *info for runType, which passes it to render, where the channel
// counts size the buffers. The caller hands it in zeroed. Controls, outputs or chunks that refuse
// their query are left out of the report without counting as a failure.
void describeProcess(const RTASPlugInTable& t, RTASProcessID p, RTASProcessInfo* info) {
    info->size = sizeof *info;
    step("info", t.getProcessInfo(p, info));
    std::fprintf(out,
                 "process inputs=%d outputs=%d controls=%d bypass=%d aux=%d chunks=%d default-view=%d midi=%d\n",
                 info->numInputs, info->numOutputs, info->numControls, info->masterBypassIndex, info->numAuxOutputs,
                 info->numChunks, info->defaultViewSetting, info->midiConnected);
    // Controls are numbered from 1 up to and including numControls, while the auxiliary outputs
    // and chunks below start at 0.
    for (int i = 1; i <= info->numControls; ++i) {
        RTASControlInfo c{};
        c.size = sizeof c;
        if (t.getControlInfo(p, i, &c) != RTAS_OK) continue;
        std::string names = c.names;
        // The names are separated by newlines, which would break the one-line report entry:
        // "Gain\nGn" is shown as "Gain|Gn".
        for (auto& ch : names)
            if (ch == '\n') ch = '|';
        std::fprintf(out, "control %d id='%s' names=\"%s\" steps=%d default=%d value=%d unit=\"%s\" range=%g..%g\n", i,
                     codeText(c.controlID).c_str(), names.c_str(), c.numSteps, c.defaultValue, c.value, c.unit,
                     c.minimum, c.maximum);
    }
    for (int i = 0; i < info->numAuxOutputs; ++i) {
        RTASAuxOutputInfo a{};
        a.size = sizeof a;
        if (t.getAuxOutputInfo(p, i, &a) != RTAS_OK) continue;
        std::fprintf(out, "aux %d name=\"%s\" first=%d stem=%d flag=%d\n", i, a.name, a.firstChannel, a.stemFormat,
                     a.flag);
    }
    for (int i = 0; i < info->numChunks; ++i) {
        RTASChunkInfo c{};
        c.size = sizeof c;
        if (t.getChunkInfo(p, i, &c) != RTAS_OK) continue;
        std::fprintf(out, "chunk %d id='%s' name=\"%s\" value=%d\n", i, codeText(c.chunkID).c_str(), c.name,
                     c.userValue);
    }
}

// False only when the file cannot be opened. An empty file is a success with no bytes, and
// loadChunk passes that on.
bool readFile(const std::string& path, std::vector<unsigned char>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Renders o.blocks blocks of equal size with zero-filled inputs. The plug-in sees one buffer per
// channel, while the chosen outputs are gathered interleaved for the WAV file, which is written
// once at the end.
void render(const RTASPlugInTable& t, RTASProcessID p, const RTASProcessInfo& info, const Options& o,
            const std::string& wavPath) {
    const int frames = o.block > 0 ? o.block : (o.maxBlock > 0 ? o.maxBlock : 512);
    // These vectors must not be resized after this point, as the pointer arrays below refer to
    // their storage.
    std::vector<std::vector<float>> in(static_cast<size_t>(info.numInputs), std::vector<float>(frames, 0.0f));
    std::vector<std::vector<float>> outs(static_cast<size_t>(info.numOutputs), std::vector<float>(frames, 0.0f));
    std::vector<float*> inPtr, outPtr;
    for (auto& b : in) inPtr.push_back(b.data());
    for (auto& b : outs) outPtr.push_back(b.data());
    std::vector<float> wav;
    // Holds the latest status that was not RTAS_OK, not the gravest one. One report line thus
    // covers all the blocks, and a good block never hides an earlier failure.
    int32_t worst = RTAS_OK;
    for (long b = 0; b < o.blocks; ++b) {
        // Messages go in one at a time, in the order of the command line and ahead of the render
        // call for their block. They are not sorted by offset, so the arrival order can be tested.
        for (const auto& n : o.notes) {
            if (n.block != b) continue;
            const int32_t r = t.pushMIDI(p, &n.event, 1);
            if (r != RTAS_OK) worst = r;
        }
        // The loop goes on after an error, so the number of frames written always matches the
        // request.
        const int32_t r = t.render(p, inPtr.empty() ? nullptr : inPtr.data(), outPtr.data(), frames);
        if (r != RTAS_OK) worst = r;
        // A chosen channel the plug-in does not have is written as silence. With channels 0,1 and
        // a single output, each frame is that output's sample followed by 0, so the file keeps its
        // channel count.
        for (int f = 0; f < frames; ++f)
            for (int c : o.channels) wav.push_back(c < info.numOutputs ? outs[static_cast<size_t>(c)][f] : 0.0f);
    }
    char what[96];
    std::snprintf(what, sizeof what, "render blocks=%ld frames=%d", o.blocks, frames);
    step(what, worst);
    if (wavPath.empty()) return;
    SF_INFO sfi{};
    sfi.samplerate = o.rate;
    sfi.channels = static_cast<int>(o.channels.size());
    sfi.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(wavPath.c_str(), SFM_WRITE, &sfi);
    if (!f) {
        std::fprintf(out, "wav: cannot write %s: %s\n", wavPath.c_str(), sf_strerror(nullptr));
        failed = true;
        return;
    }
    // The library counts frames, not samples: two blocks of 512 on two channels are 2048 floats,
    // hence 1024 frames.
    const sf_count_t written = sf_writef_float(f, wav.data(), static_cast<sf_count_t>(wav.size() / o.channels.size()));
    sf_close(f);
    std::fprintf(out, "wav %s frames=%lld channels=%zu\n", wavPath.c_str(), static_cast<long long>(written),
                 o.channels.size());
}

void saveChunk(const RTASPlugInTable& t, RTASProcessID p, const ChunkFile& c) {
    uint32_t size = 0;
    // The size is asked first, because the caller supplies the buffer for the record. A refusal of
    // either call is reported, and no file is then created or truncated.
    int32_t r = t.getChunkSize(p, c.id, &size);
    std::fprintf(out, "chunk-size '%s' %u\n", codeText(c.id).c_str(), size);
    step("get chunk size", r);
    if (r != RTAS_OK) return;
    std::vector<unsigned char> record(size);
    r = t.getChunk(p, c.id, record.data(), size);
    step("get chunk", r);
    if (r != RTAS_OK) return;
    uint32_t used;
    std::memcpy(&used, record.data(), 4);
    std::ofstream f(c.path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(record.data()), used);
    // A stream that could not be opened stays in its failed state through the write, so this test
    // covers that case as well.
    if (!f) {
        std::fprintf(out, "chunk: cannot write %s\n", c.path.c_str());
        failed = true;
    }
}

// Hands the file over as it is, without looking inside. An unreadable file counts as a failure,
// but the run continues with the next step.
void loadChunk(const RTASPlugInTable& t, RTASProcessID p, const ChunkFile& c) {
    std::vector<unsigned char> bytes;
    if (!readFile(c.path, &bytes)) {
        std::fprintf(out, "chunk: cannot read %s\n", c.path.c_str());
        failed = true;
        return;
    }
    char what[64];
    std::snprintf(what, sizeof what, "set chunk '%s' length=%zu", codeText(c.id).c_str(), bytes.size());
    // An empty file goes out as a null pointer with length 0, so the plug-in's answer to a missing
    // record can be seen in the report.
    step(what, t.setChunk(p, c.id, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Marks a point in the view sequence. With --view-steps the run pauses here, so that someone or a
// script can look at the window before the next step.
void stage(const Options& o, const char* name) {
    std::fprintf(out, "stage %s\n", name);
    // Flushed before the wait, otherwise a reader of the report might not yet see which stage has
    // been reached.
    std::fflush(out);
    if (o.viewSteps) {
        char line[64];
        // At the end of standard input there is nothing to wait for, and the sequence runs on
        // without pauses.
        if (!std::fgets(line, sizeof line, stdin)) return;
    }
}

// Attaches the view to a window, uses it, detaches it, and then attaches and detaches it once more
// to show whether the same view survives losing its port. Without a display the sequence still
// runs, with 0 as the window.
void runView(const RTASPlugInTable& t, RTASProcessID p, const Options& o) {
    Display* d = XOpenDisplay(nullptr);
    ::Window w = 0;
    if (d) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, 0x202020);
        XStoreName(d, w, "kelt-rtashost");
        XMapWindow(d, w);
        // Waits until the server has handled the requests, so the window exists before its id is
        // given to the plug-in.
        XSync(d, False);
    }
    std::fprintf(out, "view host-window 0x%lx%s\n", static_cast<unsigned long>(w), d ? "" : " (no display)");
    RTASRect r{};
    step("query view rect", t.queryViewRect(p, &r));
    std::fprintf(out, "view rect top=%d left=%d bottom=%d right=%d\n", r.top, r.left, r.bottom, r.right);
    step("make custom view", t.makeCustomView(p));
    stage(o, "made");
    RTASPort port{};
    port.size = sizeof port;
    port.window = w;
    // The view's size is kept and only its corner moves. A view rectangle of 0,0,300,400 with
    // --port-top 20 and --port-left 30 gives top 20, left 30, bottom 320 and right 430.
    port.bounds = RTASRect{static_cast<int16_t>(o.portTop), static_cast<int16_t>(o.portLeft),
                           static_cast<int16_t>(o.portTop + r.bottom - r.top),
                           static_cast<int16_t>(o.portLeft + r.right - r.left)};
    step("attach port", t.attachPort(p, &port));
    if (d) XSync(d, False);
    stage(o, "attached");
    uint32_t answer = 0;
    step("idle", t.idle(p, &answer));
    // With --draw only the given area is passed, which exercises partial redraws; otherwise it is
    // the rectangle the view reported.
    step("draw", t.drawView(p, o.haveDraw ? &o.draw : &r));
    step("click", t.clickView(p, 10, 10));
    RTASProcessInfo info{};
    info.size = sizeof info;
    // Read once while attached and again after detaching, so the two lines show how the flag
    // follows the port. The status of these calls is not reported.
    t.getProcessInfo(p, &info);
    std::fprintf(out, "view flag=%d\n", info.viewFlag);
    step("detach port", t.attachPort(p, nullptr));
    t.getProcessInfo(p, &info);
    std::fprintf(out, "view flag=%d\n", info.viewFlag);
    stage(o, "detached");
    step("attach port", t.attachPort(p, &port));
    stage(o, "reattached");
    // The plug-in must let go of the port before the window behind it is destroyed below.
    step("detach port", t.attachPort(p, nullptr));
    if (d) {
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
}

// Runs one process through its whole life. Only a failed creation ends the run early, since there
// is then no process to work on or delete. Later failures are recorded and the steps go on, so the
// process still reaches its deletion.
void runType(const RTASPlugInTable& t, int type, int numTypes, const Options& o) {
    std::fprintf(out, "run type %d\n", type);
    RTASProcessSetup setup{};
    setup.size = sizeof setup;
    setup.sampleRate = o.rate;
    setup.maxBlockSize = o.maxBlock;
    setup.hostBlockSize = o.hostBlock >= 0 ? o.hostBlock : o.maxBlock;
    setup.processAttribute = o.attribute;
    RTASProcessID p = 0;
    int32_t r = t.createProcess(type, &setup, &p);
    step("create", r);
    if (r != RTAS_OK) return;
    step("init", t.initProcess(p));
    // Zeroed, so that the counts are 0 unless the plug-in fills them in.
    RTASProcessInfo info{};
    describeProcess(t, p, &info);
    // Controls are set before the chunks are loaded, so whatever a chunk changes comes on top of
    // them.
    for (const auto& [i, v] : o.controls) {
        char what[48];
        std::snprintf(what, sizeof what, "control %d=%d", i, v);
        step(what, t.setControl(p, i, v));
    }
    for (const auto& c : o.loads) loadChunk(t, p, c);
    // A failing tempo query is set up with its status and a tempo of 0.0; otherwise status 0 goes
    // with the requested tempo.
    step("tempo", o.tempoFail ? t.setTempo(p, o.tempoFail, 0.0) : t.setTempo(p, 0, o.tempo));
    std::string wavPath = o.wav;
    // A number is added to the name only when several types may run, so that they do not overwrite
    // each other's file. Type 2 with "out.wav" writes "out-2.wav", and a name without a dot gets
    // the number at its end. With exactly one --type the name is used unchanged.
    if (!wavPath.empty() && numTypes > 1 && o.types.size() != 1) {
        const size_t dot = wavPath.rfind('.');
        const std::string suffix = "-" + std::to_string(type);
        wavPath = dot == std::string::npos ? wavPath + suffix : wavPath.substr(0, dot) + suffix + wavPath.substr(dot);
    }
    if (o.blocks > 0) render(t, p, info, o, wavPath);
    for (float s : o.schedules) {
        RTASScheduleRecord rec{};
        rec.value = s;
        step("schedule", t.scheduleNotify(p, &rec));
    }
    // Saved after rendering and the schedule notifications, so the records show the state those
    // steps left behind.
    for (const auto& c : o.saves) saveChunk(t, p, c);
    if (o.view) runView(t, p, o);
    step("delete", t.deleteProcess(p));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options o;
    std::string error;
    if (!parse(argc, argv, &o, &error)) {
        // error is empty when the command line had no arguments at all, and then only the usage
        // text appears.
        std::fprintf(stderr, "%s%s", error.empty() ? "" : (error + "\n").c_str(), kUsage);
        return 2;
    }
    if (!o.report.empty()) {
        // Opened before the bundle is loaded, so a load error can be written to it, and a bad path
        // ends the run before any plug-in code executes.
        out = std::fopen(o.report.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "cannot write the report %s\n", o.report.c_str());
            return 2;
        }
    }
    int status = 0;
    {
        // The bundle lives only in this inner block. Leaving the block destroys it, which closes
        // and unloads the plug-in while the report is still open.
        auto bundle = RTASBundle::open(o.bundle, &error);
        if (!bundle) {
            // Once on the terminal: the report file, when there is one, gets its own line.
            if (out != stdout) std::fprintf(out, "load: %s\n", error.c_str());
            std::fprintf(stderr, "%s\n", error.c_str());
            if (out != stdout) std::fclose(out);
            return 2;
        }
        // The table belongs to the loaded bundle, so this reference must not be used outside the
        // block.
        const RTASPlugInTable& t = bundle->table();
        int numTypes = 0;
        listGroup(t, &numTypes);
        if (!o.listOnly) {
            std::vector<int> types = o.types;
            // Without --type the types are 0 to numTypes - 1. Numbers given by the user are not
            // compared with numTypes, so an unknown type reaches createProcess and its answer can
            // be seen.
            if (types.empty())
                for (int i = 0; i < numTypes; ++i) types.push_back(i);
            for (int type : types) runType(t, type, numTypes, o);
        }
        // The events are stored in the bundle and have to be printed before it goes away. They
        // cover all the types that ran, in the order they arrived.
        for (const auto& e : bundle->controlEvents())
            std::fprintf(out, "host control-event kind=%d index=%d value=%d\n", e.kind, e.index, e.value);
    }
    // This line appears only when closing and unloading have returned, so a report without it
    // points to trouble in that phase.
    std::fprintf(out, "unloaded\n");
    status = failed ? 1 : 0;
    if (out != stdout) std::fclose(out);
    return status;
}
